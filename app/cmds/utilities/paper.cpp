// paper: records a simulated trade in the record's paper log of the symbol text as
// typed, then logs that log's profit report at the live midpoint. No order is sent.

#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/instruments/instruments.hpp"
#include "app/orders/paperlog.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::utilities {
namespace {

// Values an imaginary trade against the market. The run method resolves the symbol to a contract,
// takes the midpoint of its live quote, checks price and quantity, and only then touches the log
// kept in the record. Because the log belongs to the record and not to the command, later runs
// with the same symbol text add to the same log. A quantity of 0 trades nothing and just reports.
constexpr const char* HELP =
    R"(Run a paper trading simulation for buying/selling instruments.

    Usage:
        paper <symbol> <qty> [price]

    Arguments:
        symbol: Symbol to trade
        qty: Quantity to trade (positive buys, negative sells)
        price: Price to trade (optional; the live quote's midpoint when not given)

    Returns:
        None (the profit report goes to the log)

    Examples:
        paper AAPL 100
        paper AAPL 100 150.00
        paper AAPL -50
    )";

class IOpPaper : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "symbol", .desc = "Symbol to trade"},
                {.name = "qty",
                 .convert = wordToFloat,
                 .errmsg = "qty must be a number",
                 .desc = "Quantity to trade"},
                {.name = "*price",
                 .convert =
                     [](const util::json& words) {
                         // Only the first word counts. No words at all become null, which run
                         // tells from a price by its is_number test.
                         return words.empty() ? util::json() : wordToFloat(words.front());
                     },
                 .desc = "Price to trade (optional; will be looked up live if not provided)"}};
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string symbol = arg("symbol").get<std::string>();
        const double qty = arg("qty").get<double>();
        std::optional<double> price;
        if (const util::json& p = arg("price"); p.is_number()) price = p.get<double>();

        auto [name, contract] = co_await state->positionalQuoteRepopulate(symbol, "SMART");
        // A trade in an instrument that does not exist is a typing mistake, not a trade.
        if (!contract) throw util::InputError("Contract not found for: " + symbol);
        std::optional<double> current;
        if (auto key = lookupKey(*contract)) {
            // The report values the position at the live quote, which must be there.
            if (!state->quotes.find(*key))
                throw util::InputError(symbol + " has no live quote: run 'add " + symbol +
                                       "' first");
            // Both sides must be there and nonzero, otherwise current stays empty. A bid of 149.90
            // and an ask of 150.10 give 150.00.
            auto [bid, ask] = state->currentQuote(*key, false);
            if (bid && ask && *bid != 0 && *ask != 0) current = (*bid + *ask) / 2;
        }
        if (price && (!std::isfinite(*price) || *price < 0))
            throw util::InputError(fmt::format("[{}] A price must be above 0, not {}", symbol,
                                               util::reprDouble(*price)));
        if (!std::isfinite(qty))
            throw util::InputError(fmt::format("[{}] A quantity must be a finite number, not {}",
                                               symbol, util::reprDouble(qty)));
        // A typed price of 0 counts as no price and falls back to the midpoint. With neither, a
        // nonzero quantity is refused below.
        const std::optional<double> at = price && *price != 0 ? price : current;
        if (qty != 0 && !at)
            throw util::InputError("[" + symbol + "] No price to trade at: " + symbol +
                                   " has no live quote, so give a price");
        // The checks above come before this line, so a refused trade adds nothing to the log. The
        // trade goes in at its own price but the report uses the midpoint: with "paper AAPL 100
        // 145" and a midpoint of 150, the entry is at 145 and the report at 150.
        PaperLog& log = state->paperLog[symbol];
        if (qty != 0) log.log(qty, at);
        util::log::info("[{}] Profit Report: {}", symbol, log.report(current).toJson().dump());
        co_return nullptr;
    }
};

}  // namespace

// Keep the module path in step with the file's place: the meta report derives
// app/cmds/utilities/paper.cpp from it when the class recorded no source file.
void load_paper() {
    commandModule<IOpPaper>(command("paper"), "IOpPaper", "kestrelix.cmds.utilities.paper", HELP);
}

}  // namespace kx::app::cmds::utilities

// add: puts instruments, ":N" rows and spreads on the live quote list.

#include "app/cmds/base.hpp"
#include "app/cmds/lookups.hpp"
#include "app/cmds/utils.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"

namespace kx::app::cmds::quotes {
namespace {

constexpr const char* HELP =
    R"(Add live quotes to the display for real-time monitoring.

    Usage:
        add <symbol...>

    Arguments:
        * symbol: Symbols, option symbols, futures, spreads (quoted) or row IDs like :1;
          brace groups expand ("X{1..3}")

    Returns:
        Dictionary with keys:
            - added: Instrument names now on the live quote list
            - failed: Given symbols that resolved to no instrument

    Examples:
        # Add single quote
        add AAPL

        # Add multiple quotes
        add AAPL MSFT NVDA

        # Add option chain
        add SPY240412C00500000

        # Add spread
        add "bto 1 AAPL260716C00155000 sto 2 AAPL260716C00160000"
    )";

class IOpQuotesAdd : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*symbols", .convert = [](const util::json& words) {
                     return util::json(expand_symbols(words.get<std::vector<std::string>>()));
                 }}};
    }

    boost::asio::awaitable<util::json> run() override {
        const auto symbols = arg("symbols").get<std::vector<std::string>>();
        // Refused before any lookup when too many different words need one.
        checkWordLookups(*state, "add", symbols);
        // A word fails when it resolves to nothing, not when its instrument is
        // written another way (/ES added as /ESH7, a row, a spread).
        std::vector<std::string> failed;
        std::vector<broker::Contract> contracts = co_await state->addQuotes(symbols, &failed);
        std::vector<std::string> added;
        for (const auto& c : contracts) added.push_back(nameForContract(c));
        if (added.empty() && !failed.empty())
            throw util::InputError("No contract found for: " + joinedWords(failed));

        if (!contracts.empty()) co_await runoplive("qsnapshot");
        co_return util::json{{"added", added}, {"failed", failed}};
    }
};

}  // namespace

void load_add() {
    commandModule<IOpQuotesAdd>(command("add"), "IOpQuotesAdd", "kestrelix.cmds.quotes.add", HELP);
}

}  // namespace kx::app::cmds::quotes

// advice: a short reading of market strength from live quotes: the at-the-money SPX call
// and put against their VWAP, the VIX index against its VWAP, and the trend scores of the
// RTY, ES and NQ futures and of any symbols given. Adds the SPX straddle's quotes (through
// `straddle`); places no orders.

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "app/cmds/base.hpp"
#include "app/cmds/utilities/trendscores.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::utilities {
namespace {

constexpr const char* HELP =
    R"(Generate a market strength score based on active data metrics.

    Usage:
        advice [symbol ...]

    Arguments:
        * symbol: Optional symbols to run stats for (defaults to include default futures)

    Returns:
        Dictionary with market strength metrics including:
            - VWAP distances for calls and puts
            - VIX analysis
            - EMA crossovers for RTY, ES, NQ
            - Long/short signals

    Examples:
        # Run advice with defaults
        advice

        # Run advice for specific symbols
        advice SPX SPY
    )";

const char* const FUTURES[] = {"/RTY", "/ES", "/NQ"};

// (price - vwap) / vwap; a zero vwap throws (NaN passes through as NaN).
double fromVWAP(double price, double vwap) {
    if (vwap == 0) throw util::Error("float division by zero");
    return (price - vwap) / vwap;
}

std::string percent(double fraction) {
    return util::formatNumber(fraction * 100, ",.2f");
}

// What the quote key of an option needs from straddle's contract mapping.
broker::Contract optionFromDict(const util::json& d) {
    broker::Option c(d.value("symbol", ""), d.value("lastTradeDateOrContractMonth", ""),
                     d.value("strike", 0.0), d.value("right", ""), d.value("exchange", ""));
    c.conId = d.value("conId", int64_t{0});
    c.localSymbol = d.value("localSymbol", "");
    c.tradingClass = d.value("tradingClass", "");
    return c;
}

// The label of a live quote in the result: its contract's local symbol, else `fallback`.
std::string labelOf(const quote::ITicker& q, const std::string& fallback) {
    return q.contract().localSymbol.empty() ? fallback : q.contract().localSymbol;
}

class IOpAdviceMode : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*symbols", .desc = "Run stats for specific symbol(s) plus default futures"}};
    }

    boost::asio::awaitable<util::json> run() override {
        // The given symbols first, so a typo answers before straddle adds any quote.
        std::vector<std::pair<std::string, QuoteKey>> extra;
        for (const auto& w : arg("symbols")) {
            const std::string word = w.get<std::string>();
            std::optional<QuoteKey> key = co_await quoteKeyFor(word);
            if (!key) co_return util::json{{"error", "Symbol not found: " + word}};
            if (!state->quotes.find(*key))
                co_return util::json{
                    {"error", fmt::format("No live quote for {}: add it to the quote list first", word)}};
            extra.emplace_back(word, *key);
        }

        // The at-the-money SPX call and put against their VWAP.
        const util::json added = co_await runoplive("straddle", "SPX");
        // The straddle needs SPX's chain and price from the broker: without them yet, the
        // broker's data is what is missing.
        if (!added.is_array())
            throw util::OutsideError("broker",
                                     "straddle SPX added no quotes: no SPX chain or price from "
                                     "the broker yet");
        std::vector<const quote::ITicker*> tickers;
        for (const auto& c : added) {
            if (!c.is_object() || c.value("secType", "") != "OPT") continue;
            const broker::Contract option = optionFromDict(c);
            const std::optional<QuoteKey> key = lookupKey(option);
            const quote::ITicker* q = key ? state->quotes.find(*key) : nullptr;
            if (!q) throw util::Error("No live quote for " + option.localSymbol);
            tickers.push_back(q);
        }
        double callVWAPDistance = 0, putVWAPDistance = 0;
        try {
            for (const quote::ITicker* q : tickers) {
                const std::string& right = q->contract().right;
                if (right == "C")
                    callVWAPDistance = fromVWAP(q->ticker().bid, q->vwap());
                else if (right == "P")
                    putVWAPDistance = fromVWAP(q->ticker().bid, q->vwap());
            }
            util::log::info("SPX Call VWAP: {} %", percent(callVWAPDistance));
            util::log::info("SPX Put VWAP: {} %", percent(putVWAPDistance));
        } catch (const std::exception&) {
            util::log::warning("SPX Strikes VWAP not populated yet... try again soon.");
        }

        // The VIX index against its VWAP.
        const quote::ITicker* vix = state->quotes.find(QuoteKey(std::string("VIX")));
        if (!vix)
            throw util::InputError("No live quote for VIX: add I:VIX to the quote list first");
        if (vix->vwap() == 0) throw util::Error("VIX has no VWAP yet... try again soon.");
        const double vixVWAPDistance = fromVWAP(vix->ticker().last, vix->vwap());
        util::log::info("VIX vwap: {} %", percent(vixVWAPDistance));

        // Trend scores of the index futures, then of the given symbols.
        std::vector<broker::Contract> asked;
        for (const char* name : FUTURES) asked.push_back(contractForName(name));
        const auto futures = co_await state->qualify(asked);
        if (futures.size() != asked.size()) throw util::Error("Expected three futures contracts");
        util::json stats = util::json::object();
        for (size_t i = 0; i < futures.size(); ++i) {
            if (!futures[i] || futures[i]->conId == 0)
                throw util::Error(fmt::format("Could not qualify {}", FUTURES[i]));
            const std::optional<QuoteKey> key = lookupKey(*futures[i]);
            const quote::ITicker* q = key ? state->quotes.find(*key) : nullptr;
            if (!q)
                throw util::InputError(
                    fmt::format("No live quote for {} ({}): add it to the quote list first",
                                FUTURES[i], futures[i]->localSymbol));
            stats[futures[i]->localSymbol] = scores(*q, futures[i]->localSymbol);
        }
        for (const auto& [word, key] : extra) {
            const quote::ITicker* q = state->quotes.find(key);
            if (!q) co_return util::json{{"error", "No live quote for " + word}};
            try {
                stats[labelOf(*q, word)] = tickerScores(*q);
            } catch (const util::Error& e) {
                co_return util::json{{"error", fmt::format("No quote data to score {} yet: {}", word, e.what())}};
            }
        }
        util::log::info("Result: {}", stats.dump(4));
        co_return stats;
    }

  private:
    // A live quote's key as the quote list names it ("SPX", "AAPL"), a row reference
    // (":N") or an instrument in the notation; nothing when none resolves.
    boost::asio::awaitable<std::optional<QuoteKey>> quoteKeyFor(const std::string& word) {
        if (word.empty()) co_return std::nullopt;
        if (word[0] != ':' && word.find(' ') == std::string::npos) {
            const QuoteKey direct(trading::upperText(word));
            if (state->quotes.find(direct)) co_return direct;
        }
        auto [name, contract] = co_await state->positionalQuoteRepopulate(word);
        if (!contract) co_return std::nullopt;
        co_return lookupKey(*contract);
    }

    // The scores of a future's quote; an error names the quote it could not score.
    static util::json scores(const quote::ITicker& q, const std::string& label) {
        try {
            return tickerScores(q);
        } catch (const util::Error& e) {
            throw util::Error(fmt::format("[{}] No quote data to score yet: {}", label, e.what()));
        }
    }
};

}  // namespace

void load_advice() {
    commandModule<IOpAdviceMode>(command("advice"), "IOpAdviceMode",
                                 "kestrelix.cmds.utilities.advice", HELP);
}

}  // namespace kx::app::cmds::utilities

// qquote: one table of the current market of some instruments, from a short-lived
// subscription; the live quote list is not touched.

#include <algorithm>
#include <chrono>
#include <map>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/cmds/base.hpp"
#include "app/cmds/lookups.hpp"
#include "app/instruments/descriptors.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "broker/unset.hpp"
#include "trading/buylang.hpp"
#include "util/frame.hpp"
#include "util/log.hpp"
#include "util/shlex.hpp"

namespace kx::app::cmds::quotes {
namespace {

constexpr const char* HELP =
    R"(Quick Quote: Run a temporary quote request and print results.

    Usage:
        qquote <symbol...>

    Arguments:
        * symbol: One or more symbols to quote; a spread (quoted text, or its row :N)
          is quoted by its legs

    Examples:
        # Quick quote
        qquote AAPL

        # Multiple symbols
        qquote AAPL MSFT NVDA
    )";

constexpr int ATTEMPT_LIMIT = 10;
constexpr std::chrono::milliseconds WAIT_PERIOD{1330};
constexpr std::chrono::milliseconds POLL_PERIOD{50};

util::json present(double v) {
    return broker::isAbsent(v) ? util::json() : util::json(v);
}

bool setAndNonZero(double v) {
    return !broker::isAbsent(v) && v != 0;
}

// Whether the ticker holds the fields its instrument's tick list brings: a stock's
// volatilities and shortability; any other instrument (which gets none of those)
// its quote, bid and ask or a last price.
bool hasItsFields(const broker::Ticker& t) {
    if (broker::kindOf(t.contract) == broker::ContractKind::Stock)
        return setAndNonZero(t.impliedVolatility) && setAndNonZero(t.histVolatility) &&
               setAndNonZero(t.shortable) && setAndNonZero(t.shortableShares);
    return (broker::isPresent(t.bid) && broker::isPresent(t.ask)) || broker::isPresent(t.last);
}

std::string displayName(const broker::Contract& c) {
    std::string s = c.localSymbol;
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s.empty() ? c.symbol : s;
}

// The table's columns, in order, for one ticker.
util::json row(const broker::Ticker& t) {
    return util::json{{"symbol", t.contract.symbol},
                      {"secType", t.contract.secType},
                      {"conId", t.contract.conId},
                      {"bid", present(t.bid)},
                      {"bidSize", present(t.bidSize)},
                      {"ask", present(t.ask)},
                      {"askSize", present(t.askSize)},
                      {"last", present(t.last)},
                      {"lastSize", present(t.lastSize)},
                      {"volume", present(t.volume)},
                      {"open", present(t.open)},
                      {"high", present(t.high)},
                      {"low", present(t.low)},
                      {"close", present(t.close)},
                      {"vwap", present(t.vwap)},
                      {"halted", present(t.halted)},
                      {"shortable", present(t.shortable)},
                      {"shortableShares", present(t.shortableShares)},
                      {"openInterest", present(t.openInterest)},
                      {"histVolatility", present(t.histVolatility)},
                      {"impliedVolatility", present(t.impliedVolatility)}};
}

const std::vector<std::string> COLUMNS = {"symbol",       "secType",        "conId",
                                          "bid",          "bidSize",        "ask",
                                          "askSize",      "last",           "lastSize",
                                          "volume",       "open",           "high",
                                          "low",          "close",          "vwap",
                                          "halted",       "shortable",      "shortableShares",
                                          "openInterest", "histVolatility", "impliedVolatility"};

class IOpQQuote : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {{.name = "*symbols"}}; }

    // A line of more words than a request may name is refused by its count, before
    // any word of it is made and bound.
    bool setup() override {
        if (oargs) checkLookupCount("qquote", util::shlexWordCount(*oargs), 0);
        return IOp::setup();
    }

    // The contracts quoted for one word: its instrument, or a spread's legs.
    void appendContractsOf(const std::string& s, std::vector<broker::Contract>& out) {
        if (s.rfind(':', 0) == 0) {
            const broker::Contract contract = state->quoteRowOf(s).second;
            if (!contract.isBag()) {
                out.push_back(contract);
                return;
            }
            for (const auto& leg : contract.comboLegs) {
                broker::Contract c;
                c.conId = leg.conId;
                out.push_back(c);
            }
        } else if (s.find_first_of(" \t") != std::string::npos) {
            for (const auto& leg : state->ol.parse(s).orders)
                out.push_back(contractForName(leg.symbol));
        } else {
            out.push_back(contractForName(s));
        }
    }

    boost::asio::awaitable<util::json> run() override {
        const auto symbols = arg("symbols").get<std::vector<std::string>>();
        if (symbols.empty()) throw util::InputError("No symbols requested?");
        // Each different word is looked up and subscribed once; every word keeps
        // its rows. A spread (its text, or its row) is quoted by its legs, one row each.
        std::vector<std::string> distinct;
        std::vector<size_t> slotOf;
        {
            std::map<std::string, size_t> slots;
            for (const auto& s : symbols) {
                auto [it, fresh] = slots.emplace(s, distinct.size());
                if (fresh) distinct.push_back(s);
                slotOf.push_back(it->second);
            }
        }
        checkLookupCount("qquote", symbols.size(), distinct.size());
        std::vector<broker::Contract> requested;
        std::vector<std::pair<size_t, size_t>> spans;  // of each distinct word in `requested`
        for (const auto& s : distinct) {
            const size_t first = requested.size();
            appendContractsOf(s, requested);
            spans.emplace_back(first, requested.size());
        }
        auto answers = co_await qualifyWithinBounds(*state, "qquote", requested);
        std::vector<broker::Contract> contracts;
        for (size_t i = 0; i < requested.size(); ++i)
            contracts.push_back(i < answers.size() && answers[i] ? *answers[i] : requested[i]);
        std::string unknown;
        for (size_t slot = 0; slot < distinct.size(); ++slot)
            for (size_t i = spans[slot].first; i < spans[slot].second; ++i)
                if (contracts[i].conId == 0) {
                    unknown += (unknown.empty() ? "" : ", ") + distinct[slot];
                    break;
                }
        if (!unknown.empty())
            throw util::InputError(
                "Not all contracts reported successful lookup! No contract "
                "found for: " +
                unknown);
        std::string names;
        for (const auto& c : contracts) names += (names.empty() ? "" : ", ") + displayName(c);
        util::log::info("Requesting tickers for {}", names);

        // A contract already subscribed (a live quote) shares that subscription,
        // which must outlive this table.
        std::vector<broker::Contract> own;
        std::vector<std::shared_ptr<broker::Ticker>> tickers;
        for (const auto& c : contracts) {
            if (!ib.ticker(c)) own.push_back(c);
            tickers.push_back(ib.reqMktData(c, tickFieldsForContract(c)));
        }
        // Ends this table's own subscriptions however the wait ends.
        struct Cancel {
            BrokerConnection& ib;
            const std::vector<broker::Contract>& contracts;
            ~Cancel() {
                for (const auto& c : contracts) ib.cancelMktData(c);
            }
        } cancel{ib, own};

        auto complete = [&] {
            return std::all_of(tickers.begin(), tickers.end(),
                               [](const auto& t) { return hasItsFields(*t); });
        };
        // Each attempt polls until its period is over, so a quote that completes
        // early is answered at once.
        bool done = complete();
        auto ex = co_await boost::asio::this_coro::executor;
        for (int i = 0; i < ATTEMPT_LIMIT && !done; ++i) {
            util::log::warning("Waiting for data to arrive... (attempt {} of {})", i,
                               ATTEMPT_LIMIT);
            const auto until = std::chrono::steady_clock::now() + WAIT_PERIOD;
            while (!done && std::chrono::steady_clock::now() < until) {
                boost::asio::steady_timer wait(
                    ex, std::min<std::chrono::steady_clock::duration>(
                            POLL_PERIOD, until - std::chrono::steady_clock::now()));
                co_await wait.async_wait(boost::asio::use_awaitable);
                done = complete();
            }
        }
        if (!done) util::log::error("All data didn't arrive. Reporting partial results.");

        // The logged table shows each instrument once; the result has the records of
        // every word.
        std::vector<util::json> rows;
        util::Frame table;
        table.columns = COLUMNS;
        for (const auto& t : tickers) {
            rows.push_back(row(*t));
            std::vector<util::json> cells;
            for (const auto& col : COLUMNS) cells.push_back(rows.back()[col]);
            table.rows.push_back(std::move(cells));
        }
        util::json quotes = util::json::array();
        for (size_t slot : slotOf)
            for (size_t i = spans[slot].first; i < spans[slot].second; ++i)
                quotes.push_back(rows[i]);
        util::printFrame(table);
        co_return util::json{
            {"symbols", symbols}, {"count", quotes.size()}, {"quotes", std::move(quotes)}};
    }
};

}  // namespace

void load_qquote() {
    commandModule<IOpQQuote>(command("qquote"), "IOpQQuote", "kestrelix.cmds.quotes.qquote", HELP);
}

}  // namespace kx::app::cmds::quotes

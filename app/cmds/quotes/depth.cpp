// depth: snapshots of an instrument's market depth (the book of all exchanges), one
// second apart, each side grouped by price. The depth subscription lasts one run and
// is cancelled on every way out.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "broker/ticker.hpp"
#include "util/clock.hpp"
#include "util/frame.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::quotes {
namespace {

// Resolves one symbol to a contract, subscribes to its depth, waits for the book to fill, then
// reads the ticker's bid and ask lists up to the requested number of times. Each reading passes
// through becomeDepth once per side, which builds the same rows twice: as JSON for the answer and
// as a frame that sideBySide joins for the log. Runs share one counter of open subscriptions,
// which pastDepthBound tests and DepthSubscription raises and lowers. In run, the last bound test,
// the request and the guard must stay together with no co_await between them, so that no other
// coroutine on that thread can take the slot.
constexpr const char* HELP =
    R"(Display market depth (order book) for a symbol.

    Usage:
        depth <symbol> [count]

    Arguments:
        * symbol: Symbol to show market depth
        * count: Number of snapshots, taken one second apart (default: 3)

    Returns:
        Dictionary with keys:
            - depth: the snapshots (iteration, total, symbol, localSymbol, bids, asks), each
              side one row per price (size, exchanges, market makers) and a total row
            - count: the number of snapshots taken
        The tables also go to the log.

    Examples:
        depth AAPL      # three snapshots
        depth AAPL 5    # five snapshots
    )";

using namespace std::chrono_literals;

// Suspends only the calling coroutine. The timer is a local of this coroutine, so it lives until
// the wait is over. With use_awaitable a wait that ends in an error comes back as an exception,
// which the caller has to expect.
boost::asio::awaitable<void> pause(std::chrono::milliseconds d) {
    util::SteadyTimer t(co_await boost::asio::this_coro::executor, d);
    co_await t.async_wait(boost::asio::use_awaitable);
}

// Rounding to eight decimals removes the noise that adding doubles leaves: 0.1 + 0.2 gives
// 0.30000000000000004 and becomes 0.3. Whole results below 1e15 go through the integer formatter,
// and that limit keeps the cast well inside int64_t. NaN and infinity fail the test and never
// reach the cast.
std::string sizeText(double size) {
    const double r = std::nearbyint(size * 1e8) / 1e8;
    if (r == std::floor(r) && std::fabs(r) < 1e15) return util::formatInteger(static_cast<int64_t>(r), ",");
    return util::formatNumber(r, ",");
}

// One side grouped by price: rows of price text, size text, entry count and market
// makers, best price first, then the "sum" row; an empty side is one row of size 0.
struct SideTable {
    std::vector<util::json> records;  // for the answer
    util::Frame frame;                // for the log
};

SideTable becomeDepth(const std::vector<broker::DOMLevel>& side, bool ascending, int digits) {
    SideTable t;
    if (side.empty()) {
        // An empty side has neither a price column nor a "sum" row. Its only label is "0", so in
        // sideBySide it lines up with the best price of the other side.
        t.records.push_back({{"size", 0}});
        t.frame = {.columns = {"size"}, .rows = {{0}}, .index = {"0"}};
        return t;
    }
    struct Level {
        double size = 0;
        int count = 0;
        std::vector<std::string> makers;
    };
    // The map merges entries whose prices are equal as doubles and sorts them from low to high.
    // Bids of 200 at 10.01, 100 at 10.02 and 300 at 10.01 become two levels: 10.01 with size 500
    // and count 2, and 10.02 with size 100 and count 1. The makers list gets one name per entry,
    // so a name can repeat.
    std::map<double, Level> byPrice;
    for (const auto& e : side) {
        Level& l = byPrice[e.price];
        l.size += e.size;
        ++l.count;
        l.makers.push_back(e.marketMaker);
    }
    std::vector<std::pair<double, Level>> rows(byPrice.begin(), byPrice.end());
    // The map's order already puts the lowest ask first; bids need the highest price first, so
    // they are turned round.
    if (!ascending) std::reverse(rows.begin(), rows.end());
    t.frame.columns = {"price", "size", "xchanges", "marketMaker"};
    double total = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& [price, l] = rows[i];
        total += l.size;
        // With digits at 2 the format is ",.2f". Grouping was done on the full price, so two
        // prices that differ only beyond the shown digits stay separate rows with the same text.
        const std::string priceText = util::formatNumber(price, fmt::format(",.{}f", digits));
        util::json rec = {{"price", priceText},
                          {"size", sizeText(l.size)},
                          {"xchanges", l.count},
                          {"marketMaker", l.makers}};
        t.frame.rows.push_back({priceText, sizeText(l.size), l.count, util::json(l.makers)});
        t.frame.index.push_back(std::to_string(i));
        t.records.push_back(std::move(rec));
    }
    // The total row has no price, count or makers. The answer marks these as null, while the frame
    // below uses -1, the same filler sideBySide uses for a missing row.
    t.records.push_back({{"price", nullptr}, {"size", sizeText(total)}, {"xchanges", nullptr}, {"marketMaker", nullptr}});
    t.frame.rows.push_back({-1, sizeText(total), -1, -1});
    t.frame.index.push_back("sum");
    return t;
}

// The two sides side by side under "Bids" and "Asks", rows matched by label.
util::Frame sideBySide(const util::Frame& bids, const util::Frame& asks) {
    // Labels start in the bids' order, and labels found only on the asks' side are appended. Two
    // bid levels against three ask levels give 0, 1, sum, 2. A side without a label gets -1 in
    // each of its columns, so every row is as wide as the header.
    util::Frame f;
    for (const auto& c : bids.columns) f.columns.push_back("Bids " + c);
    for (const auto& c : asks.columns) f.columns.push_back("Asks " + c);
    std::vector<std::string> labels = bids.index;
    for (const auto& l : asks.index)
        if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(l);
    for (const auto& label : labels) {
        std::vector<util::json> row;
        // Bids come before asks here because the column names above were added in that order.
        for (const util::Frame* side : {&bids, &asks}) {
            auto at = std::find(side->index.begin(), side->index.end(), label);
            for (size_t c = 0; c < side->columns.size(); ++c)
                row.push_back(at == side->index.end() ? util::json(-1)
                                                      : side->rows[at - side->index.begin()][c]);
        }
        f.rows.push_back(std::move(row));
    }
    f.index = labels;
    return f;
}

// Depth subscriptions open at once, all runs together: the broker grants an account
// only a few, and each run holds its own for up to 299 seconds.
constexpr size_t MAX_DEPTH_SUBSCRIPTIONS = 10;
// Changed only by the constructor and destructor of DepthSubscription, so it counts the guards
// alive at the moment.
size_t openDepthSubscriptions = 0;

// Cancels the run's depth subscription however the run ends.
struct DepthSubscription {
    BrokerConnection& ib;
    broker::Contract contract;
    std::map<std::string, std::shared_ptr<broker::Ticker>>& depthState;
    DepthSubscription(BrokerConnection& ib_, broker::Contract c,
                      std::map<std::string, std::shared_ptr<broker::Ticker>>& state)
        : ib(ib_), contract(std::move(c)), depthState(state) {
        ++openDepthSubscriptions;
    }
    ~DepthSubscription() {
        --openDepthSubscriptions;
        // Names the same contract and passes the same flag as the reqMktDepth call in run.
        ib.cancelMktDepth(contract, true);
        depthState.erase(broker::toString(contract));
    }
};

// The refusal of a run while MAX_DEPTH_SUBSCRIPTIONS are open, or nothing.
std::optional<util::json> pastDepthBound() {
    if (openDepthSubscriptions < MAX_DEPTH_SUBSCRIPTIONS) return std::nullopt;
    const std::string message =
        fmt::format("Market depth is open for {} runs already; at most {} at once",
                    openDepthSubscriptions, MAX_DEPTH_SUBSCRIPTIONS);
    util::log::error("{}", message);
    return util::json{{"error", message}};
}

class IOpDepth : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "sym"},
                {.name = "*count",
                 .convert =
                     [](const util::json& words) {
                         // The starred argument arrives as a list of words, and an empty list
                         // means three snapshots. Only the first word is read.
                         if (words.empty()) return util::json(3);
                         const std::string w = words.front().get<std::string>();
                         size_t used = 0;
                         const long long n = std::stoll(w, &used);
                         // stoll stops at the first character that is not a digit, so "5x" would
                         // pass as 5; comparing the used length with the word's length rejects it.
                         if (used != w.size()) throw std::invalid_argument("not an integer: " + w);
                         // The verify step then admits 1 to 299.
                         return util::json(n);
                     },
                 .verify = [](const util::json& n) { return n.get<long long>() > 0 && n.get<long long>() < 300; },
                 .errmsg = "depth checking iterations should be more than zero and less than a lot"}};
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string typed = arg("sym").get<std::string>();
        const long long count = arg("count").get<long long>();
        // Refuses early, before the symbol lookup is spent on a run that could not subscribe.
        if (auto refused = pastDepthBound()) co_return *refused;
        std::optional<std::string> name;
        std::optional<broker::Contract> contract;
        std::string details;
        // A lookup that throws and one that finds nothing end in the same error answer; details
        // stays empty when nothing was thrown.
        try {
            std::tie(name, contract) = co_await state->positionalQuoteRepopulate(typed);
        } catch (const std::exception& e) {
            details = e.what();
        }
        if (!name || name->empty() || !contract) {
            util::log::error("No contract found for: {} ({})", typed, details);
            co_return util::json{{"error", "No contract found for: " + typed}, {"details", details}};
        }
        if (contract->isBag()) {
            util::log::error("Market depth does not support spreads!");
            co_return util::json{{"error", "Market depth does not support spreads"}};
        }

        // Other runs may have subscribed while this one resolved its symbol.
        if (auto refused = pastDepthBound()) co_return *refused;
        std::map<std::string, std::shared_ptr<broker::Ticker>> depthState;
        depthState[broker::toString(*contract)] = ib.reqMktDepth(*contract, 55, true);
        DepthSubscription subscription{ib, *contract, depthState};
        // Shares the ticker held in the map. The loops below look at its lists again after each
        // pause, so they see whatever has arrived meanwhile.
        const std::shared_ptr<broker::Ticker> t = depthState.at(broker::toString(*contract));

        // One filled side is enough to go on. A failed round waits 1 ms, checks, then waits 150
        // ms; the 21st failed check gives up, after about 3 seconds (21 x 1 ms + 20 x 150 ms).
        // Returning from here still cancels the subscription through the guard.
        for (int i = 0; t->domBids.empty() && t->domAsks.empty();) {
            ++i;
            co_await pause(1ms);
            if (!t->domBids.empty() || !t->domAsks.empty()) break;
            util::log::warning("[{}] Depth not populated. Failing warm-up check {}", contract->localSymbol, i);
            if (i > 20) {
                util::log::error("Depth not populated in expected time?");
                co_return util::json{{"error", "Depth not populated in expected time"}};
            }
            co_await pause(150ms);
        }

        const int digits = state->decimals(*contract);
        util::json snapshots = util::json::array();
        for (long long n = 0; n < count; ++n) {
            // An empty book uses up its turn. With count 3 and an empty second reading, the answer
            // holds iterations 1 and 3 and its count is 2.
            if (t->domBids.empty() && t->domAsks.empty()) {
                util::log::error("{} :: {} of {} :: Result Empty...", contract->symbol, n + 1, count);
                co_await pause(1s);
                continue;
            }
            SideTable bids = becomeDepth(t->domBids, false, digits);
            SideTable asks = becomeDepth(t->domAsks, true, digits);
            snapshots.push_back({{"iteration", n + 1},
                                 {"total", count},
                                 {"symbol", contract->symbol},
                                 {"localSymbol", contract->localSymbol},
                                 {"bids", bids.records},
                                 {"asks", asks.records}});
            util::printFrame(sideBySide(bids.frame, asks.frame),
                             fmt::format("{} :: {} of {} :: {} Grouped by Price", contract->symbol,
                                         n + 1, count, contract->localSymbol));
            // No wait follows the last snapshot, so three snapshots take two pauses.
            if (n < count - 1) {
                // An interrupted pause ends the loop but not the run: the snapshots taken so far
                // are still returned.
                try {
                    co_await pause(1s);
                } catch (const std::exception&) {
                    util::log::warning("Stopped during sleep!");
                    break;
                }
            }
        }
        // Read before the move in the next line, which hands the array's contents to the answer.
        const size_t taken = snapshots.size();
        co_return util::json{{"depth", std::move(snapshots)}, {"count", taken}};
    }
};

}  // namespace

void load_depth() {
    commandModule<IOpDepth>(command("depth"), "IOpDepth", "kestrelix.cmds.quotes.depth", HELP);
}

}  // namespace kx::app::cmds::quotes

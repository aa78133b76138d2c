/*
 * Runs the order command in one thread with no broker, so that a test decides what its services
 * answer and how fast time passes. BuyFixture builds the command over a FakeEntry, spawns it on
 * its own io_context and turns that loop in small steps of manual time. The command calls the
 * fake, which answers from fields set beforehand and keeps requests, trades and sent orders to be
 * checked afterwards. The trades in the placement answer are the ones the fake holds, so changing
 * them through status() drives a running command.
 */
#pragma once
// The order entry command over fake record services: one instrument with a quote
// the test sets, a price grid, holdings, a calculator, live data readers, and a
// placement that records its requests and hands out trades the test moves along.
// Time is a manual clock the fixture advances while it turns the loop.

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/calc/calc.hpp"
#include "app/cmds/dispatch.hpp"
#include "app/cmds/orders/buy.hpp"
#include "app/cmds/orders/buy_run.hpp"
#include "app/orders/tradeorder.hpp"
#include "app/record/record.hpp"
#include "tests/app/core/logcapture.hpp"
#include "trading/orderlang.hpp"
#include "util/clock.hpp"
#include "util/numeric.hpp"

namespace kx::test {

namespace asio = boost::asio;
using app::cmds::orders::BidAsk;
using app::cmds::orders::HeldPosition;
using app::cmds::orders::ModifyFields;
using app::cmds::orders::PlaceAnswer;
using app::cmds::orders::PlaceRequest;
using util::Decimal;
using util::json;

// A calculator without quotes or account values.
struct NoCalcSource : app::CalculatorSource {
    // An expression that needs a quote or an account value finds none here, while plain arithmetic
    // such as (+ 1 1) needs neither.
    std::optional<app::CalcQuote> quoteAtRow(size_t) const override { return std::nullopt; }
    std::optional<app::CalcQuote> quoteByKey(const std::string&) const override {
        return std::nullopt;
    }
    std::optional<double> accountValue(const std::string&) const override { return std::nullopt; }
    long long dim() const override { return 30; }
    long long diy() const override { return 365; }
};

// The defaults describe an order that goes through: the contract resolves, a quote exists, prices
// round to a cent and the placement is accepted. A test changes just the fields its case depends
// on.
struct FakeEntry : app::cmds::orders::OrderEntryServices {
    // Set to nullopt to make the symbol lookup fail.
    std::optional<broker::Contract> resolved = [] {
        broker::Contract c = broker::Stock("AAPL");
        c.conId = 265598;
        return c;
    }();
    std::optional<std::string> resolvedName = "AAPL";
    app::QuoteKey quoteKey = std::string("AAPL");
    bool subscribed = true;  // the key has a live quote
    BidAsk quote{10.00, 10.10};
    // Counts successful reads; a read that throws for a missing quote is not included.
    int quoteReads = 0;
    Decimal tick = Decimal("0.01");
    // When false, the three comply calls and tickIncrement all answer nullopt.
    bool canRound = true;
    double avgCost = 0;
    double mult = 1;
    // Returned for whatever symbol is asked, so a test sets the holdings it wants matched.
    std::vector<HeldPosition> held;
    std::map<std::string, json> data;  // live values by field
    // Field and timeframe of each request, including requests for fields that data does not hold.
    std::vector<std::pair<std::string, int>> dataAsked;
    std::vector<std::string> resolvedSyms;

    // Placement: requests seen, the trades handed out, the answer to give.
    std::vector<PlaceRequest> placements;
    // Given to the entry and both exits alike; "Filled" makes an order that is done as soon as it
    // is placed.
    std::string statusAtPlacement = "PreSubmitted";
    bool refusePlacement = false;
    json previewReport = json{{"status", "ok"}};
    // Null until a placement creates them. A later placement replaces the entry, but leaves profit
    // or loss as it was when the new order has no such exit.
    std::shared_ptr<broker::Trade> entry, profit, loss;
    std::vector<broker::Order> sent;  // placeOrder calls, in order
    int modifies = 0;

    trading::OrderIntent parse(const std::string& text) override { return lang.parse(text); }
    asio::awaitable<std::pair<std::optional<std::string>, std::optional<broker::Contract>>>
    positionalQuoteRepopulate(std::string sym, std::optional<std::string>) override {
        // Recorded before the lookup result is decided, so failed lookups are seen too.
        resolvedSyms.push_back(sym);
        if (!resolved) co_return std::pair{std::optional<std::string>(), resolved};
        co_return std::pair{resolvedName, resolved};
    }
    app::QuoteKey addQuoteFromContract(const broker::Contract&) override { return quoteKey; }
    bool hasQuote(const app::QuoteKey& key) override { return subscribed && key == quoteKey; }
    BidAsk currentQuote(const app::QuoteKey& key, bool) override {
        if (!hasQuote(key))
            throw util::Error("Why doesn't " + toString(key) + " exist in the quote state?");
        ++quoteReads;
        return quote;
    }
    int decimals(const broker::Contract&) override { return 2; }
    std::set<std::string> orderTypes(const broker::Contract&) override { return {"MKT", "LMT"}; }
    double multiplier(const broker::Contract&) override { return mult; }
    double averagePriceForContract(const broker::Contract&) override { return avgCost; }
    std::vector<HeldPosition> contractsForPosition(const std::string&) override { return held; }

    // Puts a price on the tick grid: with a tick of 0.05, 160.03 rounded NEAR gives 160.05. The
    // arguments are taken by value because the callers return the awaitable without waiting for
    // it, and the coroutine needs them after those callers have ended.
    asio::awaitable<std::optional<Decimal>> round(Decimal price, util::ROUND dir) {
        if (!canRound) co_return std::nullopt;
        co_return util::roundnear(tick, price, dir, 2);
    }
    asio::awaitable<std::optional<Decimal>> complyNear(broker::Contract, Decimal p) override {
        return round(p, util::ROUND::NEAR);
    }
    asio::awaitable<std::optional<Decimal>> complyUp(broker::Contract, Decimal p) override {
        return round(p, util::ROUND::UP);
    }
    asio::awaitable<std::optional<Decimal>> complyDown(broker::Contract, Decimal p) override {
        return round(p, util::ROUND::DOWN);
    }
    asio::awaitable<std::optional<Decimal>> tickIncrement(broker::Contract) override {
        // A tiny positive price rounded up lands on the first grid step, which is the tick itself:
        // 0.00001 gives 0.01 with the default tick.
        return round(Decimal("0.00001"), util::ROUND::UP);
    }
    std::optional<Decimal> calc(const std::string& text) override { return calculator.calc(text); }
    std::optional<app::cmds::orders::DataReader> dataExtractorForTicker(const app::QuoteKey&,
                                                                        const std::string& field,
                                                                        int timeframe) override {
        dataAsked.emplace_back(field, timeframe);
        if (!data.count(field)) return std::nullopt;
        // The reader looks the value up on each call, so a test can change data while the command
        // runs and the next read sees it. The field must stay in the map, since at() throws for a
        // missing key.
        return [this, field] { return data.at(field); };
    }

    // Builds an unfilled trade. The quantity is 100 whatever the request asked for, so tests of
    // sizes should look at the recorded request and not at the trade.
    std::shared_ptr<broker::Trade> makeTrade(const PlaceRequest& r, int64_t id, std::string type,
                                             std::optional<Decimal> lmt, std::string action) {
        auto t = std::make_shared<broker::Trade>();
        t->contract = r.contract;
        t->order.orderId = id;
        t->order.action = std::move(action);
        t->order.orderType = std::move(type);
        t->order.totalQuantity = Decimal(100);
        if (lmt) t->order.lmtPrice = *lmt;
        t->orderStatus.orderId = id;
        t->orderStatus.status = statusAtPlacement;
        t->orderStatus.remaining = Decimal(100);
        return t;
    }
    asio::awaitable<PlaceAnswer> placeOrderForContract(PlaceRequest r) override {
        // Previews and refused requests are recorded as well, so the size of placements counts
        // calls and not orders that were placed.
        placements.push_back(r);
        // Returns before any trade is made, so a preview leaves entry untouched.
        if (r.preview) co_return PlaceAnswer{.placed = std::nullopt, .preview = previewReport};
        if (refusePlacement) co_return PlaceAnswer{};
        std::string side = r.isLong ? "BUY" : "SELL";
        // Exits trade against the entry: a long entry buys and its exits sell, a short one the
        // reverse.
        std::string close = r.isLong ? "SELL" : "BUY";
        // The ids are fixed at 11 for the entry, 12 for the profit and 13 for the loss, and are
        // used again by the next placement.
        entry = makeTrade(r, 11, r.orderType, r.limit, side);
        std::optional<app::TradeOrder> p, l;
        if (r.bracket && r.bracket->profitLimit) {
            profit = makeTrade(r, 12, r.bracket->orderProfit, r.bracket->profitLimit, close);
            // Links the exit to its entry, and is set before the TradeOrder is built from this
            // order.
            profit->order.parentId = 11;
            p.emplace(profit, profit->order);
        }
        if (r.bracket && r.bracket->lossLimit) {
            loss = makeTrade(r, 13, r.bracket->orderLoss, r.bracket->lossLimit, close);
            loss->order.parentId = 11;
            // The stop price is read without a check, so a bracket with a lossLimit must carry a
            // lossStop too.
            loss->order.auxPrice = *r.bracket->lossStop;
            l.emplace(loss, loss->order);
        }
        co_return PlaceAnswer{
            .placed = app::FullOrderPlacementRecord(app::TradeOrder(entry, entry->order), p, l)};
    }
    // Works on its own copy of the order. The trade keeps its old prices until the result is
    // passed to placeOrder.
    asio::awaitable<broker::Order> safeModify(broker::Contract, broker::Order order,
                                              ModifyFields f) override {
        ++modifies;
        if (f.lmtPrice) order.lmtPrice = *f.lmtPrice;
        if (f.auxPrice) order.auxPrice = *f.auxPrice;
        order.parentId = 0;  // as the record's safeModify: a copy to send alone
        order.transmit = true;
        co_return order;
    }
    // Receives the orders sent after the first placement, such as price changes. The order is
    // written back to the trade with the same id, so later reads of that trade see the new price.
    void placeOrder(const broker::Contract&, const broker::Order& order) override {
        sent.push_back(order);
        for (auto* t : {&entry, &profit, &loss})
            if (*t && (*t)->order.orderId == order.orderId) (*t)->order = order;
    }

    // Moves a trade to a new status as the broker connection does, and tells its handlers.
    void status(const std::shared_ptr<broker::Trade>& t, const std::string& s,
                Decimal filled = Decimal(0), std::string message = "") {
        // All fields are set before the event is emitted, because handlers read the trade as they
        // run. The filled amount is a total and not an addition: 40 filled of 100 leaves 60
        // remaining, and a later call without it puts filled back to 0.
        t->orderStatus.status = s;
        t->orderStatus.filled = filled;
        t->orderStatus.remaining = t->order.totalQuantity - filled;
        t->log.push_back({.time = {}, .status = s, .message = std::move(message), .errorCode = 0});
        t->statusEvent.emit(*t);
    }

    trading::OrderLang lang;
    // Declared before calculator, which is constructed from it; members are built in the order of
    // their declaration.
    NoCalcSource calcSource;
    app::Calculator calculator{calcSource};
};

// The order of the members matters: the clock exists before it is put in use, and the io_context
// before the record takes its executor.
struct BuyFixture : ::testing::Test {
    util::ManualClock clock;
    util::ScopedClock useClock{clock};
    asio::io_context io;
    app::AppRecord record{{.accountId = "DU1",
                           .toolbarUpdateInterval = 1,
                           .host = "127.0.0.1",
                           .port = 4001,
                           .clientId = 7,
                           .dispatch = std::make_shared<app::cmds::Dispatch>(),
                           .executor = io.get_executor()}};
    // Shared by all commands of one test, so settings and recorded requests carry over from one
    // buy to the next unless the test clears them.
    std::shared_ptr<FakeEntry> fake = std::make_shared<FakeEntry>();
    LogCapture logs;

    // Keeps the command alive while its coroutine runs. A new start replaces it, so the previous
    // command must have ended by then.
    std::unique_ptr<app::cmds::orders::IOpOrder> op;
    bool finished = false;
    std::exception_ptr error;
    json result;
    asio::cancellation_signal cancel;  // cancels the running command, as a task stop does

    // Starts `buy <args>` and turns the loop (and the clock, 10 ms a turn) until it
    // ends or `seconds` of manual time have passed.
    void start(const std::string& args) {
        op = std::make_unique<app::cmds::orders::IOpOrder>(&record, args, fake);
        ASSERT_TRUE(op->setup());
        finished = false;
        error = nullptr;
        // The completion handler stores the outcome and throws nothing into the loop; buy and
        // errorText bring the error out later.
        asio::co_spawn(
            io, op->run(),
            asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr e, json r) {
                finished = true;
                error = e;
                result = std::move(r);
            }));
    }
    void turn(double seconds) {
        // Ends early once the command finishes. Thirty manual seconds are about 3000 turns of at
        // most 0.3 ms each, so roughly one real second.
        for (double t = 0; t < seconds && !finished; t += 0.01) {
            // An io_context that has run out of work stays stopped, and without a restart the next
            // run would return at once.
            io.restart();
            io.run_for(std::chrono::microseconds(300));
            clock.advanceSeconds(0.01);
        }
        // Runs what the last clock step made ready, without moving time any further.
        io.restart();
        io.poll();
    }
    // Runs `buy <args>` to its end (at most 30 s of manual time); rethrows its error.
    json buy(const std::string& args) {
        start(args);
        turn(30);
        EXPECT_TRUE(finished) << args;
        // Rethrown with its original type, so that a test can expect util::Error from buy.
        if (error) std::rethrow_exception(error);
        return result;
    }
    // For tests that use start and turn themselves: gives the stored error's message, or an empty
    // string if there is none. An exception_ptr can't be read directly, hence the rethrow.
    std::string errorText() {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    size_t logged(const std::string& part) const { return logs.count(part); }
};

}  // namespace kx::test

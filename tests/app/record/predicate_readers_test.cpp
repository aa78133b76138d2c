// The predicate data readers, predicate setup and the predicate functions on a
// record connected to kx-gateway-sim (AAPL quoted, 100 AAPL and -2 SPY options held).

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "app/cmds/registry/registry.hpp"
#include "app/instruments/descriptors.hpp"
#include "app/record/connection.hpp"
#include "app/record/predicate_functions.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/record/service_record.hpp"
#include "tests/app/service/sim.hpp"
#include "trading/ifthen_errors.hpp"
#include "trading/ifthen_runtime.hpp"

namespace kx::test {
namespace {

using app::test_service::runUntil;
using trading::Value;

// Each test starts its own gateway simulator, connects a record to it and then exercises the
// predicate readers, setup or functions against live data. Member order matters: logs comes first
// to catch the start-up lines, svc needs the port of sim, and r refers into svc. The constructor
// only stores the outcome in ready, so a test asserts it before going further. The helpers turn
// svc.io where waiting is needed, so tests can be written as plain sequential code.
struct Connected {
    LogCapture logs;
    GatewaySimProcess sim;
    app::test_service::ServiceRecord svc{sim.port, app::cmds::OP_MAP()};
    app::AppRecord& r = *svc.record;
    bool ready = false;

    Connected() {
        bool prepared = false;
        boost::asio::co_spawn(svc.io, r.prepare(), [&](std::exception_ptr) { prepared = true; });
        ready = runUntil(svc.io, [&] { return prepared && svc.restoreDone(); }, 20000);
        runUntil(svc.io, [] { return false; }, 600);  // a few quote updates
    }
    // Searches by contract id because the map is keyed differently. It gives null when the
    // contract is not quoted, which callers must check.
    app::watchlist::QuotePtr quote(int64_t conId) {
        for (const auto& [key, q] : r.quotes.quoteState)
            if (q->contract().conId == conId) return q;
        return nullptr;
    }
    // Makes a reader and calls it once. A field without a reader becomes a runtime_error, so it
    // cannot be confused with the IfThenAssertion that a reader throws when its data is missing.
    Value read(const app::watchlist::QuotePtr& q, const std::string& field, int64_t tf = 0) {
        auto reader = r.dataExtractorForTicker(q, field, tf);
        if (!reader) throw std::runtime_error("no reader for " + field);
        return (*reader)();
    }
    // Runs the setup coroutine to its end. Its exception is kept and thrown again here, outside
    // the event loop, so that a test can expect it from the call itself.
    void setup(trading::PredicateId pid) {
        bool done = false;
        std::exception_ptr err;
        boost::asio::co_spawn(svc.io, r.predicateSetup((*r.ifthenRuntime)[pid]),
                              [&](std::exception_ptr e) {
                                  err = e;
                                  done = true;
                              });
        runUntil(svc.io, [&] { return done; });
        if (err) std::rethrow_exception(err);
    }
};

double num(const Value& v) {
    return trading::toDouble(v);
}

TEST(PredicateReaders, FieldsOfALiveStockQuote) {
    Connected c;
    ASSERT_TRUE(c.ready);
    auto aapl = c.quote(265598);
    ASSERT_TRUE(aapl);
    // Names in any case make the same readers; aliases read the same value.
    EXPECT_TRUE(trading::sameValue(c.read(aapl, "BID"), c.read(aapl, "bid")));
    EXPECT_TRUE(trading::sameValue(c.read(aapl, "Mid"), c.read(aapl, "midpoint")));
    EXPECT_TRUE(trading::sameValue(c.read(aapl, "live"), c.read(aapl, "mid")));
    EXPECT_DOUBLE_EQ(num(c.read(aapl, "mid")), aapl->quote().current());
    EXPECT_EQ(std::get<std::string>(c.read(aapl, "sym")), "AAPL");
    EXPECT_EQ(std::get<std::string>(c.read(aapl, "symbol")), "AAPL");
    // The value is the middle of the high and low: with a high of 12 and a low of 10 it would be
    // 11.
    EXPECT_DOUBLE_EQ(num(c.read(aapl, "half")), (aapl->ticker().high + aapl->ticker().low) / 2);
    EXPECT_DOUBLE_EQ(num(c.read(aapl, "VWAP")), aapl->vwap());
    EXPECT_DOUBLE_EQ(num(c.read(aapl, "iv")), 0.0);  // a stock's fixed computation
    EXPECT_DOUBLE_EQ(num(c.read(aapl, "D")), 1.0);
    // The average cost per share of the 100 AAPL held, not the total for the position.
    EXPECT_DOUBLE_EQ(num(c.read(aapl, "cost")), 150.25);
    EXPECT_DOUBLE_EQ(num(c.read(aapl, "qty")), 100.0);
    // Periods that exist read; others are made and fail on every read.
    EXPECT_TRUE(trading::isNumber(c.read(aapl, "atr", 300)));
    EXPECT_TRUE(trading::isNumber(c.read(aapl, "rsi", 300)));
    // The reader is made without complaint even for a period that does not exist, so the error
    // appears at the read, after a predicate has been bound.
    EXPECT_THROW(c.read(aapl, "atr", 60), trading::IfThenAssertion);
    EXPECT_THROW(c.read(aapl, "rsi"), trading::IfThenAssertion);
    // Moving averages.
    EXPECT_DOUBLE_EQ(num(c.read(aapl, "price:ema", 45)), 0.0);
    // Unlike atr and rsi, an average for an unknown period reads as 0.0 and does not throw, while
    // period 0 gives a real value.
    EXPECT_GT(num(c.read(aapl, "price:ema", 0)), 0.0);
    EXPECT_TRUE(trading::sameValue(c.read(aapl, "Price:EMA", 30), c.read(aapl, "p:ema", 30)));
    EXPECT_TRUE(trading::isNumber(c.read(aapl, "price:ema:vwap:score", 99)));

    c.logs.clear();
    try {
        // A bad sub-field is refused while the reader is being made, before any read. The message
        // shows "price:foo" because the name is lower-cased first.
        c.r.dataExtractorForTicker(aapl, "Price:Foo", 0);
        ADD_FAILURE();
    } catch (const util::Error& e) {
        EXPECT_STREQ(e.what(), "Invalid EMA sub-fields requested? Full request was for: price:foo");
    }
    // With no source in front, price is assumed and a line is logged, but the remaining sub-fields
    // are still not valid, so the request fails all the same.
    EXPECT_THROW(c.r.dataExtractorForTicker(aapl, "ema:prev:log", 0), util::Error);
    EXPECT_EQ(c.logs.count("No EMA source provided, defaulting to 'price'"), 1u);
    // An unknown plain field gives an empty reader and a log line, where a bad average request
    // throws. Callers therefore have to handle both.
    EXPECT_FALSE(c.r.dataExtractorForTicker(aapl, "twema", 0));
    EXPECT_EQ(c.logs.count("Unexpected field requested? This won't work: twema"), 1u);
}

TEST(PredicateReaders, PositionsOptionsAndFunctions) {
    Connected c;
    ASSERT_TRUE(c.ready);
    // The held SPY option: -2 contracts at 310 per contract, multiplier 100.
    app::watchlist::QuotePtr option;
    // The option is found by its held quantity, so the test does not need to know the contract id
    // the simulator gives it.
    for (const auto& item : c.r.ib.portfolio(c.r.accountId))
        if (item.position == -2) option = c.quote(item.contract.conId);
    ASSERT_TRUE(option);
    // 310 per contract divided by the multiplier 100 is 3.1, and the short position makes it
    // negative.
    EXPECT_DOUBLE_EQ(num(c.read(option, "cost")), -3.1);
    EXPECT_DOUBLE_EQ(num(c.read(option, "qty")), -2.0);
    const std::string kept = option->ticker().contract.multiplier;
    // The multiplier must be a number as a whole: digits followed by other text are an error, not
    // 100. The real value is put back afterwards because the ticker is shared with the record.
    option->ticker().contract.multiplier = "100abc";  // read as 100 once
    EXPECT_THROW(c.read(option, "cost"), app::MultiplierError);
    option->ticker().contract.multiplier = kept;
    auto msft = c.quote(272093);
    if (msft) {
        EXPECT_THROW(c.read(msft, "qty"), trading::IfThenAssertion);  // not held
    }

    // The functions, called by name as a predicate calls them.
    auto call = [&c](std::string_view name, Value arg) {
        // std::get throws if the name maps to another kind of handler, so this also checks that
        // these functions are plain ones.
        return num(std::get<trading::PlainHandler>(app::predicateFunction(c.r, name))({arg}));
    };
    // Text that holds a number is converted first, while text such as "x" is a type error.
    EXPECT_DOUBLE_EQ(call("abs", Value{std::string("-3.5")}), 3.5);
    EXPECT_DOUBLE_EQ(call("abs", Value{int64_t{2}}), 2.0);
    EXPECT_THROW(call("abs", Value{std::string("x")}), trading::IfThenTypeError);
    EXPECT_DOUBLE_EQ(call("position", Value{std::string("265598")}), 100.0);  // by contract id
    // A plain symbol does not find the holding that the contract id found, and no match gives 0
    // instead of an error.
    EXPECT_DOUBLE_EQ(call("pos", Value{std::string("AAPL")}), 0.0);
}

TEST(PredicateSetup, BindsWhatItFindsAndSkipsWhatItCannot) {
    Connected c;
    ASSERT_TRUE(c.ready);
    auto& rt = *c.r.ifthenRuntime;
    // An instrument the broker does not know: skipped; the rest and the functions bound.
    auto pid = rt.parse("if AAPL last > abs(ZZZQX bid) and Pos(AAPL sym) > 0: say x");
    c.logs.clear();
    c.setup(pid);
    EXPECT_EQ(c.logs.count("Live contract not found?"), 1u);
    // The unknown symbol is left out of the subscription list, so only AAPL updates can trigger a
    // check of this predicate.
    EXPECT_EQ(rt.symbolsFor(pid), std::set<trading::Symbol>{"AAPL"});
    auto intent = rt[pid]->actives().front();
    for (const auto& e : intent->extractors())
        EXPECT_EQ(static_cast<bool>(e->datafetcher), e->symbol == "AAPL") << e->text();
    // Functions are bound even when their argument could not be, as with abs around the ZZZQX
    // lookup.
    for (const auto& f : intent->functions()) {
        EXPECT_FALSE(std::holds_alternative<std::monostate>(f->datafetcher)) << f->datafield;
        EXPECT_TRUE(f->scheduler);
    }
    EXPECT_TRUE(rt.active.empty()) << "setup activates nothing";

    // A ":N" row reference resolves to the row's contract and keeps its name.
    c.r.quoteStateSorted();
    auto row = rt.parse("if :0 bid > 1000000: say row");
    c.setup(row);
    auto lookup = rt[row]->actives().front()->extractors().front();
    // Must stop the test when empty, since the next line dereferences it.
    ASSERT_TRUE(lookup->actual);
    EXPECT_NE(*lookup->actual, ":0");
    EXPECT_TRUE(lookup->datafetcher);

    // A function outside the table stops the setup with an error.
    auto bad = rt.parse("if nope(AAPL bid) > 1: say y");
    // The error leaves the coroutine through the completion handler and is thrown again by setup,
    // so the caller learns that the predicate was not set up.
    EXPECT_THROW(c.setup(bad), util::Error);
}

}  // namespace
}  // namespace kx::test

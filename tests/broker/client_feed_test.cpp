// The client's read side fed with payloads directly: state changes, batches,
// and malformed input that must be skipped without harm.

#include <algorithm>
#include <map>
#include <numeric>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "broker/client.hpp"
#include "broker/codec.hpp"
#include "broker/msg/events.hpp"
#include "tests/broker/wire_vectors.hpp"

namespace kx::broker {
namespace {

using test::payload;

class ClientFeed : public ::testing::Test {
  protected:
    boost::asio::io_context io;
    Client ib{io.get_executor()};
    std::shared_ptr<Ticker> t = ib.replayTicker(101, Stock("AAPL"));
    std::vector<size_t> batches;
    ScopedConnection c = ib.pendingTickersEvent.connect(
        [this](const std::vector<std::shared_ptr<Ticker>>& ts) { batches.push_back(ts.size()); });

    void feed(std::string_view bars) { ib.feed(payload(bars)); }
};

TEST_F(ClientFeed, TicksChangeTheTickerAndBatchOncePerRead) {
    feed("81|101|0.01|9c0001|3|");
    feed("58|1|101|2|");
    feed("1|6|101|1|189.5|300|1|");
    feed("1|6|101|2|189.6|400|1|");
    feed("2|6|101|8|12345|");
    feed("45|6|101|46|3|");
    feed("46|6|101|48|189.52;100;1700000000000;123456;189.41;true|");
    feed("21|101|13|0|0.25|0.5|3.2|0|0.05|0.12|-0.03|189.5|");
    EXPECT_TRUE(batches.empty());
    ib.endBatch();
    ASSERT_EQ(batches, std::vector<size_t>{1});  // one ticker, listed once
    EXPECT_EQ(t->bid, 189.5);
    EXPECT_EQ(t->bidSize, 300);
    EXPECT_EQ(t->ask, 189.6);
    EXPECT_EQ(t->askSize, 400);
    EXPECT_EQ(t->volume, 12345);
    EXPECT_EQ(t->shortable, 3);
    EXPECT_EQ(t->rtVolume, 123456);
    EXPECT_EQ(t->marketDataType, 2);
    EXPECT_EQ(t->minTick, 0.01);
    ASSERT_TRUE(t->modelGreeks);
    ASSERT_TRUE(t->time);
    EXPECT_TRUE(isPresent(t->timestamp));
    ib.endBatch();  // nothing changed: no event
    EXPECT_EQ(batches.size(), 1u);
    // Ticks for a request id without a subscription change nothing.
    feed("1|6|999|1|1|1|1|");
    ib.endBatch();
    EXPECT_EQ(batches.size(), 1u);
}

// A tick handled while the batch event runs lands in the next batch, and
// batches go on the same way after it.
TEST_F(ClientFeed, TicksDuringTheBatchEventGoIntoTheNextBatch) {
    std::shared_ptr<Ticker> other = ib.replayTicker(102, Stock("MSFT"));
    std::vector<std::vector<std::string>> seen;
    bool fedOnce = false;
    ScopedConnection during =
        ib.pendingTickersEvent.connect([&](const std::vector<std::shared_ptr<Ticker>>& ts) {
            std::vector<std::string> names;
            for (const auto& x : ts) names.push_back(x->contract.symbol);
            seen.push_back(names);
            if (fedOnce) return;
            fedOnce = true;
            feed("1|6|102|1|410.5|100|1|");  // another ticker
            feed("1|6|101|1|189.7|100|1|");  // and the one being handled
        });
    feed("1|6|101|1|189.5|300|1|");
    ib.endBatch();
    ib.endBatch();
    for (int i = 0; i < 3; ++i) {
        feed("1|6|101|2|" + std::to_string(190 + i) + "|400|1|");
        ib.endBatch();
    }
    using Names = std::vector<std::string>;
    EXPECT_EQ(seen, (std::vector<Names>{{"AAPL"}, {"MSFT", "AAPL"}, {"AAPL"}, {"AAPL"}, {"AAPL"}}));
    EXPECT_EQ(other->bid, 410.5);
    EXPECT_EQ(t->bid, 189.7);
    EXPECT_EQ(t->ask, 192);
}

// A read that changed more tickers than one event holds reports them over several
// events; tickers changed meanwhile go ahead of those still waiting, each event
// carrying the longest waiting one along, and a waiting ticker changed again stays
// listed once, in its place.
TEST_F(ClientFeed, BoundedBatchesPutTheLatestChangesFirst) {
    std::vector<std::shared_ptr<Ticker>> all{t};
    for (int k = 1; k < 40; ++k)
        all.push_back(ib.replayTicker(101 + k, Stock("S" + std::to_string(k))));
    std::vector<std::vector<int>> seen;  // positions in `all` of each event's tickers
    ScopedConnection names =
        ib.pendingTickersEvent.connect([&](const std::vector<std::shared_ptr<Ticker>>& ts) {
            std::vector<int> at;
            for (const auto& x : ts)
                at.push_back(static_cast<int>(std::find(all.begin(), all.end(), x) - all.begin()));
            seen.push_back(at);
        });
    auto tick = [&](int k, int price) {
        feed("1|6|" + std::to_string(101 + k) + "|1|" + std::to_string(price) + "|1|1|");
    };
    for (int k = 0; k < 40; ++k) tick(k, 10);
    EXPECT_TRUE(ib.endBatch(32));
    tick(35, 11);  // still waiting
    tick(2, 11);   // reported already
    tick(2, 12);
    EXPECT_TRUE(ib.endBatch(32));
    EXPECT_FALSE(ib.endBatch(32));
    EXPECT_FALSE(ib.endBatch(32));  // nothing left: no event
    std::vector<int> first(32);
    std::iota(first.begin(), first.end(), 0);
    first.push_back(39);
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{first, {2, 38}, {32, 33, 34, 35, 36, 37}}));
    EXPECT_EQ(all[35]->bid, 11);
    EXPECT_EQ(all[2]->bid, 12);
}

// Ticks find their ticker by request id while subscriptions come and go in
// numbers: dense and sparse ids, cancels inside runs of neighbours, an id
// taken again by a new ticker.
TEST_F(ClientFeed, TicksReachTheirTickerAsSubscriptionsComeAndGo) {
    std::map<int64_t, std::shared_ptr<Ticker>> live{{101, t}};
    std::vector<std::shared_ptr<Ticker>> cancelled;
    auto subscribe = [&](int64_t id) {
        live[id] = ib.replayTicker(id, Stock("S" + std::to_string(id)));
    };
    auto cancel = [&](int64_t id) {
        ASSERT_TRUE(ib.cancelMktData(live.at(id)->contract));
        cancelled.push_back(live.at(id));
        live.erase(id);
    };
    for (int64_t k = 0; k < 300; ++k) subscribe(200 + k);                   // consecutive
    for (int64_t k = 0; k < 200; ++k) subscribe(1'000'000'000 + k * 4096);  // sparse, far apart
    for (int64_t k = 0; k < 300; k += 3) cancel(200 + k);
    for (int64_t k = 0; k < 200; k += 2) cancel(1'000'000'000 + k * 4096);
    for (int64_t k = 0; k < 300; k += 9) subscribe(200 + k);  // ids cancelled above, new tickers
    for (int64_t k = 300; k < 340; ++k) subscribe(200 + k);
    std::shared_ptr<Ticker> replaced = live.at(201);
    subscribe(201);  // the id taken by another ticker: ticks go to the new one

    // Each id's price is its own; ids without a subscription are skipped.
    auto priceOf = [](int64_t id) { return static_cast<double>(id % 100000) + 0.5; };
    std::vector<int64_t> ids;
    for (const auto& [id, ticker] : live) ids.push_back(id);
    for (int64_t id = 150; id < 600; ++id) ids.push_back(id);
    std::reverse(ids.begin(), ids.end());
    for (int64_t id : ids)
        feed("1|6|" + std::to_string(id) + "|1|" + fmt::format("{}", priceOf(id)) + "|100|1|");
    ib.endBatch();
    for (const auto& [id, ticker] : live) EXPECT_EQ(ticker->bid, priceOf(id)) << "id " << id;
    for (const auto& ticker : cancelled)
        EXPECT_TRUE(isAbsent(ticker->bid)) << ticker->contract.symbol;
    EXPECT_TRUE(isAbsent(replaced->bid));
}

TEST_F(ClientFeed, MalformedInputIsSkipped) {
    const char* const bad[] = {
        "",                      // empty payload
        "|",                     // empty id
        "x|1|",                  // id not a number
        "1|6|101|",              // short frame
        "1|6|101|1|abc|300|1|",  // bad price
        "2|6|101|0|4e|",         // bad size
        "93|26|9999|",           // list count beyond the frame
        "10|1|AAPL",             // unterminated field
        "777|1|2|3|",            // unknown id, skipped whole
        "9|1|",                  // next valid id without its value
    };
    for (const char* b : bad)
        ib.feed(std::string(b) == "10|1|AAPL" ? std::string("10\0"
                                                            "1\0AAPL",
                                                            9)
                                              : payload(b));
    ib.endBatch();
    EXPECT_TRUE(isAbsent(t->bid));
    // The stream goes on.
    feed("1|6|101|1|189.5|300|1|");
    ib.endBatch();
    EXPECT_EQ(t->bid, 189.5);
}

TEST_F(ClientFeed, AccountStateFromEvents) {
    std::vector<std::string> tags;
    ScopedConnection a =
        ib.accountValueEvent.connect([&](const AccountValue& v) { tags.push_back(v.tag); });
    feed("6|2|NetLiquidation|100000.00|USD|DU1|");
    feed("7|8|265598|AAPL|STK||0|||NASDAQ|USD|AAPL|NMS|100|189.5|18950|150.25|3925|0|DU1|");
    feed("7|8|272093|MSFT|STK||0|||NASDAQ|USD|MSFT|NMS|5|400|2000|390|50|0|DU1|");
    feed("61|3|DU1|265598|AAPL|STK||0|||NASDAQ|USD|AAPL|NMS|100|150.25|");
    EXPECT_EQ(tags, std::vector<std::string>{"NetLiquidation"});
    EXPECT_EQ(ib.portfolio("DU1").size(), 2u);
    EXPECT_EQ(ib.positions().size(), 1u);
    // A closed position leaves both tables.
    feed("7|8|272093|MSFT|STK||0|||NASDAQ|USD|MSFT|NMS|0|400|0|390|0|50|DU1|");
    feed("61|3|DU1|265598|AAPL|STK||0|||NASDAQ|USD|AAPL|NMS|0|0|");
    ASSERT_EQ(ib.portfolio().size(), 1u);
    EXPECT_EQ(ib.portfolio()[0].contract.symbol, "AAPL");
    EXPECT_TRUE(ib.positions().empty());
}

}  // namespace
}  // namespace kx::broker

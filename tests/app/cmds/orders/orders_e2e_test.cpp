// The order commands over the HTTP gateway of a service connected to
// kx-gateway-sim: orders queued when the connection closes, orders that are not
// placed, evict of every kind of position, "all" quantities and scale slices.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/instruments/instruments.hpp"
#include "app/record/connection.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "broker/contract.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The signed position the broker reports for the contract of `conId` (0 when none).
double heldAt(ServiceE2E& s, int64_t conId) {
    return s.onLoop([conId](app::AppRecord& r) {
        for (const auto& item : r.ib.portfolio(r.accountId))
            if (item.contract.conId == conId) return item.position;
        return 0.0;
    });
}

// The first held contract of the security type.
broker::Contract heldContract(ServiceE2E& s, const std::string& secType) {
    return s.onLoop([&](app::AppRecord& r) {
        for (const auto& item : r.ib.portfolio(r.accountId))
            if (item.contract.secType == secType) return item.contract;
        return broker::Contract{};
    });
}

// Adds the instrument to the quote list and waits for its bid and ask.
void addQuote(ServiceE2E& s, const std::string& name) {
    auto reply = s.execute("add " + name);
    ASSERT_EQ(reply.status, 200u) << name << ": " << reply.body.dump();
    ASSERT_TRUE(waitFor([&] {
        return s.onLoop([&](app::AppRecord& r) {
            for (const auto& [key, q] : r.quotes.quoteState)
                if (app::nameForContract(q->contract()) == name)
                    return q->quote().bid > 0 && q->quote().ask > 0;
            return false;
        });
    })) << "no live quote for "
        << name;
}

struct TradeView {
    int64_t orderId = 0;
    bool done = false;
    std::string lastMessage;
    double quantity = 0;
};

std::vector<TradeView> tradesOf(ServiceE2E& s, const std::string& symbol) {
    return s.onLoop([&](app::AppRecord& r) {
        std::vector<TradeView> out;
        for (const auto& t : r.ib.trades()) {
            if (t->contract.symbol != symbol) continue;
            out.push_back({t->order.orderId, t->isDone(),
                           t->log.empty() ? "" : t->log.back().message,
                           t->order.totalQuantity.toDouble()});
        }
        return out;
    });
}

size_t openTradesOf(ServiceE2E& s, const std::string& symbol) {
    return s.onLoop([&](app::AppRecord& r) {
        size_t n = 0;
        for (const auto& t : r.ib.openTrades()) n += t->contract.symbol == symbol;
        return n;
    });
}

bool arrived(ServiceE2E& s, int64_t orderId) {
    return s.sim.command("arrived " + std::to_string(orderId)).starts_with("ok");
}

TEST(OrdersE2E, OrdersStillQueuedWhenTheConnectionClosesEndUnsent) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    addQuote(s, "MSFT");

    auto reply = s.execute("expand buy MSFT {1..300} MKT");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    ASSERT_EQ(tradesOf(s, "MSFT").size(), 300u);
    // 45 orders a second go out: most of the 300 are still queued.
    ASSERT_TRUE(s.sim.command("drop").starts_with("ok"));
    ASSERT_TRUE(waitFor([&] { return !connected(s) || tradesOf(s, "MSFT")[299].done; }));
    ASSERT_TRUE(waitFor([&] { return connected(s); })) << "the service reconnects by itself";

    const auto trades = tradesOf(s, "MSFT");
    size_t unsent = 0;
    std::set<int64_t> sent;
    std::vector<int64_t> leftWorking;  // never reached the broker, yet not ended
    for (const auto& t : trades) {
        if (arrived(s, t.orderId)) {
            sent.insert(t.orderId);
            continue;
        }
        ++unsent;
        if (!t.done || t.lastMessage != "Not sent: the broker connection closed")
            leftWorking.push_back(t.orderId);
    }
    EXPECT_EQ(leftWorking, std::vector<int64_t>{});
    ASSERT_GT(unsent, 0u) << "the drop came before the queue emptied";
    EXPECT_GE(s.logCount("Not sent: the broker connection closed"), unsent);
    // Only the orders the broker holds are working, after the reconnect too.
    EXPECT_EQ(openTradesOf(s, "MSFT"), sent.size());
    auto orders = s.execute("orders MSFT");
    ASSERT_EQ(orders.status, 200u) << orders.body.dump();
    ASSERT_TRUE(orders.body["result"].is_array()) << orders.body.dump();
    EXPECT_EQ(orders.body["result"].size(), sent.size() + 1) << "and the Total row";
    // Nothing sends them again by itself.
    std::this_thread::sleep_for(1s);
    for (const auto& t : trades)
        if (!sent.count(t.orderId)) {
            EXPECT_FALSE(arrived(s, t.orderId)) << t.orderId;
        }

    // While the connection is down a buy is refused at once, as the broker's outage,
    // and records nothing.
    ASSERT_EQ(s.sim.command("refuse 10000"), "ok");
    ASSERT_TRUE(s.sim.command("drop").starts_with("ok"));
    ASSERT_TRUE(waitFor([&] { return !connected(s); }));
    for (const char* line : {"buy MSFT 1 MKT", "buy TSLA 1 MKT"}) {  // TSLA has no quote
        auto down = s.execute(line);
        EXPECT_EQ(down.status, 503u) << line << ": " << down.body.dump();
        EXPECT_EQ(down.body["error"]["code"], "SERVICE_UNAVAILABLE") << line;
        EXPECT_EQ(down.body["error"]["service"], "broker") << line;
        EXPECT_EQ(down.body["error"]["message"], "broker unavailable: Not connected") << line;
    }
    EXPECT_EQ(tradesOf(s, "MSFT").size(), 300u);
    EXPECT_TRUE(tradesOf(s, "TSLA").empty());
}

TEST(OrdersE2E, AnOrderThatIsNotPlacedAnswersWhy) {
    ServiceE2E s;
    // The broker stops answering once the instrument is known: its quote never comes.
    ASSERT_EQ(s.execute("qualify MSFT").status, 200u);
    ASSERT_TRUE(s.sim.command("freeze").starts_with("ok"));
    auto reply = s.execute("buy MSFT 1 MKT");
    ASSERT_TRUE(s.sim.command("thaw").starts_with("ok"));
    EXPECT_EQ(reply.status, 400u) << reply.body.dump();
    EXPECT_EQ(reply.body["success"], false);
    EXPECT_EQ(reply.body["error"]["message"],
              "[MSFT] No live quote found. Can't create auto-generated price. Stopping order.")
        << reply.body.dump();
    EXPECT_TRUE(tradesOf(s, "MSFT").empty());

    auto unknown = s.execute("buy ZZZZQ 1 MKT");
    EXPECT_EQ(unknown.status, 400u) << unknown.body.dump();
    EXPECT_EQ(unknown.body["error"]["message"], "Contract not found for: ZZZZQ");
}

TEST(OrdersE2E, EvictClosesAStockAnOptionAndAFuture) {
    ServiceE2E s;
    ASSERT_TRUE(waitFor([&] { return heldContract(s, "FUT").conId != 0; }));
    const broker::Contract stock = heldContract(s, "STK");
    const broker::Contract option = heldContract(s, "OPT");
    const broker::Contract future = heldContract(s, "FUT");
    ASSERT_EQ(heldAt(s, future.conId), 1);
    ASSERT_EQ(heldAt(s, option.conId), -2);
    ASSERT_EQ(heldAt(s, stock.conId), 100);

    // A future alone, by the help's own pattern form; nothing else matches.
    addQuote(s, app::nameForContract(future));
    auto reply = s.execute("evict " + future.symbol + "* -1 0 MKT");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    const json& fut = reply.body["result"];
    ASSERT_EQ(fut["closed"].size(), 1u) << fut.dump();
    EXPECT_EQ(fut["closed"][0]["symbol"], app::nameForContract(future));
    EXPECT_EQ(fut["not_closed"], json::array());
    EXPECT_TRUE(waitFor([&] { return heldAt(s, future.conId) == 0; })) << "the future is closed";

    // The option with its default algorithm; the stock without a quote is named as
    // not closed.
    addQuote(s, app::nameForContract(option));
    ASSERT_EQ(s.execute("remove " + stock.symbol).status, 200u);
    reply = s.execute("evict *");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    const json& rest = reply.body["result"];
    ASSERT_EQ(rest["closed"].size(), 1u) << rest.dump();
    EXPECT_EQ(rest["closed"][0]["symbol"], app::nameForContract(option));
    ASSERT_EQ(rest["not_closed"].size(), 1u) << rest.dump();
    EXPECT_EQ(rest["not_closed"][0]["symbol"], stock.symbol);
    EXPECT_TRUE(waitFor([&] { return heldAt(s, option.conId) == 0; }))
        << "the option is bought back";

    addQuote(s, stock.symbol);
    reply = s.execute("evict " + stock.symbol);
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    EXPECT_EQ(reply.body["result"]["closed"].size(), 1u) << reply.body.dump();
    EXPECT_TRUE(waitFor([&] { return heldAt(s, stock.conId) == 0; })) << "the stock is sold";
}

TEST(OrdersE2E, BuyAllClosesTheHeldPositionLongOrShort) {
    ServiceE2E s;
    addQuote(s, "MSFT");
    int64_t msft = 0;
    struct Case {
        const char* open;  // the line that opens the position
        double held;
    } cases[] = {{"buy MSFT 10 MKT", 10}, {"buy MSFT -7 MKT", -7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open);
        auto opened = s.execute(c.open);
        ASSERT_EQ(opened.status, 200u) << opened.body.dump();
        msft = opened.body["result"]["contract"]["conId"].get<int64_t>();
        ASSERT_TRUE(waitFor([&] { return heldAt(s, msft) == c.held; }));
        auto closed = s.execute("buy MSFT all MKT");
        ASSERT_EQ(closed.status, 200u) << closed.body.dump();
        EXPECT_EQ(closed.body["result"]["order"]["action"], c.held > 0 ? "SELL" : "BUY");
        EXPECT_TRUE(waitFor([&] { return heldAt(s, msft) == 0; }));
    }
}

TEST(OrdersE2E, ScaleSlicesAreWholeShares) {
    ServiceE2E s;
    addQuote(s, "TSLA");
    auto reply = s.execute("scale TSLA 10 AF");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    // The first lot of 2 fills; then each slice's predicate waits for the price to
    // move a quarter away from the last fill: a move of one dollar fires it.
    const std::string next = "Building predicate for next acquisition: ";
    ASSERT_TRUE(waitFor([&] { return s.logCount(next) >= 1; }, 60s)) << "no first slice";
    const auto nudge = [&] {
        const double mid = s.onLoop([](app::AppRecord& r) {
            for (const auto& [key, q] : r.quotes.quoteState)
                if (q->contract().symbol == "TSLA") return (q->quote().bid + q->quote().ask) / 2;
            return 0.0;
        });
        ASSERT_EQ(s.sim.command(fmt::format("quote TSLA {:.2f}", mid + 1)), "ok");
    };
    nudge();
    ASSERT_TRUE(waitFor([&] { return s.logCount(next) >= 2; }, 60s)) << "no second slice";

    // Every slice of a 10-share goal is one share (5 % would be half a share).
    std::istringstream log(s.appLog());
    size_t slices = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find(next) == std::string::npos) continue;
        ++slices;
        EXPECT_TRUE(line.ends_with("): buy 'TSLA' 1 AF")) << line;
    }
    EXPECT_GE(slices, 2u);
    const auto trades = tradesOf(s, "TSLA");
    ASSERT_GE(trades.size(), 2u) << "the first lot and the first slice";
    for (const auto& t : trades)
        EXPECT_EQ(t.quantity, std::floor(t.quantity)) << "order " << t.orderId;
    EXPECT_EQ(trades[0].quantity, 2);
    EXPECT_EQ(trades[1].quantity, 1);
}

// A buy at the live price writes its quote line, and the lines after it, once its
// order frame is handed to the connection, in their place among the buy's lines:
// the run log and the answer's log read as the buy went.
TEST(OrdersE2E, ABuysQuoteLineWaitsForItsOrderFrameInItsPlace) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    ASSERT_TRUE(waitFor([&] { return heldContract(s, "FUT").conId != 0; }));
    struct Case {
        std::string what, name, qty;
    };
    // The held option and future are sold: no average cost bounds the price.
    const Case cases[] = {
        {"a stock", "MSFT", "1"},
        {"an option", app::nameForContract(heldContract(s, "OPT")), "-1"},
        {"a future", app::nameForContract(heldContract(s, "FUT")), "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addQuote(s, c.name);
        const std::string line = "buy " + c.name + " " + c.qty + " MKT";
        // The first order reads the price rules, which log lines of their own.
        ASSERT_EQ(s.execute(line).status, 200u);
        auto seen = std::make_shared<LinesWithTrades>();
        const size_t before = s.onLoop([&](app::AppRecord& r) {
            seen->ib = &r.ib;
            spdlog::default_logger()->sinks().push_back(seen);
            return r.ib.trades().size();
        });
        auto reply = s.execute(line);
        s.onLoop([](app::AppRecord&) { spdlog::default_logger()->sinks().pop_back(); });
        ASSERT_EQ(reply.status, 200u) << reply.body.dump();

        const std::string quoteLine = ":    bid ";
        const std::string expected[] = {"] Requesting: ", quoteLine,
                                        "] Using exchange: ", "] Ordering ", "] Placed: "};
        const std::string answerLog = logText(reply.body);
        size_t at = 0;
        size_t inAnswer = 0;
        for (const std::string& part : expected) {
            while (at < seen->lines.size() && seen->lines[at].first.find(part) == std::string::npos)
                ++at;
            ASSERT_LT(at, seen->lines.size()) << "no line with \"" << part << "\" in its place";
            if (part != expected[0]) {
                EXPECT_EQ(seen->lines[at].second, before + 1) << part;
            }
            inAnswer = answerLog.find(part, inAnswer);
            ASSERT_NE(inAnswer, std::string::npos) << part << " in the answer's log:\n"
                                                   << answerLog;
            ++at;
        }
    }
}

}  // namespace
}  // namespace kx::test

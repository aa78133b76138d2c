// Orders around a fault, over the HTTP gateway of a service connected to
// kx-gateway-sim: a bracket cut by a drop ends whole and is withdrawn at the
// broker, and nothing transmits its entry alone; changes still queued when the
// connection closes are undone, not lost; an order the broker made Inactive is
// not changed, and one it lists as completed is never open; a walked buy answers
// its order's final state.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/record/connection.hpp"
#include "tests/app/service/e2e.hpp"
#include "tests/app/service/process.hpp"
#include "tests/app/service/sim.hpp"

namespace kx::test {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The service's view of one order of this client: its status and every message
// of its log; none when the service has no trade under the id.
struct Seen {
    std::string status;
    std::vector<std::string> messages;
    bool open = false;  // among openTrades()
    bool said(const std::string& part) const {
        for (const auto& m : messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
};

std::optional<Seen> seen(ServiceE2E& s, int64_t orderId) {
    return s.onLoop([orderId](app::AppRecord& r) -> std::optional<Seen> {
        std::optional<Seen> out;
        for (const auto& t : r.ib.trades())
            if (t && t->order.orderId == orderId && t->orderStatus.clientId == r.clientId) {
                out = Seen{t->orderStatus.status, {}, false};
                for (const auto& e : t->log) out->messages.push_back(e.message);
            }
        if (out)
            for (const auto& t : r.ib.openTrades())
                if (t && t->order.orderId == orderId) out->open = true;
        return out;
    });
}

// How often `part` appears in the run logs of the service and its broker client.
size_t runLogCount(ServiceE2E& s, const std::string& part) {
    namespace fs = std::filesystem;
    s.appLog();  // flushes every log
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(s.data / "runlogs")) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with("-app.log") && !name.ends_with("-ibkr.log")) continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string log = text.str();
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    }
    return n;
}

// Instruments of each kind, with a resting price and its range for many brackets.
struct Kind {
    std::string name;
    std::function<std::string(ServiceE2E&)> sym;
    std::string single;    // "@ price" of one resting order
    std::string brackets;  // "@ {range} ± distance": one bracket per price
};

std::vector<Kind> kinds() {
    return {
        {"stock", [](ServiceE2E&) { return std::string("AAPL"); }, "@ 110", "@ {120..150} ± 5"},
        {"option", [](ServiceE2E& s) { return heldLocalSymbol(s, "OPT"); }, "@ 1.05",
         "@ 1.{10..40} ± 0.50"},
        {"future", [](ServiceE2E& s) { return "/" + heldLocalSymbol(s, "FUT"); }, "@ 3990",
         "@ {4000..4030} ± 50"},
    };
}

struct Chain {
    std::vector<int64_t> ids;  // entry, profit, loss
};

TEST(OrderFaultsE2E, ABracketCutByADropEndsWholeAndIsWithdrawnAtTheBroker) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        ServiceE2E s;
        ASSERT_EQ(s.sim.command("manual on"), "ok");
        const std::string sym = kind.sym(s);
        ASSERT_GT(sym.size(), 1u);

        // 45 orders a second go out: a drop right after many brackets finds one
        // cut where the pacing stopped, unless it stopped between two brackets;
        // a resting order first moves that place.
        std::vector<Chain> cut, whole;
        for (int attempt = 0; attempt < 4 && cut.empty(); ++attempt) {
            std::this_thread::sleep_for(1200ms);  // an empty pacing window
            ASSERT_TRUE(waitFor([&] { return connected(s); }));
            for (int k = 0; k < 1 + attempt % 3; ++k)
                ASSERT_EQ(s.execute("buy " + sym + " 1 LMT " + kind.single).status, 200u);
            auto placed = s.execute("expand buy " + sym + " 1 LMT " + kind.brackets);
            ASSERT_TRUE(s.sim.command("drop").starts_with("ok"));
            ASSERT_EQ(placed.status, 200u) << placed.body.dump();
            ASSERT_EQ(placed.body["result"].size(), 31u);
            // The last order queued is the last to go: the close ended it unsent.
            const int64_t last = placed.body["result"].back()["loss"]["order"]["orderId"];
            ASSERT_TRUE(waitFor([&] { return seen(s, last)->status == "Cancelled"; }));
            ASSERT_TRUE(waitFor([&] { return connected(s); })) << "no reconnect";
            for (const json& r : placed.body["result"]) {
                Chain c{{r["order"]["orderId"].get<int64_t>(),
                         r["profit"]["order"]["orderId"].get<int64_t>(),
                         r["loss"]["order"]["orderId"].get<int64_t>()}};
                size_t arrived = 0;
                for (int64_t id : c.ids) arrived += !simStatus(s, id).empty();
                if (arrived == c.ids.size())
                    whole.push_back(c);
                else if (arrived > 0)
                    cut.push_back(c);
            }
        }
        ASSERT_FALSE(cut.empty()) << "no drop came in the middle of a bracket";

        for (const Chain& c : cut) {
            SCOPED_TRACE(fmt::format("chain {}", fmt::join(c.ids, ",")));
            // Every order of the chain ends, with the reason, and the broker holds none.
            for (int64_t id : c.ids) {
                EXPECT_TRUE(waitFor([&] {
                    const std::string at = simStatus(s, id);
                    return at.empty() || at == "Cancelled";
                })) << id
                    << " is " << simStatus(s, id) << " at the broker";
                auto view = seen(s, id);
                ASSERT_TRUE(view) << id;
                EXPECT_EQ(view->status, "Cancelled") << id;
                EXPECT_FALSE(view->open) << id;
                EXPECT_TRUE(view->said("Not sent: the broker connection closed") ||
                            view->said("of its chain did not reach the broker"))
                    << id << ": " << fmt::format("{}", fmt::join(view->messages, " | "));
            }
            EXPECT_GE(runLogCount(s, fmt::format("Order chain {} on ", fmt::join(c.ids, ", "))),
                      1u);
            // Its entry cannot be sent alone.
            auto modified = s.execute(fmt::format("modify {} 134.5", c.ids[0]));
            EXPECT_EQ(modified.status, 400u) << modified.body.dump();
            EXPECT_NE(modified.body.dump().find("not modified"), std::string::npos)
                << modified.body.dump();
            const std::string entry = simStatus(s, c.ids[0]);
            EXPECT_TRUE(entry.empty() || entry == "Cancelled") << entry;
        }
        // The brackets that arrived whole work on.
        for (const Chain& c : whole)
            for (int64_t id : c.ids) {
                EXPECT_NE(simStatus(s, id), "Cancelled") << id;
                auto view = seen(s, id);
                ASSERT_TRUE(view) << id;
                EXPECT_TRUE(view->open) << id << " is " << view->status;
            }
        auto orders = s.execute("orders");
        EXPECT_EQ(orders.status, 200u) << orders.body.dump();
    }
}

// ---- changes queued when the connection drops ------------------------------------------

// The simulator's limit price of an order (0 when it has none or never arrived).
double simLimit(ServiceE2E& s, int64_t orderId) {
    const std::string answer = s.sim.command("order " + std::to_string(orderId));
    const size_t at = answer.find(" lmt=");
    if (!answer.starts_with("ok ") || at == std::string::npos) return 0;
    try {
        return std::stod(answer.substr(at + 5));
    } catch (const std::exception&) {
        return 0;
    }
}

double limitSeen(ServiceE2E& s, int64_t orderId) {
    return s.onLoop([orderId](app::AppRecord& r) {
        for (const auto& t : r.ib.trades())
            if (t && t->order.orderId == orderId && t->orderStatus.clientId == r.clientId)
                return t->order.lmtPrice.isNaN() ? 0.0 : t->order.lmtPrice.toDouble();
        return 0.0;
    });
}

int64_t placedId(const ServiceE2E::Reply& reply) {
    return reply.body["result"]["order"]["orderId"].get<int64_t>();
}

TEST(OrderFaultsE2E, ChangesStillQueuedWhenTheConnectionClosesEndUnsent) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    struct Case {
        std::string name, sym, price, changed;
        int64_t modified = 0, cancelled = 0;
    };
    std::vector<Case> cases{{"stock", "MSFT", "100", "100.5"},
                            {"option", heldLocalSymbol(s, "OPT"), "1.05", "1.1"},
                            {"future", "/" + heldLocalSymbol(s, "FUT"), "3990", "3980"}};
    for (Case& c : cases) {
        auto a = s.execute("buy " + c.sym + " 1 LMT @ " + c.price);
        auto b = s.execute("buy " + c.sym + " 1 LMT @ " + c.price);
        ASSERT_EQ(a.status, 200u) << a.body.dump();
        ASSERT_EQ(b.status, 200u) << b.body.dump();
        c.modified = placedId(a);
        c.cancelled = placedId(b);
    }
    for (const Case& c : cases)
        for (int64_t id : {c.modified, c.cancelled})
            ASSERT_TRUE(waitFor([&] { return simStatus(s, id) == "Submitted"; })) << id;

    // Many orders ahead of the changes in the send queue (45 a second go out).
    auto flood = s.execute("expand buy MSFT {1..300} LMT @ 101");
    ASSERT_EQ(flood.status, 200u) << flood.body.dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto modified = s.execute(fmt::format("modify {} {}", c.modified, c.changed));
        EXPECT_EQ(modified.status, 200u) << modified.body.dump();
        EXPECT_EQ(s.execute(fmt::format("cancel {}", c.cancelled)).status, 200u);
    }
    ASSERT_EQ(s.sim.command("refuse 20000"), "ok");
    ASSERT_TRUE(s.sim.command("drop").starts_with("ok"));
    ASSERT_TRUE(waitFor([&] { return !connected(s); }));

    // While away: each order as the broker holds it, and its log says the change
    // did not go.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = seen(s, c.modified);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->status, "Submitted");
        EXPECT_TRUE(m->said("Change not sent: the broker connection closed"))
            << fmt::format("{}", fmt::join(m->messages, " | "));
        EXPECT_DOUBLE_EQ(limitSeen(s, c.modified), std::stod(c.price));
        auto k = seen(s, c.cancelled);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->status, "Submitted");
        EXPECT_TRUE(k->open);
        EXPECT_TRUE(k->said("Cancel not sent: the broker connection closed"))
            << fmt::format("{}", fmt::join(k->messages, " | "));
        EXPECT_GE(runLogCount(s, fmt::format("Order {} ", c.modified)), 1u);
    }
    EXPECT_GE(runLogCount(s, "Change not sent: the broker connection closed"), 3u);
    EXPECT_GE(runLogCount(s, "Cancel not sent: the broker connection closed"), 3u);

    // Back again: nothing sends them by itself.
    ASSERT_EQ(s.sim.command("accept"), "ok");
    ASSERT_TRUE(waitFor([&] { return connected(s); }, 30s));
    std::this_thread::sleep_for(1s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(simLimit(s, c.modified), std::stod(c.price));
        EXPECT_EQ(simStatus(s, c.cancelled), "Submitted");
        EXPECT_EQ(seen(s, c.cancelled)->status, "Submitted");
        EXPECT_DOUBLE_EQ(limitSeen(s, c.modified), std::stod(c.price));
    }
}

// ---- orders the broker made Inactive ---------------------------------------------------

TEST(OrderFaultsE2E, AnInactiveOrderIsRefusedAChangeAndNothingIsSent) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    struct Case {
        std::string name, sym, price, changed;
    };
    const std::vector<Case> cases{{"stock", "AAPL", "140.00", "141"},
                                  {"option", heldLocalSymbol(s, "OPT"), "1.05", "1.1"},
                                  {"future", "/" + heldLocalSymbol(s, "FUT"), "3990", "3980"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto placed = s.execute("buy " + c.sym + " 5 AF @ " + c.price);
        ASSERT_EQ(placed.status, 200u) << placed.body.dump();
        const int64_t id = placedId(placed);
        ASSERT_TRUE(waitFor([&] { return simStatus(s, id) == "Submitted"; }));
        ASSERT_EQ(s.sim.command("inactive " + std::to_string(id)), "ok");
        ASSERT_TRUE(waitFor([&] { return seen(s, id)->status == "Inactive"; }));
        const size_t submitted = s.logCount("Submitting order update");
        auto modified = s.execute(fmt::format("modify {} {}", id, c.changed));
        EXPECT_EQ(modified.status, 400u) << modified.body.dump();
        EXPECT_EQ(modified.body["error"]["message"],
                  fmt::format("Order {} not modified: it is Inactive", id));
        EXPECT_EQ(s.logCount("Submitting order update"), submitted) << "a change was sent";
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(runLogCount(s, "Duplicate order id"), 0u);
        EXPECT_DOUBLE_EQ(simLimit(s, id), std::stod(c.price));
        // One trade under the id, still the broker's Inactive one.
        EXPECT_EQ(s.onLoop([id](app::AppRecord& r) {
            size_t n = 0;
            for (const auto& t : r.ib.trades()) n += t->order.orderId == id;
            return n;
        }),
                  1u);
    }
}

TEST(OrderFaultsE2E, ACompletedOrderIsNeverOpenAfterARestart) {
    GatewaySimProcess sim;
    ServiceProcess service(sim.port);
    auto execute = [&](const std::string& line) -> std::pair<unsigned, json> {
        auto [status, body] =
            loopbackRequest(static_cast<uint16_t>(service.port), "POST", "/api/v1/execute",
                            nlohmann::json{{"cmd", line}}.dump());
        return {status, json::parse(body)};
    };
    auto healthy = [&] {
        return ServiceProcess::waitFor(
            [&] {
                try {
                    auto [status, body] =
                        loopbackRequest(static_cast<uint16_t>(service.port), "GET", "/health", "");
                    return status == 200 && body.find("\"ib_connected\":true") != std::string::npos;
                } catch (const std::exception&) {
                    return false;
                }
            },
            60s);
    };
    ASSERT_EQ(service.start().status, 0);
    ASSERT_TRUE(healthy());
    ASSERT_EQ(sim.command("manual on"), "ok");
    auto placed = execute("buy AAPL 5 AF @ 140.00");
    ASSERT_EQ(placed.first, 200u) << placed.second.dump();
    const int64_t id = placed.second["result"]["order"]["orderId"].get<int64_t>();
    ASSERT_TRUE(ServiceProcess::waitFor(
        [&] {
            return sim.command("order " + std::to_string(id)).starts_with("ok status=Submitted");
        },
        20s));
    ASSERT_EQ(sim.command("inactive " + std::to_string(id)), "ok");

    ASSERT_EQ(service.run({"stop"}).status, 0);
    ASSERT_TRUE(ServiceProcess::waitFor([&] { return !service.alive(); }, 30s));
    ASSERT_EQ(service.start().status, 0);
    ASSERT_TRUE(healthy());

    // The broker lists it among its completed orders, without an order id.
    auto shown = execute("orders show");
    ASSERT_EQ(shown.first, 200u) << shown.second.dump();
    EXPECT_TRUE(shown.second["result"].is_null()) << shown.second.dump();
    // Nothing open matches, so nothing is cancelled (and no cancel of order 0 goes out).
    EXPECT_EQ(execute("cancel AAPL*").first, 400u);
    std::this_thread::sleep_for(500ms);
    size_t zeroes = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(service.root / "data" / "runlogs", ec)) {
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string log = text.str();
        for (const char* part : {"OrderId 0 ", "Submitting order update"})
            for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
                ++zeroes;
    }
    EXPECT_EQ(zeroes, 0u) << "a cancel or a change was sent for order id 0";
    EXPECT_TRUE(sim.command("order " + std::to_string(id)).starts_with("ok status=Inactive"));
}

// ---- a buy that waits for its order ----------------------------------------------------

TEST(OrderFaultsE2E, AWalkedBuyAnswersItsOrdersFinalState) {
    ServiceE2E s;
    struct Case {
        std::string name, sym, qty;
    };
    // Each opens, buys back what the account is short of, or sells what it holds.
    const std::vector<Case> cases{{"stock", "MSFT", "1"},
                                  {"option", heldLocalSymbol(s, "OPT"), "1"},
                                  {"future", "/" + heldLocalSymbol(s, "FUT"), "-1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(s.execute("add " + c.sym).status, 200u);
        // A rejection answers the broker's message.
        ASSERT_EQ(s.sim.command("reject 201"), "ok");
        auto rejected = s.execute("buy " + c.sym + " " + c.qty + " LMT @ live");
        EXPECT_EQ(rejected.status, 400u) << rejected.body.dump();
        EXPECT_NE(rejected.body["error"]["message"].dump().find(
                      "error 201: Order rejected - reason:Rejected as planned"),
                  std::string::npos)
            << rejected.body.dump();
        // One that fills answers Filled.
        auto filled = s.execute("buy " + c.sym + " " + c.qty + " LMT @ live");
        ASSERT_EQ(filled.status, 200u) << filled.body.dump();
        EXPECT_EQ(filled.body["result"]["status"]["status"], "Filled") << filled.body.dump();
    }
}

}  // namespace
}  // namespace kx::test

// The orders that protect a position, over the HTTP gateway of a service
// connected to kx-gateway-sim: predicate brackets whose exits fire on a stock,
// a future and a quote-list row; bracket orders whose stop is shown by
// `positions`, cancelled by `cancel X*` and kept under its parent by `modify`;
// and modifications to prices that cannot be sent.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/feeds/http.hpp"
#include "app/record/connection.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/service/e2e.hpp"
#include "tests/app/service/process.hpp"
#include "tests/app/service/sim.hpp"
#include "trading/ifthen_runtime.hpp"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// The service's view of one order: its last status, or none when it never
// reached the service.
struct OrderSeen {
    std::string status;
    int64_t parentId = 0;
    // Zero here also stands for a price the order leaves unset (NaN in the trade), so a test
    // cannot tell a limit of 0 from no limit.
    double lmtPrice = 0;
    double auxPrice = 0;
};

// The values are copied out of the trade, so the result is a snapshot: a test that waits for a
// change must call this again on each poll instead of keeping the first answer.
std::optional<OrderSeen> orderSeen(ServiceE2E& s, int64_t orderId) {
    return s.onLoop([orderId](app::AppRecord& r) -> std::optional<OrderSeen> {
        for (const auto& t : r.ib.trades())
            if (t && t->order.orderId == orderId)
                return OrderSeen{t->orderStatus.status, t->order.parentId,
                                 t->order.lmtPrice.isNaN() ? 0 : t->order.lmtPrice.toDouble(),
                                 t->order.auxPrice.isNaN() ? 0 : t->order.auxPrice.toDouble()};
        return std::nullopt;
    });
}

// An order the service does not know yet gives false, just like one in another status, so this can
// be polled from the moment an id is known.
bool hasStatus(ServiceE2E& s, int64_t orderId, const std::string& status) {
    auto seen = orderSeen(s, orderId);
    return seen && seen->status == status;
}

// ---- predicate brackets -------------------------------------------------------------

// The local symbol of the live quote behind every symbol the stored predicates
// are bound to (one instrument in these tests).
std::string boundLocalSymbol(ServiceE2E& s) {
    // Goes from each stored predicate to its symbols and from there to the quote whose key prints
    // the same, and returns at the first match. An empty string means that no predicate symbol has
    // a quote behind it.
    return s.onLoop([](app::AppRecord& r) {
        for (const auto& [pid, wrapper] : r.ifthenRuntime->predicates)
            for (const auto& symbol : wrapper->symbols())
                for (const auto& [key, quote] : r.quotes.quoteState)
                    if (toString(key) == symbol && quote) {
                        std::string local = quote->contract().localSymbol;
                        if (local.empty()) local = quote->contract().symbol;
                        // The name becomes one word of the simulator's "quote <name> <price>"
                        // command, and simMid() strips its names the same way before it compares
                        // them.
                        std::erase(local, ' ');
                        return local;
                    }
        return std::string();
    });
}

// Reads the midpoint from the service's own ticker, not from the simulator, so a positive value
// shows that the price has come through. No matching quote gives 0, which callers poll past.
double simMid(ServiceE2E& s, const std::string& local) {
    return s.onLoop([&](app::AppRecord& r) {
        for (const auto& [key, quote] : r.quotes.quoteState) {
            if (!quote) continue;
            std::string name = quote->contract().localSymbol;
            if (name.empty()) name = quote->contract().symbol;
            std::erase(name, ' ');
            // A combination (BAG) quote may carry the same plain symbol as the instrument, and its
            // price is that of the whole combination, so it must not supply the midpoint.
            if (name == local && quote->contract().secType != "BAG") {
                const auto& t = quote->ticker();
                return (t.bid + t.ask) / 2;
            }
        }
        return 0.0;
    });
}

// The bracket of the predicate file format around `symbol` as typed: an entry
// above 110% of `base`, then the first of a profit above 130% and a loss below
// 90%.
std::string bracketYaml(const std::string& symbol, double base, const std::string& tag) {
    // Prices are written with two decimals. A base of 200 gives an entry above 220.00, a profit
    // above 260.00 and a loss below 180.00.
    auto at = [&](double f) { return fmt::format("{:.2f}", base * f); };
    // The tag ends each say text, so the firings of one loaded file can be counted apart from
    // those of another file in the same log.
    return fmt::format(R"(predicates:
  entry:
    if: 'if {0} mid > {1}: say entry {4}'
  profit:
    if: 'if {0} mid > {2}: say profit {4}'
  loss:
    if: 'if {0} mid < {3}: say loss {4}'
  exits:
    peers: [profit, loss]
  bracket:
    active: entry
    waiting: exits
start: [bracket]
)",
                       symbol, at(1.1), at(1.3), at(0.9), tag);
}

// Each case loads the bracket twice: once with thresholds out of reach, to learn which instrument
// the typed symbol was bound to, and once around that instrument's real midpoint. The price is
// then moved through the entry, one exit and the opposite exit, and the firings are counted in the
// service's log.
TEST(ProtectiveOrdersE2E, PredicateBracketExitsFireOnceOnAStockAndOnQuoteRows) {
    struct Case {
        std::string typed;  // the symbol as the file names it, or the row of `row`
        std::string row;    // added to the quote list, then named by its row ":N"
        bool profitFirst;   // which exit the price reaches first
    };
    // The stock takes both exits; the quote rows take one each, a loss for MSFT and a profit for
    // the held future.
    for (const Case& c : std::vector<Case>{
             {"AAPL", "", true}, {"AAPL", "", false}, {"", "MSFT", false}, {"", "future", true}}) {
        SCOPED_TRACE(c.typed + c.row + (c.profitFirst ? " profit" : " loss"));
        // The service is new for each case because the tag is only T1 or T0: the first and the
        // last case share T1, and their firings would add up in one log.
        ServiceE2E s;
        std::string typed = c.typed;
        if (!c.row.empty()) {
            const std::string local = c.row == "future" ? heldLocalSymbol(s, "FUT") : c.row;
            // A future is added with a leading slash, but its row is looked up below by the bare
            // local symbol.
            const std::string added = c.row == "future" ? "/" + local : local;
            ASSERT_EQ(s.execute("add " + added).status, 200u);
            typed = s.onLoop([&](app::AppRecord& r) {
                // The row number is not known in advance, so ":0" to ":99" are tried in turn. A
                // row that throws is passed over, and an empty string comes back if none of them
                // resolves to the name.
                for (int n = 0; n < 100; ++n) {
                    try {
                        auto [name, contract] = r.quoteResolve(":" + std::to_string(n));
                        if (name && *name == local) return ":" + std::to_string(n);
                    } catch (const std::exception&) {
                    }
                }
                return std::string();
            });
            ASSERT_FALSE(typed.empty()) << local << " has no row in the quote list";
        }
        // A first load binds the symbol: the instrument to move and its price.
        const std::string tag = "T" + std::to_string(static_cast<int>(c.profitFirst));
        SCOPED_TRACE(typed);
        auto probe = s.data / "probe.yaml";
        // With a base of 1e9 the entry needs a midpoint above 1100000000.00, so it stays quiet.
        // The loss condition (below 900000000.00) is already true, but it waits behind the entry.
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before it is loaded.
        std::ofstream(probe) << bracketYaml(typed, 1e9, "probe");
        ASSERT_EQ(s.execute("ifgroup :load " + probe.string()).status, 200u);
        const std::string local = boundLocalSymbol(s);
        ASSERT_FALSE(local.empty()) << "the probe bracket was not bound to a live quote";
        const double base = [&] {
            double mid = 0;
            // The result of the wait is ignored on purpose: on a timeout mid keeps the last value
            // read, and the check on base below reports it.
            waitFor([&] { return (mid = simMid(s, local)) > 0; });
            return mid;
        }();
        ASSERT_GT(base, 0) << local << " has no live quote";

        auto file = s.data / "bracket.yaml";
        std::ofstream(file) << bracketYaml(typed, base, tag);
        // The probe bracket is still loaded at this point; its own tag keeps it out of the counts
        // below.
        ASSERT_EQ(s.execute("ifgroup :load " + file.string()).status, 200u);
        auto fired = [&](const std::string& what) {
            return s.logCount("Predicate scheduling command: say " + what + " " + tag);
        };
        // The factor applies to the original base, not to the current price: with a base of 200,
        // move(1.2) sets 240.00 wherever the quote stands. A failed ASSERT_EQ leaves only this
        // lambda, not the test.
        auto move = [&](double f) {
            ASSERT_EQ(s.sim.command(fmt::format("quote {} {:.2f}", local, base * f)), "ok");
        };

        // 1.2 lies between the entry at 1.1 and the profit at 1.3, and above the loss at 0.9, so
        // neither exit is true yet when the entry hands over to them.
        move(1.2);
        ASSERT_TRUE(waitFor([&] { return fired("entry") == 1; })) << "the entry never fired";
        const std::string first = c.profitFirst ? "profit" : "loss";
        const std::string other = c.profitFirst ? "loss" : "profit";
        // The entry must have been seen first, since the exits wait for it. 1.5 is above the
        // profit's 1.3, and 0.6 is below the loss's 0.9.
        move(c.profitFirst ? 1.5 : 0.6);
        EXPECT_TRUE(waitFor([&] { return fired(first) == 1; }))
            << "the " << first << " never fired";
        // The group is done: the other exit stays quiet, the first does not fire again.
        move(c.profitFirst ? 0.6 : 1.5);
        // There is no event to wait for when nothing should happen, so the predicates get a fixed
        // time in which a wrong firing would show up.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(fired(first), 1u);
        EXPECT_EQ(fired(other), 0u);
        // In the loss cases the last move, from 0.6 to 1.5, crosses the entry's 1.1 again, so a
        // count of one also shows that the finished bracket does not start over.
        EXPECT_EQ(fired("entry"), 1u);
    }
}

// A futures root ("/ES") names the month of the service's settings. This test
// binary sets that month for its own tests, so the service runs as a process of
// its own here, with the month it computes itself.
class ServiceOnItsOwn {
  public:
    // The child process inherits this process's environment, so the variable is removed just
    // before the start and put back right after it, for the other tests in this binary.
    ServiceOnItsOwn() : service(sim.port) {
        const char* forced = std::getenv("KESTRELIX_FUT_EXP");
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after unsetenv. When the variable was not set, nothing is restored.
        const std::optional<std::string> saved =
            forced ? std::optional<std::string>(forced) : std::nullopt;
        ::unsetenv("KESTRELIX_FUT_EXP");
        auto started = service.start();
        if (saved) ::setenv("KESTRELIX_FUT_EXP", saved->c_str(), 1);
        // Googletest's ASSERT macros cannot be used in a constructor, so a failed start is
        // recorded here and construction goes on.
        EXPECT_EQ(started.status, 0) << started.output;
        EXPECT_TRUE(waitFor(
            [&] {
                // The gateway can answer before the broker is connected, so a 200 alone is not
                // enough: the body must report the connection as well. Each request is limited to
                // one second so that a hanging one does not use up the 30 seconds.
                app::HttpGetRequest r;
                r.url = "http://127.0.0.1:" + std::to_string(service.port) + "/health";
                r.timeout = 1s;
                auto answer = app::httpGetBlocking(std::move(r));
                return answer && answer->status == 200 &&
                       answer->body.find("\"ib_connected\":true") != std::string::npos;
            },
            30s));
    }

    // One command line through the gateway: the status and the body.
    std::pair<unsigned, std::string> execute(const std::string& line) {
        try {
            return loopbackRequest(static_cast<uint16_t>(service.port), "POST", "/api/v1/execute",
                                   nlohmann::json{{"cmd", line}}.dump());
        } catch (const std::exception& e) {
            // Status 0 is no HTTP status, so a caller's check for 200 fails and prints the
            // exception's text in place of the body.
            return {0, e.what()};
        }
    }

    // The simulator must stay declared before the service: members are built in this order, and
    // the service's constructor argument is sim.port. They are destroyed in reverse, so the
    // service goes first.
    GatewaySimProcess sim;
    ServiceProcess service;
};

// Here the base is a fixed 5000 instead of a measured midpoint, which puts the entry above 5500,
// the profit above 6500 and the loss below 4500. The service is a separate process, so the
// contract behind the root is read from its log.
TEST(ProtectiveOrdersE2E, PredicatesOnAFuturesRootFire) {
    ServiceOnItsOwn s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    const fs::path file = s.service.root / "work" / "bracket.yaml";
    std::ofstream(file) << bracketYaml("/ES", 5000, "ES");
    auto loaded = s.execute("ifgroup :load " + file.string());
    ASSERT_EQ(loaded.first, 200u) << loaded.second;
    // The month the root named: the one to move.
    std::string local;
    // The log is read again on each poll until the first tracked future appears with its local
    // symbol.
    ASSERT_TRUE(waitFor([&] {
        const std::string logs = s.service.appLogs();
        const size_t tracked = logs.find("Tracking contract: Future(");
        const size_t at = logs.find("localSymbol='", tracked);
        if (tracked == std::string::npos || at == std::string::npos) return false;
        // 13 is the length of "localSymbol='". For localSymbol='ESZ5' the text starts 13
        // characters after the match and runs for the 4 characters up to the closing quote.
        local = logs.substr(at + 13, logs.find('\'', at + 13) - at - 13);
        return true;
    })) << "/ES was not bound to a live quote";
    // The caller passes the whole say text, tag included, because the flipper's texts further down
    // carry no tag.
    auto fired = [&](const std::string& what) {
        return s.service.logCount("Predicate scheduling command: say " + what);
    };
    auto move = [&](double price) {
        ASSERT_EQ(s.sim.command(fmt::format("quote {} {:.2f}", local, price)), "ok");
    };
    // 6000 is above the entry's 5500 but short of the profit's 6500.
    move(5000 * 1.2);
    ASSERT_TRUE(waitFor([&] { return fired("entry ES") == 1; })) << "the entry never fired";
    // 3000 is below the loss's 4500; the 7500 that follows would satisfy the profit if it were
    // still active.
    move(5000 * 0.6);
    EXPECT_TRUE(waitFor([&] { return fired("loss ES") == 1; })) << "the stop-loss never fired";
    move(5000 * 1.5);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(fired("profit ES"), 0u);
    EXPECT_EQ(fired("loss ES"), 1u);

    // A template instance on the root: each side of the flipper fires.
    move(5000);
    // The price was first put back to 5000, between the two thresholds of 4500 and 5500, so
    // neither side of the flipper is true when it starts. The conditions contain spaces, hence the
    // quotes around each key=value pair.
    auto started = s.execute(
        "auto start builtin:simple_flipper.dsl es \"buy_condition=/ES mid > 5500\" "
        "\"sell_condition=/ES mid < 4500\" \"action_buy=say flip up\" "
        "\"action_sell=say flip down\"");
    ASSERT_EQ(started.first, 200u) << started.second;
    move(6000);
    EXPECT_TRUE(waitFor([&] { return fired("flip up") >= 1; })) << "the buy side never fired";
    move(4000);
    EXPECT_TRUE(waitFor([&] { return fired("flip down") >= 1; })) << "the sell side never fired";
}

// ---- bracket orders ------------------------------------------------------------------

struct Bracket {
    int64_t entry = 0, profit = 0, loss = 0;
};

// A held bracket of `line`, its entry filled by the simulator.
Bracket filledBracket(ServiceE2E& s, const std::string& line, const std::string& qty) {
    // The callers have sent "manual on" before this, so the entry stays open until the fill
    // command below.
    auto reply = s.execute(line);
    EXPECT_EQ(reply.status, 200u) << reply.body.dump();
    const json& r = reply.body["result"];
    Bracket b{r["order"]["orderId"].get<int64_t>(), r["profit"]["order"]["orderId"].get<int64_t>(),
              r["loss"]["order"]["orderId"].get<int64_t>()};
    // Both exits must be with the simulator before the entry is filled, otherwise the fill would
    // meet an incomplete bracket. The stop rests as PreSubmitted; for the take-profit, anything
    // past PendingSubmit will do.
    EXPECT_TRUE(waitFor([&] {
        return hasStatus(s, b.loss, "PreSubmitted") && orderSeen(s, b.profit) &&
               orderSeen(s, b.profit)->status != "PendingSubmit";
    })) << "the exits did not reach the simulator";
    EXPECT_EQ(s.sim.command(fmt::format("fill {} {}", b.entry, qty)), "ok");
    // Waiting for the take-profit to become Submitted as well means that callers start with exits
    // that are already active, not just with a filled entry.
    EXPECT_TRUE(waitFor([&] {
        return hasStatus(s, b.entry, "Filled") && hasStatus(s, b.profit, "Submitted");
    })) << "the entry did not fill";
    return b;
}

// Brackets on a stock, a future and the option the account holds short (-2):
// each entry leaves a long position behind.
struct Instrument {
    std::string name;
    // A function and not a string, because the names of the future and the option are read from
    // the running service's portfolio.
    std::function<std::string(ServiceE2E&)> sym;
    // The option needs 4: from the -2 held, the fill leads to +2, a long position that the exits
    // can protect. Buying 2 would only bring it to zero.
    std::string qty;
    std::string bracket;  // "@ price ± distance"
    // Patterns go by the underlying symbol: the future is bought by its month but matched by ES*,
    // and the option by SPY*.
    std::string pattern;  // for cancel
    std::string line(ServiceE2E& s) const { return "buy " + sym(s) + " " + qty + " AF " + bracket; }
};

std::vector<Instrument> instruments() {
    // The inner lambda keeps only the pointer, which is fine for the string literals passed here
    // but not for a temporary string's characters.
    auto named = [](const char* sym) { return [sym](ServiceE2E&) { return std::string(sym); }; };
    return {
        {"stock", named("AAPL"), "100", "@ 150 ± 10", "AAPL*"},
        // By its month: the root alone takes the futures month of the settings.
        {"future", [](ServiceE2E& s) { return "/" + heldLocalSymbol(s, "FUT"); }, "1",
         "@ 4000 ± 50", "ES*"},
        {"option", [](ServiceE2E& s) { return heldLocalSymbol(s, "OPT"); }, "4", "@ 1.00 ± 0.50",
         "SPY*"},
    };
}

// The positions command is run against three sets of working orders in turn: both exits, the stop
// alone, and a lone market close. Each cancel is awaited before the next step, so that the set is
// the intended one when the command runs.
TEST(ProtectiveOrdersE2E, PositionsShowAWorkingStopAndLeaveOutAWorkingMarketClose) {
    for (const Instrument& in : instruments()) {
        SCOPED_TRACE(in.name);
        ServiceE2E s;
        ASSERT_EQ(s.sim.command("manual on"), "ok");
        Bracket b = filledBracket(s, in.line(s), in.qty);
        auto shown = s.execute("positions");
        ASSERT_EQ(shown.status, 200u) << shown.body.dump();
        // The stop's price is sought with a minus sign in front: for a stop at 140, a minus and
        // then 140. It is taken from the order itself, not computed from the bracket text.
        EXPECT_NE(shown.body.dump().find("-" + fmt::format("{}", orderSeen(s, b.loss)->auxPrice)),
                  std::string::npos)
            << "the stop's price is not among the closing prices: " << shown.body.dump();
        ASSERT_EQ(s.execute("cancel " + std::to_string(b.profit)).status, 200u);
        ASSERT_TRUE(waitFor([&] { return hasStatus(s, b.profit, "Cancelled"); }));
        EXPECT_EQ(s.execute("positions").status, 200u) << "with the stop alone";
        ASSERT_EQ(s.execute("cancel " + std::to_string(b.loss)).status, 200u);
        ASSERT_TRUE(waitFor([&] { return hasStatus(s, b.loss, "Cancelled"); }));

        // A market close that has not filled.
        auto close = s.execute("buy " + in.sym(s) + " -" + in.qty + " MKT");
        // Manual mode keeps this sell order from filling, so it is still working when positions is
        // asked again.
        ASSERT_EQ(close.status, 200u) << close.body.dump();
        const int64_t mkt = close.body["result"]["order"]["orderId"].get<int64_t>();
        ASSERT_TRUE(waitFor([&] { return hasStatus(s, mkt, "Submitted"); }));
        shown = s.execute("positions");
        EXPECT_EQ(shown.status, 200u) << shown.body.dump();
        // A 200 is not enough here: the answer must also be free of this message about an order it
        // cannot make sense of.
        EXPECT_EQ(shown.body.dump().find("How is the order"), std::string::npos);
    }
}

// The entry is filled by now, so the pattern has to find the two exits themselves and cannot reach
// them through an open parent.
TEST(ProtectiveOrdersE2E, CancelByPatternAfterTheEntryFilledCancelsTheStop) {
    for (const Instrument& in : instruments()) {
        SCOPED_TRACE(in.name);
        ServiceE2E s;
        ASSERT_EQ(s.sim.command("manual on"), "ok");
        Bracket b = filledBracket(s, in.line(s), in.qty);
        ASSERT_EQ(s.execute("cancel " + in.pattern).status, 200u);
        EXPECT_TRUE(waitFor([&] { return hasStatus(s, b.loss, "Cancelled"); }))
            << "the stop is still " << orderSeen(s, b.loss)->status;
        EXPECT_TRUE(waitFor([&] { return hasStatus(s, b.profit, "Cancelled"); }));
    }
}

TEST(ProtectiveOrdersE2E, CancelByPatternTakesAWholeLadder) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    auto placed = s.execute("buy SPY 10 LMT @ 400 scale steps 3 pts -1");
    ASSERT_EQ(placed.status, 200u) << placed.body.dump();
    auto steps = [&] {
        // The account also holds a SPY option, so the filter asks for stock buys and not just for
        // the symbol.
        return s.onLoop([](app::AppRecord& r) {
            std::vector<int64_t> ids;
            for (const auto& t : r.ib.openTrades())
                if (t->contract.symbol == "SPY" && t->contract.secType == "STK" &&
                    t->order.action == "BUY")
                    ids.push_back(t->order.orderId);
            return ids;
        });
    };
    ASSERT_TRUE(waitFor([&] { return steps().size() == 3; })) << steps().size() << " steps";
    // The ids are kept from before the cancel, because cancelled orders drop out of openTrades();
    // their final status is then looked up by id.
    const auto ids = steps();
    ASSERT_TRUE(waitFor([&] {
        // Each step must be past PendingSubmit, so that the cancel meets orders the simulator
        // already has.
        for (int64_t id : ids)
            if (!orderSeen(s, id) || orderSeen(s, id)->status == "PendingSubmit") return false;
        return true;
    }));
    ASSERT_EQ(s.execute("cancel SPY*").status, 200u);
    for (int64_t id : ids)
        EXPECT_TRUE(waitFor([&] { return hasStatus(s, id, "Cancelled"); }))
            << "step " << id << " is still " << orderSeen(s, id)->status;
}

TEST(ProtectiveOrdersE2E, AModifiedStopStaysInItsBracket) {
    for (const Instrument& in : instruments()) {
        SCOPED_TRACE(in.name);
        ServiceE2E s;
        ASSERT_EQ(s.sim.command("manual on"), "ok");
        Bracket b = filledBracket(s, in.line(s), in.qty);
        // A copy from before the change, to derive the new price from. The dereference relies on
        // filledBracket() having seen the stop.
        const OrderSeen stop = *orderSeen(s, b.loss);
        // The step has to suit the price: the option's stop is near 0.50, so 0.1 takes it to 0.40,
        // where 5 would make it negative. The future's goes from about 3950 to 3945.
        const double lower = in.name == "future" ? stop.auxPrice - 5 : stop.auxPrice - 0.1;
        // The 0 fills the limit price's place, so that the second number reaches the stop price.
        auto modified = s.execute(fmt::format("modify {} 0 {:.2f}", b.loss, lower));
        ASSERT_EQ(modified.status, 200u) << modified.body.dump();
        ASSERT_TRUE(waitFor([&] {
            auto seen = orderSeen(s, b.loss);
            return seen && std::abs(seen->auxPrice - lower) < 1e-9;
        })) << "the new stop did not reach the simulator";
        EXPECT_EQ(orderSeen(s, b.loss)->parentId, b.entry);
        // The parent id checked above is only the service's record. Filling the take-profit tests
        // the link at the simulator, which cancels the stop only if it still belongs to the
        // bracket.
        EXPECT_EQ(s.sim.command(fmt::format("fill {} {}", b.profit, in.qty)), "ok");
        EXPECT_TRUE(waitFor([&] { return hasStatus(s, b.profit, "Filled"); }));
        EXPECT_TRUE(waitFor([&] { return hasStatus(s, b.loss, "Cancelled"); }))
            << "the stop outlived its take-profit: " << orderSeen(s, b.loss)->status;
    }
}

// The ids of the orders an answer lists as cancelled.
std::set<int64_t> cancelledIds(const json& listed) {
    // A set makes the comparison independent of the order in which the answer lists them.
    std::set<int64_t> ids;
    for (const auto& o : listed) ids.insert(o["orderId"].get<int64_t>());
    return ids;
}

// Whether the live quote of `sym` (its local symbol, blanks and a leading "/" aside)
// has a bid and an ask: a close is priced from them.
bool quoted(ServiceE2E& s, std::string sym) {
    // sym is passed by value, so the caller's string keeps its slash.
    if (sym.starts_with("/")) sym.erase(0, 1);
    return s.onLoop([&](app::AppRecord& r) {
        for (const auto& t : r.ib.tickers()) {
            std::string local = t->contract.localSymbol;
            std::erase(local, ' ');
            // A side that is not positive, or is NaN, fails these comparisons, so half a quote
            // does not count.
            if (local == sym && t->bid > 0 && t->ask > 0) return true;
        }
        return false;
    });
}

// Two ways of closing times three instruments give six runs, each with its own service and a
// freshly filled bracket.
TEST(ProtectiveOrdersE2E, ClosingAPositionCancelsItsWorkingExits) {
    for (const char* how : {"evict", "buy all"})
        for (const Instrument& in : instruments()) {
            SCOPED_TRACE(std::string(how) + " " + in.name);
            ServiceE2E s;
            ASSERT_EQ(s.sim.command("manual on"), "ok");
            Bracket b = filledBracket(s, in.line(s), in.qty);
            ASSERT_TRUE(waitFor([&] { return quoted(s, in.sym(s)); }));
            const bool evict = std::string(how) == "evict";
            // evict takes a pattern and buy takes the instrument's full name, but both send a
            // market order for the position.
            auto reply = s.execute(evict ? "evict " + in.pattern + " -1 0 MKT"
                                         : "buy " + in.sym(s) + " all MKT");
            ASSERT_EQ(reply.status, 200u) << reply.body.dump();
            const json& r = reply.body["result"];
            // evict answers with a list of closed positions and buy with a single result; both
            // carry the cancelled orders under the same key.
            const json& closed = evict ? r["closed"][0] : r;
            EXPECT_EQ(cancelledIds(closed["cancelled"]), (std::set<int64_t>{b.profit, b.loss}))
                << r.dump();
            EXPECT_TRUE(waitFor([&] {
                return hasStatus(s, b.profit, "Cancelled") && hasStatus(s, b.loss, "Cancelled");
            })) << "the exits are "
                << orderSeen(s, b.profit)->status << " and " << orderSeen(s, b.loss)->status;
            // A const json's [] of a missing key reads past the object: ask first.
            const int64_t close = closed.contains("orderId")
                                      ? closed["orderId"].get<int64_t>()
                                      : closed["order"]["orderId"].get<int64_t>();
            // In manual mode the closing order stays at Submitted, so the exits were cancelled by
            // the command itself and not as a result of the close filling.
            EXPECT_TRUE(waitFor([&] { return hasStatus(s, close, "Submitted"); }))
                << "the closing order is "
                << (orderSeen(s, close) ? orderSeen(s, close)->status : "");
        }
}

// One resting order receives a series of bad changes, each of which must be answered with 400, and
// is then compared with its original state before a valid change is made.
TEST(ProtectiveOrdersE2E, AModificationToAPriceThatCannotBeSentIsRefused) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    auto rest = s.execute("buy AAPL 100 AF @ 150.00");
    ASSERT_EQ(rest.status, 200u) << rest.body.dump();
    const int64_t id = rest.body["result"]["order"]["orderId"].get<int64_t>();
    ASSERT_TRUE(waitFor([&] { return hasStatus(s, id, "Submitted"); }));
    const std::string sid = std::to_string(id);
    // The bad value moves through the three number positions, with 0 in the places before it.
    // 1e300 and 1e20 are finite, so they pass as numbers and have to be refused for their size.
    for (const std::string& args :
         {sid + " inf", sid + " nan", sid + " 1e300", sid + " 1e20", sid + " -5", sid + " 0 inf",
          sid + " 0 nan", sid + " 0 0 inf", sid + " 0 0 nan", sid + " 0 0 -3"}) {
        SCOPED_TRACE(args);
        auto reply = s.execute("modify " + args);
        EXPECT_EQ(reply.status, 400u) << reply.body.dump();
        // inf and nan fail as arguments; numbers out of range are refused by modify.
        const std::string why = reply.body["error"]["message"].dump();
        EXPECT_TRUE(why.find("not modified") != std::string::npos ||
                    why.find("Failed validation of argument") != std::string::npos)
            << reply.body.dump();
    }
    // This has to come before the valid change below, since it expects no update at all in the log
    // so far.
    EXPECT_EQ(s.logCount("Submitting order update"), 0u) << "a refused change was sent";
    EXPECT_DOUBLE_EQ(orderSeen(s, id)->lmtPrice, 150.0);
    // A good change still goes through.
    auto good = s.execute("modify " + sid + " 151");
    EXPECT_EQ(good.status, 200u) << good.body.dump();
    // The answer to modify can come before the new price shows in the trade, so the price is
    // polled.
    EXPECT_TRUE(waitFor([&] { return std::abs(orderSeen(s, id)->lmtPrice - 151.0) < 1e-9; }));
}

}  // namespace
}  // namespace kx::test

// The quote list commands and the quotes that orders read, over the HTTP gateway
// of a service connected to kx-gateway-sim: ":N" rows in calculations and orders,
// add, rm and clear of spreads, qquote of every kind, straddle at the edge of a
// chain, and the butterfly close of limit.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "app/core/questions.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/connection.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "app/watchlist/toolbar.hpp"
#include "tests/app/service/e2e.hpp"

namespace kx::test {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The live quote whose instrument text is `name`, by a copy of its contract.
std::optional<broker::Contract> quoted(ServiceE2E& s, const std::string& name) {
    return s.onLoop([&](app::AppRecord& r) -> std::optional<broker::Contract> {
        for (const auto& [key, q] : r.quotes.quoteState)
            if (app::nameForContract(q->contract()) == name) return q->contract();
        return std::nullopt;
    });
}

// The mark :N reads: the bid-ask midpoint of the live quote of `name`.
double midpoint(ServiceE2E& s, const std::string& name) {
    return s.onLoop([&](app::AppRecord& r) {
        for (const auto& [key, q] : r.quotes.quoteState)
            if (app::nameForContract(q->contract()) == name)
                return (q->ticker().bid + q->ticker().ask) / 2;
        return 0.0;
    });
}

// Adds the instruments and waits for the bid and ask of each.
void addQuotes(ServiceE2E& s, const std::string& words) {
    auto reply = s.execute("add " + words);
    ASSERT_EQ(reply.status, 200u) << words << ": " << reply.body.dump();
    ASSERT_TRUE(waitFor([&] {
        return s.onLoop([&](app::AppRecord& r) {
            for (const auto& [key, q] : r.quotes.quoteState)
                if (!(q->ticker().bid > 0 && q->ticker().ask > 0)) return false;
            return true;
        });
    })) << "no live quotes for "
        << words;
}

// The local symbol of the simulator's front ES future (ESH7 in the winter of 2026),
// which its account holds. A root alone ("/ES") names the month this test binary
// sets for its own tests, which the simulator does not list.
std::string frontFuture(ServiceE2E& s) {
    auto local = s.onLoop([](app::AppRecord& r) {
        for (const auto& item : r.ib.portfolio(r.accountId))
            if (item.contract.secType == "FUT") return item.contract.localSymbol;
        return std::string();
    });
    EXPECT_TRUE(local.starts_with("ES")) << local;
    return local;
}

// Start-up quotes the held positions: every test starts from an empty list.
void emptyList(ServiceE2E& s) {
    ASSERT_EQ(s.execute("rm *").status, 200u);
    ASSERT_EQ(s.onLoop([](app::AppRecord& r) { return r.quotes.quoteState.size(); }), 0u);
}

size_t listed(ServiceE2E& s) {
    return s.onLoop([](app::AppRecord& r) { return r.quotes.quoteState.size(); });
}

// The option symbol of `und`'s first expiration at the strike `index` of its chain.
std::string option(ServiceE2E& s, const std::string& und, const std::string& right, size_t index) {
    auto chains = s.execute("chains " + und);
    EXPECT_EQ(chains.status, 200u) << chains.body.dump();
    const json& byDate = chains.body["result"][und];
    const std::string exp = byDate.begin().key();
    const double strike = byDate.begin().value().at(index).get<double>();
    return fmt::format("{}{}{}{:08}", und, exp.substr(2), right, std::llround(strike * 1000));
}

int subscriptions(ServiceE2E& s) {
    std::smatch m;
    const std::string status = s.sim.command("status");
    EXPECT_TRUE(std::regex_search(status, m, std::regex("subscriptions=(\\d+)"))) << status;
    return std::stoi(m[1]);
}

TEST(QuotesE2E, RowReferencesReadTheListAsSortedNow) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    const std::string es = "/" + frontFuture(s);
    const std::string call = option(s, "AAPL", "C", 2);
    emptyList(s);
    addQuotes(s, es + " MSFT " + call);
    // Rows: the future, the stock, the option; nothing has drawn the toolbar.
    auto math = [&](const std::string& ref) {
        auto reply = s.execute("math " + ref);
        EXPECT_EQ(reply.status, 200u) << reply.body.dump();
        EXPECT_EQ(reply.body["result"]["success"], true) << ref << ": " << reply.body.dump();
        return reply.body["result"]["result"].is_number()
                   ? reply.body["result"]["result"].get<double>()
                   : 0.0;
    };
    EXPECT_GT(math(":0"), 1000.0) << "the future's row";

    ASSERT_EQ(s.execute("remove " + es).status, 200u);
    ASSERT_FALSE(quoted(s, es));
    EXPECT_NEAR(math(":0"), midpoint(s, "MSFT"), 2.0) << "the stock moved up a row";
    EXPECT_NEAR(math(":1"), midpoint(s, call), 1.0) << "and the option";
    auto past = s.execute("math :2");
    EXPECT_EQ(past.body["error"]["message"], "quote row 2 is past the end of the list")
        << past.body.dump();

    // An order's calculated limit reads the same rows.
    auto reply = s.execute("buy MSFT 1 LMT @ (+ :0 0)");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    double limit = 0;
    ASSERT_TRUE(waitFor([&] {
        limit = s.onLoop([](app::AppRecord& r) {
            for (const auto& t : r.ib.trades())
                if (t->contract.symbol == "MSFT") return t->order.lmtPrice.toDouble();
            return 0.0;
        });
        return limit != 0;
    }));
    EXPECT_NEAR(limit, midpoint(s, "MSFT"), 5.0) << "the stock's price, not the removed future's";
}

TEST(QuotesE2E, AddAnswersEachWordOnce) {
    ServiceE2E s;
    const std::string es = "/" + frontFuture(s);
    const std::string put = option(s, "SPY", "P", 1), call = option(s, "SPY", "C", 3);
    emptyList(s);
    runTable(s, {
                    {"add " + es, 200, result({{"added", {es}}, {"failed", json::array()}})},
                    // The future is row 0: added already, as the future it is.
                    {"add :0", 200, result({{"added", {es}}, {"failed", json::array()}})},
                    {"add :9", 400, error("COMMAND_ERROR", "No contract found for: :9")},
                    // Words written otherwise than their instruments are added, not failed.
                    {"add NOSUCHSYM S:MSFT", 200,
                     result({{"added", {"MSFT"}}, {"failed", {"NOSUCHSYM"}}})},
                    {"add 265598", 200, result({{"added", {"AAPL"}}, {"failed", json::array()}})},
                    {"add 'buy 1 " + put + " sell 1 " + call + "'", 200,
                     [](const json& b) {
                         EXPECT_EQ(b["result"]["added"].size(), 3u) << b.dump();
                         EXPECT_EQ(b["result"]["failed"], json::array()) << b.dump();
                     }},
                });
    EXPECT_EQ(listed(s), 6u) << "the future, MSFT, AAPL, the spread and its legs";
}

TEST(QuotesE2E, AddedInstrumentsAreLoadedIntoTheInstrumentDatabase) {
    ServiceE2E s;
    // Neither is quoted at start-up (the account holds the SPY call of strike index 2).
    const std::string call = option(s, "SPY", "C", 1);
    const std::string nq = "/NQ" + frontFuture(s).substr(2);
    ASSERT_EQ(s.execute("add MSFT " + call + " " + nq).status, 200u);
    for (const std::string& name : {std::string("MSFT"), call, nq}) {
        auto contract = quoted(s, name);
        ASSERT_TRUE(contract) << name;
        EXPECT_TRUE(waitFor([&] {
            return s.onLoop(
                [&](app::AppRecord& r) { return r.idb->iiCache().lookup(*contract) != nullptr; });
        })) << name;
    }
}

TEST(QuotesE2E, QquoteAnswersWithTheFieldsEachInstrumentHas) {
    ServiceE2E s;
    const std::string es = frontFuture(s);
    emptyList(s);
    const std::string put = option(s, "AAPL", "P", 1), call = option(s, "AAPL", "C", 3);
    struct Case {
        std::string words;
        std::vector<std::string> secTypes;
    } cases[] = {
        {"/" + es, {"FUT"}},
        {call, {"OPT"}},
        {"'buy 1 " + put + " sell 1 " + call + "'", {"OPT", "OPT"}},  // its legs
        {"AAPL /" + es, {"STK", "FUT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const auto start = std::chrono::steady_clock::now();
        auto reply = s.execute("qquote " + c.words);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(reply.status, 200u) << reply.body.dump();
        const json& quotes = reply.body["result"]["quotes"];
        ASSERT_EQ(quotes.size(), c.secTypes.size()) << reply.body.dump();
        for (size_t i = 0; i < quotes.size(); ++i) {
            EXPECT_EQ(quotes[i]["secType"], c.secTypes[i]);
            EXPECT_TRUE(quotes[i]["bid"].is_number() && quotes[i]["ask"].is_number())
                << quotes[i].dump();
        }
        // Without the fields only stocks get, the wait ran to its end (13.3 s).
        EXPECT_LT(took, 5s);
    }
    EXPECT_EQ(listed(s), 0u) << "the live quote list is not touched";
}

TEST(QuotesE2E, StraddleRefusesAVerticalOfOneContract) {
    ServiceE2E s;
    // AAPL lists five strikes 2.5 apart: 10 and 30 below the money both reach the lowest.
    auto reply = s.execute("straddle AAPL v p -10 -30");
    EXPECT_EQ(reply.body["success"], false) << reply.body.dump();
    EXPECT_NE(reply.body.dump().find("A vertical needs two different strikes"), std::string::npos)
        << reply.body.dump();
    auto align = s.execute("align AAPL");
    EXPECT_EQ(align.body["success"], false) << align.body.dump();
    const auto spreads = s.onLoop([](app::AppRecord& r) {
        std::vector<std::vector<int64_t>> out;
        for (const auto& [key, q] : r.quotes.quoteState)
            if (q->contract().isBag()) {
                out.emplace_back();
                for (const auto& leg : q->contract().comboLegs) out.back().push_back(leg.conId);
            }
        return out;
    });
    EXPECT_EQ(spreads.size(), 2u) << "align's straddle and strangle";
    for (const auto& legs : spreads) EXPECT_NE(legs[0], legs[1]);

    // A vertical inside the chain is built.
    reply = s.execute("straddle AAPL v c 0 5");
    EXPECT_EQ(reply.body["success"], true) << reply.body.dump();
}

TEST(QuotesE2E, ClearOptionsEndsTheSpreadsSubscriptions) {
    ServiceE2E s;
    emptyList(s);
    waitFor([&] { return subscriptions(s) == 0; }, 5s);  // the cancels of rm arrive
    const int before = subscriptions(s);
    for (const char* line : {"straddle SPY 0 5", "straddle SPY v c 0 5"}) {
        auto reply = s.execute(line);
        ASSERT_EQ(reply.body["success"], true) << line << ": " << reply.body.dump();
    }
    ASSERT_EQ(listed(s), 8u) << "SPY, three spreads and four options";
    ASSERT_TRUE(waitFor([&] { return subscriptions(s) == before + 8; })) << subscriptions(s);

    ASSERT_EQ(s.execute("clear options").status, 200u);
    EXPECT_EQ(listed(s), 1u);
    EXPECT_TRUE(waitFor([&] { return subscriptions(s) == before + 1; }, 5s))
        << "left subscribed at the broker: " << subscriptions(s) - before - 1;
    EXPECT_EQ(s.logCount("Failed to unsubscribe for"), 0u);
}

// Answers the questions by their messages: a selection takes the choice whose
// title holds the text given, a text question the text itself.
class ScriptedPrompts : public app::TerminalPrompts {
  public:
    explicit ScriptedPrompts(std::map<std::string, std::string> answers)
        : answers_(std::move(answers)) {}
    boost::asio::awaitable<std::optional<std::string>> select(
        std::string msg, std::vector<app::Choice> choices) override {
        for (const auto& c : choices)
            if (c.title.find(answers_.at(msg)) != std::string::npos) co_return c.value;
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::optional<std::vector<std::string>>> checkbox(
        std::string, std::vector<app::Choice>) override {
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::optional<std::string>> text(std::string msg, std::string,
                                                            app::TextSettings) override {
        co_return answers_.at(msg);
    }

  private:
    std::map<std::string, std::string> answers_;
};

TEST(QuotesE2E, LimitButterflyLocksTheGainsOfAShortOption) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    // The simulator's account is short 2 of SPY's at-the-money call (strike index 2).
    const std::string held = option(s, "SPY", "C", 2);
    const std::string l1 = option(s, "SPY", "C", 1), l2 = option(s, "SPY", "C", 0);
    s.onLoop([](app::AppRecord& r) {
        r.usePrompts(std::make_unique<ScriptedPrompts>(
            std::map<std::string, std::string>{{"Side", "Butterfly Lock Gains to Close"},
                                               {"Symbol", "SPY"},
                                               {"Price", "1.25"},
                                               {"Quantity", ""},
                                               {"Order Type", "Limit"}}));
    });
    auto reply = s.execute("limit");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    EXPECT_EQ(reply.body["success"], true) << reply.body.dump();
    EXPECT_EQ(s.logCount("Requesting butterfly order: buy 2 " + l1 + " sell 1 " + l2), 1u);

    struct Placed {
        std::string action;
        double quantity = 0, limit = 0;
        std::vector<std::tuple<std::string, int, std::string>> legs;
    };
    auto placed = s.onLoop([](app::AppRecord& r) {
        std::optional<Placed> out;
        for (const auto& t : r.ib.trades()) {
            if (!t->contract.isBag()) continue;
            out = Placed{t->order.action,
                         t->order.totalQuantity.toDouble(),
                         t->order.lmtPrice.toDouble(),
                         {}};
            for (const auto& leg : t->contract.comboLegs) {
                const auto c = r.cachedContract(leg.conId);
                out->legs.emplace_back(leg.action, static_cast<int>(leg.ratio),
                                       c ? app::nameForContract(*c) : std::to_string(leg.conId));
            }
        }
        return out;
    });
    ASSERT_TRUE(placed) << "no spread order placed";
    EXPECT_EQ(placed->action, "BUY") << "a short is closed by buying";
    EXPECT_EQ(placed->quantity, 2.0) << "the whole position";
    EXPECT_EQ(placed->limit, 1.25);
    using Leg = std::tuple<std::string, int, std::string>;
    EXPECT_EQ(placed->legs, (std::vector<Leg>{{"BUY", 2, l1}, {"SELL", 1, l2}}));
}

}  // namespace
}  // namespace kx::test

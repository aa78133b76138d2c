// The client against the simulated gateway.

#include "broker/client.hpp"

#include <gtest/gtest.h>

#include "broker/errors.hpp"
#include "tests/broker/client_fixture.hpp"

namespace kx::broker {
namespace {

using test::ClientFixture;
using namespace std::chrono_literals;

const char* const ACCOUNT = "DU1234567";

// Adds nothing to the fixture. The trailing underscore keeps the suite from hiding the Client
// type, which a test below constructs by name.
class Client_ : public ClientFixture {};

TEST_F(Client_, ConnectsWhenReadyAndLoadsTheAccount) {
    int connected = 0;
    auto c = ib.connectedEvent.connect([&] { ++connected; });
    connect();
    EXPECT_TRUE(ib.isConnected());
    EXPECT_EQ(connected, 1);
    // 187 is the upper end of the range the client offers in its handshake, so client and gateway
    // settle on the newest version both know.
    EXPECT_EQ(ib.serverVersion(), 187);
    EXPECT_FALSE(ib.connectionTime().empty());
    EXPECT_EQ(ib.managedAccounts(), std::vector<std::string>{ACCOUNT});
    // The start-up fetch: positions, portfolio and account values are there.
    EXPECT_EQ(ib.positions().size(), 3u);
    EXPECT_EQ(ib.positions(ACCOUNT).size(), 3u);
    // A filter on an account that has no positions answers an empty list, not an error.
    EXPECT_TRUE(ib.positions("DU0000000").empty());
    auto items = ib.portfolio();
    ASSERT_EQ(items.size(), 3u);
    auto aapl = std::find_if(items.begin(), items.end(),
                             [](const auto& p) { return p.contract.conId == 265598; });
    ASSERT_NE(aapl, items.end());
    EXPECT_EQ(aapl->position, 100);
    EXPECT_EQ(aapl->averageCost, 150.25);
    EXPECT_EQ(aapl->account, ACCOUNT);
    EXPECT_FALSE(ib.accountValues().empty());
    // Ids come from one counter that starts past the gateway's next valid id.
    int64_t a = ib.getReqId(), b = ib.getReqId();
    // Two calls in a row differ by exactly one. They are separate declarators of one statement, so
    // a is taken before b.
    EXPECT_EQ(b, a + 1);
    EXPECT_GE(a, 1);
}

TEST_F(Client_, ConnectFailures) {
    // Nothing listening.
    sim.stop();
    // The refusal has to surface as ConnectionError through the awaitable. The client is left
    // disconnected rather than half open.
    EXPECT_THROW(run(ib.connect(options())), ConnectionError);
    EXPECT_FALSE(ib.isConnected());
}

TEST_F(Client_, DuplicateClientIdIsRefused) {
    connect(5);
    // The second client shares the fixture's io_context, so one run call drives both connections.
    Client other(io.get_executor());
    std::vector<int> codes;
    auto c = other.errorEvent.connect([&](const ErrorEvent& e) { codes.push_back(e.errorCode); });
    EXPECT_THROW(run(other.connect(options(5))), ConnectionError);
    // The gateway's reason arrives as an error event before connect fails, and it is the only
    // event. The client that already holds id 5 stays connected.
    EXPECT_EQ(codes, std::vector<int>{326});
    EXPECT_TRUE(ib.isConnected());
}

TEST_F(Client_, RequestsNeedAConnection) {
    // The two calls fail in different places: reqCurrentTime is an awaitable that run has to
    // drive, while reqMktData returns a ticker directly and throws from the plain call.
    EXPECT_THROW(run(ib.reqCurrentTime()), ConnectionError);
    EXPECT_THROW(ib.reqMktData(Stock("AAPL")), ConnectionError);
}

TEST_F(Client_, QualifiesOneSeveralAndUnknown) {
    connect();
    std::vector<ErrorEvent> errors;
    auto c = ib.errorEvent.connect([&](const ErrorEvent& e) { errors.push_back(e); });
    // The empty currency is what makes this contract ambiguous: two listings match, and they
    // differ in currency.
    Stock shop("SHOP", "SMART", "");
    Bag bag;
    bag.symbol = "AAPL";
    // Answers come back in the order asked, one list per contract, and the checks below rely on
    // that: 0 is AAPL, 1 SHOP, 2 NOPE, 3 the bag and 4 the empty contract. The flag asks for all
    // candidates of an ambiguous contract.
    auto answers =
        run(ib.qualifyContracts({Stock("AAPL"), shop, Stock("NOPE"), bag, Contract{}}, true));
    ASSERT_EQ(answers.size(), 5u);

    // One match: the asked contract completed, SMART routing kept.
    ASSERT_EQ(answers[0].size(), 1u);
    const Contract& aapl = answers[0][0];
    EXPECT_EQ(aapl.conId, 265598);
    EXPECT_EQ(aapl.exchange, "SMART");
    EXPECT_EQ(aapl.primaryExchange, "NASDAQ");
    EXPECT_EQ(aapl.localSymbol, "AAPL");
    EXPECT_EQ(aapl.tradingClass, "NMS");
    EXPECT_EQ(kindOf(aapl), ContractKind::Stock);

    // Ambiguous: every candidate.
    ASSERT_EQ(answers[1].size(), 2u);
    EXPECT_NE(answers[1][0].currency, answers[1][1].currency);

    // Unknown: nothing, and an error event about that contract.
    EXPECT_TRUE(answers[2].empty());
    EXPECT_TRUE(answers[4].empty());
    // Looks for the event by symbol instead of taking the first one, because the empty contract in
    // the same call gets no match either and the order of events is not part of the test.
    auto unknown = std::find_if(errors.begin(), errors.end(), [](const ErrorEvent& e) {
        return e.contract && e.contract->symbol == "NOPE";
    });
    ASSERT_NE(unknown, errors.end());
    EXPECT_EQ(unknown->errorCode, 200);

    // A bag is passed through untouched.
    ASSERT_EQ(answers[3].size(), 1u);
    EXPECT_TRUE(answers[3][0].isBag());

    // Without the all-candidates option an ambiguous contract answers nothing.
    auto strict = run(ib.qualifyContracts({shop}, false));
    EXPECT_TRUE(strict[0].empty());

    // By conId alone, an option comes back with every field.
    Contract byId;
    // Nothing but the id is set, so every field checked below must have come from the gateway's
    // answer.
    byId.conId = 500000025;
    auto opt = run(ib.qualifyContracts({byId}));
    ASSERT_EQ(opt[0].size(), 1u);
    EXPECT_EQ(opt[0][0].secType, "OPT");
    EXPECT_EQ(opt[0][0].right, "C");
    EXPECT_EQ(opt[0][0].multiplier, "100");
    EXPECT_GT(opt[0][0].strike, 0);
}

TEST_F(Client_, QualifiesFiftyContractsInOneCall) {
    connect();
    std::vector<Contract> many;
    for (int k = 0; k < 50; ++k) many.push_back(k % 2 ? Stock("MSFT") : Stock("SPY"));
    // The outer limit is raised to 10s because the default 5s of run would end the wait before the
    // 6s given to the call itself.
    auto answers = run(ib.qualifyContracts(many, true, 6s), 10s);
    ASSERT_EQ(answers.size(), 50u);
    for (size_t k = 0; k < answers.size(); ++k) {
        ASSERT_EQ(answers[k].size(), 1u) << k;
        // Odd positions asked for MSFT and even ones for SPY, so position 3 must hold 272093 and
        // position 4 must hold 756733. Alternating them shows an answer filed under the wrong
        // request, and the repeats show that equal contracts each get their own answer.
        EXPECT_EQ(answers[k][0].conId, k % 2 ? 272093 : 756733);
    }
}

TEST_F(Client_, DetailsMarketRulesAndOptionChains) {
    connect();
    auto details = run(ib.reqContractDetails(Stock("AAPL")));
    ASSERT_EQ(details.size(), 1u);
    const auto& d = details[0];
    EXPECT_EQ(d.contract.conId, 265598);
    EXPECT_EQ(d.longName, "APPLE INC");
    EXPECT_EQ(d.minTick, 0.01);
    EXPECT_EQ(d.timeZoneId, "US/Eastern");
    EXPECT_EQ(d.validExchanges, "SMART,NASDAQ,ARCA,BATS");
    // The list runs parallel to validExchanges: four exchanges, four rule ids, repeated even
    // though they are equal.
    EXPECT_EQ(d.marketRuleIds, "26,26,26,26");
    EXPECT_NE(d.tradingHours.find(":0400-"), std::string::npos);
    EXPECT_EQ(d.minSize, 1);

    // Asking for details of an unknown contract gives an empty list and does not throw.
    EXPECT_TRUE(run(ib.reqContractDetails(Stock("NOPE"))).empty());

    auto rule = run(ib.reqMarketRule(110));
    // Each pair is the price from which a step applies and the step itself: 0.0001 from 0 up, and
    // 0.01 from 1 up.
    EXPECT_EQ(rule, (std::vector<PriceIncrement>{{0, 0.0001}, {1, 0.01}}));
    // An unknown rule gets no answer: the caller's limit ends the wait.
    EXPECT_THROW(run(ib.reqMarketRule(999, 200ms)), TimeoutError);

    // The options of one expiration: every strike and right.
    auto chains = run(ib.reqSecDefOptParams("AAPL", "", "STK", 265598));
    ASSERT_FALSE(chains.empty());
    ASSERT_EQ(chains[0].expirations.size(), 2u);
    EXPECT_EQ(chains[0].strikes.size(), 5u);
    // Strike 0 and an empty right leave both open, so the query matches the whole expiration: 5
    // strikes times 2 rights gives the 10 contracts expected below.
    Option byDate("AAPL", chains[0].expirations[0], 0, "");
    auto options = run(ib.reqContractDetails(byDate));
    EXPECT_EQ(options.size(), 10u);
    for (const auto& o : options) {
        EXPECT_EQ(o.contract.lastTradeDateOrContractMonth, chains[0].expirations[0]);
        EXPECT_EQ(o.underConId, 265598);
    }
}

TEST_F(Client_, EveryContractKindHasDetails) {
    connect();
    Future es;
    es.symbol = "ES";
    es.exchange = "CME";
    // The bond carries no symbol and is found by its security id alone.
    Bond bond;
    bond.secIdType = "CUSIP";
    bond.secId = "912810TX6";
    MutualFund fund;
    fund.symbol = "KXFND";
    Warrant war;
    war.symbol = "DTE";
    war.currency = "EUR";
    const std::vector<Contract> kinds = {
        es,
        ContFuture("ES", "CME"),
        FuturesOption("ES", "", 5000, "C", "CME"),
        Index("SPX", "CBOE"),
        Crypto("BTC"),
        Forex("EURUSD"),
        CFD("IBUS500"),
        Commodity("XAUUSD"),
        bond,
        fund,
        war,
    };
    for (const auto& c : kinds) {
        auto details = run(ib.reqContractDetails(c));
        EXPECT_FALSE(details.empty()) << toString(c);
        // The answer must keep the kind that was asked for, so a match on the symbol under another
        // security type fails here.
        for (const auto& d : details) EXPECT_EQ(d.contract.secType, c.secType);
    }
}

TEST_F(Client_, MarketDataKeepsTheTickerCurrent) {
    connect();
    int batches = 0;
    std::shared_ptr<Ticker> seenInEvent;
    auto c = ib.pendingTickersEvent.connect([&](const auto& tickers) {
        ++batches;
        for (const auto& t : tickers) seenInEvent = t;
    });
    auto t = ib.reqMktData(Stock("AAPL"), "233,236,293,294,295");
    // The second call passes no tick list and still gets the same ticker object, so the lookup
    // goes by contract and not by the arguments.
    EXPECT_EQ(ib.reqMktData(Stock("AAPL")), t);  // one subscription per contract
    // The loop has not run since the request, so no tick can have arrived yet.
    EXPECT_TRUE(isAbsent(t->bid));
    // Bid and rtVolume travel in different messages, so both are awaited before the other fields
    // are looked at.
    ASSERT_TRUE(runUntil([&] { return isPresent(t->bid) && isPresent(t->rtVolume); }, 3s));
    EXPECT_EQ(seenInEvent, t);
    EXPECT_LT(t->bid, t->ask);
    EXPECT_GT(t->bidSize, 0);
    EXPECT_TRUE(isPresent(t->last));
    EXPECT_TRUE(isPresent(t->close));
    EXPECT_TRUE(isPresent(t->volume));
    EXPECT_TRUE(isPresent(t->vwap));
    EXPECT_TRUE(isPresent(t->shortableShares));
    EXPECT_GT(t->shortable, 2.5);
    EXPECT_EQ(t->halted, 0);
    EXPECT_EQ(t->minTick, 0.01);
    EXPECT_TRUE(t->time.has_value());
    EXPECT_TRUE(t->lastTimestamp.has_value());
    EXPECT_FALSE(t->bidExchange.empty());

    // The feed moves the ticker on.
    auto firstTime = *t->time;
    // Time and volume are copied out first, because t is the live object and changes while the
    // loop runs.
    double firstVolume = t->volume;
    ASSERT_TRUE(runUntil([&] { return t->volume > firstVolume; }, 2s));
    EXPECT_GT(*t->time, firstTime);
    EXPECT_GE(batches, 2);

    // An option ticker carries model values.
    Contract opt;
    opt.conId = 500000025;
    opt.exchange = "SMART";
    auto ot = ib.reqMktData(opt);
    ASSERT_TRUE(runUntil([&] { return ot->modelGreeks.has_value(); }, 2s));
    ASSERT_TRUE(ot->modelGreeks->delta);
    EXPECT_GT(*ot->modelGreeks->delta, 0);
    EXPECT_LT(*ot->modelGreeks->delta, 1);
    EXPECT_TRUE(ot->modelGreeks->undPrice);
    EXPECT_TRUE(ot->bidGreeks.has_value());

    EXPECT_TRUE(ib.cancelMktData(Stock("AAPL")));
    // The first cancel removed the subscription, so a second one finds nothing and answers false.
    // The test's own shared pointer keeps the ticker readable after the client has dropped it.
    EXPECT_FALSE(ib.cancelMktData(Stock("AAPL")));
    EXPECT_EQ(ib.ticker(Stock("AAPL")), nullptr);
    double volume = t->volume;
    // The loop has to keep running here, otherwise the unchanged volume would prove nothing.
    runFor(300ms);
    EXPECT_EQ(t->volume, volume);  // no longer updated
}

TEST_F(Client_, MarketDataErrorsNameTheContract) {
    connect();
    std::optional<ErrorEvent> error;
    auto c = ib.errorEvent.connect([&](const ErrorEvent& e) {
        // Filters on the code, since the gateway may also send notices that have nothing to do
        // with this request.
        if (e.errorCode == 200) error = e;
    });
    // The request itself succeeds and returns a ticker. That the contract is unknown is only
    // learned later, through the event.
    auto t = ib.reqMktData(Stock("NOPE"));
    ASSERT_TRUE(runUntil([&] { return error.has_value(); }, 2s));
    ASSERT_TRUE(error->contract);
    EXPECT_EQ(error->contract->symbol, "NOPE");
}

TEST_F(Client_, AccountSummaryPortfolioAndPnl) {
    connect();
    std::vector<AccountValue> events;
    auto c = ib.accountSummaryEvent.connect([&](const AccountValue& v) { events.push_back(v); });
    auto values = run(ib.reqAccountSummary());
    // Answers a pointer into values, or null when no entry has both the name and the currency.
    // Currency is part of the key because one tag can appear under several, and an empty currency
    // matches only entries without one.
    auto tag = [&](const std::string& name, const std::string& currency) -> const AccountValue* {
        for (const auto& v : values) {
            if (v.tag == name && v.currency == currency) return &v;
        }
        return nullptr;
    };
    ASSERT_TRUE(tag("NetLiquidation", "USD"));
    EXPECT_EQ(tag("NetLiquidation", "USD")->account, ACCOUNT);
    EXPECT_TRUE(tag("AvailableFunds", "USD"));
    EXPECT_TRUE(tag("Cushion", ""));
    EXPECT_TRUE(tag("DayTradesRemainingT+4", ""));
    EXPECT_TRUE(tag("RealizedPnL", "BASE"));  // from the ledger
    EXPECT_EQ(events.size(), values.size());
    EXPECT_EQ(ib.accountSummary(ACCOUNT).size(), values.size());

    auto pnl = ib.reqPnL(ACCOUNT);
    auto single = ib.reqPnLSingle(ACCOUNT, "", 265598);
    // A contract the account does not hold: the subscription is accepted, but its value stays
    // absent.
    auto none = ib.reqPnLSingle(ACCOUNT, "", 12345);
    EXPECT_EQ(ib.reqPnL(ACCOUNT), pnl);
    ASSERT_TRUE(runUntil([&] { return isPresent(pnl->dailyPnL) && isPresent(single->value); }, 3s));
    EXPECT_TRUE(isPresent(pnl->unrealizedPnL));
    EXPECT_EQ(single->position, 100);
    EXPECT_EQ(single->conId, 265598);
    EXPECT_TRUE(isAbsent(none->value));
    ib.cancelPnL(ACCOUNT);
    ib.cancelPnLSingle(ACCOUNT, "", 265598);
    EXPECT_TRUE(ib.pnl().empty());
    // Only the subscription for 12345 is left, since each cancel removes just the entry it names.
    EXPECT_EQ(ib.pnlSingle().size(), 1u);

    auto positions = run(ib.reqPositions());
    EXPECT_EQ(positions.size(), 3u);
}

TEST_F(Client_, NewsTimeAndIds) {
    connect();
    std::vector<NewsBulletin> news;
    auto c = ib.newsBulletinEvent.connect([&](const NewsBulletin& b) { news.push_back(b); });
    ib.reqNewsBulletins(true);
    int64_t now = run(ib.reqCurrentTime());
    auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(wall), 5);
    // There is no separate wait for the bulletins: both must have been handled while the loop ran
    // for the time request sent after them.
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[0].msgType, 1);
    EXPECT_FALSE(news[0].message.empty());
    EXPECT_EQ(ib.newsBulletins().size(), 2u);
    int64_t next = run(ib.reqIds());
    EXPECT_GE(next, 1);
    EXPECT_GE(ib.getReqId(), next);
}

TEST_F(Client_, DroppedConnectionIsNoticedAtOnce) {
    connect();
    std::optional<std::string> closing;
    auto c = ib.disconnectedEvent.connect([&](const std::string& text) { closing = text; });
    auto t = ib.reqMktData(Stock("AAPL"));
    // A request in flight when the connection drops fails instead of hanging.
    std::exception_ptr pending;
    bool pendingDone = false;
    // Spawned directly instead of through run, which would block until the end. Rule 999 gets no
    // answer, so the request is still open when the connection drops.
    boost::asio::co_spawn(io, ib.reqMarketRule(999), [&](std::exception_ptr e, auto) {
        pending = e;
        pendingDone = true;
    });
    // Gives the loop time to send both requests before the gateway cuts the connection.
    runFor(100ms);
    EXPECT_EQ(sim.control("drop"), "ok dropped=1");
    // The event and the failed request are both awaited, so the test does not depend on which
    // comes first.
    EXPECT_TRUE(runUntil([&] { return closing.has_value() && pendingDone; }, 1s));
    EXPECT_FALSE(ib.isConnected());
    ASSERT_TRUE(closing);
    EXPECT_NE(closing->find("127.0.0.1:" + std::to_string(sim.port)), std::string::npos);
    EXPECT_NE(closing->find("received"), std::string::npos);
    ASSERT_TRUE(pending);
    EXPECT_THROW(std::rethrow_exception(pending), ConnectionError);

    // Refused for a while, then a fresh session.
    EXPECT_EQ(sim.control("refuse 400"), "ok");
    EXPECT_THROW(run(ib.connect(options())), ConnectionError);
    // 500 ms outlasts the 400 passed to refuse, with some margin before the next attempt.
    runFor(500ms);
    connect();
    EXPECT_TRUE(ib.isConnected());
    // Three again, not six: the new session's positions do not pile up on those of the old one.
    EXPECT_EQ(ib.positions().size(), 3u);
}

TEST_F(Client_, DisconnectByTheClient) {
    connect();
    int events = 0;
    auto c = ib.disconnectedEvent.connect([&](const std::string&) { ++events; });
    ib.disconnect();
    // The loop does not run between the call and these checks, so disconnect must change the state
    // and raise its event before it returns.
    EXPECT_FALSE(ib.isConnected());
    EXPECT_EQ(events, 1);
    // Disconnecting a client that is already disconnected does nothing and raises no second event.
    ib.disconnect();
    EXPECT_EQ(events, 1);
}

}  // namespace
}  // namespace kx::broker

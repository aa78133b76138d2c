// Spread contracts, the guarantee rule, not-guaranteed tags and leg order,
// against kx-gateway-sim's instruments (given by contract id).

#include "tests/app/placement/record_sim.hpp"

// Legs are written with designated initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "app/record/connection.hpp"
#include "tests/app/core/logcapture.hpp"
#include "trading/buylang.hpp"
#include "util/dualcache.hpp"

namespace kx::app {
namespace {

using broker::Contract;
using trading::Order;
using trading::OrderRequest;
using trading::Side;

// Simulator contract ids.
constexpr int64_t AAPL = 265598, SPY = 756733;
// The order tests rely on how these numbers compare: AAPL_OPT_A is below AAPL_OPT_B, both are
// below SPY_OPT, and ES_FRONT is below ES_NEXT.
constexpr int64_t AAPL_OPT_A = 500000001, AAPL_OPT_B = 500000003, SPY_OPT = 500000021;
constexpr int64_t ES_FRONT = 600000001, ES_NEXT = 600000002, ES_FOP = 610000001;

// Names the contract by id instead of by symbol, for example K:265598 for AAPL, so a leg points at
// exactly one simulator instrument.
Order leg(Side side, int64_t ratio, int64_t conId) {
    return Order(side, ratio, "K:" + std::to_string(conId));
}

// Keeps the legs in bag order, since that order is what the tests compare.
std::vector<int64_t> legIds(const Contract& bag) {
    std::vector<int64_t> out;
    for (const auto& l : bag.comboLegs) out.push_back(l.conId);
    return out;
}

// As s builds the record that r refers to, it has to be declared first.
class SpreadsTest : public ::testing::Test {
  protected:
    testing::RecordOnSim s;
    AppRecord& r = *s.record;

    // Runs the request to its end on the simulator's loop. The result is empty when the legs do
    // not give a spread.
    std::optional<Contract> bag(std::vector<Order> legs) {
        return s.run(r.bagForSpread(OrderRequest{.orders = std::move(legs)}));
    }
};

TEST_F(SpreadsTest, BagsTakeTheCanonicalLegOrderSymbolAndExchange) {
    // The legs are given as typed, while order holds the ids in the sequence the bag must have.
    struct Case {
        const char* what;
        std::vector<Order> legs;
        std::vector<int64_t> order;
        const char* symbol;
        const char* exchange;
    };
    // The option pair is typed in both directions and must give the same bag, so typing order has
    // no effect. In the last row the legs run by descending id, 500000021 before 500000001, yet
    // the symbol reads AAPL,SPY because the names are sorted on their own.
    const Case cases[] = {
        {"two options: descending id; guaranteed on their exchange",
         {leg(Side::BTO, 1, AAPL_OPT_A), leg(Side::STO, 1, AAPL_OPT_B)},
         {AAPL_OPT_B, AAPL_OPT_A},
         "AAPL",
         "SMART"},
        {"the same legs typed the other way round",
         {leg(Side::STO, 1, AAPL_OPT_B), leg(Side::BTO, 1, AAPL_OPT_A)},
         {AAPL_OPT_B, AAPL_OPT_A},
         "AAPL",
         "SMART"},
        {"stock with an option: option first; guaranteed on the stock's exchange",
         {leg(Side::BUY, 100, AAPL), leg(Side::STO, 1, AAPL_OPT_A)},
         {AAPL_OPT_A, AAPL},
         "AAPL",
         "SMART"},
        {"future with a futures option: not guaranteed",
         {leg(Side::BUY, 1, ES_FRONT), leg(Side::BTO, 1, ES_FOP)},
         {ES_FOP, ES_FRONT},
         "ES",
         "SMART"},
        {"two futures months: ascending id; guaranteed on their exchange",
         {leg(Side::BUY, 1, ES_NEXT), leg(Side::STC, 1, ES_FRONT)},
         {ES_FRONT, ES_NEXT},
         "ES",
         "CME"},
        {"two underlyings: sorted and comma-joined",
         {leg(Side::BTO, 1, SPY_OPT), leg(Side::BTO, 1, AAPL_OPT_A)},
         {SPY_OPT, AAPL_OPT_A},
         "AAPL,SPY",
         "SMART"},
    };
    for (const auto& c : cases) {
        auto b = bag(c.legs);
        ASSERT_TRUE(b) << c.what;
        EXPECT_TRUE(b->isBag()) << c.what;
        // A bag has no contract id of its own; what it stands for lies in its legs.
        EXPECT_EQ(b->conId, 0) << c.what;
        EXPECT_EQ(legIds(*b), c.order) << c.what;
        EXPECT_EQ(b->symbol, c.symbol) << c.what;
        EXPECT_EQ(b->exchange, c.exchange) << c.what;
        EXPECT_EQ(b->currency, "USD") << c.what;
    }
}

TEST_F(SpreadsTest, LegsKeepTheirRatiosAndSides) {
    // Unequal ratios show that each ratio and side moves with its leg when the legs are reordered:
    // AAPL_OPT_B comes first and brings 4 and SELL along. The ratios 2 and 4 also stay as given
    // and are not reduced to 1 and 2.
    auto b = bag({leg(Side::BTO, 2, AAPL_OPT_A), leg(Side::STO, 4, AAPL_OPT_B)});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->comboLegs[0].ratio, 4);
    EXPECT_EQ(b->comboLegs[0].action, "SELL");
    EXPECT_EQ(b->comboLegs[1].ratio, 2);
    EXPECT_EQ(b->comboLegs[1].action, "BUY");
    auto plain = bag({leg(Side::BTO, 1, AAPL_OPT_A), leg(Side::STO, 1, AAPL_OPT_B)});
    EXPECT_EQ(plain->comboLegs[0].ratio, 1);
}

TEST_F(SpreadsTest, ALegThatDoesNotQualifyGivesNothing) {
    // One unknown leg, id 999, must refuse the whole spread. A bag made of the two good legs would
    // be a different position from the one requested.
    test::LogCapture logs;
    EXPECT_FALSE(
        bag({leg(Side::BTO, 1, AAPL_OPT_A), leg(Side::STO, 1, 999), leg(Side::BUY, 1, AAPL)}));
    // Exactly one line is expected, and the loop below looks in it for all three ids, so the log
    // names the legs that qualified as well as the one that did not.
    ASSERT_EQ(logs.count("Not all contracts qualified! Got: ["), 1u);
    for (const auto& line : logs.lines())
        if (line.find("Not all") != std::string::npos) {
            EXPECT_NE(line.find("conId=500000001"), std::string::npos) << line;
            EXPECT_NE(line.find("conId=999"), std::string::npos) << line;
            EXPECT_NE(line.find("conId=265598"), std::string::npos) << line;
        }
}

TEST_F(SpreadsTest, OneLegRequests) {
    // bagForSpread answers the qualification as it comes, even unresolved.
    auto unknown = bag({Order(Side::BUY, 1, "NOSUCH")});
    // A result is present even though nothing was found, so a caller of bagForSpread with one leg
    // has to look at conId: 0 means the contract is still unresolved.
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->conId, 0);
    EXPECT_EQ(unknown->symbol, "NOSUCH");
    // contractForOrderRequest gives only a contract the broker knows.
    EXPECT_FALSE(
        s.run(r.contractForOrderRequest(OrderRequest{.orders = {Order(Side::BUY, 1, "NOSUCH")}})));
    auto aapl =
        s.run(r.contractForOrderRequest(OrderRequest{.orders = {Order(Side::BUY, 1, "AAPL")}}));
    ASSERT_TRUE(aapl);
    EXPECT_EQ(aapl->conId, AAPL);
    // The same call takes a request with several legs and then answers with a bag, so a caller
    // need not separate the two kinds of request.
    auto spread = s.run(r.contractForOrderRequest(
        OrderRequest{.orders = {leg(Side::BTO, 1, AAPL_OPT_A), leg(Side::STO, 1, AAPL_OPT_B)}}));
    ASSERT_TRUE(spread);
    EXPECT_TRUE(spread->isBag());
}

TEST_F(SpreadsTest, NoLegsGiveNothingWithoutTheBroker) {
    // With the connection gone, an answer that needed a broker request could not arrive, so this
    // shows that the empty request is settled locally.
    r.ib.disconnect();
    EXPECT_FALSE(s.run(r.contractForOrderRequest(OrderRequest{})));
}

TEST_F(SpreadsTest, EachOrderSideGetsItsLegOrderAndTheCallersBagStays) {
    // The legs are held in the order a sell uses: stock, then options by ascending id. The buy
    // case below must therefore really reorder them, to options by descending id and then the
    // stock.
    broker::Bag held("AAPL",
                     {{.conId = AAPL, .ratio = 100, .action = "BUY", .exchange = "SMART"},
                      {.conId = AAPL_OPT_A, .ratio = 1, .action = "SELL", .exchange = "SMART"},
                      {.conId = AAPL_OPT_B, .ratio = 1, .action = "SELL", .exchange = "SMART"}});
    broker::Order buy, sell, other;
    buy.action = "BUY";
    sell.action = "SELL";
    other.action = "SSHORT";
    EXPECT_EQ(legIds(s.run(r.contractForOrderSide(buy, held))),
              (std::vector<int64_t>{AAPL_OPT_B, AAPL_OPT_A, AAPL}));
    EXPECT_EQ(legIds(s.run(r.contractForOrderSide(sell, held))),
              (std::vector<int64_t>{AAPL, AAPL_OPT_A, AAPL_OPT_B}));
    // Any side other than BUY in this test gets the sell order; SSHORT stands for a side that is
    // neither BUY nor SELL.
    EXPECT_EQ(legIds(s.run(r.contractForOrderSide(other, held))),
              (std::vector<int64_t>{AAPL, AAPL_OPT_A, AAPL_OPT_B}));
    // The bag passed in still has its first order after three calls, so each result was a separate
    // contract.
    EXPECT_EQ(legIds(held), (std::vector<int64_t>{AAPL, AAPL_OPT_A, AAPL_OPT_B}));

    // A single contract is the same contract, with no request.
    r.ib.disconnect();
    // This stock was never qualified, and it must come back with the same fields, so no lookup
    // filled anything in.
    Contract stock = broker::Stock("AAPL");
    EXPECT_TRUE(s.run(r.contractForOrderSide(buy, stock)).sameFields(stock));
}

TEST_F(SpreadsTest, NotGuaranteedSpreadsTagEveryPresentOrderOnce) {
    // The bag's symbol, ratios and sides are the same for every case and its legs do not state
    // their type, so the answer must come from what the ids refer to.
    auto legsOf = [](std::vector<int64_t> ids) {
        std::vector<broker::ComboLeg> out;
        for (auto id : ids)
            out.push_back({.conId = id, .ratio = 1, .action = "BUY", .exchange = "SMART"});
        return broker::Bag("X", out);
    };
    struct Case {
        const char* what;
        std::vector<int64_t> legs;
        bool guaranteed;
    };
    // A spread loses its guarantee here when a future is combined with another kind of leg. Two
    // futures keep it, as do options alone or a stock with an option.
    const Case cases[] = {
        {"no legs", {}, true},
        {"two futures", {ES_FRONT, ES_NEXT}, true},
        {"options only", {AAPL_OPT_A, AAPL_OPT_B}, true},
        {"stock with an option", {AAPL, AAPL_OPT_A}, true},
        {"future with a futures option", {ES_FRONT, ES_FOP}, false},
        {"option with a future", {AAPL_OPT_A, ES_FRONT}, false},
        {"stock with a future", {SPY, ES_FRONT}, false},
    };
    for (const auto& c : cases) {
        broker::Bag b = legsOf(c.legs);
        EXPECT_EQ(s.run(r.isGuaranteedSpread(b)), c.guaranteed) << c.what;
        broker::Order entry, profit;
        // The null entry stands for an order that is absent from the group and must be skipped.
        // Each order present gets its own three tags, or none when the spread is guaranteed.
        s.run(r.addNonGuaranteeTagsIfRequired(b, {&entry, &profit, nullptr}));
        EXPECT_EQ(entry.smartComboRoutingParams.size(), c.guaranteed ? 0u : 3u) << c.what;
        EXPECT_EQ(profit.smartComboRoutingParams.size(), c.guaranteed ? 0u : 3u) << c.what;
    }
    // A single contract: no request, no tags.
    r.ib.disconnect();
    broker::Order entry;
    s.run(r.addNonGuaranteeTagsIfRequired(broker::Stock("AAPL"), {&entry}));
    EXPECT_TRUE(entry.smartComboRoutingParams.empty());
}

}  // namespace
}  // namespace kx::app

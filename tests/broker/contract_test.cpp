/*
 * Checks how contracts compare, hash, classify and print, and how a ticker picks its market price.
 * The contract tests build on one another's ground: equality and hash must agree for contracts to
 * work as set keys, and the kind derived from secType supplies the name that opens the printed
 * text. Each test builds its own values in memory, so no connection is needed and the order of the
 * tests does not matter.
 */
#include "broker/contract.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

#include "broker/account.hpp"
#include "broker/details.hpp"
#include "broker/news.hpp"
#include "broker/order.hpp"
#include "broker/ticker.hpp"

namespace kx::broker {
namespace {

TEST(Contract, EqualityIsByConIdWhenEitherHasOne) {
    Stock a("AAPL");
    a.conId = 265598;
    Contract b;
    b.conId = 265598;  // same conId, other fields differ
    Stock c("AAPL");   // unqualified
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(c, Stock("AAPL"));
    EXPECT_NE(c, Stock("MSFT"));
    // Equal contracts must hash alike even though b has no symbol, or an unordered_set could keep
    // both.
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(c.hash(), Stock("AAPL").hash());

    // Four inserts leave two entries: a and b share a conId, while c and the last Stock match by
    // their fields.
    std::unordered_set<Contract> set{a, b, c, Stock("AAPL")};
    EXPECT_EQ(set.size(), 2u);
}

ComboLeg leg(int64_t conId, int ratio, const char* action) {
    ComboLeg l;
    l.conId = conId;
    l.ratio = ratio;
    l.action = action;
    l.exchange = "SMART";
    return l;
}

TEST(Contract, BagsCompareByLegs) {
    // Neither bag has a conId, so the comparison falls through to the fields and legs.
    Bag x("SPY", {leg(1, 1, "BUY"), leg(2, 1, "SELL")});
    Bag y = x;
    EXPECT_EQ(x, y);
    EXPECT_EQ(x.hash(), y.hash());
    // y owns its copy of the legs, so this changes y alone and the ratio is the only difference.
    y.comboLegs[1].ratio = 2;
    EXPECT_NE(x, y);
}

TEST(Contract, KindsFollowSecType) {
    // WAR and IOPT share one kind, so the mapping cannot be reversed; NEWS shows a secType without
    // a kind of its own falling back to Generic, named "Contract".
    struct Row {
        const char* secType;
        ContractKind kind;
        const char* name;
    };
    const Row rows[] = {
        {"STK", ContractKind::Stock, "Stock"},
        {"OPT", ContractKind::Option, "Option"},
        {"FUT", ContractKind::Future, "Future"},
        {"FOP", ContractKind::FuturesOption, "FuturesOption"},
        {"IND", ContractKind::Index, "Index"},
        {"CRYPTO", ContractKind::Crypto, "Crypto"},
        {"BAG", ContractKind::Bag, "Bag"},
        {"CONTFUT", ContractKind::ContFuture, "ContFuture"},
        {"CASH", ContractKind::Forex, "Forex"},
        {"CFD", ContractKind::CFD, "CFD"},
        {"BOND", ContractKind::Bond, "Bond"},
        {"CMDTY", ContractKind::Commodity, "Commodity"},
        {"FUND", ContractKind::MutualFund, "MutualFund"},
        {"WAR", ContractKind::Warrant, "Warrant"},
        {"IOPT", ContractKind::Warrant, "Warrant"},
        {"NEWS", ContractKind::Generic, "Contract"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(kindOf(r.secType), r.kind) << r.secType;
        EXPECT_EQ(kindName(r.kind), r.name) << r.secType;
    }
    EXPECT_EQ(Forex("EURUSD").symbol, "EUR");
    EXPECT_EQ(Forex("EURUSD").currency, "USD");
    EXPECT_EQ(Option("SPY", "20250117", 500, "C").secType, "OPT");
}

// Exchange and currency are not passed here, yet they print because the Option constructor fills
// them in.
TEST(Contract, TextNamesTheKindAndSetFields) {
    Option o("SPY", "20250117", 500.5, "C");
    o.conId = 7;
    EXPECT_EQ(fmt::format("{}", o),
              "Option(conId=7, symbol='SPY', lastTradeDateOrContractMonth='20250117', "
              "strike=500.5, right='C', exchange='SMART', currency='USD')");
}

TEST(Contract, TextOfEachShape) {
    Stock stock("AAPL");
    stock.conId = 265598;
    stock.primaryExchange = "NASDAQ";
    stock.localSymbol = "AAPL";
    stock.tradingClass = "NMS";
    Future future("ES", "20300315", "CME", "50");
    // With no specific kind to name it, the text must show secType itself; noSymbol below leaves
    // it out because "Option" already tells it.
    Contract generic;
    generic.secType = "XYZ";
    Contract noSymbol;
    noSymbol.secType = "OPT";
    noSymbol.strike = 200;
    auto comboLeg = [](int64_t conId, int ratio, const char* action, const char* exchange) {
        ComboLeg l;
        l.conId = conId;
        l.ratio = ratio;
        l.action = action;
        l.exchange = exchange;
        return l;
    };
    ComboLeg leg = comboLeg(11, 2, "BUY", "SMART");
    Bag bag("SPY", {leg, comboLeg(12, 1, "SELL", "CBOE")});
    Contract legsOnly;
    legsOnly.secType = "BAG";
    legsOnly.comboLegs = {leg};
    struct Row {
        // A reference avoids copying, so the contracts must outlive the table; the temporary
        // Contract() in the last row lives as long as rows because brace initialization binds it.
        const Contract& contract;
        const char* text;
    };
    const Row rows[] = {
        {stock,
         "Stock(conId=265598, symbol='AAPL', exchange='SMART', primaryExchange='NASDAQ', "
         "currency='USD', localSymbol='AAPL', tradingClass='NMS')"},
        {future,
         "Future(symbol='ES', lastTradeDateOrContractMonth='20300315', multiplier='50', "
         "exchange='CME', currency='USD')"},
        {generic, "Contract(secType='XYZ')"},
        {noSymbol, "Option(strike=200)"},
        {bag,
         "Bag(symbol='SPY', exchange='SMART', currency='USD', comboLegs=[ComboLeg(conId=11, "
         "ratio=2, action='BUY', exchange='SMART'), ComboLeg(conId=12, ratio=1, action='SELL', "
         "exchange='CBOE')])"},
        {legsOnly, "Bag(comboLegs=[ComboLeg(conId=11, ratio=2, action='BUY', exchange='SMART')])"},
        {Contract(), "Contract()"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(toString(row.contract), row.text);
        EXPECT_EQ(fmt::format("{}", row.contract), row.text);
    }
}

TEST(Ticker, AbsentUntilSentAndMarketPrice) {
    Ticker t;
    EXPECT_TRUE(isAbsent(t.bid));
    EXPECT_TRUE(isAbsent(t.marketPrice()));
    EXPECT_FALSE(t.modelGreeks);
    // With no bid, ask or last yet, the close is the fallback price.
    t.close = 10;
    EXPECT_EQ(t.marketPrice(), 10);
    t.bid = 10.0;
    t.ask = 10.2;
    t.last = 11;  // outside the spread: midpoint wins
    EXPECT_DOUBLE_EQ(t.marketPrice(), 10.1);
    // 10.05 lies within 10.0 to 10.2, so last is returned unchanged instead of the 10.1 midpoint.
    t.last = 10.05;
    EXPECT_EQ(t.marketPrice(), 10.05);
}

}  // namespace
}  // namespace kx::broker

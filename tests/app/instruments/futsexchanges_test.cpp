/*
 * Checks the two built-in futures tables as data: which keys exist and in what order, what chosen
 * rows hold, and which rules hold across all rows. In the exchange table one row object can be
 * reached by two keys, its own and its trading class, so some checks compare pointers and count
 * each row once. The expected totals are exact, so adding or removing a row means updating them
 * along with the key positions.
 */
#include "app/instruments/futsexchanges.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app/instruments/errors.hpp"

namespace kx::app {
namespace {

using util::Decimal;

// Entries run in three blocks: listed rows at 0 to 358, eleven generated rows at 359 to 369, then
// trading-class keys from 370. One more listed row shifts every later index.
TEST(FutsExchange, HoldsListedGeneratedAndTradingClassKeys) {
    std::vector<std::string> keys;
    for (const auto& [key, row] : FUTS_EXCHANGE.entries()) keys.push_back(key);
    EXPECT_EQ(keys.front(), "10Y");
    EXPECT_EQ(keys[358], "MXUS");  // last listed row
    EXPECT_EQ(keys[359], "ECBTC");
    EXPECT_EQ(keys[369], "ECHG");
    EXPECT_EQ(keys[370], "AW");  // first trading-class key, of AIGCI
    EXPECT_EQ(keys.back(), "MUN");
}

struct RowCase {
    std::string key;
    FutureSymbol row;
};

TEST(FutsExchange, RowsByKey) {
    // The key need not equal the symbol: 6E and EUR both give the EUR row, and MHNG is found by
    // its symbol although its trading class is MNG.
    const RowCase cases[] = {
        {"ES", {"ES", "CME", "E-MINI S&P 500", "ES", "USD", true}},
        {"6E", {"EUR", "CME", "EUROPEAN MONETARY UNION EURO", "6E", "USD", true}},
        {"EUR", {"EUR", "CME", "EUROPEAN MONETARY UNION EURO", "6E", "USD", true}},
        {"VX", {"VIX", "CFE", "CBOE VOLATILITY INDEX", "VX", "USD", true}},
        {"VX07", {"VIX", "CFE", "CBOE VOLATILITY INDEX EXPIRATION WEEK 7", "VX07", "USD", false}},
        {"VX52", {"VIX", "CFE", "CBOE VOLATILITY INDEX EXPIRATION WEEK 52", "VX52", "USD", false}},
        {"ECES", {"ECES", "CME", "ECES", "ECES", "USD", false}},
        {"6R", {"RUR *", "CME", "RUSSIAN RUBLE IN US DOLLARS", "6R", "USD", true}},
        {"10Y", {"10Y", "CBOT", "10 YEAR MICRO TREASURY YIELD", "10Y", "USD", false}},
        {"MHNG", {"MHNG", "NYMEX", "MICRO HENRY HUB NATURAL GAS", "MNG", "USD", false}},
        {"MNI", {"MNI", "CME", "MICRO YEN DENOMINATED NIKKEI 225", "MNI", "JPY", false}},
    };
    for (const auto& c : cases) {
        const FutureSymbol* row = FUTS_EXCHANGE.find(c.key);
        ASSERT_NE(row, nullptr) << c.key;
        EXPECT_EQ(*row, c.row) << c.key;
    }
    const std::pair<std::string, std::string> byTradingClass[] = {
        {"FDAX", "DAX"}, {"FESX", "ESTX50"}, {"FVS", "V2TX"},   {"6R", "RUR *"},
        {"6E", "EUR"},   {"SR3", "SOFR3"},   {"FNG", "NYFANG"}, {"EU9", "M1EU"}};
    for (const auto& [tc, symbol] : byTradingClass) {
        EXPECT_EQ(FUTS_EXCHANGE.find(tc), FUTS_EXCHANGE.find(symbol)) << tc;  // the same row object
    }
    EXPECT_EQ(FUTS_EXCHANGE.at("FDAX").currency, "EUR");
    EXPECT_EQ(FUTS_EXCHANGE.at("FDAX").exchange, "EUREX");
}

TEST(FutsExchange, AbsentKeys) {
    // Lookup is exact: case counts, weekly numbers take two digits and stop at 52, and the rouble
    // row has the symbol "RUR *", so plain RUR misses. An absent key gives null from find but
    // throws from at.
    for (const char* key : {"es", "RUR", "VX7", "VX53", "VIX07", "DAX-", ""}) {
        EXPECT_FALSE(FUTS_EXCHANGE.contains(key)) << key;
        EXPECT_EQ(FUTS_EXCHANGE.find(key), nullptr) << key;
    }
    EXPECT_THROW(FUTS_EXCHANGE.at("es"), InstrumentKeyError);
}

TEST(FutsExchange, ColumnsHoldWhatTheDataSays) {
    int yields = 0, options = 0, usd = 0;
    std::set<const FutureSymbol*> seen;
    for (const auto& [key, row] : FUTS_EXCHANGE.entries()) {
        EXPECT_EQ(row->name.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << key;
        // The insert reports false when this row object was already met under an earlier key.
        // Skipping it keeps the totals below per row, not per key.
        if (!seen.insert(row).second) {
            EXPECT_EQ(key,
                      row->tradingClass);  // a repeated row is only ever under its trading class
            continue;
        }
        if (row->name.ends_with("YIELD")) ++yields;
        if (row->hasOptions) ++options;
        if (row->currency == "USD") ++usd;
    }
    EXPECT_EQ(yields, 4);
    EXPECT_EQ(options, 126);
    EXPECT_EQ(usd, 246 + 11);  // listed plus generated rows
}

TEST(FutsExchange, RowText) {
    EXPECT_EQ(toString(FUTS_EXCHANGE.at("ES")),
              "FutureSymbol(symbol='ES', exchange='CME', name='E-MINI S&P 500', tradingClass='ES', "
              "currency='USD', hasOptions=True)");
}

// The table already holds the trading-class keys, so merging them once more must collide and
// throw.
TEST(FutsExchange, TradingClassKeysConflictOnceMerged) {
    try {
        addTradingClassToTopLevel();
        FAIL() << "expected a conflict";
    } catch (const InstrumentAssertionError& e) {
        std::string msg = e.what();
        EXPECT_TRUE(msg.starts_with("Trading Class and Futures Symbols have conflicting names: "));
        // The names are separated by commas, so 152 names mean 151 commas and the count starts at
        // one.
        int names = 1;
        for (char c : msg) names += c == ',';
        EXPECT_EQ(names, 152);
        EXPECT_NE(msg.find("6E"), std::string::npos);
    }
}

TEST(FutsTickDetail, EveryRowKeepsTheInvariants) {
    ASSERT_EQ(FUTS_TICK_DETAIL.size(), 150u);
    const std::string letters = "FGHJKMNQUVXZ";
    std::map<std::string, int> byExchange;
    for (const auto& [key, d] : FUTS_TICK_DETAIL.entries()) {
        EXPECT_EQ(key, d.symbol);
        EXPECT_EQ(d.decimals, -d.tick.exponent()) << key;
        // The value per tick must equal the leading number of the size times the tick: for ES, 50
        // * 0.25 = 12.5, matching "$12.5". The currency sign comes off first, by its length in
        // bytes, since a sign such as € takes more than one byte in UTF-8.
        std::string amount = d.valuePerTick;
        for (std::string_view sign : {"$", "€", "£", "¥", "CHF"}) {
            if (amount.starts_with(sign)) amount = amount.substr(sign.size());
        }
        Decimal lead(d.size.substr(0, d.size.find(' ')));
        EXPECT_TRUE(Decimal(amount) == lead * d.tick) << key << " " << d.valuePerTick;
        // Sorting a copy by position in the letter list shows whether the months are already in
        // that order, as HMUZ is. A letter outside the list sorts last, because find gives npos,
        // and the check after this one catches it.
        std::string inOrder = d.months;
        std::sort(inOrder.begin(), inOrder.end(),
                  [&](char a, char b) { return letters.find(a) < letters.find(b); });
        EXPECT_EQ(d.months, inOrder) << key;
        EXPECT_EQ(d.months.find_first_not_of(letters), std::string::npos) << key;
        ++byExchange[d.exchange];
    }
    const std::map<std::string, int> expected = {
        {"CME", 53},   {"CBOT", 33},  {"NYMEX", 17},
        {"EUREX", 16}, {"ICEUS", 13}, {"COMEX", 8},
        {"SMFE", 3},   {"CFE", 3},    {"Coinbase Derivatives", 2},
        {"MGE", 1},    {"ICEUSRP", 1}};
    EXPECT_EQ(byExchange, expected);
}

TEST(FutsTickDetail, RowsByKey) {
    const FutureDetail* es = FUTS_TICK_DETAIL.find("ES");
    ASSERT_NE(es, nullptr);
    EXPECT_EQ(*es, (FutureDetail{"ES", "CME", "E-Mini S&P 500", "50 X Index Value", "HMUZ",
                                 Decimal("0.25"), 2, "$12.5"}));
    const FutureDetail* yen = FUTS_TICK_DETAIL.find("6J");
    ASSERT_NE(yen, nullptr);
    // The form of the tick is checked as well as its value, because decimals is the negated
    // exponent.
    EXPECT_TRUE(yen->tick.sameRepresentation(Decimal("5E-7")));
    EXPECT_TRUE(yen->tick == Decimal("0.0000005"));
    EXPECT_EQ(yen->decimals, 7);
    EXPECT_EQ(yen->valuePerTick, "$6.25");
    EXPECT_TRUE(FUTS_TICK_DETAIL.find("ZT")->tick == Decimal("0.00390625"));
    EXPECT_EQ(FUTS_TICK_DETAIL.find("ZT")->decimals, 8);
    EXPECT_EQ(FUTS_TICK_DETAIL.find("ZT")->valuePerTick, "$78.125");

    const std::pair<const char*, const char*> values[] = {
        {"NIY", "¥2500"}, {"RF", "CHF12.5"}, {"RP", "£6.25"}, {"FDAX", "€25"}};
    for (const auto& [key, value] : values)
        EXPECT_EQ(FUTS_TICK_DETAIL.find(key)->valuePerTick, value);
    EXPECT_EQ(FUTS_TICK_DETAIL.find("MHG")->exchange, "NYMEX");
    EXPECT_EQ(FUTS_TICK_DETAIL.find("GHG")->exchange, "COMEX");

    // Near misses stay absent: DX has no row though DX-M does, and CL has none though GCL does.
    for (const char* key : {"es", "CL", "GC", "NG", "HG", "SI", "DX"}) {
        EXPECT_EQ(FUTS_TICK_DETAIL.find(key), nullptr) << key;
    }
    for (const char* key : {"GCL", "GGC", "GNG", "GHG", "GSI", "DX-M", "CC-M-S"}) {
        EXPECT_NE(FUTS_TICK_DETAIL.find(key), nullptr) << key;
    }
}

}  // namespace
}  // namespace kx::app

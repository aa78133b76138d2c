#include "app/instruments/instruments.hpp"

// Contracts below are written with designated initializers, naming only the fields set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/instruments/errors.hpp"
#include "util/clock.hpp"

namespace kx::app {
namespace {

using broker::ComboLeg;
using broker::Contract;

// The default futures month is read once; fix it before any test reads it.
const bool futExpSet = [] { return setenv("KESTRELIX_FUT_EXP", "209912", 1) == 0; }();
constexpr const char* FUT_EXP = "209912";

struct ParseCase {
    std::string text;
    std::string exchange;
    Contract expected;
};

std::string fields(const Contract& c) {
    return fmt::format(
        "{} secType='{}' date='{}' strike={} right='{}' exch='{}' cur='{}' local='{}' tc='{}'",
        broker::toString(c), c.secType, c.lastTradeDateOrContractMonth, c.strike, c.right,
        c.exchange, c.currency, c.localSymbol, c.tradingClass);
}

TEST(ContractForName, TypedTextsGiveContracts) {
    ASSERT_TRUE(futExpSet);
    const std::string z5 = convert_futures_code("Z5"), h6 = convert_futures_code("H6");
    const ParseCase cases[] = {
        // stocks and contract ids
        {"aapl",
         "SMART",
         {.symbol = "AAPL", .secType = "STK", .exchange = "SMART", .currency = "USD"}},
        {"AAPL",
         "ARCA",
         {.symbol = "AAPL", .secType = "STK", .exchange = "ARCA", .currency = "USD"}},
        {"123",
         "SMART",
         {.symbol = "123", .secType = "STK", .exchange = "SMART", .currency = "USD"}},
        {"", "SMART", {.secType = "STK", .exchange = "SMART", .currency = "USD"}},
        {" ab",
         "SMART",
         {.symbol = " AB", .secType = "STK", .exchange = "SMART", .currency = "USD"}},
        {"1234", "SMART", {.conId = 1234}},
        // futures: the table gives symbol and exchange
        {"/ES",
         "ARCA",
         {.symbol = "ES",
          .secType = "FUT",
          .lastTradeDateOrContractMonth = FUT_EXP,
          .exchange = "CME",
          .currency = "USD"}},
        {",ES",
         "SMART",
         {.symbol = "ES",
          .secType = "FUT",
          .lastTradeDateOrContractMonth = FUT_EXP,
          .exchange = "CME",
          .currency = "USD"}},
        {"/esz5",
         "SMART",
         {.symbol = "ES",
          .secType = "FUT",
          .lastTradeDateOrContractMonth = z5,
          .exchange = "CME",
          .currency = "USD"}},
        {"/6EZ5",
         "SMART",
         {.symbol = "EUR",
          .secType = "FUT",
          .lastTradeDateOrContractMonth = z5,
          .exchange = "CME",
          .currency = "USD"}},
        {"/VX",
         "SMART",
         {.symbol = "VIX",
          .secType = "FUT",
          .lastTradeDateOrContractMonth = FUT_EXP,
          .exchange = "CFE",
          .currency = "USD",
          .tradingClass = "VX"}},
        {"/VX07",
         "SMART",
         {.symbol = "VIX",
          .secType = "FUT",
          .lastTradeDateOrContractMonth = FUT_EXP,
          .exchange = "CFE",
          .currency = "USD",
          .tradingClass = "VX07"}},
        {"/VIX",
         "SMART",
         {.symbol = "VIX",
          .secType = "FUT",
          .lastTradeDateOrContractMonth = FUT_EXP,
          .exchange = "CFE",
          .currency = "USD"}},
        {"/TBF3H6",
         "SMART",
         {.symbol = "TBF3",
          .secType = "FUT",
          .lastTradeDateOrContractMonth = h6,
          .exchange = "CME",
          .currency = "USD"}},
        {"/FDAX",
         "SMART",
         {.symbol = "DAX",
          .secType = "FUT",
          .lastTradeDateOrContractMonth = FUT_EXP,
          .exchange = "EUREX",
          .currency = "USD"}},
        // futures options by local symbol
        {"/ESZ5C6000",
         "SMART",
         {.secType = "FOP", .exchange = "CME", .localSymbol = "ESZ5 C6000", .tradingClass = "ES"}},
        {"/ESZ5P6000-EW3",
         "SMART",
         {.secType = "FOP", .exchange = "CME", .localSymbol = "ESZ5 P6000", .tradingClass = "EW3"}},
        {"/ECESZ5C6000",
         "SMART",
         {.secType = "FOP",
          .exchange = "CME",
          .localSymbol = "ECESZ5 C6000",
          .tradingClass = "ECES"}},
        {"/DAXZ5C20000",
         "SMART",
         {.secType = "FOP",
          .exchange = "EUREX",
          .localSymbol = "DAXZ5 C20000",
          .tradingClass = "DAX"}},
        // futures options by date, right and strike
        {"/MES210604C04200000",
         "SMART",
         {.symbol = "MES",
          .secType = "FOP",
          .lastTradeDateOrContractMonth = "20210604",
          .strike = 4200.0,
          .right = "C",
          .exchange = "CME",
          .currency = "USD"}},
        {"/MES210604C04200000-EW3",
         "SMART",
         {.symbol = "MES",
          .secType = "FOP",
          .lastTradeDateOrContractMonth = "20210604",
          .strike = 4200.0,
          .right = "C",
          .exchange = "CME",
          .currency = "USD",
          .tradingClass = "EW3"}},
        {"/MESM1210604P04200500",
         "SMART",
         {.symbol = "MES",
          .secType = "FOP",
          .lastTradeDateOrContractMonth = "20210604",
          .strike = 4200.5,
          .right = "P",
          .exchange = "CME",
          .currency = "USD"}},
        // options
        {"NVDA260501C00175000",
         "SMART",
         {.symbol = "NVDA",
          .secType = "OPT",
          .lastTradeDateOrContractMonth = "20260501",
          .strike = 175.0,
          .right = "C",
          .exchange = "SMART",
          .currency = "USD",
          .tradingClass = "NVDA"}},
        {"I:SPX240816P05520000",
         "SMART",
         {.symbol = "I:SPX",
          .secType = "OPT",
          .lastTradeDateOrContractMonth = "20240816",
          .strike = 5520.0,
          .right = "P",
          .exchange = "SMART",
          .currency = "USD",
          .tradingClass = "I:SPX"}},
        // prefixed kinds
        {"I:SPX", "SMART", {.symbol = "SPX", .secType = "IND"}},
        {"C:BTC",
         "ARCA",
         {.symbol = "BTC", .secType = "CRYPTO", .exchange = "PAXOS", .currency = "USD"}},
        {"F:EURUSD",
         "SMART",
         {.symbol = "EUR", .secType = "CASH", .exchange = "IDEALPRO", .currency = "USD"}},
        {"K:265598", "SMART", {.conId = 265598}},
        {"W:ABC",
         "SMART",
         {.symbol = "ABC", .secType = "WAR", .right = "C", .exchange = "SMART", .currency = "USD"}},
        {"B:ABC",
         "SMART",
         {.symbol = "ABC", .secType = "BOND", .exchange = "SMART", .currency = "USD"}},
        {"S:AAPL",
         "ARCA",
         {.symbol = "AAPL", .secType = "STK", .exchange = "ARCA", .currency = "USD"}},
        {"CFD:ABC", "SMART", {.symbol = "ABC", .secType = "CFD"}},
    };
    for (const auto& c : cases) {
        Contract got = contractForName(c.text, c.exchange);
        EXPECT_TRUE(got.sameFields(c.expected)) << "'" << c.text << "'\n got      " << fields(got)
                                                << "\n expected " << fields(c.expected);
    }
}

template <class E>
bool is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

TEST(ContractForName, RefusedTextsSayWhy) {
    const struct {
        std::string text;
        bool (*kind)(const std::exception&);
        std::string message;  // exact, or empty when only the kind matters
    } cases[] = {
        {"NVDA260501X00175000", is<InstrumentError>,
         "Invalid option format right: X in NVDA260501X00175000"},
        {"/MES210604X04200000", is<InstrumentError>,
         "Invalid option format right: X in MES210604X04200000"},
        {"x:abc", is<InstrumentValueError>, "Invalid contract type requested: X"},
        {"A:B:C", is<InstrumentValueError>, ""},
        {"/TBF3", is<InstrumentValueError>, "Unknown future mapping requested: TB"},
        {"/J7", is<InstrumentValueError>, "Unknown future mapping requested: "},
        {"/ESZ5C6000-EW3A", is<InstrumentValueError>,
         "Unknown future mapping requested: ESZ5C6000-EW3A"},
        {"/CL6", is<InstrumentValueError>, "Unknown future mapping requested: CL6"},
        {"/ESC6000-A-B", is<InstrumentValueError>, ""},  // two hyphens
        {"/ESZ5X6000Y", is<InstrumentValueError>, ""},   // no right after the middle
        {"/XYZ210604C04200000", is<InstrumentKeyError>, ""},
        {"/210604C04200000-EW3", is<InstrumentIndexError>, ""},  // no root before the date
        {"/", is<InstrumentIndexError>, ""},
        {"/5", is<InstrumentIndexError>, ""},
        {"F:EURUS", is<InstrumentValueError>, ""},
        {"K:ABC", is<InstrumentValueError>, ""},
        {"NVDA260501C0017500X", is<InstrumentValueError>, ""},
    };
    for (const auto& c : cases) {
        try {
            Contract got = contractForName(c.text);
            ADD_FAILURE() << "'" << c.text << "' gave " << fields(got);
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.kind(e)) << "'" << c.text << "' failed with another kind: " << e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(e.what(), c.message) << c.text;
            }
        }
    }
}

struct MonthCase {
    std::string code;
    date::year_month now;
    std::string month;
};

TEST(ConvertFuturesCode, NamesTheMonthInTheCurrentDecade) {
    using date::year;
    const MonthCase cases[] = {
        {"Z4", year{2024} / 1, "202412"},
        {"H9", year{2026} / 5, "202903"},
        {"Z6", year{2026} / 12, "202612"},
        {"Z5", year{2026} / 12, "202512"},  // a month past stays in this decade
        {"H0", year{2029} / 5, "202003"},   // never 203003
        {"F7", year{2026} / 12, "202701"},
        {"m6", year{2026} / 6, "202606"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert_futures_code(c.code, c.now), c.month) << c.code;

    // A typed future reads the decade from the process clock.
    struct Typed {
        date::year_month_day day;
        const char* text;
        const char* month;
    };
    const Typed typed[] = {{year{2026} / 12 / 27, "/ESZ5", "202512"},
                           {year{2029} / 5 / 2, "/ESH0", "202003"},
                           {year{2031} / 1 / 15, "/ESZ1", "203112"}};
    for (const Typed& t : typed) {
        util::ManualClock clock(date::sys_days{t.day} + std::chrono::hours{15});
        util::ScopedClock pinned(clock);
        EXPECT_EQ(contractForName(t.text).lastTradeDateOrContractMonth, t.month) << t.text;
    }

    for (const char* bad : {"Z", "Z55", "ZZ", ""}) {
        try {
            convert_futures_code(bad);
            ADD_FAILURE() << bad;
        } catch (const InstrumentAssertionError& e) {
            EXPECT_EQ(
                std::string(e.what()),
                std::string(
                    "Futures codes are two characters like F3 for January 2023, but we got: ") +
                    bad);
        }
    }
    try {
        convert_futures_code("A5");
        ADD_FAILURE();
    } catch (const InstrumentValueError& e) {
        EXPECT_STREQ(e.what(), "Invalid month code in futures contract");
    }
}

Contract fop(std::string symbol, std::string date, std::string right, double strike,
             std::string tc) {
    return {.symbol = symbol,
            .secType = "FOP",
            .lastTradeDateOrContractMonth = date,
            .strike = strike,
            .right = right,
            .tradingClass = tc};
}

Contract bag(std::vector<ComboLeg> legs) {
    return broker::Bag("SPY", std::move(legs));
}

TEST(NameForContract, ContractsWriteBack) {
    MapContractLookup lookup, empty;
    Contract aapl{.conId = 265598, .symbol = "AAPL", .secType = "STK", .localSymbol = "AAPL"};
    lookup.add(aapl);
    const std::vector<ComboLeg> legs = {{.conId = 265598, .ratio = 1, .action = "BUY"},
                                        {.conId = 8314, .ratio = 2, .action = "SELL"}};
    const struct {
        Contract contract;
        const ContractLookup* cdb;
        std::string text;
    } cases[] = {
        {{.secType = "OPT", .localSymbol = "SPXW  240816P05520000"},
         nullptr,
         "SPXW240816P05520000"},
        {{.secType = "OPT"}, nullptr, ""},
        {fop("MES", "20210604", "C", 4200.0, "EW3"), nullptr, "/MES210604C04200000-EW3"},
        {fop("ES", "20251219", "P", 6000.0, ""), nullptr, "/ES251219P06000000-"},
        {fop("ES", "20251219", "P", 1.005, "ES"), nullptr, "/ES251219P00001004-ES"},
        {fop("ES", "202512", "C", 100000.0, "ES"), nullptr, "/ES2512C100000000-ES"},
        {{.symbol = "ES",
          .secType = "EC",
          .lastTradeDateOrContractMonth = "20251219",
          .strike = 6000,
          .right = "C",
          .tradingClass = "ECES"},
         nullptr,
         "/ES251219C06000000-ECES"},
        {{.secType = "FUT", .localSymbol = "ESZ5"}, nullptr, "/ESZ5"},
        {{.secType = "FUT"}, nullptr, "/"},
        {aapl, nullptr, "AAPL"},
        {{.symbol = "AAPL", .secType = "STK"}, nullptr, ""},
        {{.secType = "IND", .localSymbol = "SPX"}, nullptr, "I:SPX"},
        {{.secType = "IND"}, nullptr, "I:"},
        {{.secType = "CASH", .localSymbol = "EUR.USD"}, nullptr, "F:EUR.USD"},
        {{.secType = "CRYPTO", .localSymbol = "BTC.USD"}, nullptr, "C:BTC.USD"},
        {bag(legs), nullptr, "BUY 1 265598 SELL 2 8314"},
        {bag(legs), &lookup, "BUY 1 AAPL SELL 2 8314"},
        {bag(legs), &empty, "BUY 1 265598 SELL 2 8314"},
        {bag({}), nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nameForContract(c.contract, c.cdb), c.text) << fields(c.contract);

    for (const Contract& c :
         {Contract{.symbol = "ABC", .secType = "CFD"}, Contract{.symbol = "ABC", .secType = "WAR"},
          Contract{.symbol = "ABC", .secType = "BOND"}, Contract{.conId = 1234}}) {
        try {
            nameForContract(c);
            ADD_FAILURE() << fields(c);
        } catch (const InstrumentAssertionError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Unexpected contract for name creation? contract=" + broker::toString(c));
        }
    }
}

TEST(NameForContract, ReadsBackWhatItWrites) {
    const Contract written[] = {
        {.conId = 1,
         .symbol = "AAPL",
         .secType = "STK",
         .exchange = "SMART",
         .currency = "USD",
         .localSymbol = "AAPL"},
        {.conId = 2, .symbol = "SPX", .secType = "IND", .localSymbol = "SPX"},
        {.conId = 3,
         .symbol = "MES",
         .secType = "FOP",
         .lastTradeDateOrContractMonth = "20210604",
         .strike = 4200.0,
         .right = "C",
         .exchange = "CME",
         .currency = "USD",
         .tradingClass = "EW3"},
    };
    for (const Contract& c : written) {
        Contract back = contractForName(nameForContract(c));
        EXPECT_EQ(back.secType, c.secType);
        EXPECT_EQ(back.symbol, c.symbol);
        EXPECT_EQ(back.strike, c.strike);
        EXPECT_EQ(back.lastTradeDateOrContractMonth, c.lastTradeDateOrContractMonth);
        EXPECT_EQ(back.tradingClass, c.tradingClass);
    }
    Contract future =
        contractForName(nameForContract({.conId = 4, .secType = "FUT", .localSymbol = "ESH6"}));
    EXPECT_EQ(future.symbol, "ES");
    EXPECT_EQ(future.lastTradeDateOrContractMonth, convert_futures_code("H6"));
}

TEST(LookupKey, SingleInstrumentsAndSpreads) {
    const struct {
        Contract contract;
        std::string key;
    } texts[] = {
        {{.conId = 9001, .symbol = "AAPL", .secType = "STK", .localSymbol = "AAPL"}, "AAPL"},
        {{.conId = 9002, .symbol = "BRK B", .secType = "STK", .localSymbol = "BRK B"}, "BRKB"},
        {{.conId = 9003, .symbol = "SPX", .secType = "OPT", .localSymbol = "SPXW  240816P05520000"},
         "SPXW240816P05520000"},
        {{.conId = 9004, .symbol = "ES", .secType = "FUT", .localSymbol = "ESZ5"}, "ESZ5"},
        {{.conId = 9005, .symbol = "SPX", .secType = "IND"}, "SPX"},
    };
    for (const auto& c : texts) EXPECT_EQ(lookupKey(c.contract), QuoteKey(c.key)) << c.key;

    const std::vector<LegKey> sorted = {{1, "BUY", 100}, {1, "SELL", 200}, {2, "BUY", 50}};
    EXPECT_EQ(lookupKey(bag({{.conId = 200, .ratio = 1, .action = "SELL"},
                             {.conId = 100, .ratio = 1, .action = "BUY"},
                             {.conId = 50, .ratio = 2, .action = "BUY"}})),
              QuoteKey(sorted));
    EXPECT_EQ(lookupKey(bag({{.conId = 50, .ratio = 2, .action = "BUY"},
                             {.conId = 200, .ratio = 1, .action = "SELL"},
                             {.conId = 100, .ratio = 1, .action = "BUY"}})),
              QuoteKey(sorted));
    EXPECT_EQ(toString(QuoteKey(sorted)), "((1, BUY, 100), (1, SELL, 200), (2, BUY, 50))");
    EXPECT_EQ(lookupKey(bag({})), QuoteKey(std::vector<LegKey>{}));

    EXPECT_THROW(lookupKey(Contract{.symbol = "AAPL", .secType = "STK"}), InstrumentTypeError);
}

TEST(LookupKey, FirstKeyOfAnIdStandsButAnEmptyOneIsNotKept) {
    EXPECT_EQ(lookupKey(Contract{.conId = 9101, .symbol = "SPX", .secType = "IND"}),
              QuoteKey("SPX"));
    EXPECT_EQ(lookupKey(Contract{
                  .conId = 9101, .symbol = "SPX", .secType = "IND", .localSymbol = "OTHER"}),
              QuoteKey("SPX"));

    // A bare id keyed before qualification has no key, and leaves none behind.
    Contract bare = contractForName("9102");
    EXPECT_EQ(lookupKey(bare), std::nullopt);
    Contract qualified{.conId = 9102, .symbol = "MSFT", .secType = "STK", .localSymbol = "MSFT"};
    EXPECT_EQ(lookupKey(qualified), QuoteKey("MSFT"));
    EXPECT_EQ(lookupKey(bare), QuoteKey("MSFT"));  // equal contracts share the key once known
}

}  // namespace
}  // namespace kx::app

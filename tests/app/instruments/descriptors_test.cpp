/*
 * Checks the functions that translate between contracts and their outside forms: a descriptor
 * text, a named kind with a symbol or id, a list of tick fields, and the option columns of a JSON
 * row. What each contract gets is driven mainly by its secType. Most tests are tables of contract
 * and expected output, with the failure cases after the good ones. The row function is the only
 * one that writes into an object the caller owns, so its tests also check what it leaves alone.
 */
#include "app/instruments/descriptors.hpp"

// Contracts below are written with designated initializers, naming only the fields set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "app/instruments/errors.hpp"
#include "broker/unset.hpp"

namespace kx::app {
namespace {

using broker::Contract;

// The parts run secType, localSymbol, symbol, date, right, strike, tradingClass. An empty
// localSymbol or symbol stays blank, giving runs of dashes such as "OPT---NoDate", while the last
// four get a named placeholder.
TEST(SymbolDescriptor, SevenPartsWithPlaceholders) {
    const struct {
        Contract contract;
        std::string descriptor;
    } cases[] = {
        {{.symbol = "AAPL", .secType = "STK", .localSymbol = "AAPL", .tradingClass = "NMS"},
         "STK-AAPL-AAPL-NoDate-NoRight-NoStrike-NMS"},
        {{.symbol = "AAPL", .secType = "STK"}, "STK--AAPL-NoDate-NoRight-NoStrike-NoTradingClass"},
        {{.symbol = "AAPL",
          .secType = "OPT",
          .lastTradeDateOrContractMonth = "20240119",
          .strike = 190,
          .right = "C",
          .localSymbol = "AAPL  240119C00190000",
          .tradingClass = "AAPL"},
         "OPT-AAPL  240119C00190000-AAPL-20240119-C-190.0-AAPL"},
        {{.symbol = "ES",
          .secType = "FUT",
          .lastTradeDateOrContractMonth = "20240315",
          .localSymbol = "ESH4",
          .tradingClass = "ES"},
         "FUT-ESH4-ES-20240315-NoRight-NoStrike-ES"},
        {{.secType = "OPT", .strike = 12.5}, "OPT---NoDate-NoRight-12.5-NoTradingClass"},
        {{.secType = "OPT", .strike = 4500}, "OPT---NoDate-NoRight-4500.0-NoTradingClass"},
        {{.secType = "OPT", .strike = 0.125}, "OPT---NoDate-NoRight-0.125-NoTradingClass"},
        {{.secType = "OPT", .strike = 1e16}, "OPT---NoDate-NoRight-1e+16-NoTradingClass"},
        {{.secType = "OPT", .strike = 1.5e-05}, "OPT---NoDate-NoRight-1.5e-05-NoTradingClass"},
        {{.secType = "OPT", .strike = 0.0001}, "OPT---NoDate-NoRight-0.0001-NoTradingClass"},
        {{.secType = "OPT", .strike = broker::UNSET_DOUBLE},
         "OPT---NoDate-NoRight-NoStrike-NoTradingClass"},
    };
    // Strikes print as floating-point text: 190 becomes "190.0", 0.0001 stays in fixed form, and
    // 1.5e-05 and 1e16 use an exponent. The unset marker counts as no strike and is not printed as
    // a huge number.
    for (const auto& c : cases) EXPECT_EQ(contractToSymbolDescriptor(c.contract), c.descriptor);
}

TEST(SymbolDescriptor, ContractsOfANamedKind) {
    const struct {
        std::string kind;
        std::string secType;
    } kinds[] = {{"Bag", "BAG"},         {"Bond", "BOND"},          {"CFD", "CFD"},
                 {"Commodity", "CMDTY"}, {"ContFuture", "CONTFUT"}, {"Crypto", "CRYPTO"},
                 {"Forex", "CASH"},      {"Future", "FUT"},         {"FuturesOption", "FOP"},
                 {"Index", "IND"},       {"MutualFund", "FUND"},    {"Option", "OPT"},
                 {"Stock", "STK"},       {"Warrant", "WAR"}};
    for (const auto& k : kinds) {
        Contract bySymbol = contractFromSymbolDescriptor(k.kind, "AAPL");
        Contract expected{.symbol = "AAPL", .secType = k.secType};
        // Forex is the one kind here whose contract by symbol also gets an exchange filled in.
        if (k.kind == "Forex") expected.exchange = "IDEALPRO";
        EXPECT_TRUE(bySymbol.sameFields(expected)) << k.kind << " " << broker::toString(bySymbol);
        // Built from an id, the contract carries only the id and type for identification; the
        // symbol stays empty.
        Contract byId = contractFromTypeId(k.kind, 12345);
        EXPECT_EQ(byId.conId, 12345);
        EXPECT_EQ(byId.secType, k.secType);
        EXPECT_EQ(byId.symbol, "");
    }
    // Kind names are matched exactly: the secType code "STK" and the lower-case "stock" are both
    // refused, although "Stock" works.
    for (const char* bad : {"STK", "stock", ""}) {
        try {
            contractFromSymbolDescriptor(bad, "X");
            // Unlike FAIL, this does not return, so the remaining names are still tried.
            ADD_FAILURE() << bad;
        } catch (const InstrumentValueError& e) {
            EXPECT_EQ(e.what(), std::string("Unsupported contract type: ") + bad);
        }
        EXPECT_THROW(contractFromTypeId(bad, 1), InstrumentValueError);
    }
}

// Every kind gets the same first three fields. Stocks add four more, and options, warrants and
// futures add 100 and 101. CONTFUT stays on the base list although FUT does not, and an empty
// secType falls back to it too.
TEST(TickFields, ByContractKind) {
    const struct {
        const char* secType;
        const char* ticks;
    } cases[] = {
        {"STK", "233,295,294,104,106,236,595"},
        {"OPT", "233,295,294,100,101"},
        {"FOP", "233,295,294,100,101"},
        {"WAR", "233,295,294,100,101"},
        {"FUT", "233,295,294,100,101"},
        {"IND", "233,295,294"},
        {"CASH", "233,295,294"},
        {"BAG", "233,295,294"},
        {"CONTFUT", "233,295,294"},
        {"", "233,295,294"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tickFieldsForContract(Contract{.secType = c.secType}), c.ticks) << c.secType;
    }
}

TEST(OptionFields, OptionKindsGetDateStrikeAndRight) {
    nlohmann::ordered_json row = {{"other", 1}};
    parseContractOptionFields({.symbol = "AAPL",
                               .secType = "OPT",
                               .lastTradeDateOrContractMonth = "20240119",
                               .strike = 190,
                               .right = "C"},
                              row);
    // The three columns are added after what the row already held, and "other" survives. Comparing
    // ordered_json objects also compares key order, so adding the columns in another order would
    // fail here.
    EXPECT_EQ(row, (nlohmann::ordered_json{
                       {"other", 1}, {"date", "2024-01-19"}, {"strike", 190.0}, {"PC", "C"}}));

    // Starts as JSON null, not an object, so the function must also work on a row that has no
    // fields yet.
    nlohmann::ordered_json fop;
    parseContractOptionFields({.secType = "FOP",
                               .lastTradeDateOrContractMonth = "20240119 16:00:00 US/Eastern",
                               .strike = 4500,
                               .right = "P"},
                              fop);
    // Only the leading eight digits count; the time and zone after them are dropped.
    EXPECT_EQ(fop["date"], "2024-01-19");

    for (const char* secType : {"FUT", "STK"}) {
        nlohmann::ordered_json r;
        parseContractOptionFields({.secType = secType, .lastTradeDateOrContractMonth = "20240119"},
                                  r);
        // Other kinds get the same keys with null values, even when the contract has a date, so
        // rows of mixed kinds share their columns.
        EXPECT_EQ(r, (nlohmann::ordered_json{{"date", nullptr}, {"strike", nullptr}, {"PC", nullptr}}))
            << secType;
    }
    // "20241340" has the right length but month 13, so the date must be a real one, not just eight
    // digits.
    for (const char* bad : {"", "2024", "20241340", "tomorrow"}) {
        // The earlier strike of 1 shows whether anything was written: a bad date must leave it at
        // 1, not 190, so the date has to be accepted before any column is set.
        nlohmann::ordered_json r = {{"strike", 1}};
        parseContractOptionFields(
            {.secType = "OPT", .lastTradeDateOrContractMonth = bad, .strike = 190}, r);
        EXPECT_EQ(r, (nlohmann::ordered_json{{"strike", 1}})) << bad;  // logged, left as it was
    }
}

}  // namespace
}  // namespace kx::app

// The buy language and its records: texts to legs, refused texts, and the
// derived values of legs and requests.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/case_names.hpp"
#include "trading/buylang.hpp"

using namespace kx::trading;

namespace {

// Flattens a request into one line, each leg as side, multiplier and symbol, so that a single
// string comparison covers the number of legs, their order and their contents. An empty symbol
// leaves a trailing blank, as in "UNSET 1 ".
std::string legsOf(const OrderRequest& r) {
    std::string out;
    for (const auto& o : r.orders) {
        if (!out.empty()) out += "; ";
        out += sideName(o.side) + " " + std::to_string(o.multiplier) + " " + o.symbol;
    }
    return out;
}

// `legs` is the text legsOf() must give for the request parsed from `text`.
struct Parse {
    const char* text;
    const char* legs;
};
// gtest finds this by argument-dependent lookup and prints the row as its input text; otherwise it
// would print the bytes of the two pointers.
void PrintTo(const Parse& p, std::ostream* os) {
    *os << p.text;
}

// A text with no side word gives one leg with side UNSET and multiplier 1. A number straight after
// the side is the multiplier even when letters touch it, so "bto 3M" is 3 of M, while "bto 1 3M"
// already has its multiplier and keeps 3M as the symbol. Likewise "btox" alone is a symbol, but
// after a complete leg it is read as "bto" and "x". Quotes make a symbol of a word that would
// otherwise be a side, and an underscore in an unquoted symbol becomes a blank.
const Parse kParses[] = {
    {"AAPL", "UNSET 1 AAPL"},
    {"aapl", "UNSET 1 AAPL"},
    {"AAPL240119C00150000", "UNSET 1 AAPL240119C00150000"},
    {"/MES210604C04200000", "UNSET 1 /MES210604C04200000"},
    {"/MES", "UNSET 1 /MES"},
    {"AAPL240119C00150000-EW3", "UNSET 1 AAPL240119C00150000-EW3"},
    {"CRYPTO:BTC", "UNSET 1 CRYPTO:BTC"},
    {"I:TICK-NYSE", "UNSET 1 I:TICK-NYSE"},
    {"BRK_B", "UNSET 1 BRK B"},
    {"'brk b'", "UNSET 1 BRK B"},
    {"\"BTC\"", "UNSET 1 BTC"},
    {"'sell'", "UNSET 1 SELL"},
    {"AAPL # a note", "UNSET 1 AAPL"},
    {" \r\n AAPL \r\n", "UNSET 1 AAPL"},
    {"buy 100 AAPL", "BUY 100 AAPL"},
    {"bto 1 AAPL240119C00150000 sto 2 AAPL240119C00155000 bto 1 AAPL240119C00160000",
     "BTO 1 AAPL240119C00150000; STO 2 AAPL240119C00155000; BTO 1 AAPL240119C00160000"},
    {"BTO AAPL sell to close 3 msft", "BTO 1 AAPL; STC 3 MSFT"},
    {"buy to open 2 SPY240119P00450000 sell to open 2 SPY240119P00440000",
     "BTO 2 SPY240119P00450000; STO 2 SPY240119P00440000"},
    {"Buy To Close 1 X SELL TO OPEN 1 Y", "BTC 1 X; STO 1 Y"},
    {"bto 3M", "BTO 3 M"},
    {"bto 1 3M", "BTO 1 3M"},
    {"bto 100AAPL", "BTO 100 AAPL"},
    {"bto 0 AAPL", "BTO 0 AAPL"},
    {"bto 007 AAPL", "BTO 7 AAPL"},
    {"bto sell", "BTO 1 SELL"},
    {"bto 1 '  spy  x  ' STO 2 \"qqq\"", "BTO 1 SPY  X; STO 2 QQQ"},  // trimmed, inner blanks kept
    {"\"\"", "UNSET 1 "},
    {"bto 1 AAPL # first\nsto 1 MSFT", "BTO 1 AAPL; STO 1 MSFT"},
    {"\"A\\\"B\"", "UNSET 1 A\\\"B"},
    {"bto 1 X btox", "BTO 1 X; BTO 1 X"},
    {"btox", "UNSET 1 BTOX"},
    {"BUYER", "UNSET 1 BUYER"},
    {"'BUY AAPL'", "UNSET 1 BUY AAPL"},
    {"'BUYER ONE TWO'", "UNSET 1 BUYER ONE TWO"},
};

class BuyLangParse : public ::testing::TestWithParam<Parse> {};

// These texts set neither a size nor a start or end, so the request must come back with size 1 and
// the other two unset.
TEST_P(BuyLangParse, GivesTheLegs) {
    OLang ol;
    OrderRequest r = ol.parse(GetParam().text);
    EXPECT_EQ(legsOf(r), GetParam().legs);
    EXPECT_EQ(r.size, 1);
    EXPECT_FALSE(r.start || r.end);
}

// The row index in front keeps the names unique where the words differ only in case: 0_AAPL and
// 1_aapl.
INSTANTIATE_TEST_SUITE_P(Texts, BuyLangParse, ::testing::ValuesIn(kParses),
                         kx::test::NamedBy<&Parse::text>());

// `error` is a short key for the exception type; the handlers in RaisesTheParserError tie each key
// to its type.
struct Refused {
    const char* text;
    const char* error;  // "end", "token", "chars", "assert"
};
void PrintTo(const Refused& r, std::ostream* os) {
    *os << r.text;
}

// "end", "token" and "chars" are syntax errors; "assert" comes from the check on a finished
// symbol. So 'buy 100 aapl' in quotes gets through the grammar and is refused only as a symbol,
// and BUY_1_AAPL meets the same check once its underscores are blanks. A side word with nothing
// after it is "end", never a symbol, unless it is quoted. A carriage return is accepted as part of
// a line ending, but not alone between two legs.
const Refused kRefused[] = {
    {"", "end"},
    {"  # only a note", "end"},
    {"BUY", "end"},
    {"sell", "end"},
    {"Bto", "end"},
    {"STC", "end"},
    {"AAPL MSFT", "token"},
    {"bto 1 AAPL sto", "end"},
    {"ABCDEFGHIJKLMNOPQ", "token"},
    {"AAPL 240119C00150000", "token"},
    {"aapl240119c00150000", "token"},
    {"bto 1 AAPL\rsto 1 MSFT", "chars"},
    {"AAPL!", "chars"},
    {"'buy 100 aapl'", "assert"},
    {"BUY_1_AAPL", "assert"},
    // What follows the symbol is refused before the symbol makes a leg.
    {"BUY_1_AAPL\"", "chars"},
    {"buy_1_a015000 AAPL", "token"},
    // Likewise after a spread leg whose symbol is refused.
    {"bto 1 BUY_1_AAPL\"", "chars"},
    {"bto 1 BUY_1_AAPL MSFT", "token"},
    {"bto buy_1_aapb 1", "token"},
    {"bto 1 BUY_1_AAPL sto 1 MSFT", "assert"},
    {"bto 1 AAPL sto 1 BUY_1_MSFT", "assert"},
};

class BuyLangRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(BuyLangRefused, RaisesTheParserError) {
    OLang ol;
    // A std::string, so that the comparisons below compare text and not the addresses of two
    // literals.
    std::string want = GetParam().error;
    try {
        ol.parse(GetParam().text);
        // Reached only when the text is accepted; without it such a row would pass with no check
        // made.
        ADD_FAILURE() << "parsed";
    } catch (const UnexpectedEndOfInput&) {
        EXPECT_EQ(want, "end");
    } catch (const UnexpectedToken& e) {
        EXPECT_EQ(want, "token") << e.what();
    } catch (const UnexpectedCharacters& e) {
        EXPECT_EQ(want, "chars") << e.what();
    } catch (const AssertionError& e) {
        EXPECT_EQ(want, "assert") << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, BuyLangRefused, ::testing::ValuesIn(kRefused),
                         kx::test::NamedBy<&Refused::text>());

// `pos` counts from 0 and `column` from 1: "AAPL " takes five characters, so MSFT starts at
// position 5, column 6. After a lone symbol only the end of the text may follow, hence the single
// expected entry.
TEST(BuyLang, UnexpectedTokenCarriesTokenAndPosition) {
    OLang ol;
    try {
        ol.parse("AAPL MSFT");
        FAIL();
    } catch (const UnexpectedToken& e) {
        EXPECT_EQ(e.token, "MSFT");
        EXPECT_EQ(e.kind, "STOCK");
        EXPECT_EQ(e.pos, 5u);
        EXPECT_EQ(e.column, 6u);
        EXPECT_EQ(e.expected, std::set<std::string>{"$END"});
    }
}

// A spread leg whose symbol would be refused is not made before what follows it
// is read: the syntax error there comes first, at the grammar's position.
TEST(BuyLang, SyntaxErrorsAfterASpreadLegComeAtTheirPosition) {
    OLang ol;
    // Text, line and column, the last two counted from 1. In the first row the symbol fills
    // columns 7 to 16, which puts the stray quote at 17; in the second a blank comes between, so
    // MSFT starts at 18.
    const std::tuple<const char*, size_t, size_t> rows[] = {
        {"bto 1 BUY_1_AAPL\"", 1, 17},
        {"bto 1 BUY_1_AAPL MSFT", 1, 18},
        {"bto buy_1_aapb 1", 1, 16},
    };
    for (const auto& [text, line, column] : rows) {
        SCOPED_TRACE(text);
        try {
            ol.parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const UnexpectedCharacters& e) {
            EXPECT_EQ(std::pair(e.line, e.column), std::pair(line, column)) << e.what();
        } catch (const UnexpectedToken& e) {
            EXPECT_EQ(std::pair(e.line, e.column), std::pair(line, column)) << e.what();
        } catch (const std::exception& e) {
            // An AssertionError would land here: it would mean the symbol was checked before the
            // text after it was read.
            ADD_FAILURE() << e.what();
        }
    }
}

// The test is case-sensitive and knows BUY and SELL but not the short forms such as BTO. Text in
// lower case has to be folded before the call, as Order does with its symbol.
TEST(BuyLang, LooksLikeOrderCommandNeedsTheExactWord) {
    EXPECT_TRUE(looksLikeOrderCommand("BUY 1 AAPL"));
    EXPECT_TRUE(looksLikeOrderCommand("SELL TO OPEN 2 SPY"));
    EXPECT_FALSE(looksLikeOrderCommand("BTO 1 AAPL"));
    EXPECT_FALSE(looksLikeOrderCommand("BUYER"));
    EXPECT_FALSE(looksLikeOrderCommand("buy 1 aapl"));
}

TEST(BuyLangOrder, RefusesASymbolThatIsAnOrderCommand) {
    try {
        Order(Side::BUY, 1, "buy 100 aapl");
        FAIL();
    } catch (const AssertionError& e) {
        std::string msg = e.what();
        // rfind with position 0 matches only at the start, so this pins the message up to the
        // brace and leaves the list after it open. The symbol appears in capitals, which shows
        // that it is folded before it is checked.
        EXPECT_EQ(msg.rfind("Why does your order symbol look like an order command? Requested "
                            "order symbol: self.symbol='BUY 100 AAPL' but our commands have "
                            "FORBIDDEN_SYMBOL_PARTS={",
                            0),
                  0u)
            << msg;
    }
    EXPECT_NO_THROW(Order(Side::BUY, 1, "BUY\tAAPL\tNOW"));  // tabs are no blanks
}

// Counted from the end, an option symbol has eight digits of strike in thousandths, then C or P,
// then six digits of date; what is left in front is the underlying. So 00450000 is 450.0, and
// underlyings of different lengths such as SPY, SPXW and /MES need no separator.
TEST(BuyLangOrder, ReadsOptionSymbolsFromTheEnd) {
    // The constructor trims the blanks and folds the case, so the readers below can count on a
    // clean tail.
    Order spy(Side::BTO, 1, "  spy240119c00450000 ");
    EXPECT_EQ(spy.symbol, "SPY240119C00450000");
    EXPECT_TRUE(spy.isCall());
    EXPECT_FALSE(spy.isPut());
    EXPECT_EQ(spy.strike(), 450.0);
    EXPECT_EQ(spy.underlying(), "SPY");

    Order mes(Side::BTO, 1, "/MES210604C04200000");
    EXPECT_EQ(mes.underlying(), "/MES");
    EXPECT_EQ(mes.strike(), 4200.0);
    Order spxw(Side::STO, 1, "SPXW240119P04500000");
    EXPECT_TRUE(spxw.isPut());
    EXPECT_EQ(spxw.strike(), 4500.0);

    Order stock(Side::BUY, 1, "AAPL");
    EXPECT_FALSE(stock.isCall() || stock.isPut());
    // A symbol that is no option has no strike at all, rather than a strike of 0, and its
    // underlying is empty rather than the symbol itself.
    EXPECT_FALSE(stock.strike().has_value());
    EXPECT_EQ(stock.underlying(), "");

    // The tail alone takes 15 characters, so a symbol of that length has no room for an underlying
    // and is no option.
    Order fifteen(Side::BUY, 1, "ABCDEFCABCDEFGH");  // ninth from the end is C, but 15 long
    EXPECT_FALSE(fifteen.isCall());
    EXPECT_FALSE(fifteen.strike().has_value());

    // The grammar accepts this suffix, but the last eight characters are now "0000-EW3", which is
    // no number: strike() throws instead of returning an empty value.
    Order suffixed(Side::BUY, 1, "AAPL240119C00150000-EW3");
    EXPECT_THROW(suffixed.strike(), kx::util::Error);
}

// Plain BUY and SELL have a direction but neither open nor close a position; UNSET answers no to
// all four questions.
TEST(BuyLangOrder, SideFlags) {
    struct Row {
        Side side;
        bool buy, sell, open, close;
    } rows[] = {
        {Side::BUY, true, false, false, false},    {Side::SELL, false, true, false, false},
        {Side::BTO, true, false, true, false},     {Side::STO, false, true, true, false},
        {Side::BTC, true, false, false, true},     {Side::STC, false, true, false, true},
        {Side::UNSET, false, false, false, false},
    };
    for (const auto& r : rows) {
        Order o(r.side, 1, "X");
        EXPECT_EQ(o.isBuy(), r.buy) << sideName(r.side);
        EXPECT_EQ(o.isSell(), r.sell) << sideName(r.side);
        EXPECT_EQ(o.isOpen(), r.open) << sideName(r.side);
        EXPECT_EQ(o.isClose(), r.close) << sideName(r.side);
    }
}

// Builds a request straight from its legs, so the tests below don't depend on the parser.
OrderRequest request(std::vector<Order> legs, int64_t size = 1) {
    OrderRequest r;
    r.orders = std::move(legs);
    r.size = size;
    return r;
}

TEST(BuyLangRequest, CountsAndShape) {
    OrderRequest empty = request({});
    EXPECT_FALSE(empty.isSingle());
    EXPECT_FALSE(empty.isSpread());
    EXPECT_TRUE(empty.symbols().empty());
    EXPECT_EQ(empty.totalQuantity(), 0.0);
    EXPECT_FALSE(empty.isButterfly());

    OrderRequest fly =
        request({Order(Side::BTO, 1, "A240119C00100000"), Order(Side::STO, 2, "A240119C00105000"),
                 Order(Side::BTO, 1, "A240119C00110000")},
                5);
    // The size multiplies the sum of the leg multipliers, whatever their sides: (1 + 2 + 1) * 5 =
    // 20.
    EXPECT_EQ(fly.totalQuantity(), 20.0);
    EXPECT_TRUE(fly.isSpread());
    EXPECT_EQ(fly.symbols().size(), 3u);
}

TEST(BuyLangRequest, Butterflies) {
    // Every leg made here has the same underlying, date and strike, so the rows differ only in
    // side, multiplier and right.
    auto leg = [](Side s, int64_t m, const char* right) {
        return Order(s, m, std::string("X240119") + right + "00100000");
    };
    struct Row {
        const char* name;
        std::vector<Order> legs;
        bool fly;
    };
    // The accepted rows have three option legs of one right, multipliers 1, 1 and 2 in some order,
    // both single legs on one side and the double leg on the other. Each refused row breaks one of
    // these conditions. Strikes, dates and underlyings play no part: "unrelated legs" is accepted,
    // and so are rows whose three strikes are equal.
    std::vector<Row> rows = {
        {"long call fly",
         {leg(Side::BTO, 1, "C"), leg(Side::STO, 2, "C"), leg(Side::BTO, 1, "C")},
         true},
        {"short put fly",
         {leg(Side::STO, 1, "P"), leg(Side::BTO, 2, "P"), leg(Side::STO, 1, "P")},
         true},
        {"plain sides",
         {leg(Side::BUY, 1, "C"), leg(Side::SELL, 2, "C"), leg(Side::BUY, 1, "C")},
         true},
        {"body first",
         {leg(Side::STO, 2, "C"), leg(Side::BTO, 1, "C"), leg(Side::BTO, 1, "C")},
         true},
        {"unrelated legs",
         {Order(Side::BTO, 1, "AAA240119C00100000"), Order(Side::STO, 2, "BB250620C00900000"),
          Order(Side::BTO, 1, "C241220C00050000")},
         true},
        {"wings differ",
         {leg(Side::BTO, 1, "C"), leg(Side::STO, 2, "C"), leg(Side::STO, 1, "C")},
         false},
        {"all buying",
         {leg(Side::BTO, 1, "C"), leg(Side::BTO, 2, "C"), leg(Side::BTO, 1, "C")},
         false},
        {"call with puts",
         {leg(Side::BTO, 1, "C"), leg(Side::STO, 2, "P"), leg(Side::BTO, 1, "P")},
         false},
        {"1 1 1", {leg(Side::BTO, 1, "C"), leg(Side::STO, 1, "C"), leg(Side::BTO, 1, "C")}, false},
        {"2 2 1", {leg(Side::BTO, 2, "C"), leg(Side::STO, 2, "C"), leg(Side::BTO, 1, "C")}, false},
        {"four legs",
         {leg(Side::BTO, 1, "C"), leg(Side::STO, 2, "C"), leg(Side::BTO, 1, "C"),
          leg(Side::BTO, 1, "C")},
         false},
        {"stocks",
         {Order(Side::BUY, 1, "A"), Order(Side::SELL, 2, "B"), Order(Side::BUY, 1, "C")},
         false},
    };
    for (const auto& r : rows) EXPECT_EQ(request(r.legs).isButterfly(), r.fly) << r.name;
}

TEST(BuyLangRequest, ParsedSpreadIsAReadyRequest) {
    OLang ol;
    OrderRequest r = ol.parse("buy 100 AAPL");
    EXPECT_TRUE(r.isSingle());
    EXPECT_EQ(r.orders[0].side, Side::BUY);
    // The parser leaves the size at 1, so the total is the multiplier of the only leg.
    EXPECT_EQ(r.totalQuantity(), 100.0);
}

}  // namespace

namespace {

TEST(BuyLang, ParseDebugPrintsThenReturns) {
    OLang ol;
    testing::internal::CaptureStdout();
    OrderRequest r = ol.parseDebug("buy 2 AAPL");
    // This also ends the capture; gtest allows one capture of stdout at a time, so it has to come
    // before the next one starts.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.orders.at(0).multiplier, 2);
    EXPECT_EQ(out.rfind("\tResult as dict:\n", 0), 0u) << out;
    EXPECT_NE(out.find("\n\n\tResult as class:\n"), std::string::npos) << out;

    // A refused text must throw before anything is printed, so not even the first heading may
    // appear.
    testing::internal::CaptureStdout();
    EXPECT_THROW(ol.parseDebug("AAPL MSFT"), UnexpectedToken);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

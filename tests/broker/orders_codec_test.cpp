// The order, execution, history and depth messages against the frames an
// independent client sent and accepted at server version 187.

#include <gtest/gtest.h>

#include "broker/codec.hpp"
#include "broker/msg/executions.hpp"
#include "broker/msg/market.hpp"
#include "broker/msg/orders.hpp"
#include "tests/broker/reencode.hpp"
#include "tests/broker/wire_vectors.hpp"

namespace kx::broker {
namespace {

using test::bars;
using test::payload;
using test::reencode;
using util::Decimal;

// Holds the message codec to exact frames, written here with a bar after every field. Tests work
// in two directions: they build a message and compare what encode writes with a literal frame, or
// pass a frame through `reencode`, which gives the decoded message and the frame written back. The
// server version is part of the input, since fields come and go with it. The sample order and the
// frame constants are shared, so changing one shifts expected bytes and field counts in several
// tests. Counting bars counts fields: `4|1|2||` has four, the last one empty.
size_t fieldCount(const std::string& frameBars) {
    return static_cast<size_t>(std::count(frameBars.begin(), frameBars.end(), '|'));
}

// The what-if order of the peer's PLACE_ORDER vector.
const char* const PEER_WHAT_IF =
    "3|1|265598|AAPL|STK|||||SMART||USD|||||BUY|10|LMT|189.5||DAY||DU1234567||||1||||||1|||||||||||"
    "|||||||||||||||||||||||||||||||||||||0|Adaptive|1|adaptivePriority|Urgent||1|||||0||||||||||"
    "||||||||||||||||||2147483647|";

// The same frame as our client writes it: the peer leaves unset flags and
// integers empty, we send their defaults (origin, parentId, blockOrder,
// sweepToFill, triggerMethod, hidden, discretionaryAmt, shortSaleSlot,
// exemptCode, ocaType, allOrNone, the deprecated flags, auctionStrategy,
// overridePercentageConstraints, continuousUpdate, optOutSmartRouting,
// notHeld, solicited, randomize flags, adjustableTrailingUnit and the
// trailing booleans).
const char* const OUR_WHAT_IF =
    "3|1|265598|AAPL|STK|||||SMART||USD|||||BUY|10|LMT|189.5||DAY||DU1234567||0||1|0|0|0||0|1|0||0|"
    "||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|Adaptive|1|adaptivePriority|Urgent||"
    "1||0|0|0|0|||||||0|||||||||0|0|0||||0||||0||2147483647|";

// Sets just what the peer's order carries and leaves the rest at the defaults of Order, which fill
// most of OUR_WHAT_IF. It returns a fresh value, so a test can alter its copy freely.
Order whatIfOrder() {
    Order o;
    o.action = "BUY";
    o.totalQuantity = Decimal(10);
    o.orderType = "LMT";
    o.lmtPrice = Decimal("189.5");
    o.tif = "DAY";
    o.account = "DU1234567";
    o.outsideRth = true;
    o.whatIf = true;
    o.algoStrategy = "Adaptive";
    o.algoParams = {{"adaptivePriority", "Urgent"}};
    return o;
}

// Goes in three steps: our bytes against our frame, our fields against the peer's, and the peer's
// frame decoded and written back as ours.
TEST(OrdersCodec, PlaceOrderMatchesThePeerFieldForField) {
    Contract c;
    c.conId = 265598;
    c.symbol = "AAPL";
    c.secType = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    std::string ours =
        bars(encode(msg::PlaceOrder{.orderId = 1, .contract = c, .order = whatIfOrder()}, 187));
    EXPECT_EQ(ours, OUR_WHAT_IF);
    EXPECT_EQ(fieldCount(ours), 121u);
    // Where the two differ, the peer's field is empty and ours is the default.
    std::string peer = PEER_WHAT_IF;
    ASSERT_EQ(fieldCount(peer), 121u);
    // Starts with one empty field and opens another at each bar, so `a||b|` gives a, an empty
    // field, b and a last empty one, which is dropped at the end. Empty fields must be kept, or
    // the same index would mean different fields in the two frames.
    auto split = [](const std::string& s) {
        std::vector<std::string> out(1);
        for (char ch : s) {
            if (ch == '|') {
                out.emplace_back();
            } else {
                out.back() += ch;
            }
        }
        out.pop_back();
        return out;
    };
    auto a = split(peer), b = split(ours);
    // Fatal, because the loop below indexes both lists by the size of the first.
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) {
            // A difference passes only where the peer sent nothing; two differing values fail,
            // with the field's index in the message.
            EXPECT_EQ(a[k], "") << "field " << k << ": ours " << b[k];
        }
    }
    // The gateway side reads the peer's frame into the same order, and writes ours back.
    auto [m, again] = reencode<msg::PlaceOrder>(PEER_WHAT_IF);
    EXPECT_EQ(m.order.lmtPrice, Decimal("189.5"));
    // An empty price field decodes to NaN, not to zero, so an unset price cannot turn into a real
    // one.
    EXPECT_TRUE(m.order.auxPrice.isNaN());
    EXPECT_EQ(m.order.totalQuantity, Decimal(10));
    EXPECT_TRUE(m.order.whatIf);
    EXPECT_EQ(m.order.algoParams, whatIfOrder().algoParams);
    // Without this line the frame would carry 0 where OUR_WHAT_IF has -1. The peer's other empty
    // fields need no such help to come out as our defaults.
    m.order.exemptCode = -1;  // the peer's empty field reads as 0
    EXPECT_EQ(bars(encode(m, 187)), OUR_WHAT_IF);
}

TEST(OrdersCodec, PlaceOrderFieldsByVersionAndKind) {
    Contract c = Stock("AAPL");
    struct Row {
        int version;
        size_t fields;
    };
    // The contract and order are the same in each row, so the version alone moves the count: one
    // field fewer at 177, one more by 183, one more at 184 and two more by 187.
    for (Row row : {Row{176, 118}, Row{177, 117}, Row{183, 118}, Row{184, 119}, Row{187, 121}}) {
        auto f = bars(encode(msg::PlaceOrder{.orderId = 1, .contract = c, .order = whatIfOrder()},
                             row.version));
        EXPECT_EQ(fieldCount(f), row.fields) << row.version;
    }
    // A spread: legs, leg prices and the not-guaranteed tags after `hidden`; 143 fields.
    auto leg = [](int64_t conId, const char* action) {
        // A leg becomes eight fields: the four set here, then the defaults 0, 0, empty and -1, as
        // in `1001|1|BUY|SMART|0|0||-1`.
        ComboLeg l;
        l.conId = conId;
        l.ratio = 1;
        l.action = action;
        l.exchange = "SMART";
        return l;
    };
    Bag bag("AAPL", {leg(1001, "BUY"), leg(1002, "SELL")});
    Order o;
    o.action = "BUY";
    o.totalQuantity = Decimal(1);
    o.orderType = "LMT";
    o.lmtPrice = Decimal("1.25");
    o.tif = "GTC";
    o.account = "DU1234567";
    o.transmit = false;
    o.smartComboRoutingParams = {
        {"NonGuaranteed", "1"}, {"LeginPrio", "0"}, {"DontLeginNext", "1"}};
    auto f = bars(encode(msg::PlaceOrder{.orderId = 2, .contract = bag, .order = o}, 187));
    // Starting from the 121 of the what-if order, the missing algo parameters take away 3 (count,
    // tag, value). The spread adds a leg count, two legs of 8, a leg price count, a tag count and
    // three pairs: 121 - 3 + 1 + 16 + 1 + 1 + 6 = 143.
    EXPECT_EQ(fieldCount(f), 143u);
    // The run starts at the account and ends past the tags, so it fixes where the spread's block
    // sits as well as what is in it.
    EXPECT_NE(f.find("|DU1234567||0||0|0|0|0||0|0|0|2|1001|1|BUY|SMART|0|0||-1|1002|1|SELL|SMART|0|"
                     "0||-1|0|3|NonGuaranteed|1|LeginPrio|0|DontLeginNext|1||0|"),
              std::string::npos)
        << f;
    auto [m, again] = reencode<msg::PlaceOrder>(f);
    EXPECT_EQ(again, f);
    EXPECT_EQ(m.contract.comboLegs.size(), 2u);
    EXPECT_FALSE(m.order.transmit);
    // Peg to midpoint on IBKRATS: minimum trade size and the two mid offsets.
    Contract ats = Stock("AAPL", "IBKRATS");
    Order peg = whatIfOrder();
    peg.orderType = "PEG MID";
    peg.algoStrategy.clear();
    peg.algoParams.clear();
    auto pf = bars(encode(msg::PlaceOrder{.orderId = 3, .contract = ats, .order = peg}, 187));
    // The 3 taken away are the algo parameter count, tag and value cleared above; the 3 added are
    // the pegged order's own fields.
    EXPECT_EQ(fieldCount(pf), 121u - 3 + 3);
    EXPECT_EQ(reencode<msg::PlaceOrder>(pf).second, pf);
}

// The fields after outsideRth of the buys below, all left at their defaults.
#define PLACED_TAIL                                                                              \
    "0||0|||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||" \
    "||0|0|0||||0||||0||2147483647|"

// A buy as the service places it: qualified contract, account, GTC.
Order placedBuy(const char* type, const char* lmt, bool outsideRth) {
    Order o;
    o.action = "BUY";
    o.totalQuantity = Decimal(100);
    o.orderType = type;
    // An empty text leaves the price unset, and it is then written as an empty field: `MKT|||` for
    // the market order against `LMT|2.35||` for the limit order.
    if (*lmt) o.lmtPrice = Decimal(lmt);
    o.tif = "GTC";
    o.account = "DU1234567";
    // This flag is the last field before PLACED_TAIL: 1 in the stock frame, 0 in the option and
    // future frames.
    o.outsideRth = outsideRth;
    return o;
}

// Runs a stock, an option and a future through the same order builder. The frames differ in the
// contract, type, price and outsideRth fields and share one tail.
TEST(OrdersCodec, PlacedBuysAreByteExactByKind) {
    Contract stock = Stock("AAPL");
    stock.conId = 265598;
    stock.primaryExchange = "NASDAQ";
    stock.localSymbol = "AAPL";
    stock.tradingClass = "NMS";
    Contract option = Option("AAPL", "20300118", 200, "C", "SMART");
    option.conId = 600100200;
    option.multiplier = "100";
    option.currency = "USD";
    // The underlying is padded to six characters, and the strike is written in thousandths, so 200
    // becomes 00200000. The two spaces are part of the symbol and must reach the frame.
    option.localSymbol = "AAPL  300118C00200000";
    option.tradingClass = "AAPL";
    Contract future = Future("ES", "20300315", "CME");
    future.conId = 700200300;
    future.multiplier = "50";
    future.currency = "USD";
    future.localSymbol = "ESH0";
    future.tradingClass = "ES";
    struct Row {
        const char* what;
        // Held by reference, so the contracts have to outlive the rows; they are declared earlier
        // in the same test.
        const Contract& contract;
        Order order;
        const char* frame;
    };
    // The frames end in a macro because the compiler joins adjacent string literals; a `const
    // char*` constant could not be appended this way.
    const Row rows[] = {
        {"stock market", stock, placedBuy("MKT", "", true),
         "3|41|265598|AAPL|STK|||||SMART|NASDAQ|USD|AAPL|NMS|||BUY|100|MKT|||GTC||DU1234567||0||1|"
         "0|0|0||0|1|" PLACED_TAIL},
        {"option limit", option, placedBuy("LMT", "2.35", false),
         "3|41|600100200|AAPL|OPT|20300118|200|C|100|SMART||USD|AAPL  300118C00200000|AAPL|||BUY|"
         "100|LMT|2.35||GTC||DU1234567||0||1|0|0|0||0|0|" PLACED_TAIL},
        {"future limit", future, placedBuy("LMT", "5012.25", false),
         "3|41|700200300|ES|FUT|20300315|||50|CME||USD|ESH0|ES|||BUY|100|LMT|5012.25||GTC||"
         "DU1234567||0||1|0|0|0||0|0|" PLACED_TAIL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(
            bars(encode(
                msg::PlaceOrder{.orderId = 41, .contract = row.contract, .order = row.order}, 187)),
            row.frame);
        // PlaceOrderRef is built from the same three members and must write the same bytes, so a
        // change to one encoding has to be made in the other.
        EXPECT_EQ(
            bars(encode(
                msg::PlaceOrderRef{.orderId = 41, .contract = row.contract, .order = row.order},
                187)),
            row.frame);
    }
}

// The peer accepted this OPEN_ORDER (what-if state, one algo parameter, 133 fields).
const char* const OPEN_ORDER_WHAT_IF =
    "5|1|265598|AAPL|STK||0|||SMART|USD|AAPL|NMS|BUY|10|LMT|189.5|1.7976931348623157e+308|DAY||"
    "DU1234567||0||7|0|1|0|0|||||||||||0||-1|0|||||||0|0|0||3|0|0||0|0||0|||0|0||||||0|0|0|||||0|||"
    "0|"
    "0|Adaptive|1|adaptivePriority|Urgent|0|1|PreSubmitted|1000.5|900.25|100000|1890.0|1700.0|0|"
    "2890.5|2600.25|100000|1|1|1.05|USD||0|0|0||1.7976931348623157e+308|1.7976931348623157e+308|"
    "1.7976931348623157e+308|1.7976931348623157e+308|1.7976931348623157e+308|1.7976931348623157e+"
    "308|0||||1.7976931348623157e+308|0|0|0||||0|||||||0||";

// Decodes the peer's frame, writes it back and checks fields by value, then reaches the same bytes
// from an order built in code.
TEST(OrdersCodec, OpenOrderIsByteExact) {
    auto [m, again] = reencode<msg::OpenOrder>(OPEN_ORDER_WHAT_IF);
    EXPECT_EQ(again, OPEN_ORDER_WHAT_IF);
    const Order& o = m.order;
    EXPECT_EQ(o.orderId, 1);
    EXPECT_EQ(o.clientId, 7);
    EXPECT_EQ(m.contract.conId, 265598);
    EXPECT_EQ(m.contract.tradingClass, "NMS");
    EXPECT_EQ(o.totalQuantity, Decimal(10));
    EXPECT_EQ(o.lmtPrice, Decimal("189.5"));
    // The frame holds 1.7976931348623157e+308 here, the largest double, as its mark for unset. It
    // decodes to NaN and has to be written back as that same text.
    EXPECT_TRUE(o.auxPrice.isNaN());
    EXPECT_TRUE(o.cashQty.isNaN());
    EXPECT_EQ(o.ocaType, 3);
    EXPECT_TRUE(o.whatIf);
    EXPECT_EQ(o.algoStrategy, "Adaptive");
    EXPECT_EQ(m.state.status, "PreSubmitted");
    // Margins stay text: passing through a number would lose the final zero of 1890.0 and break
    // the byte comparison.
    EXPECT_EQ(m.state.initMarginChange, "1890.0");
    EXPECT_EQ(m.state.equityWithLoanAfter, "100000");
    EXPECT_EQ(m.state.maxCommission, 1.05);
    EXPECT_EQ(m.state.commissionCurrency, "USD");

    // Built from scratch, the gateway's frame is the same bytes.
    msg::OpenOrder built;
    // The contract and state are borrowed from the decoded message, so this half tests the order:
    // the sample order plus the five fields set below.
    built.contract = m.contract;
    built.order = whatIfOrder();
    built.order.orderId = 1;
    built.order.clientId = 7;
    // The frame has explicit values for this and the next two fields, so they are set here rather
    // than left as whatIfOrder leaves them.
    built.order.ocaType = 3;
    built.order.volatilityType = 0;
    built.order.referencePriceType = 0;
    built.state = m.state;
    EXPECT_EQ(bars(encode(built, 187)), OPEN_ORDER_WHAT_IF);
}

TEST(OrdersCodec, OpenOrderOfARealGatewayWithDeltaNeutralPlaceholders) {
    // "None" in deltaNeutralOrderType brings the delta-neutral leg fields.
    msg::OpenOrder m;
    m.contract = Stock("AAPL");
    m.contract.conId = 265598;
    m.order = whatIfOrder();
    m.order.deltaNeutralOrderType = "None";
    m.order.adjustedOrderType = "None";
    m.order.clearingIntent = "IB";
    m.order.displaySize = 2147483646;
    // A condition is a type number with its remaining fields as plain text, in the order they go
    // on the wire.
    OrderCondition price;
    price.type = 1;
    price.fields = {"1", "190", "265598", "SMART", "2"};
    m.order.conditions = {price};
    m.state.status = "Submitted";
    // The same version goes to encode and reencode; reading a frame at another version would shift
    // the fields after the first one that differs.
    for (int v : {176, 183, 185, 187}) {
        auto f = bars(encode(m, v));
        auto [back, again] = reencode<msg::OpenOrder>(f, v);
        EXPECT_EQ(again, f) << v;
        EXPECT_EQ(back.order.deltaNeutralOrderType, "None");
        EXPECT_EQ(back.order.conditions, m.order.conditions);
    }
}

// There is no literal frame here: the output of encode goes through reencode and has to come out
// the same, then three fields are checked by value.
TEST(OrdersCodec, CompletedOrderRoundTrips) {
    msg::CompletedOrder m;
    m.contract = Stock("AAPL");
    m.contract.conId = 265598;
    m.order = whatIfOrder();
    m.order.permId = 123456789;
    m.order.filledQuantity = Decimal(10);
    m.state.status = "Filled";
    m.state.completedTime = "20250101 10:00:01 US/Eastern";
    m.state.completedStatus = "Filled";
    // The lowest and highest versions used in these tests.
    for (int v : {176, 187}) {
        auto f = bars(encode(m, v));
        auto [back, again] = reencode<msg::CompletedOrder>(f, v);
        EXPECT_EQ(again, f);
        EXPECT_EQ(back.order.permId, 123456789);
        EXPECT_EQ(back.state.completedStatus, "Filled");
        EXPECT_EQ(back.order.filledQuantity, Decimal(10));
    }
}

// Other vectors: the codec reads each whole and writes it back unchanged.
TEST(OrdersCodec, ExecutionHistoryAndDepthVectors) {
    // The first argument only carries the message type, which decltype recovers; its value is not
    // used. `ours` is for a frame we write differently from the one we read, and empty means the
    // input must come back unchanged.
    auto same = [](auto tag, std::string_view v, std::string_view ours = "") {
        using M = decltype(tag);
        EXPECT_EQ(reencode<M>(v).second, ours.empty() ? v : ours);
    };
    same(msg::OrderStatusMsg{}, "3|1|PreSubmitted|0|10|0|0|0|0|7||0|");
    same(msg::ExecutionData{},
         "11|106|5|265598|AAPL|STK||0|||ISLAND|USD|AAPL|NMS|0000e0d5.6566.01.01|20250101 10:00:00 "
         "US/Eastern|DU1234567|ISLAND|BOT|100|189.5|123456789|7|0|100|189.5|||0||1|0|");
    same(msg::CommissionReportMsg{},
         "59|1|0000e0d5.6566.01.01|1|USD|1.7976931348623157e+308|1.7976931348623157e+308|0|");
    same(msg::ExecutionDataEnd{}, "55|1|106|");
    same(msg::HistoricalData{},
         "17|104|20250101 09:30:00|20250102 16:00:00|1|20250102|190|191|189|190.5|1000|190.2|42|");
    same(msg::MarketDepthL2{}, "13|1|105|0|NSDQ|0|1|189.49|200|1|");
    same(msg::MarketDepth{}, "12|1|105|2|1|0|189.48|300|");
    // Requests.
    same(msg::CancelOrder{}, "4|1|2||||2147483647|");
    // The one vector with a second frame: its fourth field arrives empty and is written back as 0.
    same(msg::ReqExecutions{}, "7|3|106||||||||", "7|3|106|0|||||||");
    same(msg::ReqHistoricalData{},
         "20|104|265598|AAPL|STK|||||SMART||USD|||0||1 day|7 D|0|TRADES|1|0||");
    same(msg::ReqMktDepth{}, "10|5|105|265598|AAPL|STK|||||SMART||USD|||55|1||");
    same(msg::CancelMktDepth{}, "11|1|105|1|");
    same(msg::CancelHistoricalData{}, "25|1|104|");

    auto [e, f] = reencode<msg::ExecutionData>(
        "11|106|5|265598|AAPL|STK||0|||ISLAND|USD|AAPL|NMS|0000e0d5.6566.01.01|20250101 10:00:00 "
        "US/Eastern|DU1234567|ISLAND|BOT|100|189.5|123456789|7|0|100|189.5|||0||1|0|");
    // Checked by value because a round trip alone would also pass if two fields were swapped in
    // both reading and writing.
    EXPECT_EQ(e.execution.shares, Decimal(100));
    EXPECT_EQ(e.execution.orderId, 5);
    EXPECT_EQ(e.execution.lastLiquidity, 1);
    // Before 178 there is no pendingPriceRevision.
    EXPECT_EQ(fieldCount(bars(encode(e, 176))), fieldCount(f) - 1);
    // At 176 the cancel ends after four fields, against seven in the vector above, and must still
    // decode.
    auto [cancel176, c176] = reencode<msg::CancelOrder>("4|1|2||", 176);
    EXPECT_EQ(cancel176.orderId, 2);
}

TEST(OrdersCodec, DecimalFields) {
    struct Row {
        const char* text;
        const char* back;  // nullptr: unset
    };
    // Covers plain numbers, an exponent that is written out in full, the empty field, and the
    // largest int and double as marks for unset, the latter with either case of `e`. A small value
    // such as 0.00001 must not come back in exponent form.
    for (Row row : {Row{"10", "10"}, Row{"0.5", "0.5"}, Row{"1E+3", "1000"}, Row{"", nullptr},
                    Row{"2147483647", nullptr}, Row{"1.7976931348623157E308", nullptr},
                    Row{"1.7976931348623157e+308", nullptr}, Row{"0.00001", "0.00001"}}) {
        Decimal d = msg::parseDecimalField(row.text);
        // Decided first, so that a null text never reaches the comparison below.
        if (!row.back) {
            EXPECT_TRUE(d.isNaN()) << row.text;
        } else {
            EXPECT_EQ(msg::decimalText(d), row.back) << row.text;
        }
    }
    // Text that is not a number throws; turning it into NaN would make a broken field look like an
    // unset one.
    EXPECT_THROW(msg::parseDecimalField("abc"), DecodeError);
}

}  // namespace
}  // namespace kx::broker

// The codec against frames an independent client put on the wire and accepted
// at server version 187, and against frames built from the documented layouts.

#include "broker/codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <optional>
#include <string>

#include "broker/msg/events.hpp"
#include "broker/msg/requests.hpp"
#include "tests/broker/reencode.hpp"
#include "tests/broker/wire_vectors.hpp"

namespace kx::broker {
namespace {

using test::bars;
using test::framed;
using test::payload;
using test::reencode;

TEST(Codec, HandshakeAdvertisesTheSupportedRange) {
    std::string h = handshakeRequest();
    // Four bytes "API" and NUL, a four byte big-endian length of 9, then the nine characters of
    // the range: 17 in all. The size is passed explicitly because the text holds NULs, at which a
    // plain C string would end.
    EXPECT_EQ(h, std::string("API\0\0\0\0\x09v176..187", 17));
    auto range = parseVersionRange("v100..193");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->min, 100);
    EXPECT_EQ(range->max, 193);
    // Text after the range is accepted and ignored, while a wrong prefix, a reversed range or
    // missing numbers give no result.
    EXPECT_TRUE(parseVersionRange("v176..187 +PACEAPI"));
    EXPECT_FALSE(parseVersionRange("x176..187"));
    EXPECT_FALSE(parseVersionRange("v187..176"));
    EXPECT_FALSE(parseVersionRange("vabc"));
}

// Requests as the independent peer sent them; the codec reads each whole, and
// writes the same bytes except where it sends 0 for a false flag the peer left empty.
TEST(Codec, RequestVectors) {
    // An empty ours means the codec must write exactly what the peer sent. It is filled only where
    // the two differ.
    struct Row {
        std::string_view peer;
        std::string_view ours;
    };
    // The tag's value is not used. It only carries the message type into the generic lambda.
    auto check = [](auto tag, Row row) {
        using M = decltype(tag);
        auto [m, out] = reencode<M>(row.peer);
        EXPECT_EQ(out, row.ours.empty() ? row.peer : row.ours);
    };
    check(msg::StartApi{}, {"71|2|7||", ""});
    check(msg::ReqMarketDataType{}, {"59|1|2|", ""});
    check(msg::ReqMktData{},
          {"1|11|101|265598|AAPL|STK|||||SMART||USD|||0|233,295,294,104,106,236,595|0|0||", ""});
    // A bag adds its legs after the trading class: the count 2, then four fields for each leg,
    // here id, ratio, action and exchange.
    check(msg::ReqMktData{}, {"1|11|111||AAPL|BAG|||||SMART||USD|||2|1001|1|BUY|SMART|1002|2|"
                              "SELL|SMART|0|233,295,294|0|0||",
                              ""});
    // The one difference is the includeExpired flag, the third field after the currency: the peer
    // left it empty and the codec writes 0.
    check(msg::ReqContractData{},
          {"9|8|102||AAPL|STK|||||SMART||USD|||||||", "9|8|102||AAPL|STK|||||SMART||USD|||0||||"});
    check(msg::ReqMarketRule{}, {"91|26|", ""});
    check(msg::ReqSecDefOptParams{}, {"78|103|AAPL||STK|265598|", ""});
    check(msg::ReqCompletedOrders{}, {"99|0|", ""});
    check(msg::ReqAcctData{}, {"6|2|1|DU1234567|", ""});
    // Here the second field differs: the peer sent 2 and the codec writes 1. Reading must accept
    // the peer's number even though writing does not repeat it.
    check(msg::ReqAccountUpdatesMulti{}, {"76|2|107|DU1234567||0|", "76|1|107|DU1234567||0|"});
    check(msg::ReqAccountSummary{}, {"62|1|108|All|NetLiquidation,BuyingPower|", ""});
    check(msg::ReqPositions{}, {"61|1|", ""});
    check(msg::ReqPnL{}, {"92|109|DU1234567||", ""});
    check(msg::ReqPnLSingle{}, {"94|110|DU1234567||265598|", ""});
    check(msg::ReqIds{}, {"8|1|0|", ""});
    check(msg::ReqNewsBulletins{}, {"12|1|1|", ""});
    check(msg::ReqCurrentTime{}, {"49|1|", ""});
    check(msg::ReqManagedAccts{}, {"17|1|", ""});
    check(msg::ReqOpenOrders{}, {"5|1|", ""});
    check(msg::ReqAllOpenOrders{}, {"16|1|", ""});
    check(msg::ReqAutoOpenOrders{}, {"15|1|1|", ""});
    // The second field differs the other way round: the peer sent 1 and the codec writes 2.
    check(msg::CancelMktData{}, {"2|1|101|", "2|2|101|"});
    check(msg::CancelPnLSingle{}, {"95|110|", ""});
    check(msg::CancelPnL{}, {"93|109|", ""});
    check(msg::CancelAccountSummary{}, {"63|1|108|", ""});
    check(msg::CancelPositions{}, {"64|1|", ""});
    check(msg::CancelAccountUpdatesMulti{}, {"77|2|107|", "77|1|107|"});
    check(msg::CancelNewsBulletins{}, {"13|1|", ""});
}

TEST(Codec, RequestFieldsLandWhereTheLayoutSays) {
    // The round trips above would also pass if two fields were swapped in both reading and
    // writing. These checks tie each value to its member.
    auto [md, _] = reencode<msg::ReqMktData>(
        "1|11|111||AAPL|BAG|||||SMART||USD|||2|1001|1|BUY|SMART|1002|2|SELL|SMART|0|233|0|0||");
    EXPECT_EQ(md.reqId, 111);
    EXPECT_EQ(md.contract.secType, "BAG");
    ASSERT_EQ(md.contract.comboLegs.size(), 2u);
    EXPECT_EQ(md.contract.comboLegs[1].conId, 1002);
    EXPECT_EQ(md.contract.comboLegs[1].ratio, 2);
    EXPECT_EQ(md.contract.comboLegs[1].action, "SELL");
    EXPECT_EQ(md.genericTickList, "233");

    // Fills the optional fields that the round trip vector leaves empty, so a reader that slips by
    // one position puts a visible value in the wrong member.
    auto [cd, _2] = reencode<msg::ReqContractData>(
        "9|8|102|5|AAPL|OPT|20250117|190.5|C|100|"
        "SMART|NASDAQ|USD|AAPL  250117C00190500|AAPL|"
        "1|ISIN|X|ISS|");
    const Contract& c = cd.contract;
    EXPECT_EQ(c.conId, 5);
    EXPECT_EQ(c.lastTradeDateOrContractMonth, "20250117");
    EXPECT_EQ(c.strike, 190.5);
    EXPECT_EQ(c.right, "C");
    EXPECT_EQ(c.multiplier, "100");
    EXPECT_EQ(c.primaryExchange, "NASDAQ");
    EXPECT_EQ(c.localSymbol, "AAPL  250117C00190500");
    EXPECT_TRUE(c.includeExpired);
    EXPECT_EQ(c.issuerId, "ISS");
}

// Events the peer accepted from a scripted gateway: the codec reads each whole
// and writes it back byte for byte.
TEST(Codec, EventVectorsRoundTripExactly) {
    // Unlike the requests there is no second column: the written event must equal the text that
    // was read.
    auto same = [](auto tag, std::string_view v) {
        using M = decltype(tag);
        auto [m, out] = reencode<M>(v);
        EXPECT_EQ(out, v);
    };
    same(msg::NextValidId{}, "9|1|1|");
    same(msg::ManagedAccts{}, "15|1|DU1234567|");
    same(msg::ErrMsg{}, "4|2|-1|2104|Market data farm connection is OK:usfarm||");
    same(msg::TickReqParams{}, "81|101|0.01|9c0001|3|");
    same(msg::MarketDataType{}, "58|1|101|2|");
    same(msg::TickPrice{}, "1|6|101|1|189.5|300|1|");
    same(msg::TickSize{}, "2|6|101|0|400|");
    same(msg::TickGeneric{}, "45|6|101|46|3|");
    same(msg::TickString{}, "46|6|101|48|189.52;100;1700000000000;123456;189.41;true|");
    same(msg::TickOptionComputation{}, "21|101|13|0|0.25|0.5|3.2|0|0.05|0.12|-0.03|189.5|");
    same(msg::ContractData{},
         "10|102|AAPL|STK|||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||ACTIVETIM,AD,ALGO,LMT,MKT|"
         "SMART,NASDAQ,ARCA|1|0|APPLE INC|NASDAQ||Technology|Computers|Computers|US/Eastern|"
         "20250101:0400-20250101:2000;20250102:CLOSED|20250101:0930-20250101:1600|||1|ISIN|"
         "US0378331005|1|||26,26,26||COMMON|0.0001|0.0001|100|0|");
    same(msg::ContractDataEnd{}, "52|1|102|");
    // A list is preceded by its count: 2 here stands for the pairs 0 with 0.01 and 3 with 0.05.
    same(msg::MarketRule{}, "93|26|2|0|0.01|3|0.05|");
    // Two lists in a row, each with its own count: 2 expirations, then 3 strikes.
    same(msg::SecDefOptParams{}, "75|103|SMART|265598|AAPL|100|2|20250117|20250221|3|180|185|190|");
    same(msg::SecDefOptParamsEnd{}, "76|103|");
    same(msg::OpenOrderEnd{}, "53|1|");
    same(msg::CompletedOrdersEnd{}, "102|");
    same(msg::AcctValue{}, "6|2|NetLiquidation|100000.00|USD|DU1234567|");
    same(msg::PortfolioValue{},
         "7|8|265598|AAPL|STK||0|||NASDAQ|USD|AAPL|NMS|100|189.5|18950|150.25|3925|0|DU1234567|");
    same(msg::AcctUpdateTime{}, "8|1|10:05|");
    same(msg::AcctDownloadEnd{}, "54|1|DU1234567|");
    same(msg::AccountSummary{}, "63|1|108|DU1234567|NetLiquidation|100000.00|USD|");
    same(msg::AccountSummaryEnd{}, "64|1|108|");
    same(msg::PositionData{},
         "61|3|DU1234567|265598|AAPL|STK||0|||NASDAQ|USD|AAPL|NMS|100|150.25|");
    same(msg::PositionEnd{}, "62|1|");
    // The last value is the unset marker, the largest double. It is written back as a number and
    // not as an empty field.
    same(msg::PnLMsg{}, "94|109|12.5|100|1.7976931348623157e+308|");
    same(msg::PnLSingleMsg{}, "95|110|100|12.5|100|0|18950|");
    same(msg::CurrentTime{}, "49|1|1700000000|");
    same(msg::NewsBulletins{}, "14|1|1|1|<p>Trading halted</p>|NYSE|");
}

TEST(Codec, EventFieldsLandWhereTheLayoutSays) {
    auto [cd, _] = reencode<msg::ContractData>(
        "10|102|AAPL|STK|||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||ACTIVETIM,AD,ALGO,LMT,MKT|"
        "SMART,NASDAQ,ARCA|1|0|APPLE INC|NASDAQ||Technology|Computers|Computers|US/Eastern|"
        "20250101:0400-20250101:2000;20250102:CLOSED|20250101:0930-20250101:1600|||1|ISIN|"
        "US0378331005|1|||26,26,26||COMMON|0.0001|0.0001|100|0|");
    const auto& d = cd.details;
    EXPECT_EQ(cd.reqId, 102);
    EXPECT_EQ(d.contract.conId, 265598);
    EXPECT_EQ(d.contract.primaryExchange, "NASDAQ");
    EXPECT_EQ(d.contract.tradingClass, "NMS");
    EXPECT_EQ(d.minTick, 0.01);
    EXPECT_EQ(d.longName, "APPLE INC");
    EXPECT_EQ(d.timeZoneId, "US/Eastern");
    EXPECT_EQ(d.marketRuleIds, "26,26,26");
    ASSERT_EQ(d.secIdList.size(), 1u);
    EXPECT_EQ(d.secIdList[0].value, "US0378331005");
    // The fields 0.0001, 0.0001 and 100 stand near the end of the frame, so a field missed
    // anywhere before them shows up here. The final 0 is the count of an empty ineligibility list.
    EXPECT_EQ(d.minSize, 0.0001);
    EXPECT_EQ(d.suggestedSizeIncrement, 100);

    auto [oc, _2] =
        reencode<msg::TickOptionComputation>("21|101|13|0|0.25|0.5|3.2|0|0.05|0.12|-0.03|189.5|");
    EXPECT_EQ(oc.tickType, 13);
    EXPECT_EQ(oc.delta, 0.5);
    EXPECT_EQ(oc.theta, -0.03);
    EXPECT_EQ(oc.undPrice, 189.5);

    // The same marker spelled with E308. It reads as unset too, but the codec writes e+308, so
    // this text cannot stand among the exact round trips.
    auto [pnl, _3] = reencode<msg::PnLMsg>("94|109|12.5|100|1.7976931348623157E308|");
    EXPECT_EQ(pnl.realizedPnL, UNSET_DOUBLE);

    auto [pv, _4] = reencode<msg::PortfolioValue>(
        "7|8|265598|AAPL|STK||0|||NASDAQ|USD|AAPL|NMS|-2.5|189.5|18950|150.25|3925|0|DU1|");
    EXPECT_EQ(pv.item.contract.primaryExchange, "NASDAQ");
    // The exchange named in a portfolio row is the primary one, and the contract's routing
    // exchange stays empty.
    EXPECT_EQ(pv.item.contract.exchange, "");
    EXPECT_EQ(pv.item.position, -2.5);
    EXPECT_EQ(pv.item.averageCost, 150.25);
}

// Fields added between 176 and 187 appear only from their version on.
TEST(Codec, ContractDataFollowsTheServerVersion) {
    msg::ContractData m;
    m.reqId = 1;
    m.details.contract = Stock("F");
    m.details.lastTradeDate = "20250101";
    m.details.ineligibilityReasons = {{"1", "why"}};
    struct Row {
        int version;
        size_t fields;
    };
    // 40 fields at 176; +1 lastTradeDate (182); +3 ineligibility list of one (186).
    for (Row row :
         {Row{176, 40}, Row{181, 40}, Row{182, 41}, Row{185, 41}, Row{186, 44}, Row{187, 44}}) {
        // An encoded frame starts with a four byte length, which substr(4) drops below because the
        // reader expects the payload alone. The frame is kept in a local because the reader works
        // on a view of it.
        std::string f = encode(m, row.version);
        FieldReader r(std::string_view(f).substr(4), row.version);
        EXPECT_EQ(r.fieldsLeft(), row.fields) << row.version;
        // The fields are counted first, with the message id included. The id must then be
        // consumed, since decode starts at the field after it.
        readId(r);
        auto back = decode<msg::ContractData>(r);
        EXPECT_TRUE(r.atEnd()) << row.version;
        // Below the version that added a field its value is not sent at all, so the decoded
        // message keeps the default: an empty date before 182 and an empty list before 186.
        EXPECT_EQ(back.details.lastTradeDate, row.version >= 182 ? "20250101" : "");
        EXPECT_EQ(back.details.ineligibilityReasons.size(), row.version >= 186 ? 1u : 0u);
    }
    // A fund carries its 17 fund fields from 179 on.
    m.details.contract.secType = "FUND";
    m.details.fundData.assign(17, "x");
    // 40 plus 17 makes 57. At 178 the same message drops the fund fields and is back at 40,
    // although fundData is still filled. The temporary frame lives until the end of the statement,
    // long enough for the count.
    EXPECT_EQ(FieldReader(encode(m, 179).substr(4), 179).fieldsLeft(), 57u);
    EXPECT_EQ(FieldReader(encode(m, 178).substr(4), 178).fieldsLeft(), 40u);
}

TEST(Codec, FieldEncodingRules) {
    FieldWriter w(187);
    // The Max writers turn an unset value into an empty field, while plain f writes the marker out
    // as a number. That is why the expected text begins with two empty fields followed by
    // 1.797...e+308.
    w.fMax(UNSET_DOUBLE);
    w.iMax(UNSET_INTEGER);
    w.f(UNSET_DOUBLE);
    w.f(0.0001);
    w.f(1e-7);
    w.dec(0.0001);
    w.dec(12345678.5);
    w.f(INFINITY);
    w.b(true);
    EXPECT_EQ(bars(w.finish()),
              "||1.7976931348623157e+308|0.0001|1e-07|0.0001|12345678.5|"
              "Infinity|1|");
    // Written straight into the frame, each as its text alone reads; the writer
    // starts the next frame after finish().
    for (double v : {-2.5, 0.0, -0.0, 1e21, 123456.789, double(NAN), -double(INFINITY)}) {
        w.f(v);
        w.dec(v);
        EXPECT_EQ(bars(w.finish()), formatDouble(v) + "|" + formatDecimal(v) + "|") << v;
    }
    EXPECT_EQ(
        formatDouble(NAN) + formatDouble(-double(INFINITY)) + formatDecimal(-double(INFINITY)),
        "NaN-Infinity");
    // Decimal text is written without an exponent: 1e21 becomes a 1 with 21 zeros.
    EXPECT_EQ(formatDouble(-2.5) + "|" + formatDecimal(1e21), "-2.5|1000000000000000000000");
    // Text outside plain ASCII and control characters such as a line feed are refused when
    // written, so they do not reach a frame.
    EXPECT_THROW(w.s("caf\xc3\xa9"), EncodeError);
    EXPECT_THROW(w.s("a\nb"), EncodeError);

    std::string p = payload(
        "|2147483647|9223372036854775807|1.7976931348623157E308|Infinite|"
        "Infinity||1.7976931348623157e+308|7||true|");
    // The reads below follow the order of the fields above, one call each, so adding or removing a
    // field means changing both. atEnd at the bottom confirms that they match.
    FieldReader r(p, 187);
    int i = 0;
    int64_t l = 0;
    double d = 0;
    // Starts as true so that reading the empty field as false is seen to have set it.
    bool b = true;
    r.iMax(i);
    // An empty field and the largest int both mean unset to iMax. The next read shows the same for
    // the 64-bit maximum.
    EXPECT_EQ(i, UNSET_INTEGER);
    r.iMax(i);
    EXPECT_EQ(i, UNSET_INTEGER);
    r.iMax(l);
    EXPECT_EQ(l, UNSET_LONG);
    r.dec(d);
    EXPECT_EQ(d, UNSET_DOUBLE);
    r.f(d);
    // Both spellings, Infinite and Infinity, give infinity, which is distinct from the unset
    // marker.
    EXPECT_EQ(d, INFINITY);
    r.f(d);
    EXPECT_EQ(d, INFINITY);
    r.fMax(d);
    EXPECT_EQ(d, UNSET_DOUBLE);
    r.fMax(d);
    EXPECT_EQ(d, UNSET_DOUBLE);
    r.i(i);
    EXPECT_EQ(i, 7);
    r.b(b);
    EXPECT_FALSE(b);
    r.b(b);
    EXPECT_TRUE(b);
    EXPECT_TRUE(r.atEnd());
}

// Numbers of every length up to and past the reader's own limits (15 digits for
// a plain decimal, 18 for an integer) read as from_chars reads them.
TEST(Codec, NumbersReadAsFromChars) {
    // 22 digits, enough to pass both limits and go beyond what 64 bits hold.
    const std::string digits = "9876543210123456789012";
    for (size_t n = 1; n <= digits.size(); ++n) {
        for (size_t dot = 0; dot < n; ++dot) {  // 0: no dot, else after `dot` digits
            std::string text = digits.substr(0, n);
            // With n at 4 and dot at 2 the text is 98.76. A dot at 0 would be a leading one, so
            // that value is used for a plain integer instead.
            if (dot > 0) text.insert(dot, ".");
            for (const std::string& t : {text, "-" + text}) {
                double want = 0;
                std::from_chars(t.data(), t.data() + t.size(), want);
                // The text is repeated three times because f, fMax and dec each consume one field.
                // All three must give exactly the value from_chars gives, with no tolerance.
                std::string p = payload(t + "|" + t + "|" + t + "|");
                FieldReader r(p, 187);
                double f = 0, m = 0, d = 0;
                r.f(f);
                r.fMax(m);
                r.dec(d);
                EXPECT_EQ(f, want) << t;
                EXPECT_EQ(m, want) << t;
                EXPECT_EQ(d, want) << t;
            }
        }
        std::string t = digits.substr(0, n);
        std::string p = payload(t + "|-" + t + "|");
        FieldReader r(p, 187);
        int64_t v = 0;
        // The digits start with 9, so 19 of them already exceed the int64 maximum:
        // 9876543210123456789 against 9223372036854775807. Every length from 19 up must therefore
        // throw instead of wrapping round.
        if (n <= 18) {
            r.i(v);
            EXPECT_EQ(v, std::stoll(t)) << t;
            r.i(v);
            EXPECT_EQ(v, -std::stoll(t)) << t;
        } else {
            EXPECT_THROW(r.i(v), DecodeError) << t;  // beyond int64
        }
    }

    // A digit run cut short by other text is no number, wherever it stops.
    for (std::string_view t : {"12345678x", "1234567x9", "123456789012345x", "12.34567890x"}) {
        // The bad character comes after 8, 7 and 15 digits and after a decimal part, so a reader
        // that takes several digits at a time meets it both inside a group and just behind one.
        std::string p = payload(std::string(t) + "|");
        double f = 0;
        int64_t v = 0;
        // Each call gets a new reader, because a reader moves forward and every attempt must start
        // at the first field.
        EXPECT_THROW(FieldReader(p, 187).f(f), DecodeError) << t;
        EXPECT_THROW(FieldReader(p, 187).i(v), DecodeError) << t;
    }
    // Short runs as well, with more fields after them (short fields are read apart).
    for (std::string_view t : {"1x", "12x", "123x", "1234x", "-1x"}) {
        std::string p = payload(std::string(t) + "|7|");
        double f = 0;
        int64_t v = 0;
        EXPECT_THROW(FieldReader(p, 187).f(f), DecodeError) << t;
        EXPECT_THROW(FieldReader(p, 187).dec(f), DecodeError) << t;
        EXPECT_THROW(FieldReader(p, 187).i(v), DecodeError) << t;
    }
    // Short numbers read alike with more fields after them and at the end.
    for (std::string_view t : {"0", "7", "42", "999", "1000"}) {
        for (const std::string& p :
             {payload(std::string(t) + "|"), payload(std::string(t) + "|5|")}) {
            int i = 0;
            double f = 0, d = 0;
            FieldReader(p, 187).i(i);
            FieldReader(p, 187).f(f);
            FieldReader(p, 187).dec(d);
            EXPECT_EQ(i, std::stoi(std::string(t))) << t;
            EXPECT_EQ(f, i) << t;
            EXPECT_EQ(d, i) << t;
        }
    }
    struct Row {
        std::string_view text;
        std::optional<int> value;  // none: out of range
    };
    // Edges of a 32-bit read: a leading plus is accepted although from_chars alone refuses it, the
    // minimum fits, one above the maximum throws, and an empty field reads as 0.
    for (const Row& row : {Row{"+12", 12}, Row{"-2147483648", INT32_MIN},
                           Row{"2147483648", std::nullopt}, Row{"", 0}}) {
        std::string p = payload(std::string(row.text) + "|");
        FieldReader r(p, 187);
        int i = 0;
        if (row.value) {
            r.i(i);
            EXPECT_EQ(i, *row.value) << row.text;
        } else {
            EXPECT_THROW(r.i(i), DecodeError) << row.text;
        }
    }
}

TEST(Codec, MalformedInputRaisesDecodeError) {
    struct Row {
        std::string_view frame;
        const char* why;
    };
    const Row rows[] = {
        {"1|6|101|1|", "short frame"},
        {"1|6|101|1|abc|300|1|", "bad price"},
        {"1|6|1x|1|189.5|300|1|", "bad request id"},
        {"93|26|99999|0|", "list count beyond the frame"},
        {"93|26|-1|", "negative list count"},
        {"2|6|101|0|400", "unterminated last field"},
    };
    for (const auto& row : rows) {
        std::string p = payload(row.frame);
        FieldReader r(p, 187);
        // Reading the id must succeed in every row, as the damage sits in a later field. It also
        // selects the message type to decode.
        int id = readId(r);
        if (id == msg::in::TICK_PRICE) {
            EXPECT_THROW(decode<msg::TickPrice>(r), DecodeError) << row.why;
        } else if (id == msg::in::TICK_SIZE) {
            EXPECT_THROW(decode<msg::TickSize>(r), DecodeError) << row.why;
        } else {
            // Every other id is decoded as a market rule, which suits the two rows with id 93. A
            // row for a further message type needs a branch of its own.
            EXPECT_THROW(decode<msg::MarketRule>(r), DecodeError) << row.why;
        }
    }
}

// A frame whose last field lacks its NUL reads its whole fields as a sound
// frame does (numbers there take the general way).
TEST(Codec, NumbersBeforeAnUnterminatedFieldReadAsInAWholeFrame) {
    for (std::string_view fields : {"1|6|101|1|189.55|300|1|", "1|6|7|66|-0.5|1234567|0|",
                                    "1|6|123456789012|2|100|2.5|4|", "1|6||1|1e3|0.000001|1|"}) {
        std::string whole = payload(fields);
        // Two characters without a closing NUL. They lie behind the last field of the message, so
        // decoding must not stumble over them.
        std::string broken = whole + "12";
        FieldReader a(whole, 187);
        FieldReader b(broken, 187);
        ASSERT_EQ(readId(a), readId(b));
        auto x = decode<msg::TickPrice>(a);
        auto y = decode<msg::TickPrice>(b);
        EXPECT_EQ(x.reqId, y.reqId) << fields;
        EXPECT_EQ(x.tickType, y.tickType) << fields;
        // Compares the bits and not the values, so that even the last digit of rounding or the
        // sign of a zero must agree between the two ways of reading.
        EXPECT_EQ(std::bit_cast<uint64_t>(x.price), std::bit_cast<uint64_t>(y.price)) << fields;
        EXPECT_EQ(std::bit_cast<uint64_t>(x.size), std::bit_cast<uint64_t>(y.size)) << fields;
        EXPECT_EQ(x.attrMask, y.attrMask) << fields;
        EXPECT_TRUE(a.atEnd());
        // The leftover characters remain unread in the broken frame, and only an attempt to read
        // them as a field throws.
        EXPECT_FALSE(b.atEnd());
        int rest = 0;
        EXPECT_THROW(b.i(rest), DecodeError) << fields;
    }
}

TEST(Codec, FrameBufferCutsWholeFramesOnly) {
    std::string stream = framed("9|1|1|") + framed("15|1|DU1|") + framed("52|1|7|");
    FrameBuffer buf;
    std::vector<std::string> got;
    // Feed one byte at a time: a frame is cut only once all of it has arrived.
    for (char c : stream) {
        buf.append(std::string_view(&c, 1));
        while (auto f = buf.next()) got.emplace_back(*f);
    }
    ASSERT_EQ(got.size(), 3u);
    // A frame comes out without its length prefix, just as payload builds it.
    EXPECT_EQ(got[1], payload("15|1|DU1|"));
    EXPECT_EQ(buf.buffered(), 0u);

    FrameBuffer big;
    // The length is big-endian, so these bytes mean 16777216. No payload follows, which shows that
    // the frame is refused on its length alone instead of waiting for the rest. The explicit size
    // 4 keeps the NULs.
    big.append(std::string("\x01\x00\x00\x00", 4));  // 16 MiB, above the limit
    EXPECT_THROW(big.next(), DecodeError);
}

}  // namespace
}  // namespace kx::broker

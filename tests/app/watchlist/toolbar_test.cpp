/*
 * Checks the text of the bottom toolbar: a header line, the numbered quote rows and the packed
 * account values. FakeSource supplies the account side from plain maps, and WatchEnv the quotes,
 * lookup and clock. BottomToolbar reads them at each render, so a test changes a value and calls
 * bottomToolbar() again. Each call also advances the update counters, so the number of renders in
 * a test is part of what it expects.
 */
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

#include "app/watchlist/sortorder.hpp"
#include "app/watchlist/toolbar.hpp"
#include "tests/app/watchlist/fixture.hpp"

namespace kx::app::watchlist {
namespace {

using namespace date::literals;
using namespace testing;

// The members are open so that tests can edit account values and variables between renders;
// accountStatus() returns the live map, not a copy.
struct FakeSource : ToolbarSource {
    util::OrderedMap<std::string, double> status;
    std::map<std::string, std::string> vars;
    FakeSource() {
        // Every expected name starts at zero, because a missing one makes the whole toolbar fall
        // back, as the SMA case below shows.
        for (const char* name : LIVE_ACCOUNT_STATUS) status[name] = 0.0;
    }
    const util::OrderedMap<std::string, double>& accountStatus() const override { return status; }
    size_t openTradesCount() const override { return 1234; }
    size_t portfolioCount() const override { return 2; }
    size_t fillsCount() const override { return 0; }
    std::optional<std::string> localvar(const std::string& k) const override {
        auto it = vars.find(k);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<int> decimals(const broker::Contract&) override { return 2; }
};

// Empty lines in the middle are kept, so the empty quote block still counts as a line, but a final
// newline adds none.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class WatchlistToolbar : public ::testing::Test, protected WatchEnv {
  protected:
    void SetUp() override {
        clearSortMemosForTesting();
        clock.setNow(date::zoned_time<std::chrono::seconds>(
                         "US/Eastern", date::local_days(2025_y / 12 / 1) + std::chrono::hours(10))
                         .get_sys_time());
        // Forty columns leave room for one account entry per line, which lets a test address
        // entries by line number.
        bar.columns = 40;
    }
    void TearDown() override { clearSortMemosForTesting(); }

    FakeSource source;
    MarketCal cal{clock};
    // The base class WatchEnv is built before these members, so watch, cache and clock exist when
    // bar is constructed; source and cal must stay above it.
    BottomToolbar bar{source, watch, cache, cal, 7, clock};
};

TEST_F(WatchlistToolbar, FreshRecordWithoutQuotes) {
    auto out = lines(bar.bottomToolbar());
    ASSERT_EQ(out.size(), 2u + 18u);  // header, the empty quote block, one account entry per row
    EXPECT_EQ(out[0], "[7] 2025-12-01T10:00:00-05:00[US/Eastern]" + std::string(7, ' ') + " [1]" +
                          std::string(20, ' ') +
                          "open orders: 1,234    positions: 2    "
                          "executions: 0      mktclose: 6 hours   (dim: 20 :: diy: 21)");
    EXPECT_EQ(out[1], "");
    EXPECT_EQ(out[2], "AvailableFunds                 0.00");
    EXPECT_EQ(out[8], "DayTradesRemaining                0");
    EXPECT_EQ(out.back(), "SMA                            0.00");
    EXPECT_EQ(bar.updates, 1);
}

TEST_F(WatchlistToolbar, CountersWarningsAndPacking) {
    bar.bottomToolbar();
    // The header shows the total and the count since this reset. The next render is the second in
    // total and the first since then, [2; 1], and the one after reads [3; 2].
    bar.updatesReconnect = 0;  // a connect attempt
    source.status["SMA"] = -1500.5;
    // The overnight requirement exceeds the day one by 3000 - 2000 = 1000, the amount shown after
    // the plus sign.
    source.status["FullMaintMarginReq"] = 3000;
    source.status["MaintMarginReq"] = 2000;
    // The remaining day trades are merged into one entry, with T+1 in second place.
    source.status["DayTradesRemainingT+1"] = 2;
    bar.columns = 200;
    std::string text = bar.bottomToolbar();
    auto out = lines(text);
    EXPECT_NE(out[0].find(" (OVERNIGHT REG-T MARGIN CALL: $1,500.50) (OVERNIGHT MARGIN LARGER "
                          "THAN DAY: $3,000.00 (+$1,000.00)) [2; 1]"),
              std::string::npos);
    EXPECT_NE(text.find("DayTradesRemaining   ( 0, 2, 0, 0, 0)"), std::string::npos) << text;
    for (size_t i = 2; i < out.size(); ++i) EXPECT_LT(out[i].size(), 200u);
    EXPECT_EQ(lines(bar.bottomToolbar())[0].find("[3; 2]") != std::string::npos, true);
}

TEST_F(WatchlistToolbar, SpxBreakersAndFallback) {
    broker::Index spx("SPX", "CBOE");
    spx.conId = 601;
    watch.addQuoteFromContract(spx);
    auto* q = watch.find(QuoteKey(std::string("SPX")));
    q->ticker().last = 6000;
    q->ticker().close = 6100;
    q->ticker().bid = 5999;
    q->ticker().ask = 6001;
    std::string out = bar.bottomToolbar();
    // The expected levels are the close divided by 1.07, 1.13 and 1.20: 6100 / 1.07 = 5,700.93.
    // The price of 6000 is 299.07 above that, and 299.07 / 5,700.93 = 5.25%.
    EXPECT_NE(out.find("[1]          7%: 5,700.93 (299.07; 5.25%)   13%: 5,398.23 (601.77; "
                       "11.15%)   20%: 5,083.33 (916.67; 18.03%)          open orders"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n 0) SPX "), std::string::npos);

    q->ticker().close = 0;
    EXPECT_EQ(bar.bottomToolbar(), "No data yet...");
    q->ticker().close = std::nan("");
    EXPECT_EQ(bar.bottomToolbar(), "No data yet...");
    // The two renders that fell back were counted as well.
    EXPECT_EQ(bar.updates, 3);
    // The close is valid again below, so the fallback now comes from the missing account value
    // alone.
    source.status.erase("SMA");
    q->ticker().close = 6100;
    EXPECT_EQ(bar.bottomToolbar(), "No data yet...");
}

TEST_F(WatchlistToolbar, HiddenRowsKeepTheirNumbers) {
    source.vars["hidemissing"] = "1";
    for (auto [id, sym] : {std::pair{611, "AAA"}, {612, "BBB"}, {613, "CCC"}, {614, "DDD"}}) {
        broker::Stock s(sym);
        s.conId = id;
        watch.addQuoteFromContract(s);
        auto* q = watch.find(QuoteKey(std::string(sym)));
        // BBB gets no prices, so hidemissing drops its row, but the row still uses up number 2.
        // The numbers on screen therefore have a gap, and ":2" still resolves to BBB.
        if (std::string(sym) != "BBB") {
            q->ticker().bid = 10;
            q->ticker().ask = 11;
        }
    }
    auto out = lines(bar.bottomToolbar());
    // Row order: DDD, CCC, BBB, AAA (descending letters); BBB has no data.
    EXPECT_EQ(out[1].substr(0, 7), " 0) DDD");
    EXPECT_EQ(out[2].substr(0, 7), " 1) CCC");
    EXPECT_EQ(out[3].substr(0, 7), " 3) AAA");
    EXPECT_EQ(watch.quoteResolve(":2").first, "BBB");
}

TEST(WatchlistTime, Rfc9557) {
    // 14:00 UTC in July is 10:00 in New York at offset -04:00. The fraction is printed without
    // trailing zeros, and the whole-second header above has none.
    auto t = EasternTime("US/Eastern", date::sys_days(2025_y / 7 / 1) + std::chrono::hours(14) +
                                           std::chrono::microseconds(250000));
    EXPECT_EQ(rfc9557(t), "2025-07-01T10:00:00.25-04:00[US/Eastern]");
}

}  // namespace
}  // namespace kx::app::watchlist

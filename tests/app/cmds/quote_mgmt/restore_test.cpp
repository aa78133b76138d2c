// The quote list across restarts against kx-gateway-sim: a change made by the
// quote commands is snapshotted, and the next record of the same client id
// restores it; without a snapshot the saved group "global" and the defaults.

#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/core/toolbarstyle.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/cmds/quote_mgmt/quotes_env.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/service/sim.hpp"
#include "util/dualcache.hpp"

namespace kx::test {
namespace {

using app::QuoteKey;

util::json stored(app::AppRecord& r, const std::string& name) {
    return r.cache->get(util::json::array({"quotes", name}), util::json());
}

TEST(QuoteListRestore, SnapshotThenGlobalGroupAcrossRestarts) {
    GatewaySimProcess sim;
    DataDir dir("kx-quotes-restore");
    size_t listed = 0;
    {
        SimRecord a(sim.port, dir.path, 5);
        a.start();
        ASSERT_TRUE(a.restored());
        auto& quotes = a.record->quotes.quoteState;
        ASSERT_TRUE(quotes.contains(QuoteKey("AAPL")));
        ASSERT_TRUE(quotes.contains(QuoteKey("SPY")));
        // The restore ends with a snapshot of the whole list.
        EXPECT_EQ(stored(*a.record, "client-5")["contracts"].size(), quotes.size());

        util::json rm = a.runop("rm", "spy");
        EXPECT_EQ(rm["result"]["removed"], util::json::array({"SPY"}));
        EXPECT_FALSE(quotes.contains(QuoteKey("SPY")));

        util::json added = a.runop("add", "\"buy 1 AAPL sell 2 SPY\" aapl");
        EXPECT_TRUE(quotes.contains(QuoteKey("SPY")));  // the leg came back with the spread
        EXPECT_NE(std::find(added["added"].begin(), added["added"].end(), "SPY"),
                  added["added"].end());
        EXPECT_EQ(added["failed"], util::json::array()) << "the spread was added";

        a.runop("colorset", "solar1");
        listed = quotes.size();
        EXPECT_EQ(stored(*a.record, "client-5")["contracts"].size(), listed);
    }
    {
        SimRecord b(sim.port, dir.path, 5);
        LogCapture logs;
        b.start();
        ASSERT_TRUE(b.restored());
        EXPECT_EQ(logs.count(fmt::format("Restored {} quotes from snapshot", listed)), 1u);
        EXPECT_EQ(logs.count("No quote group found for name: global"), 0u);
        EXPECT_EQ(b.record->quotes.quoteState.size(), listed);
        size_t spreads = 0;
        for (const auto& [key, q] : b.record->quotes.quoteState) {
            if (!std::holds_alternative<std::vector<app::LegKey>>(key)) continue;
            ++spreads;
            EXPECT_EQ(q->legs.size(), 2u);  // relinked with its restored legs
            EXPECT_NE(q->legs[1].second, nullptr);
        }
        EXPECT_EQ(spreads, 1u);
        EXPECT_EQ(b.record->toolbarStyle.text(), "fg:#002B36 bg:#839496");

        // Without the snapshot the next start restores the group "global" and the defaults.
        b.runop("qdelete", "client-5");
        util::json saved = b.runop("qsave", "global SPY NOSUCHSYM");
        EXPECT_EQ(saved["added"], util::json::array({"SPY"}));
        EXPECT_EQ(saved["failed"], util::json::array({"NOSUCHSYM"}));
    }
    {
        SimRecord c(sim.port, dir.path, 5);
        // A stored colour setting without a style does not stop the start-up.
        c.record->cache->set(app::cmds::quote_mgmt::colorsKey(5),
                             util::json{{"colors", util::json::object()}});
        LogCapture logs;
        c.start();
        ASSERT_TRUE(c.restored());
        EXPECT_EQ(logs.count("Toolbar colours not loaded: "), 1u);
        EXPECT_EQ(logs.count("quotes from snapshot"), 0u);
        auto& quotes = c.record->quotes.quoteState;
        EXPECT_TRUE(quotes.contains(QuoteKey("SPY")));
        EXPECT_TRUE(quotes.contains(QuoteKey("AAPL")));
        EXPECT_EQ(stored(*c.record, "client-5")["contracts"].size(), quotes.size());
    }
}

}  // namespace
}  // namespace kx::test

// Saved quote groups, client snapshots and the live quote list commands against
// kx-gateway-sim, and the pure helpers they share (wildcards, expiry cut-off).

#include <chrono>

#include <date/tz.h>

#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/cmds/utils/glob.hpp"
#include "app/core/toolbarstyle.hpp"
#include "app/record/connection.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/cmds/quote_mgmt/quotes_env.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/service/sim.hpp"
#include "util/dualcache.hpp"

namespace kx::test {
namespace {

using app::QuoteKey;
using namespace app::cmds::quote_mgmt;
using app::cmds::globMatch;

TEST(QuoteGroupHelpers, WildcardsMatchWholeTextsWithCaseKept) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    for (const Case& c :
         {Case{"A*", "AAPL", true}, Case{"A*", "MSFT", false}, Case{"aapl", "AAPL", false},
          Case{"AAPL", "AAPL260116C00190000", false}, Case{"*", "", true}, Case{"?", "", false},
          Case{"SP?", "SPY", true}, Case{"[A-C]*", "BRK", true}, Case{"[!A-C]*", "BRK", false},
          Case{"[]]x", "]x", true}, Case{"[!]]x", "ax", true}, Case{"A[B", "A[B", true},
          Case{"A[B", "AB", false}, Case{"*C00*", "SPY260116C00500000", true},
          Case{"*A*B", "XAYAB", true}, Case{"*?", "", false}, Case{"a*", "a", true},
          Case{"*[0-9]C*", "SPY260116C00500000", true}, Case{"**x", "yx", true}})
        EXPECT_EQ(globMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Backtracking over every star takes exponential time on patterns like these; a
// linear matcher answers them at once (a backtracking one never finishes here).
TEST(QuoteGroupHelpers, ManyStarsDoNotBacktrackExponentially) {
    const std::string many = "*A*A*A*A*A*A*A*A*A*A*A*A*B";
    const std::string text(400, 'A');
    EXPECT_FALSE(globMatch(many, text));
    EXPECT_TRUE(globMatch(many, text + "B"));
    EXPECT_FALSE(globMatch("*[A-Z]*[A-Z]*[A-Z]*[A-Z]*[A-Z]*[A-Z]*[A-Z]*[A-Z]*1", text));
}

std::chrono::system_clock::time_point eastern(int y, unsigned m, unsigned d, int hh, int mm,
                                              int ss) {
    using namespace std::chrono;
    auto local = date::local_days(date::year(y) / m / d) + hours(hh) + minutes(mm) + seconds(ss);
    return date::zoned_time<seconds>("US/Eastern", local).get_sys_time();
}

TEST(QuoteGroupHelpers, ExpiryCutoffTurnsAt1615Eastern) {
    EXPECT_EQ(expiryCutoff(eastern(2025, 1, 17, 16, 14, 59)), "250116");
    EXPECT_EQ(expiryCutoff(eastern(2025, 1, 17, 16, 15, 0)), "250117");
    EXPECT_EQ(expiryCutoff(eastern(2025, 1, 18, 0, 5, 0)), "250117");
    EXPECT_EQ(expiryCutoff(eastern(2024, 3, 1, 9, 30, 0)), "240229");

    std::vector<std::string> members = {"AAPL",  // too short
                                        "SPY250116C00500000",
                                        "SPY250117P00500000",
                                        "SPY   250116C00500000",  // padded root, same date
                                        "ABCDEFGHIJKLMNOP",
                                        "SPY250116C"};
    EXPECT_EQ(expiredMembers(members, "250116"),
              (std::vector<std::string>{"SPY250116C00500000", "SPY   250116C00500000"}));
    // 11 to 14 characters: their first characters are tested.
    EXPECT_EQ(expiredMembers({"20250101XYZ"}, "250116"), std::vector<std::string>{"20250101XYZ"});
}

class QuoteGroups : public ::testing::Test {
  protected:
    GatewaySimProcess sim;
    DataDir dir{"kx-quote-groups"};
    SimRecord env{sim.port, dir.path, 3};
    app::AppRecord& r = *env.record;

    void SetUp() override { env.start(); }
    util::json stored(const std::string& name) {
        return r.cache->get(groupKey(name), util::json());
    }
    std::vector<std::string> members(const std::string& name) { return texts(stored(name)); }
};

TEST_F(QuoteGroups, SaveAddRestoreListDelete) {
    LogCapture logs;
    util::json saved = env.runop("qsave", "g aapl NOSUCHSYM aapl");
    EXPECT_EQ(saved, util::json({{"added", {"aapl", "aapl"}}, {"failed", {"NOSUCHSYM"}}}));
    EXPECT_EQ(members("g"), std::vector<std::string>{"aapl"});  // as typed, once
    EXPECT_EQ(logs.count("[g] ['aapl', 'aapl']"), 1u);

    util::json added = env.runop("qadd", "g SPY NOSUCHSYM");
    EXPECT_EQ(added, util::json({{"added", {"SPY"}}, {"failed", {"NOSUCHSYM"}}}));
    EXPECT_EQ(members("g"), (std::vector<std::string>{"SPY", "aapl"}));

    // A new group where nothing resolves is refused and not stored.
    EXPECT_THROW(env.runop("qadd", "\"new one\" NOSUCHSYM"), util::InputError);
    EXPECT_EQ(logs.count("[new one] No quote group found. Creating new quote group!"), 1u);
    EXPECT_TRUE(stored("new one").is_null());
    EXPECT_THROW(env.runop("qrestore", "\"new one\""), util::InputError);

    // A snapshot is not a set of texts: qadd leaves it alone.
    util::json snapshot = stored("client-3");
    ASSERT_TRUE(isSnapshot(snapshot));
    EXPECT_THROW(env.runop("qadd", "client-3 SPY"), util::Error);
    EXPECT_EQ(stored("client-3"), snapshot);

    // SPY is live, "aapl" is not the instrument text of a live quote.
    util::json listed = env.runop("qlist", "g nothing");
    EXPECT_EQ(listed["result"]["groups"]["g"],
              util::json({{"symbols", {"SPY", "aapl"}}, {"live", {"SPY"}}}));
    EXPECT_EQ(listed["result"]["groups"]["nothing"],
              util::json({{"symbols", util::json::array()}, {"live", util::json::array()}}));
    util::json all = env.runop("qlist");
    auto client = all["result"]["groups"]["client-3"];
    EXPECT_EQ(client["symbols"].size(), r.quotes.quoteState.size());
    EXPECT_EQ(client["live"], client["symbols"]);
    EXPECT_EQ(logs.count("[client-3] Members (conIds): "), 1u);

    logs.clear();
    env.runop("qdelete", "g \"new one\" g absent");
    EXPECT_EQ(logs.lines().size(), 3u);
    EXPECT_EQ(logs.lines()[0], "Deleting quote group: absent");
    EXPECT_EQ(logs.lines()[1], "Deleting quote group: g");
    EXPECT_TRUE(stored("g").is_null());
    EXPECT_TRUE(stored("new one").is_null());
    EXPECT_THROW(env.runop("qdelete"), util::InputError);
}

TEST_F(QuoteGroups, RemoveByPatternFromGroupsSnapshotsAndTheLiveList) {
    LogCapture logs;
    r.cache->set(groupKey("g"), setValue({"AAPL", "AMD", "MSFT"}));
    env.runop("qrm", "g A* AAPL aapl");
    EXPECT_EQ(members("g"), std::vector<std::string>{"MSFT"});
    EXPECT_EQ(logs.count("Dropping quote: AAPL"), 2u);  // matched by two patterns
    EXPECT_EQ(logs.count("No matching symbols found?"), 0u);

    // An older list is stored back as a set of what is left.
    r.cache->set(groupKey("old"), util::json::array({"AAPL", "AAPL", "MSFT"}));
    // A pattern that matches nothing is refused once the list is stored back.
    EXPECT_THROW(env.runop("qremove", "old nomatch"), util::InputError);
    EXPECT_TRUE(isSet(stored("old")));
    EXPECT_EQ(members("old"), (std::vector<std::string>{"AAPL", "MSFT"}));

    // The snapshot loses SPY's contracts and so does the live list.
    ASSERT_TRUE(r.quotes.quoteState.contains(QuoteKey("SPY")));
    const util::json snapshot = stored("client-3");
    size_t before = snapshot["contracts"].size(), spy = 0;
    for (const auto& c : snapshotContracts(snapshot)) spy += c.symbol == "SPY";
    logs.clear();
    env.runop("qremove", "client-3 SPY");
    // The stock and every option on it (the portfolio's) match by their symbol.
    EXPECT_EQ(stored("client-3")["contracts"].size(), before - spy);
    EXPECT_EQ(logs.count("Dropping quote: SPY"), spy);
    EXPECT_EQ(logs.count("Removing quotes: SPY -> 756733"), 1u);
    EXPECT_EQ(logs.count("rm 756733"), 1u);
    EXPECT_FALSE(r.quotes.quoteState.contains(QuoteKey("SPY")));

    // Without a stored group the patterns pick live quotes by their keys.
    ASSERT_TRUE(r.quotes.quoteState.contains(QuoteKey("AAPL")));
    env.runop("qremove", "scratch AA*");
    EXPECT_EQ(logs.count("[scratch] No quote group found so using live quote list..."), 1u);
    EXPECT_FALSE(r.quotes.quoteState.contains(QuoteKey("AAPL")));
    EXPECT_TRUE(stored("scratch").is_null());
}

TEST_F(QuoteGroups, CleanRemovesExpiredOptionTexts) {
    LogCapture logs;
    r.cache->set(groupKey("opts"), setValue({"AAPL", "SPY200117C00300000", "SPY   200117P00300000",
                                             "SPY991217C00500000"}));
    env.runop("qclean", "opts");
    EXPECT_EQ(members("opts"), (std::vector<std::string>{"AAPL", "SPY991217C00500000"}));
    EXPECT_EQ(logs.count("Removing expired quote: SPY   200117P00300000"), 1u);
    EXPECT_THROW(env.runop("qclean", "absent"), util::InputError);
}

TEST_F(QuoteGroups, LiveListAddRemoveAndSnapshots) {
    auto& quotes = r.quotes.quoteState;
    // Brace expansion, case and a word that resolves to nothing.
    util::json added = env.runop("add", "{aapl,spy} NOSUCHSYM");
    EXPECT_EQ(added["failed"], util::json::array({"NOSUCHSYM"}));
    EXPECT_EQ(added["added"].size(), 2u);

    // A row reference, a pattern, a key and an instrument text.
    r.bottomToolbar();  // numbers the rows
    auto row0 = r.quotes.quotesPositional.at(0).first;
    util::json removed = env.runop("rm", ":0");
    EXPECT_EQ(removed["result"]["removed"].size(), 1u);
    EXPECT_FALSE(quotes.contains(row0));
    env.runop("add", "AAPL SPY");
    env.runop("rm", "A*");
    EXPECT_FALSE(quotes.contains(QuoteKey("AAPL")));
    env.runop("rm", "spy");
    EXPECT_FALSE(quotes.contains(QuoteKey("SPY")));
    // Not on the list: an error, and the snapshot keeps the removals made before.
    EXPECT_THROW(env.runop("rm", "AAPL"), util::Error);

    util::json snap = r.cache->get(groupKey("client-3"), util::json());
    EXPECT_EQ(snap["contracts"].size(), quotes.size());

    // Spreads survive patterns; removing a leg unlinks it from its spread.
    env.runop("add", "\"buy 1 AAPL sell 1 SPY\"");
    env.runop("rm", "*");
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_EQ(quotes.begin()->second->legs.at(0).second, nullptr);

    // Another client's snapshot restores into this list.
    r.cache->set(groupKey("client-9"),
                 snapshotValue({r.quotes.quoteState.begin()->second->contract()}));
    EXPECT_EQ(env.runop("qloadsnapshot", "9"), true);
    EXPECT_EQ(env.runop("qloadsnapshot", "8"), false);
    r.cache->set(groupKey("client-8"), setValue({"AAPL"}));
    EXPECT_EQ(env.runop("qloadsnapshot", "8"), false);
    EXPECT_TRUE(env.runop("qloadsnapshot", "eight").is_null());  // not a client id
}

TEST_F(QuoteGroups, SnapshotKeepsEverySpread) {
    // Spreads all carry contract id 0; each is kept by its legs.
    env.runop("add", "\"buy 1 AAPL sell 1 SPY\" \"buy 1 AAPL sell 2 SPY\"");
    env.runop("qsnapshot");
    size_t bags = 0;
    for (const auto& c : snapshotContracts(stored("client-3"))) bags += c.isBag();
    EXPECT_EQ(bags, 2u);
    EXPECT_EQ(snapshotContracts(stored("client-3")).size(), r.quotes.quoteState.size());
}

TEST_F(QuoteGroups, OneShotQuoteTableLeavesLiveQuotesSubscribed) {
    LogCapture logs;
    EXPECT_THROW(env.runop("qquote"), util::InputError);
    EXPECT_THROW(env.runop("qquote", "AAPL NOSUCHSYM"), util::InputError);

    ASSERT_TRUE(r.quotes.quoteState.contains(QuoteKey("AAPL")));
    const broker::Contract aapl = r.quotes.find(QuoteKey("AAPL"))->contract();
    util::json out = env.runop("qquote", "AAPL");
    ASSERT_EQ(out["count"], 1);
    EXPECT_EQ(out["quotes"][0]["symbol"], "AAPL");
    EXPECT_EQ(out["quotes"][0]["conId"], aapl.conId);
    EXPECT_EQ(out["quotes"][0].size(), 21u);
    EXPECT_NE(r.ib.ticker(aapl), nullptr);  // the live quote's subscription stays
}

TEST_F(QuoteGroups, ColoursStoredPerClientAndApplied) {
    LogCapture logs;
    EXPECT_EQ(env.runop("colorsload", "5"), false);
    env.runop("colorset", "solar1 extra");
    EXPECT_EQ(r.cache->get(colorsKey(3), util::json()),
              util::json({{"colors", {{"toolbar", "solar1"}}}}));
    EXPECT_EQ(logs.count("Setting toolbar style (solar1): fg:#002B36 bg:#839496"), 1u);
    env.runop("colorset", "\"fg:#ffffff bg:#000000\"");
    EXPECT_EQ(logs.count("Setting toolbar style: fg:#ffffff bg:#000000"), 1u);

    r.cache->set(colorsKey(5), util::json({{"colors", {{"toolbar", "default"}}}}));
    EXPECT_EQ(env.runop("colorsload", "5"), true);
    EXPECT_EQ(r.toolbarStyle.text(), "fg:default bg:default");
    EXPECT_EQ(r.cache->get(colorsKey(3), util::json())["colors"]["toolbar"],
              "fg:#ffffff bg:#000000");
    // A stored setting without a style fails to load and changes nothing.
    r.cache->set(colorsKey(6), util::json({{"colors", util::json::object()}}));
    EXPECT_THROW(env.runop("colorsload", "6"), util::Error);
}

}  // namespace
}  // namespace kx::test

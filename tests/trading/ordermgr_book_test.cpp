// The order manager: trade intake, summaries and groups over the persistent
// book, and the book's survival across a restart and a kill.

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/kill_during_writes.hpp"
#include "tests/scratch_dir.hpp"
#include "trading/ordermgr.hpp"

using namespace kx::trading;
using kx::util::Decimal;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// Builds the two-part form of an order id, client then order number. Tests that pass a bare number
// or a text to trade() use the simpler forms of the same id type.
OrderId oid(int64_t client, int64_t order) {
    return BookId(std::pair<int64_t, int64_t>{client, order});
}

// Counts minutes from 14:00 UTC on one fixed day. Values past 59 run on into later hours: 599, the
// highest used here, is 23:59 of the same day.
Timestamp minute(int m) {
    return Timestamp(Timestamp::Micros(sys_days(2024y / 3 / 5) + hours(14) + minutes(m)));
}

// Takes the figures as text so that their digits are exact and trailing zeros survive, as a
// quantity of "5.0" must after a restart.
Trade trade(OrderId id, const char* price, const char* qty, const char* commission = "0") {
    // The counter is shared by the whole test program, so each trade made here is a minute later
    // than the one before. Its start depends on which tests ran earlier, so a test must not expect
    // a certain time from it.
    static int clock = 0;
    return Trade(std::move(id), Decimal(price), Decimal(qty), Decimal(commission), minute(++clock));
}

// Lists the keys in the book's own iteration order, which is what the ordering test compares. Text
// drops the key's type, so the number 5 and the text "5" would look alike here.
std::vector<std::string> keyTexts(const OrderMgr& m) {
    std::vector<std::string> out;
    for (const auto& [k, _] : m.positions()) out.push_back(k.text());
    return out;
}

// Each test runs in a fresh working directory, where the books live.
class OrderMgrTest : public ::testing::Test {
  protected:
    // Must be declared before dir_, whose initializer reads its path: members are initialized in
    // the order they are declared.
    kx::test::ScratchWorkingDir scratch_{"kx-ordermgr"};
    const fs::path dir_ = scratch_.path;
};

// Blanks become dashes, a letter that starts a word or follows a digit is raised, and the others
// are lowered: "ABC fills" gives Abc-Fills and "2nd book" gives 2Nd-Book. The directory must exist
// as soon as the manager is made, before a trade is stored.
TEST_F(OrderMgrTest, NamespaceIsTitleCasedAndNamesTheDirectory) {
    struct Case {
        const char *given, *normal;
    } cases[] = {{"Executed Positions", "Executed-Positions"},
                 {"my book", "My-Book"},
                 {"ABC fills", "Abc-Fills"},
                 {"2nd book", "2Nd-Book"},
                 {"my test book", "My-Test-Book"}};
    for (const auto& c : cases) {
        OrderMgr m(c.given);
        EXPECT_EQ(m.namespace_(), c.normal);
        EXPECT_TRUE(fs::is_directory(dir_ / (std::string("positions-") + c.normal))) << c.given;
    }
}

// Stores one position under a number and one under a text, then lets the manager go out of scope,
// so what the second one sees has come from disk.
TEST_F(OrderMgrTest, EveryFieldSurvivesARestart) {
    // The same instant as minute(3), seen five hours west of UTC. The offset is compared
    // separately below, so losing it would be noticed whether or not timestamp equality looks at
    // it.
    const Timestamp eastern(minute(3).utc, minutes(-300));
    {
        OrderMgr m("Executed Positions");
        m.add_trade(12345, Trade(oid(0, 7), Decimal("2.50"), Decimal(10), Decimal("1.0"), eastern));
        m.add_trade(12345, trade(oid(0, 8), "2.75", "5.0"));
        m.add_trade("SPY-text", trade(9, "400", "-3"));
        // Changes a trade that is already stored. The reopened book must show 0.65 and not the 0
        // it was added with.
        m.update_commission(12345, oid(0, 8), Decimal("0.65"));
    }
    OrderMgr again("Executed Positions");
    ASSERT_TRUE(again.positions().contains(12345));
    const Position& p = *again.positions().at(12345);
    ASSERT_EQ(p.trades.size(), 2u);
    const Trade& first = p.trades.at(oid(0, 7));
    EXPECT_EQ(first.price.toString(), "2.50");
    EXPECT_EQ(qtyText(first.qty), "10");
    EXPECT_EQ(first.timestamp, eastern);
    EXPECT_EQ(first.timestamp.offset, minutes(-300));
    // The quantity is compared as text because 5.0 and 5 are equal as numbers, which would hide a
    // lost digit.
    EXPECT_EQ(qtyText(p.trades.at(oid(0, 8)).qty), "5.0");
    EXPECT_EQ(p.trades.at(oid(0, 8)).commission, Decimal("0.65"));
    EXPECT_EQ(p.trades.begin()->first, oid(0, 7));  // trade order kept
    EXPECT_EQ(again.positions().at("SPY-text")->qty(), Decimal(-3));
    EXPECT_FALSE(again.positions().contains(BookId("12345")));  // key types kept
}

TEST_F(OrderMgrTest, ExecutionIdsSurviveARestartAndOldEntriesStillLoad) {
    {
        OrderMgr m("Executed Positions");
        // Trades a and b are two executions of one order: the same order id, different execution
        // ids. They are merged into one trade of quantity 10 at (10 x 5 + 12 x 5) / 10 = 11, with
        // both execution ids kept in the order they came.
        Trade a = trade(oid(7, 1), "10", "5", "1");
        a.execids = {"0001.01"};
        Trade b = trade(oid(7, 1), "12", "5", "1");
        b.execids = {"0001.02"};
        EXPECT_TRUE(m.add_trade(100, a));
        EXPECT_TRUE(m.add_trade(100, b));
        // The execution id decides what a replay is. Trade b has the order id of a and was still
        // taken the first time; the second time its id is known, and false is returned.
        EXPECT_FALSE(m.add_trade(100, b));  // replayed
        // A trade without execution ids is taken too, and it must come back with an empty list.
        EXPECT_TRUE(m.add_trade(200, trade(oid(7, 2), "5", "1")));
    }
    OrderMgr again("Executed Positions");
    const Trade& merged = again.positions().at(100)->trades.at(oid(7, 1));
    EXPECT_EQ(merged.qty, Decimal(10));
    EXPECT_EQ(merged.price, Decimal(11));
    EXPECT_EQ(merged.execids, (std::vector<std::string>{"0001.01", "0001.02"}));
    EXPECT_TRUE(again.positions().at(200)->trades.at(oid(7, 2)).execids.empty());

    // An entry stored before trades carried execution ids and multipliers.
    const nlohmann::ordered_json old = {{"key", 300},
                                {"trades",
                                 {{{"orderid", {7, 3}},
                                   {"price", "2.5"},
                                   {"qty", "4"},
                                   {"commission", "0.5"},
                                   {"timestamp", "2024-03-05T14:07:00.250000+00:00"}}}}};
    // Reads an entry that has neither execids nor multiplier: the list comes out empty and the
    // multiplier is 1.
    const Position p = positionFromJson(old);
    EXPECT_EQ(p.qty(), Decimal(4));
    EXPECT_TRUE(p.trades.at(oid(7, 3)).execids.empty());
    EXPECT_EQ(p.trades.at(oid(7, 3)).multiplier, Decimal(1));
    // With a multiplier of 1 the cost is 2.5 x 4 + 0.5 = 10.5, and 10.5 / 4 = 2.625.
    EXPECT_EQ(p.average_price(), Decimal("2.625"));  // the commission counted whole
    // Stored again in the same form, with the multiplier of 1.
    const nlohmann::ordered_json stored = {{"key", 300},
                                           {"trades",
                                            {{{"orderid", {7, 3}},
                                              {"price", "2.5"},
                                              {"qty", "4"},
                                              {"commission", "0.5"},
                                              {"multiplier", "1"},
                                              {"timestamp", "2024-03-05T14:07:00.250000+00:00"}}}}};
    // An empty list of execution ids is not written out, while the multiplier is, even at 1.
    EXPECT_EQ(positionToJson(p), stored);
    EXPECT_EQ(positionFromJson(stored), p);
    // Four multipliers that must be refused: an array, zero, a negative number and text that is no
    // number. The commission is divided by the multiplier, so zero could not be used at all.
    for (const nlohmann::ordered_json& wrong :
         {nlohmann::ordered_json({1}), nlohmann::ordered_json("0"), nlohmann::ordered_json("-100"),
          nlohmann::ordered_json("x")}) {
        nlohmann::ordered_json bad = old;
        // The execution ids are put in well formed, which leaves the multiplier as the one thing
        // wrong with the entry.
        bad["trades"][0]["execids"] = {"e"};
        bad["trades"][0]["multiplier"] = wrong;
        EXPECT_THROW(positionFromJson(bad), OrderMgrValueError) << wrong.dump();
    }
    nlohmann::ordered_json bad = old;
    // Execution ids have to be texts; a number in the list makes the entry unreadable.
    bad["trades"][0]["execids"] = {1};
    EXPECT_THROW(positionFromJson(bad), OrderMgrValueError);
}

// Books a list of trades with one manager and judges the result with another, so a case passes
// when the stored book is right. Without execution ids a second trade under a known order id is
// ignored: 10 stays 10 and does not become 50. Going from 10 to -5 does not pass through a closed
// state, so both trades stay.
TEST_F(OrderMgrTest, IntakeCasesInMemoryAndOnDisk) {
    struct Case {
        const char* name;
        std::vector<Trade> trades;
        bool stored;
        size_t tradesKept;
        const char* qty;
    } cases[] = {
        {"repeated order id is ignored",
         {trade(oid(0, 1), "100", "10"), trade(oid(0, 1), "101", "40")},
         true,
         1,
         "10"},
        {"closing trade drops the key",
         {trade(oid(0, 1), "100", "10"), trade(oid(0, 2), "105", "-10")},
         false,
         0,
         "0"},
        {"through zero stays with both trades",
         {trade(oid(0, 1), "100", "10"), trade(oid(0, 2), "110", "-15")},
         true,
         2,
         "-5"},
        {"first trade of zero leaves nothing", {trade(oid(0, 1), "100", "0")}, false, 0, "0"},
    };
    // The cases share one book on disk, so each gets its own key and cannot meet the trades of
    // another.
    int key = 0;
    for (const auto& c : cases) {
        ++key;
        {
            OrderMgr m("Intake");
            for (const auto& t : c.trades) m.add_trade(key, t);
        }
        OrderMgr m("Intake");
        EXPECT_EQ(m.positions().contains(key), c.stored) << c.name;
        // A key that was dropped has no position to look at, and at() below needs one.
        if (!c.stored) continue;
        EXPECT_EQ(m.positions().at(key)->trades.size(), c.tradesKept) << c.name;
        EXPECT_EQ(qtyText(m.positions().at(key)->qty()), c.qty) << c.name;
    }
}

// The first two trades cancel out, which removes the key. The later trade must then begin from
// nothing: an average of 90 shows that neither the profit of the closed round nor its commissions
// were carried over.
TEST_F(OrderMgrTest, AClosedKeyStartsAFreshPosition) {
    OrderMgr m("Fresh");
    m.add_trade(5, trade(oid(0, 1), "100", "10", "1"));
    m.add_trade(5, trade(oid(0, 2), "120", "-10", "1"));
    EXPECT_FALSE(m.positions().contains(5));
    EXPECT_TRUE(m.position_groups().empty());
    m.add_trade(5, trade(oid(0, 3), "90", "5"));
    const Position& p = *m.positions().at(5);
    EXPECT_EQ(p.trades.size(), 1u);
    EXPECT_EQ(p.average_price(), Decimal(90));
}

// In a running book a key's place is where it was first stored, and closing it gives that place
// up. The last order in memory is 200, 300, 100; reopening gives 100, 200, 300, so callers must
// not count on the first order lasting.
TEST_F(OrderMgrTest, BookOrderIsFirstStoredThenAscendingAfterRestart) {
    {
        OrderMgr m("Order");
        m.add_trade(200, trade(1, "1", "1"));
        m.add_trade(100, trade(2, "1", "1"));
        m.add_trade(300, trade(3, "1", "1"));
        m.add_trade(200, trade(4, "1", "1"));  // stored again: keeps its place
        EXPECT_EQ(keyTexts(m), (std::vector<std::string>{"200", "100", "300"}));
        m.add_trade(100, trade(5, "1", "-1"));  // closed, then opened again: at the end
        m.add_trade(100, trade(6, "1", "1"));
        EXPECT_EQ(keyTexts(m), (std::vector<std::string>{"200", "300", "100"}));
    }
    OrderMgr m("Order");
    EXPECT_EQ(keyTexts(m), (std::vector<std::string>{"100", "200", "300"}));
}

TEST_F(OrderMgrTest, SummariesOfSinglePositions) {
    OrderMgr m("Summaries");
    EXPECT_TRUE(m.get_portfolio_summary().empty());
    m.add_trade(12345, trade(oid(0, 1), "100", "10"));
    m.add_trade(777, trade(oid(0, 2), "100", "-10"));

    const PositionSummary l = m.get_position_summary(12345);
    EXPECT_EQ(l.stop, Decimal(90));
    EXPECT_EQ(l.average_price, Decimal(100));
    const PositionSummary s = m.get_position_summary(777);
    EXPECT_EQ(s.stop, Decimal(110));
    // A short position's summary has a negative average and a positive quantity; the direction is
    // carried by the average.
    EXPECT_EQ(s.average_price, Decimal(-100));
    EXPECT_EQ(s.qty, Decimal(10));
    // A fraction of 0.2 moves the short stop to 100 x 1.2 = 120.
    EXPECT_EQ(m.get_position_summary(777, Decimal("0.2")).stop, Decimal(120));

    const auto all = m.get_portfolio_summary();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.begin()->first, "12345");
    // The portfolio summary is keyed by text, so the position stored under the number 777 is found
    // as "777".
    EXPECT_EQ(all.at("777"), s);
    // Asking for a key that is not in the book throws; no empty summary is returned.
    EXPECT_THROW(m.get_position_summary(1), OrderMgrKeyError);
}

// Positions 111 and 222 were traded under the same order id and form one spread, while 333 stands
// alone. The result maps a position key to its group, so its size counts positions, and two keys
// of one spread lead to the same group object.
TEST_F(OrderMgrTest, GroupsJoinPositionsThatShareAnOrderId) {
    OrderMgr m("Groups");
    EXPECT_TRUE(m.position_groups().empty());
    m.add_trade(111, trade(oid(0, 1), "5.0", "10", "1.0"));
    m.add_trade(222, trade(oid(0, 1), "3.0", "-10", "1.0"));
    m.add_trade(333, trade(oid(0, 2), "1.0", "4"));
    const auto groups = m.position_groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups.at(111), groups.at(222));
    EXPECT_EQ(groups.at(111)->positions.size(), 2u);
    EXPECT_NE(groups.at(333), groups.at(111));
    EXPECT_EQ(groups.at(333)->positions.size(), 1u);
    // Quantities 10 and -10 are reduced to a ratio of 1 to 1, with the sign giving the side.
    EXPECT_EQ(groups.at(111)->open(), "BUY 1 111 SELL 1 222");

    const auto spread = m.get_position_summary_by_order(oid(0, 1));
    ASSERT_TRUE(spread.has_value());
    // The long leg costs 5 x 10 + 1 = 51 and the short one 3 x -10 - 1 = -31. Together that is 20
    // over ten spreads, or 2.0.
    EXPECT_EQ(spread->average_price, Decimal("2.0"));
    // Filtering by an order id returns an entry for both legs. An id that no trade has gives an
    // empty map here and no summary below, without a throw.
    EXPECT_EQ(m.position_groups(oid(0, 1)).size(), 2u);
    EXPECT_TRUE(m.position_groups(oid(9, 9)).empty());
    EXPECT_FALSE(m.get_position_summary_by_order(oid(9, 9)).has_value());
    EXPECT_EQ(m.position_groups(BookId(0)).size(), 3u);  // an empty id filters nothing
}

// A and C share no order id but are joined through B, so comparing pairs of positions would not be
// enough.
TEST_F(OrderMgrTest, GroupsJoinThroughChainsOfSharedOrderIds) {
    OrderMgr m("Pairs");
    m.add_trade("A", trade(1, "1", "1"));
    m.add_trade("A", trade(3, "1", "1"));
    m.add_trade("C", trade(2, "1", "1"));
    m.add_trade("B", trade(1, "1", "1"));
    m.add_trade("B", trade(2, "1", "1"));
    m.add_trade("D", trade(3, "1", "1"));
    // A-B share 1, B-C share 2, A-D share 3: one connected set, each leg once.
    const auto groups = m.position_groups();
    std::vector<std::string> order;
    for (const auto& [k, _] : groups) order.push_back(k.text());
    // The order fits a walk outward from A: its order 1 leads to B, its order 3 to D, and B's
    // order 2 then leads to C. The book itself holds the keys as A, C, B, D.
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "D", "C"}));
    for (const char* k : {"B", "C", "D"}) EXPECT_EQ(groups.at("A"), groups.at(k)) << k;
    EXPECT_EQ(groups.at("A")->keys(), (std::set<Key>{"A", "B", "C", "D"}));
    // The set of keys above could not show a duplicate. The count of positions does, if a leg were
    // reached along two paths and added twice.
    EXPECT_EQ(groups.at("A")->positions.size(), 4u);
}

// A group shares its positions with the book, so they stay valid after the book drops them. The
// holder sees the closing too: the trades are gone, and started() throws because there is no first
// trade to take a time from.
TEST_F(OrderMgrTest, GroupsOutliveChangesToTheBook) {
    OrderMgr m("Live");
    m.add_trade(1, trade(oid(0, 1), "5", "10"));
    const auto groups = m.position_groups();
    m.add_trade(1, trade(oid(0, 2), "5", "-10"));  // closed while a report holds its group
    EXPECT_FALSE(m.positions().contains(1));
    EXPECT_TRUE(groups.at(1)->positions.front()->trades.empty());
    EXPECT_THROW(groups.at(1)->started(), OrderMgrValueError);
}

// An update replaces the commission: 1.0 set to 2.5 reads back as 2.5, not 3.5. An unknown
// position and an unknown order within a known position fail with the same exception type, and the
// message of the second names both ids.
TEST_F(OrderMgrTest, CommissionUpdatesPersistAndUnknownsFail) {
    {
        OrderMgr m("Commissions");
        m.add_trade(42, trade(oid(1, 234), "10", "1", "1.0"));
        m.update_commission(42, oid(1, 234), Decimal("2.5"));
        EXPECT_THROW(m.update_commission(43, oid(1, 234), Decimal(1)), OrderMgrKeyError);
        try {
            m.update_commission(42, oid(1, 235), Decimal(1));
            FAIL();
        } catch (const OrderMgrKeyError& e) {
            EXPECT_STREQ(e.what(),
                         "Cannot add commission for orderid (1, 235) - no such trade exists in "
                         "position 42");
        }
    }
    OrderMgr m("Commissions");
    EXPECT_EQ(m.positions().at(42)->total_commission(), Decimal("2.5"));
}

// Clearing removes the entries but leaves the directory. The book is opened again to show that
// nothing comes back from disk.
TEST_F(OrderMgrTest, ClearEmptiesMemoryAndDisk) {
    {
        OrderMgr m("Clear");
        m.add_trade(1, trade(1, "1", "1"));
        m.clear();
        EXPECT_EQ(m.positions().size(), 0u);
    }
    OrderMgr m("Clear");
    EXPECT_EQ(m.positions().size(), 0u);
    EXPECT_TRUE(fs::is_directory(dir_ / "positions-Clear"));
}

TEST_F(OrderMgrTest, TempBooksGoAwayUnlessKeptOrFailed) {
    // Declared outside the callback because the path has to be checked after temp() has returned
    // and the manager is gone.
    fs::path seen;
    OrderMgr::temp([&](OrderMgr& m) {
        EXPECT_TRUE(std::regex_match(m.namespace_(), std::regex("Test-Instance-[0-9]+")))
            << m.namespace_();
        m.add_trade(1, trade(1, "1", "1"));
        seen = m.positions().directory();
        EXPECT_TRUE(fs::is_directory(seen));
    });
    // By default the directory is removed once the callback ends normally.
    EXPECT_FALSE(fs::exists(seen));

    // With the last argument true the book stays, under its normalized name.
    OrderMgr::temp([&](OrderMgr&) {}, "kept book", true);
    EXPECT_TRUE(fs::is_directory(dir_ / "positions-Kept-Book"));

    // A callback that throws also leaves its book on disk, and the exception reaches the caller
    // unchanged.
    EXPECT_THROW(OrderMgr::temp([](OrderMgr&) { throw std::runtime_error("boom"); }, "failed"),
                 std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir_ / "positions-Failed"));
}

// A recorder killed in the middle of its writes keeps every trade whose
// add_trade had returned.
Trade fill(OrderId id, const char* price, const char* qty, std::string execId) {
    // The same as trade() with the default commission, plus one execution id, which is what lets
    // the book recognize a replay.
    Trade t = trade(std::move(id), price, qty);
    t.execids.push_back(std::move(execId));
    return t;
}

// A history replayed after a restart brings back executions of positions that have
// closed since: the book must still know it booked them.
TEST_F(OrderMgrTest, BookedExecutionIdsOutliveTheirPosition) {
    {
        OrderMgr m("Replay");
        EXPECT_TRUE(m.add_trade(7, fill(oid(0, 1), "100", "10", "e1")));
        EXPECT_TRUE(m.add_trade(7, fill(oid(0, 2), "101", "-10", "e2")));
        EXPECT_FALSE(m.positions().contains(7));
        // The position closed with this execution and is gone, so the id has to be remembered
        // apart from the trades.
        EXPECT_TRUE(m.booked("e2"));
    }
    OrderMgr m("Replay");
    EXPECT_TRUE(m.booked("e1"));
    // If the id had been forgotten, this replay would open key 7 again as a false short of 10. A
    // new execution id is still taken, and the position starts at 5.
    EXPECT_FALSE(m.add_trade(7, fill(oid(0, 2), "101", "-10", "e2")));
    EXPECT_FALSE(m.positions().contains(7));
    EXPECT_TRUE(m.add_trade(7, fill(oid(0, 3), "99", "5", "e3")));
    EXPECT_EQ(qtyText(m.positions().at(7)->qty()), "5");
}

// Each fill writes one small journal entry, not the position with its whole
// history; the journal is folded into the positions every COMPACT_EVERY fills and
// replayed by a book opened after a crash (here: while the first is still open).
TEST_F(OrderMgrTest, FillsAreJournaledAndReplayed) {
    // This manager stays open to the end of the test, so what the others find on disk cannot come
    // from anything it does on closing.
    OrderMgr m("Journal");
    // Going 40 past the threshold leaves one compaction done and 40 entries waiting, so both
    // storage forms are on disk at once. The order ids all differ, so the position has exactly n
    // trades.
    const size_t n = PositionBook::COMPACT_EVERY + 40;
    for (size_t i = 0; i < n; ++i)
        m.add_trade(9, fill(oid(0, static_cast<int64_t>(i)), "10", "1", "x" + std::to_string(i)));
    EXPECT_EQ(m.positions().journaled(), 40u);
    // Opens the book's directory as a plain cache, beneath the order manager. The relative path
    // works because the fixture changed the working directory.
    kx::util::DiskCache raw(fs::path("positions-Journal"));
    size_t journalEntries = 0;
    for (const auto& [k, v] : raw.items()) {
        // Positions and journal entries share one cache. A journal entry is known by its key, an
        // object with a "fill" member; other keys are skipped.
        if (!k.is_object() || !k.contains("fill")) continue;
        ++journalEntries;
        EXPECT_LT(v.dump().size(), 400u) << "a journal entry carries the fill only";
    }
    EXPECT_EQ(journalEntries, 40u);
    // The stored position holds the fills up to the last compaction only.
    EXPECT_EQ(raw.get(9)["trades"].size(), PositionBook::COMPACT_EVERY);

    // Opening replays the waiting 40 onto the stored position and folds them in, so the count of
    // trades is full and the journal is empty again.
    OrderMgr reopened("Journal");
    EXPECT_EQ(reopened.positions().at(9)->trades.size(), n);
    EXPECT_EQ(qtyText(reopened.positions().at(9)->qty()), std::to_string(n));
    EXPECT_EQ(reopened.positions().journaled(), 0u);
}

TEST_F(OrderMgrTest, KeepsEveryRecordedTradeAcrossAKill) {
    std::vector<int32_t> reported;
    // The assertion around the helper ends the test if the helper itself failed, since the list of
    // reported writes would then mean nothing.
    ASSERT_NO_FATAL_FAILURE(
        kx::test::killDuringWrites(reported, [&](const kx::test::WriteDone& done) {
            OrderMgr m("Executed Positions");
            for (int32_t i = 0; i < 1000000; ++i) {
                // Key and price are worked out from i, so the check below can rebuild what write i
                // must have stored. Trade 85, for example, goes to key 5 at price 101.
                m.add_trade(i % 40, Trade(oid(0, i), Decimal(100 + i % 7), Decimal(1),
                                          Decimal("0.35"), minute(i % 600)));
                // Reported after add_trade has returned. Reporting earlier would demand trades
                // whose write had not finished.
                done(i);
            }
        }));

    OrderMgr m("Executed Positions");
    // Checks the reported writes and no others. A trade stored just before the kill may be in the
    // book without having been reported, and that is allowed.
    for (int32_t i : reported) {
        ASSERT_TRUE(m.positions().contains(i % 40)) << i;
        const Position& p = *m.positions().at(i % 40);
        ASSERT_TRUE(p.trades.contains(oid(0, i))) << i;
        EXPECT_EQ(p.trades.at(oid(0, i)).price, Decimal(100 + i % 7));
    }
    // The kill must not leave the store in a state that its own check warns about.
    EXPECT_TRUE(m.health_check().warnings.empty());
}

}  // namespace

TEST_F(OrderMgrTest, GroupsAreTheConnectedSetsOfLegsThatShareOrderIds) {
    OrderMgr m("Connected");
    // 111 and 333 share order 1; 222 and 333 share order 2: one group of three,
    // though 111 and 222 share nothing directly. 444 stands alone.
    m.add_trade(111, trade(oid(0, 1), "5.0", "10", "1.0"));
    // At this point 111 and 222 are unrelated. Position 333 arrives later with both order ids and
    // has to join two sets that already exist, whatever the order of booking.
    m.add_trade(222, trade(oid(0, 2), "3.0", "-10", "1.0"));
    m.add_trade(444, trade(oid(0, 4), "2.0", "1"));
    m.add_trade(333, trade(oid(0, 1), "1.0", "4"));
    m.add_trade(333, trade(oid(0, 2), "1.0", "4"));
    const auto groups = m.position_groups();
    // Four keys, but two groups: one held by three of the keys and one by 444 alone.
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups.at(111), groups.at(222));
    EXPECT_EQ(groups.at(222), groups.at(333));
    EXPECT_EQ(groups.at(111)->positions.size(), 3u) << "each leg once";
    EXPECT_NE(groups.at(444), groups.at(111));
    EXPECT_EQ(groups.at(444)->positions.size(), 1u) << "no unrelated leg joined";
}

namespace {

// The figures of one fill as text, turned into exact decimals when the fill is booked. The
// multiplier is the number of units one contract stands for, and the commission is divided by it.
struct BookFill {
    const char *price, *qty, *commission, *multiplier;
};

}  // namespace

// Sequences of fills of one instrument through the book: the position's average
// is the whole cost (price x qty, plus the commission per unit of price for a
// buy, minus it for a sale) over the quantity; the group's is the same, signed by
// direction. The stored book reads back with the same figures.
TEST_F(OrderMgrTest, AveragesOfFillSequencesAndTheirStoredForm) {
    // The average is compared at six decimal places. In the first case the cost is 571.69, which
    // over 3 does not end. In the future's case the sale counts 5000.25 x -2 - 4.50 / 50 =
    // -10000.59, and over -2 that gives 5000.295. The flat case leaves avg empty, as there is no
    // position to compare it with.
    struct Case {
        const char* name;
        std::vector<BookFill> fills;
        const char *qty, *avg;  // the position's; the group's average is avg signed
    } cases[] = {
        // (379.30 + 1 - 189.63 - 1 + 191.01 + 191.01) / 3
        {"bought, partly sold, bought again",
         {{"189.65", "2", "1", "1"},
          {"189.63", "-1", "1", "1"},
          {"190.01", "1", "1", "1"},
          {"190.01", "1", "1", "1"}},
         "3",
         "190.563333"},
        // (1001 - 1651) / -5: the realized profit counts in the short's average
        {"sold through zero to short",
         {{"100", "10", "1", "1"}, {"110", "-15", "1", "1"}},
         "-5",
         "130.000000"},
        // (-501 + 181) / -6
        {"short partly covered",
         {{"50", "-10", "1", "1"}, {"45", "4", "1", "1"}},
         "-6",
         "53.333333"},
        {"short covered to flat", {{"50", "-10", "1", "1"}, {"45", "10", "1", "1"}}, "0", ""},
        // 1.20 + 0.65 / 100; then (1.2065 + 2.60 + 0.013 - 1.50 - 0.0065) / 2
        {"an option: commission over the multiplier",
         {{"1.20", "1", "0.65", "100"}},
         "1",
         "1.206500"},
        {"an option bought twice and partly sold",
         {{"1.20", "1", "0.65", "100"},
          {"1.30", "2", "1.30", "100"},
          {"1.50", "-1", "0.65", "100"}},
         "2",
         "1.156500"},
        {"a future sold short", {{"5000.25", "-2", "4.50", "50"}}, "-2", "5000.295000"},
    };
    // Both counters run on across the cases, which share one book, so no case meets the key or the
    // order ids of another.
    int64_t order = 0;
    int64_t key = 1000;
    for (const auto& c : cases) {
        const int64_t k = ++key;
        // Run twice per case, on the book just filled and on the one read back, so both must give
        // the same figures. The trace adds the case and the stage to a failure message. An ASSERT
        // in here leaves the lambda and not the test.
        auto check = [&](const OrderMgr& m, const char* when) {
            SCOPED_TRACE(std::string(c.name) + ", " + when);
            // A flat position must be gone from the book. Returning here also keeps the empty
            // average from being read as a number.
            if (std::string(c.qty) == "0") {
                EXPECT_FALSE(m.positions().contains(k));
                return;
            }
            ASSERT_TRUE(m.positions().contains(k));
            const Position& p = *m.positions().at(k);
            EXPECT_EQ(qtyText(p.qty()), c.qty);
            EXPECT_EQ(roundPlaces(p.average_price(), 6), Decimal(c.avg));
            // A position gives its average as a positive price for shorts too, while summaries and
            // groups give it the sign of the direction. The second case is 130 for the position
            // and -130 for the others.
            const Decimal signedAvg = p.is_long() ? Decimal(c.avg) : -Decimal(c.avg);
            EXPECT_EQ(roundPlaces(m.get_position_summary(k).average_price, 6), signedAvg);
            const auto groups = m.position_groups();
            ASSERT_TRUE(groups.contains(k));
            const PositionGroup& g = *groups.at(k);
            EXPECT_EQ(roundPlaces(g.average_price(), 6), signedAvg);
            EXPECT_EQ(roundPlaces(g.summary().average_price, 6), signedAvg);
            EXPECT_TRUE(m.health_check().errors.empty());
        };
        {
            OrderMgr m("Averages");
            for (const auto& f : c.fills) {
                ++order;
                Trade t = trade(oid(0, order), f.price, f.qty, f.commission);
                t.multiplier = Decimal(f.multiplier);
                // A different execution id per fill, so that none is taken for a replay and the
                // two equal fills of the first case both count.
                t.execids.push_back("avg." + std::to_string(order));
                m.add_trade(k, t);
            }
            check(m, "as booked");
        }
        OrderMgr reopened("Averages");
        check(reopened, "stored and read back");
        if (reopened.positions().contains(k)) {
            const Position& p = *reopened.positions().at(k);
            // Converts to JSON and back without the store between, so a difference here points at
            // the conversion itself.
            EXPECT_EQ(positionFromJson(positionToJson(p)), p) << c.name;
            EXPECT_EQ(p.trades.begin()->second.multiplier, Decimal(c.fills.front().multiplier));
        }
    }
}

// A batch books its fills as one by one would, in one commit: a replay within
// the batch or of a booked fill is refused, a closing fill drops its key. A
// position's rewrite waits until the journal holds half as many entries as the
// position has trades, so a fill's share of it does not grow with the position.
TEST_F(OrderMgrTest, BatchesBookLikeSingleFillsAndRewritesGrowApart) {
    {
        OrderMgr m("Batches");
        EXPECT_TRUE(m.add_trade(5, fill(oid(0, 1), "10", "3", "b1")));
        // The answers come back in the order of the bookings, true for a fill that was booked. The
        // third value of a booking marks a fill whose commission is still to come.
        const std::vector<bool> taken = m.add_trades({
            {5, fill(oid(0, 2), "11", "2", "b2")},
            {5, fill(oid(0, 3), "12", "1", "b2")},  // b2 again, in the same batch
            {5, fill(oid(0, 1), "10", "3", "b1")},  // booked before
            {6, fill(oid(0, 4), "20", "-4", "b4"), true},
            {6, fill(oid(0, 5), "19", "4", "b5")},  // closes key 6
            {7, fill(oid(0, 6), "30", "1", "b6"), true},
        });
        EXPECT_EQ(taken, (std::vector<bool>{true, false, false, true, true, true}));
        // 3 from the first fill and 2 from b2; the two refused fills would have made it 9.
        EXPECT_EQ(qtyText(m.positions().at(5)->qty()), "5");
        EXPECT_FALSE(m.positions().contains(6));
        // The wait for b4's commission is kept by execution id, so it outlasts position 6, which
        // closed within the batch.
        EXPECT_TRUE(m.commissionPending("b4"));
    }
    OrderMgr again("Batches");
    EXPECT_EQ(keyTexts(again), (std::vector<std::string>{"5", "7"}));
    EXPECT_EQ(again.positions().at(5)->trades.size(), 2u);
    EXPECT_TRUE(again.booked("b5") && again.commissionPending("b4"));
    // A commission that waited: added to the trade holding the fill, once; one whose
    // position closed meanwhile only stops waiting.
    EXPECT_TRUE(again.add_execution_commission(7, "b6", Decimal("1.25")));
    // Once a commission has been added the fill no longer waits, so a report that arrives twice is
    // not counted twice.
    EXPECT_FALSE(again.add_execution_commission(7, "b6", Decimal("1.25")));
    // False because there is no trade left to add it to. The next check shows that the wait has
    // ended all the same.
    EXPECT_FALSE(again.add_execution_commission(6, "b4", Decimal("1")));
    EXPECT_FALSE(again.commissionPending("b4"));
    EXPECT_FALSE(again.add_execution_commission(5, "b1", Decimal("1")));  // waited for none
    {
        // Opened while the manager above is still open, so the commission must be on disk by the
        // time the call returned, not when the book closes.
        OrderMgr third("Batches");
        EXPECT_EQ(third.positions().at(7)->total_commission(), Decimal("1.25"));
        EXPECT_FALSE(third.commissionPending("b6"));
    }

    std::vector<OrderMgr::Booking> batch;
    for (int i = 0; i < 2000; ++i)
        batch.push_back({9, fill(oid(1, i), "10", "1", "g" + std::to_string(i))});
    // Passes slices of 100 fills. The size of the batch has to be a multiple of 100, or the end of
    // the last slice would run past the vector.
    for (size_t at = 0; at < batch.size(); at += 100)
        again.add_trades(
            std::vector<OrderMgr::Booking>(batch.begin() + at, batch.begin() + at + 100));
    EXPECT_EQ(again.positions().at(9)->trades.size(), 2000u);
    // With a fixed threshold the journal would have been folded at COMPACT_EVERY entries. For a
    // position this large the limit is half its trades, so far more may wait.
    EXPECT_GT(again.positions().journaled(), 2 * PositionBook::COMPACT_EVERY);
    OrderMgr reopened("Batches");
    // The reopened book must put together the stored position and a long journal without losing or
    // doubling a fill.
    EXPECT_EQ(reopened.positions().at(9)->trades.size(), 2000u);
}

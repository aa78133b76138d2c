// tasklist and taskcancel over the record's background tasks.

#include "tests/app/cmds/harness.hpp"

namespace kx::test {
namespace {

struct TaskCommands : CommandsFixture {
    // A task that waits until it is stopped (or a minute has passed).
    app::AppRecord::TaskPtr sleeper(const std::string& name) {
        // The timer waits in real time, so a task stays in the registry for as long as a test
        // needs it, and the one-minute limit keeps it from waiting forever.
        return record.task_create(name, util::BGTask::Function([]() -> asio::awaitable<void> {
                                      asio::steady_timer t(co_await asio::this_coro::executor,
                                                           std::chrono::minutes(1));
                                      co_await t.async_wait(asio::use_awaitable);
                                  }));
    }
    // Stopping a task does not remove it at once; the loop has to turn until the registry is
    // empty, so that no sleeper is left over when the record goes away.
    void TearDown() override {
        for (const auto& t : record.tasks.list()) t->stop();
        turnUntil([&] { return record.tasks.size() == 0; });
    }
};

TEST_F(TaskCommands, ListsNothingWithoutTasksAndIgnoresExtraWords) {
    EXPECT_EQ(runop("tasklist"), json({{"tasks", json::array()}}));
    EXPECT_EQ(runop("tasklist", "any words here"), json({{"tasks", json::array()}}));
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TaskCommands, ListsEveryRunningTaskByNameAndId) {
    auto a = sleeper("load executions");
    auto b = sleeper("say hello");
    // The tasks start only as the loop turns, so the listing waits until both report a start time.
    turnUntil([&] { return !a->started().empty() && !b->started().empty(); });
    json listed = runop("tasklist");
    ASSERT_EQ(listed["tasks"].size(), 2u);
    // Collecting pairs in a set makes the comparison independent of the order in which tasks are
    // listed. The size check on each entry makes sure that it holds nothing besides name and id.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& e : listed["tasks"]) {
        EXPECT_EQ(e.size(), 2u);
        seen.emplace(e["name"], e["id"]);
    }
    EXPECT_EQ(seen,
              (std::set<std::pair<std::string, std::string>>{{a->name, a->id}, {b->name, b->id}}));
    EXPECT_EQ(a->id.size(), 8u);
}

TEST_F(TaskCommands, CancelWithoutIdsDoesNothing) {
    EXPECT_EQ(runop("taskcancel"), json({{"cancelled", json::array()}, {"failed", json::array()}}));
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TaskCommands, CancelStopsByExactIdAndReportsEachIdGiven) {
    auto a = sleeper("req mkt data");
    auto b = sleeper("reporter SPY");
    turnUntil([&] { return !a->started().empty(); });
    std::string upper = a->id;
    // Changes the case of the id to show that matching is exact. The cast to unsigned char is
    // required because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An id may consist of digits alone. Its upper-case form is then the same id and counts as a
    // match, so the expected lists depend on this flag.
    bool hasLetter = upper != a->id;

    // The repeated id is reported as cancelled twice, since the task is still registered when its
    // second mention is handled.
    json r = runop("taskcancel", a->id + " nosuchid " + a->id + " " + upper);
    json failed = hasLetter ? json{"nosuchid", upper} : json{"nosuchid"};
    json cancelled = hasLetter ? json{a->id, a->id} : json{a->id, a->id, upper};
    EXPECT_EQ(r, json({{"cancelled", cancelled}, {"failed", failed}}));
    // Four ids were given, so there are four lines; the line is logged for unknown ids as well.
    EXPECT_EQ(logged("Stopping task...").size(), 4u);
    EXPECT_EQ(logged("[nosuchid] Stopping task...").size(), 1u);

    // The stopped task leaves the registry once it has ended; the other runs on.
    turnUntil([&] { return a->done(); });
    EXPECT_EQ(runop("tasklist"),
              json({{"tasks", json::array({json{{"name", b->name}, {"id", b->id}}})}}));
    // Once the task has ended, its id is as unknown as one that never existed.
    EXPECT_EQ(runop("taskcancel", a->id),
              json({{"cancelled", json::array()}, {"failed", {a->id}}}));
}

}  // namespace
}  // namespace kx::test

// Command registration, the command map and the command base.

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"
#include "app/cmds/dispatch.hpp"
#include "app/cmds/registry/registry.hpp"

namespace {

using namespace kx::app::cmds;
using kx::util::json;

// Keeps the process-wide registry as it was around each test.
class Registration : public ::testing::Test {
  protected:
    // The registry holds plain pointers, and the tests register command classes that live on their
    // own stack. This copy lets those entries be dropped before they can dangle.
    std::vector<CommandClass*> saved;
    void SetUp() override {
        // Loading comes before the copy, so whatever it registers belongs to the saved state and
        // survives the restore.
        loadCommands();
        saved = _COMMAND_REGISTRY();
    }
    void TearDown() override { _COMMAND_REGISTRY() = saved; }
    // Names and category stay empty here, so a test can tell what `command` filled in and what a
    // refusal left alone.
    static CommandClass cls(const char* name, const char* path) { return {name, path, {}, {}, {}}; }
    // Returns the message of a refused registration, or "" when nothing was thrown, so comparing
    // with a non-empty message also proves that the call threw.
    static std::string failure(const command& c, CommandClass& k) {
        try {
            c(k);
        } catch (const kx::util::Error& e) {
            return e.what();
        }
        return "";
    }
};

// The category is the path segment after "kestrelix.cmds", with a capital:
// "kestrelix.cmds.connection.rid" gives "Connection".
TEST_F(Registration, NamesAndCategoryFromTheModulePath) {
    CommandClass rid = cls("IOpRID", "kestrelix.cmds.connection.rid");
    command("rid")(rid);
    EXPECT_EQ(rid.__command_names__, std::vector<std::string>{"rid"});
    EXPECT_EQ(rid.__command_category__, "Connection");

    CommandClass pos = cls("IOpPositions", "kestrelix.cmds.portfolio.positions");
    command({"positions", "ls"})(pos);
    EXPECT_EQ(pos.__command_names__, (std::vector<std::string>{"positions", "ls"}));
    EXPECT_EQ(pos.__command_category__, "Portfolio");

    // A class in the category package itself, with no module segment after it, still gets its
    // category.
    CommandClass pkg = cls("IOpPkg", "kestrelix.cmds.portfolio");
    command("pkg")(pkg);
    EXPECT_EQ(pkg.__command_category__, "Portfolio");

    // A category given by hand replaces the one from the path, so a path outside the layout is
    // accepted here.
    CommandClass outside = cls("IOpOut", "elsewhere.module");
    command({"out"}, "Mine")(outside);
    EXPECT_EQ(outside.__command_category__, "Mine");

    command("rid")(rid);  // twice: listed twice; only the map refuses it
    auto& reg = _COMMAND_REGISTRY();
    // Loaded commands come first in the registry, so the last five entries are compared. They are
    // compared as pointers, which checks the order of registration and that the very objects
    // passed in are listed.
    EXPECT_EQ(std::vector<CommandClass*>(reg.end() - 5, reg.end()),
              (std::vector<CommandClass*>{&rid, &pos, &pkg, &outside, &rid}));
}

// The paths fail in turn for a wrong second segment, a missing category segment, a capital in the
// first segment and a category that does not exist. The last has its own message.
TEST_F(Registration, ClassesOutsideTheLayoutAreRefusedAndNotRegistered) {
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"kestrelix.gateway.server",
         "Command IOpX must be in kestrelix.cmds.<category> package structure"},
        {"kestrelix.cmds", "Command IOpX must be in kestrelix.cmds.<category> package structure"},
        {"Kestrelix.cmds.portfolio.x",
         "Command IOpX must be in kestrelix.cmds.<category> package structure"},
        {"kestrelix.cmds.nosuch.x",
         "Cannot import category package kestrelix.cmds.nosuch for IOpX"},
    };
    for (const auto& c : cases) {
        CommandClass k = cls("IOpX", c.path);
        size_t before = _COMMAND_REGISTRY().size();
        EXPECT_EQ(failure(command("x"), k), c.message) << c.path;
        // A refusal must come before any change: neither the registry nor the names of the class
        // may show a trace of the attempt.
        EXPECT_EQ(_COMMAND_REGISTRY().size(), before);
        EXPECT_TRUE(k.__command_names__.empty());
    }
}

TEST_F(Registration, TheMapRefusesANameRegisteredTwice) {
    // Names and category are set directly instead of through `command`, which would refuse the
    // path "t". The process-wide registry is not involved.
    auto registered = [](const char* name, const char* category, std::vector<std::string> names) {
        auto* k = new CommandClass{name, "t", {}, std::move(names), category};
        return k;
    };
    // Gives the error text of building a map from these classes, or "" if the map could be built.
    auto message = [](const std::vector<CommandClass*>& reg) {
        try {
            build_op_map(reg);
        } catch (const kx::util::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    CommandClass* a = registered("IOpA", "Portfolio", {"pos"});
    CommandClass* b = registered("IOpB", "Portfolio", {"pos"});
    CommandClass* twice = registered("IOpTwice", "Portfolio", {"x", "x"});
    CommandClass* c = registered("IOpC", "Utilities", {"pos"});
    CommandClass* empty = registered("IOpEmpty", "Empty", {});
    EXPECT_EQ(message({a, b}),
              "Duplicate command name 'pos' in category 'Portfolio': IOpA and IOpB");
    // One class listing "x" twice collides with itself, so it appears on both sides of the
    // message.
    EXPECT_EQ(message({twice}),
              "Duplicate command name 'x' in category 'Portfolio': IOpTwice and IOpTwice");
    // The same name in two categories is refused as well, with a message that lists each category
    // and its class.
    EXPECT_EQ(message({a, c}),
              "Duplicate command name 'pos' across categories:\n  - Portfolio: IOpA\n  - "
              "Utilities: IOpC");
    // A class without names still creates its category, which then holds an empty list.
    OpMap map = build_op_map({empty, a});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].first, "Empty");
    EXPECT_TRUE(map[0].second.empty());
    // The map refers to the classes by pointer, so they are freed only after the last look at it.
    for (auto* k : {a, b, twice, c, empty}) delete k;
}

TEST(CommandMap, OrderManagementHoldsTheEightOrderCommandsInOrder) {
    const OpMap& map = OP_MAP();
    // The map is a sequence of category and command list pairs, which keeps an order but has no
    // lookup by key, hence the linear search.
    auto it = std::find_if(map.begin(), map.end(),
                           [](const auto& c) { return c.first == "Order Management"; });
    // Must stop the test on failure, because the loop below dereferences the iterator.
    ASSERT_NE(it, map.end());
    std::vector<std::string> names;
    for (const auto& [name, cls] : it->second) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"buy", "cancel", "evict", "fast", "limit",
                                               "modify", "scale", "straddle"}));
}

TEST(CommandMap, ConnectionComesFirstWithRid) {
    const OpMap& map = OP_MAP();
    ASSERT_FALSE(map.empty());
    EXPECT_EQ(map.front().first, "Connection");
    ASSERT_EQ(map.front().second.size(), 1u);
    EXPECT_EQ(map.front().second[0].first, "rid");
    EXPECT_EQ(map.front().second[0].second->className, "IOpRID");
    // The help text keeps its trailing white space: the last five characters are a line break and
    // four spaces.
    const std::string& help = map.front().second[0].second->description();
    EXPECT_EQ(help.substr(help.size() - 5), "\n    ");
    for (const auto& [category, names] : map)
        for (const auto& [name, k] : names)
            EXPECT_TRUE(name.rfind("sched", 0) != 0 && name != "sadd" && name != "slist") << name;
}

struct Counted : IOp {
    using IOp::IOp;
    // Static because the dispatcher creates the instances itself and the test has none to ask. It
    // must be set to zero before counting.
    static inline int runs = 0;
    // The star collects all remaining words into one list, so "a  b" arrives as ["a", "b"].
    std::vector<kx::util::DArg> argmap() override { return {{.name = "*words"}}; }
    boost::asio::awaitable<json> run() override {
        ++runs;
        co_return arg("words");
    }
};

// Exists to be constructed on a record, so that the tests can use the helpers it inherits.
struct Caller : IOp {
    using IOp::IOp;
    boost::asio::awaitable<json> run() override { co_return nullptr; }
};

TEST(CommandBase, NeedsTheApplicationRecord) {
    EXPECT_THROW({ Caller c(nullptr); }, AssertionError);
    // A state that is not null is refused too when it is not the application record.
    kx::util::OpState other;
    EXPECT_THROW({ Caller c(&other); }, AssertionError);
}

TEST(CommandBase, RunopliveRunsThroughTheRecordsDispatcherWhenAwaited) {
    // The map stores the address of this object; being static, it outlives the record and its
    // dispatcher.
    static CommandClass counted = commandClass<Counted>("IOpCounted", "t", "");
    // Two names lead to one class. The calls below use the shortened forms "pos" and "l", which
    // the dispatcher completes to "positions" and "ls".
    OpMap map = {{"Portfolio", {{"positions", &counted}, {"ls", &counted}}}};
    boost::asio::io_context io;
    kx::app::AppRecord record({.accountId = "DU1",
                                    .toolbarUpdateInterval = 1,
                                    .host = "127.0.0.1",
                                    .port = 4001,
                                    .clientId = 0,
                                    .dispatch = std::make_shared<Dispatch>(map),
                                    .executor = io.get_executor()});
    EXPECT_EQ(record.opstate, &record);
    Caller caller(&record, "");
    // The command refers to the record's own broker client, not to a copy.
    EXPECT_EQ(&caller.ib, &record.ib);
    Counted::runs = 0;
    auto pending = caller.runoplive("pos", "a  b");
    EXPECT_EQ(Counted::runs, 0);  // nothing until awaited
    json result;
    boost::asio::co_spawn(io, std::move(pending), [&](std::exception_ptr e, json r) {
        if (!e) result = std::move(r);
    });
    io.run();
    EXPECT_EQ(Counted::runs, 1);
    EXPECT_EQ(result, json({"a", "b"}));
    json shared = json::array();
    boost::asio::co_spawn(io, caller.runoplive("l"),
                          [&](std::exception_ptr, json r) { shared = r; });
    // The first run ended for lack of work and left the context stopped; without a restart the
    // next run would return at once.
    io.restart();
    io.run();
    EXPECT_EQ(shared, json::array());  // "" words for the empty text
}

TEST(CommandBase, TaskCreateStartsANamedTaskOfTheRecord) {
    boost::asio::io_context io;
    kx::app::AppRecord record({.accountId = "DU1",
                               .toolbarUpdateInterval = 1,
                               .host = "127.0.0.1",
                               .port = 4001,
                               .clientId = 12,
                               .dispatch = std::make_shared<kx::app::cmds::Dispatch>(),
                               .executor = io.get_executor()});
    // Both names carry the client id, here 12, which tells the tasks of several clients apart.
    EXPECT_EQ(record.tasks.name, "vexo client 12 internal");
    EXPECT_EQ(record.scheduler.name, "vexo client 12 scheduler");
    Caller caller(&record, "");
    bool ran = false;
    // The coroutine writes to `ran` by reference, which is valid because the loop finishes it
    // before the test returns.
    auto job = [&]() -> boost::asio::awaitable<void> {
        ran = true;
        co_return;
    };
    auto task = caller.task_create("load executions", kx::util::BGTask::Function(job));
    EXPECT_EQ(task->name, "load executions");
    // No schedule was passed, so this is the default time zone.
    EXPECT_EQ(task->schedule.tz->name(), "US/Eastern");
    // The task is listed from its creation on, before its body has run.
    EXPECT_EQ(record.tasks.size(), 1u);
    EXPECT_FALSE(ran);  // starts on a later turn of the loop
    io.run();
    EXPECT_TRUE(ran);
    EXPECT_EQ(record.tasks.size(), 0u);  // a finished task leaves its registry
}

}  // namespace

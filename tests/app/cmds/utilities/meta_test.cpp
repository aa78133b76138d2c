// meta: the command registry report, through the dispatcher and over a small registry.

#include <filesystem>

#include "app/cmds/utilities/meta.hpp"
#include "tests/app/cmds/harness.hpp"
#include "util/frame.hpp"

namespace kx::test {
namespace {

using app::cmds::CommandClass;
using app::cmds::utilities::metaReport;
using MetaCommand = CommandsFixture;

// Called without a word, the report runs as "summary". The files and statistics keys are still
// present, as an empty array and an empty object, so a reader of the answer need not test for
// missing keys.
TEST_F(MetaCommand, SummaryIsTheDefault) {
    json r = runop("meta");
    EXPECT_EQ(r["mode"], "summary");
    EXPECT_EQ(r["files"], json::array());
    EXPECT_EQ(r["statistics"], json::object());
    // One row per registered class, not per name: aliases share the row of their command. The two
    // log checks further down show that a single table was printed, under the overview title.
    ASSERT_EQ(r["commands"].size(), app::cmds::_COMMAND_REGISTRY().size());
    for (const auto& row : r["commands"]) EXPECT_EQ(row.size(), 4u);
    EXPECT_EQ(logged("Row count").size(), 1u);
    EXPECT_EQ(logged("Command System Overview :: Row count").size(), 1u);
    bool found = false;
    // The whole row is compared, so an extra column would fail it. Aliases is an empty string, not
    // null, for a command with one name.
    for (const auto& row : r["commands"])
        if (row["Command"] == "meta")
            found = row == json({{"Category", "Utilities"},
                                 {"Command", "meta"},
                                 {"Aliases", ""},
                                 {"Class", "IOpMeta"}});
    EXPECT_TRUE(found);
}

// The mode is lowercased before it is matched and echoed, so "STATS" answers as "stats".
TEST_F(MetaCommand, ModesAreCaseBlindAndUnknownWordsSelectNothing) {
    json stats = runop("meta", "STATS");
    EXPECT_EQ(stats["mode"], "stats");
    EXPECT_EQ(stats["commands"], json::array());
    EXPECT_EQ(stats["statistics"]["unique_command_classes"], app::cmds::_COMMAND_REGISTRY().size());
    EXPECT_EQ(logged("COMMAND SYSTEM STATISTICS").size(), 2u);
    EXPECT_EQ(logged("Commands per Category :: Row count").size(), 2u);

    // The stats run above has just logged its tables, so the capture is emptied before checking
    // that the next run logs nothing.
    logs.clear();
    // "statistics" is not a mode, although it resembles "stats" and a key of the answer. It is
    // echoed back with every section empty, rather than refused.
    EXPECT_EQ(runop("meta", "statistics"), json({{"mode", "statistics"},
                                                 {"commands", json::array()},
                                                 {"files", json::array()},
                                                 {"statistics", json::object()}}));
    EXPECT_TRUE(logs.lines().empty());
}

// A small registry of its own, and its map.
struct Registry {
    std::vector<CommandClass> classes;
    // Points into classes. Once done() has filled it, classes must not grow, because a
    // reallocation would leave these pointers dangling.
    std::vector<CommandClass*> list;
    app::cmds::OpMap map;
    // The first of names is the command itself and the rest are its aliases. The help text is what
    // the Description column is cut from, and module is what the File column is derived from.
    void add(const char* cls, const char* module, std::vector<std::string> names,
             const char* category, std::string help = "") {
        classes.push_back(
            {cls, module, util::OpClass{{}, std::move(help)}, std::move(names), category});
    }
    // Call once, after the last add(): a second call would append the same pointers again, and the
    // map would be built over duplicates.
    void done() {
        for (auto& c : classes) list.push_back(&c);
        map = app::cmds::build_op_map(list);
    }
};

TEST(MetaReport, RowsAliasesDescriptionsAndFiles) {
    // The working directory belongs to the whole process, so it is saved here and put back at the
    // end for the tests that follow.
    auto saved = std::filesystem::current_path();
    std::filesystem::current_path(KX_SOURCE_DIR);
    Registry reg;
    reg.classes.reserve(8);
    // The description is the first line of the help that is not blank, with its indentation
    // removed: here "Show positions.", without "More.".
    reg.add("IOpPositions", "kestrelix.cmds.portfolio.positions", {"positions", "ls"}, "Portfolio",
            "  \n  Show positions.\n  More.\n");
    reg.add("IOpMeta", "kestrelix.cmds.utilities.meta", {"meta"}, "Utilities");
    // These two rows sit on either side of the length limit: 80 characters stay whole, while 81
    // are cut to 80 and get "...". They also separate the sort keys, since class IOpB has the
    // command aaa and class IOpA has zzz.
    reg.add("IOpB", "kestrelix.cmds.utilities.alias", {"aaa"}, "Utilities", std::string(80, 'x'));
    reg.add("IOpA", "outside.module", {"zzz"}, "Utilities", std::string(81, 'y') + "\nrest");
    reg.add("IOpRID", "kestrelix.cmds.connection.rid", {"rid"}, "Connection", "Request ids.");
    reg.done();

    LogCapture logs;
    // metaReport is called directly here, so it is the report itself, not the dispatcher, that
    // lowercases "Detail".
    json r = metaReport("Detail", reg.list, reg.map);
    EXPECT_EQ(r["mode"], "detail");
    std::string ys = std::string(80, 'y') + "...";
    // Rows are ordered by category, then by class name. IOpA with zzz therefore comes before IOpB
    // with aaa, which neither command order nor registration order would give. A module outside
    // kestrelix.cmds gets the file "unknown".
    json commands = json::array({
        {{"Category", "Connection"},
         {"Command", "rid"},
         {"Aliases", ""},
         {"Class", "IOpRID"},
         {"File", "app/cmds/connection/rid.cpp"},
         {"Description", "Request ids."}},
        {{"Category", "Portfolio"},
         {"Command", "positions"},
         {"Aliases", "ls"},
         {"Class", "IOpPositions"},
         {"File", "app/cmds/portfolio/positions.cpp"},
         {"Description", "Show positions."}},
        {{"Category", "Utilities"},
         {"Command", "zzz"},
         {"Aliases", ""},
         {"Class", "IOpA"},
         {"File", "unknown"},
         {"Description", ys}},
        {{"Category", "Utilities"},
         {"Command", "aaa"},
         {"Aliases", ""},
         {"Class", "IOpB"},
         {"File", "app/cmds/utilities/alias.cpp"},
         {"Description", std::string(80, 'x')}},
        {{"Category", "Utilities"},
         {"Command", "meta"},
         {"Aliases", ""},
         {"Class", "IOpMeta"},
         {"File", "app/cmds/utilities/meta.cpp"},
         {"Description", ""}},
    });
    EXPECT_EQ(r["commands"], commands);
    EXPECT_EQ(logs.count("Command System Detailed View :: Row count: 5"), 1u);

    json files = metaReport("files", reg.list, reg.map)["files"];
    std::vector<std::string> order;
    for (const auto& f : files)
        order.push_back(f["File"].get<std::string>() + " " + f["Class"].get<std::string>());
    // The files view is ordered by path instead, which moves IOpA from the head of Utilities to
    // the very end, because "unknown" sorts after "app/...".
    EXPECT_EQ(order,
              (std::vector<std::string>{"app/cmds/connection/rid.cpp IOpRID",
                                        "app/cmds/portfolio/positions.cpp IOpPositions",
                                        "app/cmds/utilities/alias.cpp IOpB",
                                        "app/cmds/utilities/meta.cpp IOpMeta", "unknown IOpA"}));
    // Here the Command column joins all the names of a class, where the detail view splits them
    // into Command and Aliases.
    EXPECT_EQ(files[1], json({{"File", "app/cmds/portfolio/positions.cpp"},
                              {"Command", "positions, ls"},
                              {"Class", "IOpPositions"},
                              {"Category", "Portfolio"}}));
    std::filesystem::current_path(saved);
}

TEST(MetaReport, StatisticsCountNamesClassesAndAliases) {
    Registry reg;
    reg.classes.reserve(8);
    // At 34 characters this name is wider than the name column of the text report. It must be
    // printed in full, pushing its count to the right.
    std::string longCategory = "A Category Name Longer Than Thirty";
    reg.add("IOpPositions", "t", {"positions", "ls"}, "Portfolio");
    reg.add("IOpX", "t", {"x"}, "Zeta");
    reg.add("IOpY", "t", {"y", "yy"}, "Alpha");
    reg.add("IOpL", "t", {"l"}, longCategory.c_str());
    reg.done();

    util::setupLogger();
    LogCapture logs;
    json r = metaReport("stats", reg.list, reg.map);
    // Six names (positions, ls, x, y, yy, l) over four classes leave two aliases. The category
    // counts are of names too, so Portfolio has 2 with a single class.
    EXPECT_EQ(r["statistics"],
              json({{"total_categories", 4},
                    {"total_commands", 6},
                    {"unique_command_classes", 4},
                    {"total_aliases", 2},
                    {"category_counts",
                     {{"Portfolio", 2}, {"Zeta", 1}, {"Alpha", 2}, {longCategory, 1}}}}));
    std::vector<std::string> lines = logs.lines();
    // The text block has 11 lines before the categories, one for each of the four categories and 2
    // after them, so 17. Registering another category in this test changes that number.
    std::vector<std::string> first(lines.begin(), lines.begin() + 17);
    std::string eq(60, '='), dash(60, '-');
    EXPECT_EQ(first, (std::vector<std::string>{
                         eq, "COMMAND SYSTEM STATISTICS", eq, "", "Total Categories:       4",
                         "Total Commands:         6", "Unique Command Classes: 4",
                         "Total Command Aliases:  2", "", "Commands by Category:", dash,
                         "  A Category Name Longer Than Thirty   1 commands",
                         "  Alpha                            2 commands",
                         "  Portfolio                        2 commands",
                         "  Zeta                             1 commands", "", eq}));
    // The table: largest first, equal counts in map order, then the total.
    std::string table;
    // The table is captured as one entry holding all its rows, so positions within it give the row
    // order. The search is case sensitive and passes over the "Total ..." lines of the text block.
    for (const auto& l : lines)
        if (l.find("TOTAL") != std::string::npos) table = l;
    size_t portfolio = table.find("Portfolio"), alpha = table.find("Alpha"),
           zeta = table.find("Zeta"), longer = table.find(longCategory),
           total = table.find("TOTAL");
    // Portfolio and Alpha both have 2 and keep their order of registration, whereas the text block
    // above lists categories alphabetically. A name missing from the table gives npos, the largest
    // size_t, and fails the comparison that has it on the left.
    EXPECT_LT(portfolio, alpha);
    EXPECT_LT(alpha, zeta);
    EXPECT_LT(zeta, longer);
    EXPECT_LT(longer, total);
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

TEST(CommandMap, TaskAndUtilityCommandsRegisterInListOrder) {
    // Returns the index of each name within its category, in the order the names were asked for,
    // so an increasing result means the map holds them in that same order.
    auto positionsIn = [](const std::string& category, const std::vector<std::string>& names) {
        std::vector<size_t> at;
        for (const auto& [cat, entries] : app::cmds::OP_MAP()) {
            if (cat != category) continue;
            for (const auto& name : names)
                for (size_t i = 0; i < entries.size(); ++i)
                    if (entries[i].first == name) at.push_back(i);
        }
        return at;
    };
    auto tasks = positionsIn("Task Management", {"taskcancel", "tasklist"});
    // A name that is not registered adds no index, so the size check catches it, and it also
    // guards the two subscripts below.
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_LT(tasks[0], tasks[1]);
    auto utils = positionsIn("Utilities", {"alias", "expand", "meta", "set", "unset"});
    ASSERT_EQ(utils.size(), 5u);
    EXPECT_TRUE(std::is_sorted(utils.begin(), utils.end()));
}

}  // namespace
}  // namespace kx::test

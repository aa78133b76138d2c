// GET /api/v1/search over the service's own command map: every command of the
// command table under its category, in registration order.

#include <gtest/gtest.h>

#include "app/cmds/registry/registry.hpp"
#include "tests/app/gateway/harness.hpp"

namespace {

using Json = nlohmann::ordered_json;

// (category, name) in the command table's order, aliases after their first name.
const std::vector<std::pair<std::string, std::string>>& commandTable() {
    // The lambda fills the table once, on the first call, and later calls return a reference to
    // that same static vector, so it can be compared and iterated without a copy.
    static const std::vector<std::pair<std::string, std::string>> table = [] {
        std::vector<std::pair<std::string, std::string>> t;
        const std::vector<std::pair<std::string, std::vector<std::string>>> byCategory = {
            {"Connection", {"rid"}},
            {"Order Management",
             {"buy", "cancel", "evict", "fast", "limit", "modify", "scale", "straddle"}},
            {"Portfolio", {"balance", "executions", "orders", "positions", "ls", "report"}},
            {"Predicate Management",
             {"auto", "ifclear", "ifgroup", "iflist", "ifls", "ifrm", "ifthen"}},
            {"Quote Management",
             {"colorset", "colorsload", "qadd", "qclean", "qdelete", "qlist", "qloadsnapshot",
              "qremove", "qrm", "qrestore", "qsave", "qsnapshot"}},
            {"Live Market Quotes",
             {"add", "align", "chains", "depth", "oadd", "prequalify", "qquote", "range", "remove",
              "rm"}},
            {"Task Management", {"taskcancel", "tasklist"}},
            {"Technical Indicators", {"dex", "gex", "dge", "maxpain"}},
            {"Utilities",
             {"advice", "alert", "alias", "calendar", "cash", "clear", "daydumper", "details",
              "expand", "info", "math", "meta", "paper", "qualify", "reconnect", "reporter", "say",
              "set", "simulate", "unset"}},
        };
        // Each category is repeated for its names, so {"Task Management", {"taskcancel",
        // "tasklist"}} becomes two pairs. Order inside both lists above carries over to the
        // result.
        for (const auto& [category, names] : byCategory)
            for (const auto& n : names) t.emplace_back(category, n);
        return t;
    }();
    return table;
}

TEST(CommandTable, SearchListsEveryCommandInItsCategoryAndOrder) {
    // Checks the list kept here before the service is asked. A command added to the service needs
    // a row above and a new count here.
    ASSERT_EQ(commandTable().size(), 70u);  // 66 classes under 70 names
    kx::test::GatewayHarness gw(kx::app::cmds::OP_MAP());
    const Json answer = gw.get("/api/v1/search").json();
    // Stops the test before the listing is read, since a failed answer need not hold
    // data.commands.
    ASSERT_TRUE(answer["success"]);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& c : answer["data"]["commands"]) listed.emplace_back(c["category"], c["name"]);

    // Vector equality compares length, position and both strings, so a missing, extra, repeated or
    // moved command fails as well as one under another category.
    EXPECT_EQ(listed, commandTable());
    for (const auto& [category, name] : listed) {
        // The comparison above does not stop the test, so these still name the offending entry
        // when scheduling commands appear.
        EXPECT_NE(category, "Schedule Management") << name;
        EXPECT_NE(name, "sched-add");
    }
}

}  // namespace

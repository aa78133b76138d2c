// Command results reach the client with their keys in the documented order,
// not sorted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cmds/registry/registry.hpp"
#include "tests/app/gateway/harness.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Lists the keys in stored order, which for ordered_json is the order they had in the parsed text.
// A null value gives an empty list.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

struct KeyOrderCase {
    const char* cmd;
    const char* path;  // JSON pointer below "result"
    std::vector<std::string> keys;
};

TEST(GatewayKeyOrder, ResultsKeepTheirDocumentedOrder) {
    kx::test::GatewayHarness gw(kx::app::cmds::OP_MAP());
    const std::vector<KeyOrderCase> cases = {
        {"alias", "", {"aliases", "action"}},
        {"alias", "/aliases", {"buy-spx", "sell-spx", "evict", "clear-quotes"}},
        {"meta stats", "", {"mode", "commands", "files", "statistics"}},
        {"meta stats",
         "/statistics",
         {"total_categories", "total_commands", "unique_command_classes", "total_aliases",
          "category_counts"}},
    };
    for (const auto& c : cases) {
        auto reply = gw.post("/api/v1/execute", Json{{"cmd", c.cmd}}.dump());
        // Stops the test here, since an error reply need not hold the result read below.
        ASSERT_EQ(reply.status, 200u) << c.cmd << ": " << reply.body;
        // A copy, because the parsed document is a temporary that is gone after this statement.
        Json result = reply.json()["result"];
        // An empty path selects the whole result. A missing key yields null and so no keys, which
        // shows up as a mismatch.
        EXPECT_EQ(keysOf(result[Json::json_pointer(c.path)]), c.keys) << c.cmd << " " << c.path;
    }
}

// The expected order is read from the map at run time, so adding a category needs no change here.
// The comparison goes by position and length: a missing, extra or moved category fails it.
TEST(GatewayKeyOrder, CategoryCountsFollowTheCommandMap) {
    kx::test::GatewayHarness gw(kx::app::cmds::OP_MAP());
    auto reply = gw.post("/api/v1/execute", R"({"cmd": "meta stats"})");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    std::vector<std::string> mapOrder;
    for (const auto& [category, names] : kx::app::cmds::OP_MAP()) mapOrder.push_back(category);
    EXPECT_EQ(keysOf(reply.json()["result"]["statistics"]["category_counts"]), mapOrder);
}

}  // namespace

/*
 * Pins how a typed name is resolved against an operation map and what a generated request id looks
 * like. A name that matches exactly wins; otherwise the typed text must begin just one name across
 * all categories, compared with case, and anything else gives no value.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/gateway/api.hpp"

namespace {

using kx::app::cmds::CommandClass;
using kx::app::cmds::OpMap;
using kx::app::gateway::find_command;

TEST(GatewayLookup, ExactNameElseTheOneNameThatStartsWithIt) {
    CommandClass c{"IOpX", "kestrelix.cmds.x.y", {}, {}, {}};
    OpMap map = {
        {"Portfolio", {{"positions", &c}, {"ls", &c}, {"report", &c}}},
        {"Predicate Management", {{"iflist", &c}, {"ifls", &c}, {"ifrm", &c}}},
        {"Utilities", {{"reporter", &c}, {"set", &c}}},
    };
    // report is found although reporter starts with it too, because the exact match is tried ahead
    // of prefixes. rep begins both and gives nothing, while reporte is left with reporter alone.
    struct Case {
        const char* typed;
        std::optional<std::string> want;
    } cases[] = {
        {"positions", "positions"},
        {"ls", "ls"},
        {"pos", "positions"},
        {"report", "report"},
        {"rep", {}},
        {"reporte", "reporter"},
        {"if", {}},
        {"ifl", {}},
        {"ifr", "ifrm"},
        {"Positions", {}},
        {"", {}},
        {"positions?", {}},
        {"s", "set"},
        {"x", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(find_command(map, c.typed), c.want) << c.typed;
}

TEST(GatewayLookup, RequestIdsAreReqAndEightHexDigits) {
    std::string a = kx::app::gateway::makeRequestId();
    std::string b = kx::app::gateway::makeRequestId();
    EXPECT_TRUE(std::regex_match(a, std::regex("req-[0-9a-f]{8}"))) << a;
    EXPECT_NE(a, b);
}

}  // namespace

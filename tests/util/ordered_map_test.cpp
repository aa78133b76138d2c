#include "util/ordered_map.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kx::util {
namespace {

using Map = OrderedMap<std::string, int>;

std::vector<std::string> keys(const Map& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

TEST(OrderedMap, IteratesInInsertionOrder) {
    Map m;
    m["zeta"] = 1;
    m.insert({"alpha", 2});
    m.emplace("mid", 3);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.front().first, "zeta");
    EXPECT_EQ(m.back().first, "mid");
}

TEST(OrderedMap, ExistingKeysKeepTheirPlaceAndValue) {
    Map m{{"a", 1}, {"b", 2}, {"c", 3}};
    EXPECT_FALSE(m.insert({"a", 9}).second);  // insert does not overwrite
    EXPECT_EQ(m.at("a"), 1);
    m["b"] = 20;
    EXPECT_FALSE(m.insert_or_assign("c", 30).second);
    EXPECT_TRUE(m.insert_or_assign("d", 4).second);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(m.at("b"), 20);
    EXPECT_EQ(m.at("c"), 30);
}

TEST(OrderedMap, EraseKeepsTheOrderOfTheRestAndReinsertGoesLast) {
    Map m{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
    EXPECT_EQ(m.erase("b"), 1u);
    EXPECT_EQ(m.erase("missing"), 0u);
    auto next = m.erase(m.find("a"));
    EXPECT_EQ(next->first, "c");
    m["b"] = 5;
    EXPECT_EQ(keys(m), (std::vector<std::string>{"c", "d", "b"}));
    EXPECT_FALSE(m.contains("a"));
    EXPECT_EQ(m.find("a"), m.end());
    EXPECT_THROW(m.at("a"), std::out_of_range);
}

TEST(OrderedMap, CopiesAreIndependent) {
    Map m{{"a", 1}, {"b", 2}};
    Map copy = m;
    copy["a"] = 10;
    copy.erase("b");
    copy["c"] = 3;
    EXPECT_EQ(m.at("a"), 1);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(keys(copy), (std::vector<std::string>{"a", "c"}));
    Map moved = std::move(copy);
    EXPECT_EQ(moved.at("c"), 3);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_FALSE(moved.contains("a"));
}

}  // namespace
}  // namespace kx::util

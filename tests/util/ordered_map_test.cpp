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

// Small maps search their elements, larger ones an index built on the way:
// every operation must answer the same on both sides of that size.
TEST(OrderedMap, LookupsAgreeBelowAndPastTheIndexedSize) {
    for (size_t n : {Map::kLinearSize - 1, Map::kLinearSize, Map::kLinearSize + 1, 3 * Map::kLinearSize}) {
        SCOPED_TRACE(n);
        Map m;
        std::vector<std::string> order;
        for (size_t i = 0; i < n; ++i) {
            std::string key = "k" + std::to_string(i);
            EXPECT_TRUE(m.insert_or_assign(key, int(i)).second);
            order.push_back(key);
        }
        EXPECT_FALSE(m.insert_or_assign(std::string("k0"), -1).second);  // moved-in key, present
        EXPECT_EQ(m.at("k0"), -1);
        EXPECT_EQ(m.erase("k1"), 1u);
        m.try_emplace(std::string("k1"), 1);  // back at the end
        order.erase(order.begin() + 1);
        order.push_back("k1");
        EXPECT_EQ(keys(m), order);
        const Map copy = m;
        Map moved = std::move(m);
        for (const Map* each : {&copy, static_cast<const Map*>(&moved)}) {
            EXPECT_EQ(each->size(), n);
            for (size_t i = 1; i < n; ++i) EXPECT_EQ(each->at("k" + std::to_string(i)), int(i));
            EXPECT_FALSE(each->contains("k" + std::to_string(n)));
            EXPECT_EQ(each->count("k2"), 1u);
        }
        moved.erase(moved.find("k2"));
        EXPECT_FALSE(moved.contains("k2"));
        EXPECT_TRUE(copy.contains("k2"));
        moved.clear();
        moved["z"] = 1;
        EXPECT_EQ(keys(moved), std::vector<std::string>{"z"});
    }
}

}  // namespace
}  // namespace kx::util

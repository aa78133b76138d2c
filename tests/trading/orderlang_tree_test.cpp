// The order-language parse tree: its shape for each kind of clause, and a
// reused tree holding nothing of the text before.

#include <gtest/gtest.h>

#include <string>

#include "tests/case_names.hpp"
#include "tests/trading/orderlang_shape.hpp"
#include "trading/orderlang.hpp"
#include "trading/orderlang_nodes.hpp"

using namespace kx::trading;

namespace {

using kx::test::shape;

// An order text and the parse tree expected for it, written in the notation of shape().
struct Shape {
    const char* text;
    const char* tree;
};

// Rows show which words the tree keeps. Markers such as "on", "@" and "scale" leave no terminal, a
// sign turns into the rule (-50 is shares_short over price '50'), and a quoted symbol keeps its
// quotes, hence the doubled ones. Letter case is as typed. The last test reads the first row by
// index, so that row must stay in front.
const Shape kShapes[] = {
    {"aapl -50 lmt", "cmd(symbol('aapl') quantity(shares_short(price('50'))) orderalgo('lmt'))"},
    {"'brk b' all MKT on arca # a note\np",
     "cmd(symbol(string(''brk b'')) quantity(qty_all) orderalgo('MKT') exchange('arca') "
     "tail(preview))"},
    {"/MES 2 LMT @ (+ live (* 2 1.5)) \xC2\xB1 10 lmt stp_lmt",
     "cmd(symbol('/MES') quantity(shares_long(price('2'))) orderalgo('LMT') "
     "tail(limit(price(calculation('+' 'live' calculation('*' '2' '1.5'))) "
     "bracket(price('10') algo('lmt') algo('stp_lmt')))))"},
    {"X $-1 LMT @ credit-1 + 5% adaptive - 2 c tif=gtc on",
     "cmd(symbol('X') quantity(cash_amount_short(price('1'))) orderalgo('LMT') "
     "tail(limit(credit(price('1')) profit(price('5') is_percentage algo('adaptive')) "
     "loss(price('2')))) tail(config(config_item(kvpair('tif' 'gtc')) config_item(config_truth('on')))))"},
    {"SPY 1 LMT scale steps 5 grow 10 pts 0.5",
     "cmd(symbol('SPY') quantity(shares_long(price('1'))) orderalgo('LMT') "
     "tail(scale_growth(scale_steps(price('5')) scale_grow(price('10')) scale_pts(price('0.5')))))"},
};

class OrderTreeShape : public ::testing::TestWithParam<Shape> {};

// Compares the whole tree as one string, so a missing, extra or reordered node fails the row.
TEST_P(OrderTreeShape, HoldsEachRuleAndKeptTerminal) {
    const Shape& row = GetParam();
    OrderTree tree;
    parseOrderTree(row.text, tree);
    EXPECT_EQ(shape(tree, tree.root()), row.tree) << row.text;
}

INSTANTIATE_TEST_SUITE_P(Texts, OrderTreeShape, ::testing::ValuesIn(kShapes),
                         kx::test::NamedBy<&Shape::text>());

// The long text comes first so that leftovers from it would be noticed after the short one.
TEST(OrderTree, AReusedTreeHoldsOnlyTheLastText) {
    OrderTree tree;
    parseOrderTree("AAPL 100 LMT @ 150.25 + 2 - 1.5 preview c tif=gtc scale steps 5 grow 10 0.5%", tree);
    parseOrderTree("aapl -50 lmt", tree);
    EXPECT_EQ(shape(tree, tree.root()), kShapes[0].tree);
    // The six nodes are cmd, symbol, quantity, shares_short, price and orderalgo. The eight items
    // are their children: three under cmd and one under each of the other five. The shape alone
    // would not reveal old entries that are no longer reachable from the root.
    EXPECT_EQ(tree.nodes.size(), 6u);
    EXPECT_EQ(tree.items.size(), 8u);
}

}  // namespace

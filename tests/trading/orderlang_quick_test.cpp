// The quick reader in front of the general order-language parser: on every
// text it takes it finds the general parser's tree, it takes the everyday
// texts, and it hands over the ones it cannot decide.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trading/buylang.hpp"
#include "trading/orderlang_nodes.hpp"
#include "tests/trading/orderlang_shape.hpp"
#include "trading/orderlang_quick.hpp"

using namespace kx::trading;

namespace {

using kx::test::shape;

// The general parser's tree, or "refused".
std::string readInFull(const std::string& text) {
    OrderTree tree;
    try {
        parseOrderTreeInFull(text, tree);
    } catch (const ParseError&) {
        return "refused";
    }
    return shape(tree, tree.root());
}

// Texts where an earlier choice must give way to a later one, or wins though
// a later one would parse too.
const char* const kChoices[] = {
    "aapl -50 lmt on arca @ 150.25 + 2 - 1.5 preview",
    "aapl -50 lmt on arca @ 150.25 + 2 - 1.5 adaptive_slow preview c tif=gtc outsideRth "
    "scale steps 5 grow 10 0.5%",
    "AAPL 1 LMT @ 150 + 5 p",
    "AAPL 1 LMT @ 150 + 5 lmt p",
    "AAPL 1 LMT @ 150 + 5 % lmt",
    "AAPL 1 LMT @ 10 \xC2\xB1 3 lmt stp p",
    "AAPL 1 LMT @ 10 \xC2\xB1 3 lmt p",
    "AAPL 1 LMT @ livep",
    "AAPL 1 LMT @ credit - 2 preview",
    "AAPL 1 LMT config",
    "AAPL 1 LMT config p",
    "AAPL 1 LMT config tif=gtc p",
    "AAPL 1 LMT c a=1 c b=2",
    "AAPL 1 LMT c a=1 @ 10 c b=2",
    "AAPL 1 LMT c a=1 p c b=2",
    "AAPL 1 LMT c x=(+ 1 2) y=(z",
    "AAPL 1 LMT c x=5p",
    "AAPL 1 LMT c x='v'p scale steps 2 1",
    "AAPL 1 LMT c c c c",
    "AAPL 1 LMT prec a=1",
    "AAPL 1 LMT pconf x",
    "AAPL 1 LMT pp",
    "AAPL 1 LMT p @ 10 preview",
    "AAPL 1 LMT previewc x p",
    "AAPL 1 LMT scale steps 2 pts 1 p",
    "AAPL 1 LMT scale steps 2 grow 1 5% p",
    "AAPL 1 LMT scale steps 3 pts 1 scale steps 2 pts 2",
    "AAPL 1 LMT on p",
    "AAPL 1 LMT ONc cx=1",
    "AAPL $-100 LMT",
    "AAPL -$100 LMT",
    "AAPL $ -100 LMT",
    "AAPL - (+ 1 2) LMT",
    "AAPL allMKT",
    "'brk b' all MKT on arca # a note\np",
    "/MES 2 LMT @ (+ live (* 2 1.5)) \xC2\xB1 10 lmt stp_lmt",
    // A reading the end turns down goes on to the tails after it.
    "AAPL 1 LMT c a=1 b=2 c=3 @ 10 p",
    "AAPL 1 LMT @ 10 + 1 lmt p c x=1 p scale steps 2 1",
    "AAPL 1 LMT c s scale steps 2 1",
    "AAPL 1 LMT c a=1 scale steps 2 1 c b p",
};

TEST(OrderQuickReader, FindsTheGeneralParsersTree) {
    OrderTree tree;
    for (const char* text : kChoices) {
        ASSERT_TRUE(readOrderTreeQuickly(text, tree)) << text;
        EXPECT_EQ(shape(tree, tree.root()), readInFull(text)) << text;
    }
}

// Each text above with one character dropped, and with one of a few
// characters put in at each place: what the quick reader takes, the general
// parser reads the same.
TEST(OrderQuickReader, AgreesOnTextsNearTheChoices) {
    const std::string inserts[] = {" ", "p", "c", "%", "=", "(", ")", "#", "@", "-", "5", "a"};
    std::vector<std::string> texts;
    for (std::string text : kChoices) {
        for (size_t i = 0; i < text.size(); ++i) texts.push_back(text.substr(0, i) + text.substr(i + 1));
        for (size_t i = 0; i <= text.size(); ++i)
            for (const auto& piece : inserts) texts.push_back(text.substr(0, i) + piece + text.substr(i));
    }
    OrderTree tree;
    for (const auto& text : texts) {
        if (!readOrderTreeQuickly(text, tree)) continue;
        EXPECT_EQ(shape(tree, tree.root()), readInFull(text)) << text;
    }
}

TEST(OrderQuickReader, HandsOverWhatItCannotDecide) {
    std::string longText = "AAPL 1 LMT c";
    while (longText.size() <= 600) longText += " a=1";
    std::string manyReadings = "AAPL 1 LMT";  // each "p c" a preview and a setting or a group
    while (manyReadings.size() <= 500) manyReadings += " p c";
    const std::string texts[] = {
        "AAPL 100 LMT @ (+ 1 #x)",  // a word or a comment
        "AAPL 100 LMT !",           // not in the language
        "AAPL 100",
        "",
        longText,
        manyReadings,
    };
    OrderTree tree;
    for (const auto& text : texts) EXPECT_FALSE(readOrderTreeQuickly(text, tree)) << text;
    for (const std::string& text : {std::string("AAPL 100 LMT @ (+ 1 #x)"), manyReadings}) {
        parseOrderTree(text, tree);
        EXPECT_EQ(shape(tree, tree.root()), readInFull(text)) << text;
    }
}

}  // namespace

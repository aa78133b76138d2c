/*
 * Checks how Q and CB turn their settings into calls on TerminalPrompts, without a terminal.
 * FakePrompts notes which kind of question was asked and with what arguments, then answers with a
 * fixed rule. run() drives one ask() coroutine to its end on a private io_context. The remaining
 * tests cover the choice shortcuts and isset(), which tells real numbers from the broker's "no
 * value" marker.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/core/questions.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;

// Records what was asked and gives canned answers.
class FakePrompts : public TerminalPrompts {
  public:
    // Overwritten by each call, so they describe the latest question; fields that a kind does not
    // use keep their earlier contents.
    std::string kind, msg, defaultText;
    std::vector<Choice> choices;
    TextSettings extra;
    // Returned by text() only; setting it to nullopt plays a user who interrupts.
    std::optional<std::string> answer = "typed";

    asio::awaitable<std::optional<std::string>> select(std::string m,
                                                       std::vector<Choice> c) override {
        kind = "select", msg = m, choices = c;
        // Picks the last choice, so a test can tell it from the checkbox, which ticks the first.
        co_return c.empty() ? std::nullopt : std::optional(c.back().value);
    }
    asio::awaitable<std::optional<std::vector<std::string>>> checkbox(
        std::string m, std::vector<Choice> c) override {
        kind = "checkbox", msg = m, choices = c;
        // Needs at least one choice, as front() on an empty list is undefined.
        co_return std::vector<std::string>{c.front().value};
    }
    asio::awaitable<std::optional<std::string>> text(std::string m, std::string d,
                                                     TextSettings e) override {
        kind = "text", msg = m, defaultText = d, extra = e;
        co_return answer;
    }
};

// The future carries the result or the exception out of the coroutine, so whatever ask() throws
// reappears at get() and EXPECT_THROW can see it.
template <typename T>
T run(asio::awaitable<T> op) {
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(op), asio::use_future);
    io.run();
    return f.get();
}

TEST(Questions, NameAndMessageFillEachOther) {
    EXPECT_EQ(Q("Quantity").msg, "Quantity");
    EXPECT_EQ(Q("", "How many?").name, "How many?");
    Q both("qty", "How many?");
    EXPECT_EQ(both.name, "qty");
    EXPECT_EQ(both.msg, "How many?");
    EXPECT_EQ(Q().name, "");
    EXPECT_EQ(CB("", "Cancel which?").name, "Cancel which?");
    // Equal because a missing message is filled from the name before the two are compared.
    EXPECT_EQ(Q("a"), Q("a", "a"));
}

TEST(Questions, SelectionIgnoresTheTextSettings) {
    FakePrompts prompts;
    TextSettings toolbar{[] { return std::string("NL $1"); }, 3.33, "7"};
    // A choice may be a plain string, which then serves as both label and value, or a label with a
    // separate value. The fake picks the last one, hence MKT.
    Q pick("Type", "", std::vector<Q::ChoiceItem>{std::string("LMT"), Choice{"Market", "MKT"}});
    EXPECT_EQ(run(pick.ask(prompts, toolbar)), "MKT");
    EXPECT_EQ(prompts.kind, "select");
    EXPECT_EQ(prompts.choices, (std::vector<Choice>{{"LMT", "LMT"}, {"Market", "MKT"}}));
    EXPECT_FALSE(prompts.extra.bottom_toolbar);
}

TEST(Questions, WithoutChoicesAsksATextLine) {
    FakePrompts prompts;
    TextSettings toolbar{[] { return std::string("NL $1"); }, 3.33, "7"};
    // An empty list counts the same as no list: the question becomes a text line, and the toolbar
    // settings are passed on this time.
    Q price("Price", "", std::vector<Q::ChoiceItem>{}, "1.25");
    EXPECT_EQ(run(price.ask(prompts, toolbar)), "typed");
    EXPECT_EQ(prompts.kind, "text");
    EXPECT_EQ(prompts.defaultText, "1.25");
    ASSERT_TRUE(prompts.extra.bottom_toolbar);
    EXPECT_EQ(prompts.extra.bottom_toolbar(), "NL $1");
    EXPECT_EQ(prompts.extra.refresh_interval, 3.33);

    // A checkbox without choices also falls back to a text line, with an empty default.
    CB orders("Orders");
    prompts.answer = std::nullopt;  // interrupted
    EXPECT_EQ(run(orders.ask(prompts, toolbar)), std::nullopt);
    EXPECT_EQ(prompts.defaultText, "");
}

TEST(Questions, CheckboxYieldsTickedValues) {
    FakePrompts prompts;
    CB orders("Orders", "", std::vector<Choice>{{"AAPL 100", "7"}, {"MSFT 5", "9"}});
    auto answer = run(orders.ask(prompts));
    ASSERT_TRUE(answer);
    // The answer is a variant: a list of strings for ticked boxes, a single string for a typed
    // line.
    EXPECT_EQ(std::get<std::vector<std::string>>(*answer), std::vector<std::string>{"7"});
}

TEST(Questions, SelectionsHoldAtMost36Choices) {
    // Ten digits come before the letters, so the 11th shortcut is 'a' and the 36th, 10 + 26, is
    // 'z'. A 37th choice has no key left and the question is refused.
    EXPECT_EQ(selectionShortcuts(11).back(), 'a');
    EXPECT_EQ(selectionShortcuts(36).back(), 'z');
    std::vector<Q::ChoiceItem> many(37, std::string("x"));
    FakePrompts prompts;
    EXPECT_THROW(run(Q("Pick", "", many).ask(prompts)), QuestionError);
}

TEST(Isset, TellsUnsetBrokerNumbers) {
    EXPECT_FALSE(isset(std::nullopt));
    EXPECT_FALSE(isset(1.7976931348623157e308));
    EXPECT_FALSE(isset(std::optional<double>{}));
    EXPECT_TRUE(isset(0.0));
    EXPECT_TRUE(isset(-5.0));
    // Only the marker and an empty optional mean unset; NaN, zero and negative numbers count as
    // real values.
    EXPECT_TRUE(isset(std::nan("")));
    // The decimal made from the marker double holds its exact value, while the 17-digit text on
    // the next line is a rounded form and so a different decimal.
    EXPECT_FALSE(isset(util::Decimal::fromDouble(UNSET_DOUBLE)));
    EXPECT_TRUE(isset(util::Decimal("1.7976931348623157e308")));  // not the exact value
    EXPECT_TRUE(isset(util::Decimal(0)));
}

}  // namespace
}  // namespace kx::app

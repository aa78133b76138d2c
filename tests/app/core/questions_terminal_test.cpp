/*
 * Drives TerminalQuestions over a real pseudo-terminal and checks both the returned answers and
 * what was drawn. The fixture opens the terminal pair, and its run() starts one question, types
 * the keys from a timer on the same io_context and collects the screen output into shown_. Results
 * are the choices' values, not their labels. Cancelling gives an empty optional, while end of
 * input is thrown as QuestionError. The last test leaves out the fixture and uses the null device
 * for input and output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/core/questions_terminal.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A pseudo-terminal: the questions use the slave; the test types into the master.
class TerminalQuestionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // drain() reads until nothing is left; without O_NONBLOCK its last read would wait forever
        // on a quiet terminal.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
    }

    // Runs `ask` while typing `keys` shortly after it starts; returns its result.
    template <typename T>
    T run(std::function<asio::awaitable<T>(TerminalQuestions&)> ask, std::string keys) {
        asio::io_context io;
        TerminalQuestions terminal(io.get_executor(), slave_, slave_);
        // The delay gives the question time to start and draw before the first key arrives. `keys`
        // and master_ are used by reference, which holds because the timer can fire only inside
        // run_for below.
        asio::steady_timer typing(io, 30ms);
        typing.async_wait([&](boost::system::error_code) {
            ASSERT_EQ(::write(master_, keys.data(), keys.size()),
                      static_cast<ssize_t>(keys.size()));
        });
        // T is itself an optional in these tests, so there are two levels: an empty outer one
        // means the question did not finish, while an inner nullopt is a real answer, "cancelled".
        std::optional<T> result;
        std::exception_ptr error;
        asio::co_spawn(io, ask(terminal), [&](std::exception_ptr e, T v) {
            error = e;
            // When the question throws, `v` is just a default value and must not be taken for an
            // answer.
            if (!e) result = std::move(v);
            io.stop();
        });
        // Three seconds is only the upper limit, since the completion handler stops the context as
        // soon as the question ends.
        io.run_for(3s);
        // Drained before the rethrow, so shown_ also holds the output of a question that failed.
        drain();
        if (error) std::rethrow_exception(error);
        if (!result) throw std::runtime_error("the question did not finish");
        return std::move(*result);
    }
    // Appends, so shown_ covers all runs of one test and not just the latest. The loop ends when
    // read returns -1 because no data is waiting.
    void drain() {
        char buf[4096];
        for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) shown_.append(buf, n);
    }

    int master_ = -1, slave_ = -1;
    std::string shown_;
};

const std::vector<Choice> kChoices{{"Limit", "LMT"}, {"Market", "MKT"}, {"Midpoint", "MID"}};

TEST_F(TerminalQuestionsTest, SelectionByArrowsOrShortcut) {
    using R = std::optional<std::string>;
    auto pick = [](TerminalQuestions& t) { return t.select("Order type?", kChoices); };
    // "\x1b[B" is the down arrow. Starting on Limit, two presses pass Market and reach Midpoint,
    // and Enter returns its value MID.
    EXPECT_EQ(run<R>(pick, "\x1b[B\x1b[B\r"), "MID");
    EXPECT_NE(shown_.find("Order type?"), std::string::npos);
    EXPECT_NE(shown_.find("2) Market"), std::string::npos);
    EXPECT_EQ(run<R>(pick, "\x1b[A\r"), "MID") << "up from the first wraps to the last";
    // The digit moves to the entry with that number, and Enter then confirms it.
    EXPECT_EQ(run<R>(pick, "2\r"), "MKT");
}

TEST_F(TerminalQuestionsTest, InterruptCancels) {
    using R = std::optional<std::string>;
    auto pick = [](TerminalQuestions& t) { return t.select("Order type?", kChoices); };
    // Byte 3 is Ctrl-C. It ends the question with an empty optional rather than an exception.
    EXPECT_EQ(run<R>(pick, "\x03"), std::nullopt);
    EXPECT_NE(shown_.find("Cancelled by user"), std::string::npos);
}

TEST_F(TerminalQuestionsTest, CheckboxTicksWithSpace) {
    using R = std::optional<std::vector<std::string>>;
    auto ask = [](TerminalQuestions& t) { return t.checkbox("Cancel which?", kChoices); };
    // Space ticks Limit, two downs skip Market, and the second space ticks Midpoint, giving LMT
    // and MID.
    EXPECT_EQ(run<R>(ask, " \x1b[B\x1b[B \r"), (std::vector<std::string>{"LMT", "MID"}));
    // Enter with nothing ticked is a valid empty list, distinct from the nullopt of a cancelled
    // question.
    EXPECT_EQ(run<R>(ask, "\r"), std::vector<std::string>{});
}

TEST_F(TerminalQuestionsTest, TextEditsTheDefaultAndShowsTheToolbar) {
    using R = std::optional<std::string>;
    int drawn = 0;
    // With a refresh every 0.01 s and the first key only after 30 ms, the toolbar is drawn several
    // times before typing starts; `drawn` counts the calls.
    TextSettings extra{[&] { return "NL $" + std::to_string(++drawn); }, 0.01, "7"};
    auto ask = [&](TerminalQuestions& t) { return t.text("Price?", "1.25", extra); };
    // Backspace (0x7f) turns "1.25" into "1.2" and 7 makes it "1.27". Then the two-byte character
    // c3 a9 is typed, and a single backspace must remove both bytes. The literal is split because
    // "\x7f7" would be read as one hex escape.
    EXPECT_EQ(run<R>(ask,
                     "\x7f"
                     "7\xc3\xa9\x7f\r"),
              "1.27");
    EXPECT_NE(shown_.find("\x1b[7mNL $"), std::string::npos);
    EXPECT_GT(drawn, 1) << "the toolbar is redrawn while waiting";
}

TEST_F(TerminalQuestionsTest, EndOfInputOnAnEmptyLineFails) {
    using R = std::optional<std::string>;
    auto ask = [](TerminalQuestions& t) { return t.text("Name?", "", {}); };
    EXPECT_THROW(run<R>(ask, "\x04"), QuestionError);
    // With text on the line Ctrl-D changes nothing, and Enter still returns "ab".
    EXPECT_EQ(run<R>(ask, "ab\x04\r"), "ab");
}

TEST_F(TerminalQuestionsTest, QAsksThroughTheTerminal) {
    using R = std::optional<std::string>;
    Q q("Quantity", "", std::nullopt, "100");
    auto ask = [&](TerminalQuestions& t) { return q.ask(t); };
    // The default "100" is already on the line with the cursor at its end, so typing 0 gives
    // "1000" and does not replace it.
    EXPECT_EQ(run<R>(ask, "0\r"), "1000");
}

// The service's standard input is the null device: every kind of question ends at
// once instead of waiting on (or spinning over) an input that never comes.
TEST(TerminalQuestionsWithoutInput, EveryQuestionEndsAtOnce) {
    // Opened for both directions because the same descriptor serves as input and output. Reading
    // it reports end of file immediately.
    const int null = ::open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    asio::io_context io;
    TerminalQuestions terminal(io.get_executor(), null, null);
    // These lambdas are coroutines and reach their captures through the closure object, so the
    // vector must keep them alive until each question has ended.
    std::vector<std::function<asio::awaitable<void>()>> asks{
        [&]() -> asio::awaitable<void> { co_await terminal.select("Side?", kChoices); },
        [&]() -> asio::awaitable<void> { co_await terminal.checkbox("Cancel which?", kChoices); },
        [&]() -> asio::awaitable<void> {
            TextSettings none;
            co_await terminal.text("Price?", "", std::move(none));
        },
    };
    for (size_t i = 0; i < asks.size(); ++i) {
        // Three outcomes stay apart: "unfinished" if the handler did not run within the limit,
        // empty if the question returned an answer, and the error's text if it threw
        // QuestionError.
        std::string error = "unfinished";
        asio::co_spawn(io, asks[i](), [&](std::exception_ptr e) {
            error.clear();
            try {
                if (e) std::rethrow_exception(e);
            } catch (const QuestionError& x) {
                error = x.what();
            }
        });
        // The context counts as stopped once it has run out of work, so without restart() the
        // second question would not run at all.
        io.restart();
        io.run_for(2s);
        EXPECT_EQ(error, "end of input") << "question " << i;
    }
    ::close(null);
}

}  // namespace
}  // namespace kx::app

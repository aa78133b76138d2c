// The record's terminal questions on a pseudo-terminal: answers by name, the
// bottom toolbar in the record's style, and the end of the questions when one
// gets no answer.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/core/questions.hpp"
#include "app/record/record.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;

// Reads from the terminal until `want` shows up (or ~5 s pass).
bool readUntil(int fd, std::string& seen, const std::string& want) {
    for (int i = 0; i < 500 && seen.find(want) == std::string::npos; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    return seen.find(want) != std::string::npos;
}

std::string show(const AppRecord::Answer& a) {
    if (const auto* text = std::get_if<std::string>(&a)) return "'" + *text + "'";
    std::string out = "[";
    for (const auto& v : std::get<std::vector<std::string>>(a)) out += v + ",";
    return out + "]";
}

// Runs qask over `terms` in a child on a pseudo-terminal; the child prints
// "ANSWERS name=answer ..." or "NO-ANSWERS" at the end.
pid_t askInChild(int& master, std::vector<AppRecord::Question> terms) {
    winsize ws{24, 80, 0, 0};
    pid_t child = ::forkpty(&master, nullptr, nullptr, &ws);
    if (child != 0) return child;
    asio::io_context io;
    AppRecord app({.accountId = "DU1",
                        .toolbarUpdateInterval = 0.2,
                        .clientId = 0,
                        .executor = io.get_executor()});
    app.updateToolbarStyle("solar1");
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto answers = co_await app.qask(terms);
            if (!answers) {
                std::cout << "NO-ANSWERS" << std::endl;
                co_return;
            }
            std::cout << "ANSWERS";
            for (const auto& [name, answer] : *answers)
                std::cout << " " << name << "=" << show(answer);
            std::cout << " END" << std::endl;
        },
        [&](std::exception_ptr e) {
            if (e) std::cout << "FAILED" << std::endl;
            io.stop();
        });
    io.run();
    ::_exit(0);
}

void send(int fd, const std::string& keys) {
    ASSERT_EQ(::write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

TEST(Qask, AnswersByNameWithTheToolbarInTheRecordsStyle) {
    int master = -1;
    pid_t child = askInChild(
        master, {Q("sym", "Symbol?"), std::nullopt,
                 CB("legs", "Legs?", std::vector<Choice>{{"one", "1"}, {"two", "2"}}),
                 CB("none", "None?", std::vector<Choice>{{"three", "3"}}), Q("note", "Note?")});
    ASSERT_GT(child, 0);
    std::string seen;
    ASSERT_TRUE(readUntil(master, seen, "Symbol?"));
    // The record's bottom toolbar, in its style, below the question.
    EXPECT_TRUE(readUntil(master, seen, "\033[38;2;0;43;54;48;2;131;148;150m"));
    send(master, "AAPL\r");
    ASSERT_TRUE(readUntil(master, seen, "Legs?"));
    send(master, "\033[B \r");  // down, tick "two", enter
    ASSERT_TRUE(readUntil(master, seen, "None?"));
    send(master, "\r");  // nothing ticked is an answer
    ASSERT_TRUE(readUntil(master, seen, "Note?"));
    send(master, "\r");  // so is an empty text
    EXPECT_TRUE(readUntil(master, seen, " END")) << seen;
    EXPECT_NE(seen.find("ANSWERS sym='AAPL' legs=[2,] none=[] note='' END"), std::string::npos)
        << seen;
    ::waitpid(child, nullptr, 0);
    ::close(master);
}

TEST(Qask, AQuestionWithoutAnswerEndsTheQuestions) {
    // Interrupted, and ended by the end-of-input key.
    for (const char* key : {"\x03", "\x04"}) {
        int master = -1;
        pid_t child = askInChild(master, {Q("a", "First?"), Q("b", "Second?"), Q("c", "Third?")});
        ASSERT_GT(child, 0);
        std::string seen;
        ASSERT_TRUE(readUntil(master, seen, "First?"));
        send(master, "x\r");
        ASSERT_TRUE(readUntil(master, seen, "Second?"));
        send(master, key);
        EXPECT_TRUE(readUntil(master, seen, "NO-ANSWERS")) << seen;
        EXPECT_EQ(seen.find("Third?"), std::string::npos);
        ::waitpid(child, nullptr, 0);
        ::close(master);
    }
}

TEST(Qask, NoQuestionsNoWaiting) {
    asio::io_context io;
    AppRecord app({.accountId = "DU1", .clientId = 0, .executor = io.get_executor()});
    std::optional<AppRecord::Answers> got;
    std::vector<AppRecord::Question> terms(2);  // two empty entries
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { got = co_await app.qask(terms); }, asio::detached);
    io.run();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
}

}  // namespace
}  // namespace kx::app

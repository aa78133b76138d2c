// The prompt loop on a pseudo-terminal: a typed line runs through the line runner,
// goes into the level's history file, the toolbar is drawn on the last row, and the
// end-of-input key ends the loop.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/record/record.hpp"
#include "app/cmds/dispatch.hpp"
#include "app/core/prompt.hpp"

#include "tests/scratch_dir.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Stands in for a real command: it declares no arguments and prints the raw argument text it was
// given. Typing "positions a b" therefore has to show "[a b]", which proves that the text after
// the command name reached the op.
class EchoOp : public util::Op {
  public:
    using util::Op::Op;
    std::vector<util::DArg> argmap() override { return {}; }
    bool setup() override { return true; }
    asio::awaitable<util::json> run() override {
        std::cout << "RAN positions [" << oargs.value_or("") << "]" << std::endl;
        co_return util::json();
    }
};

// Reads from the terminal until `want` shows up (or ~5 s pass).
bool readUntil(int fd, std::string& seen, const std::string& want) {
    // Text that was read while looking for something else stays in `seen`, so a string that
    // arrived together with an earlier one is found at once without another read. Each idle round
    // waits 10 ms, and 500 of them give the limit.
    for (int i = 0; i < 500 && seen.find(want) == std::string::npos; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // On Linux, reading the master fails once the child has closed its side. The loop then
        // ends early, and the return line still judges what had arrived before that.
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    return seen.find(want) != std::string::npos;
}

TEST(PromptLoop, RunsTypedLinesKeepsHistoryAndEndsAtEndOfInput) {
    const test::ScratchDir scratch("kx-prompt");
    const fs::path& home = scratch.path;
    // 24 rows by 80 columns; the row count is what makes the toolbar's cursor move "\033[24;1H"
    // below the expected one.
    winsize ws{24, 80, 0, 0};
    int master = -1;
    // The child gets the slave side as its standard input, output and error, so the prompt there
    // sees a real terminal. The parent keeps the master and plays the user.
    pid_t child = ::forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("HOME", home.c_str(), 1);
        // The command map holds a pointer to this object, so it must outlive the map and the
        // dispatcher built from it.
        static cmds::CommandClass cls =
            cmds::commandClass<EchoOp>("IOpEcho", "kestrelix.cmds.portfolio.echo", "echo");
        cmds::OpMap map = {{"Portfolio", {{"positions", &cls}}}};
        asio::io_context io;
        AppRecord app({.accountId = "DU1",
                            .toolbarUpdateInterval = 0.2,
                            .clientId = 0,
                            .dispatch = std::make_shared<cmds::Dispatch>(map),
                            .executor = io.get_executor()});
        // Stopping the context when the loop finishes lets run() return even if other work is
        // still pending on it. The line printed afterwards tells the parent how the loop ended.
        asio::co_spawn(io, dorepl(app, [] { return std::string("TOOLBAR-TEXT"); }),
                       [&](std::exception_ptr) { io.stop(); });
        io.run();
        // std::endl flushes here because _exit does not flush the streams. The two words are
        // chosen so that "EXITING-SET" is not a part of "EXITING-NOT-SET".
        std::cout << (app.exiting ? "EXITING-SET" : "EXITING-NOT-SET") << std::endl;
        ::_exit(0);
    }
    std::string seen;
    EXPECT_TRUE(readUntil(master, seen, "undecided> "));
    EXPECT_TRUE(readUntil(master, seen, "TOOLBAR-TEXT"));
    EXPECT_NE(seen.find("\033[24;1H"), std::string::npos);  // drawn on the last row
    const std::string line = "positions a b\r";
    ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_TRUE(readUntil(master, seen, "RAN positions [a b]"));
    EXPECT_TRUE(readUntil(master, seen, "undecided> "));
    // Byte 4 is Ctrl-D, sent while the input line is empty.
    ASSERT_EQ(::write(master, "\x04", 1), 1);
    EXPECT_TRUE(readUntil(master, seen, "EXITING-SET")) << seen;
    EXPECT_NE(seen.find("Exiting..."), std::string::npos);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    // Opened after waitpid, when the child is gone and can write no more. The file suffix is the
    // same level name that the prompt shows.
    std::ifstream history(home / ".vormadex_ibkr_history.undecided");
    std::string all((std::istreambuf_iterator<char>(history)), {});
    EXPECT_NE(all.find("positions"), std::string::npos) << all;
}

}  // namespace
}  // namespace kx::app

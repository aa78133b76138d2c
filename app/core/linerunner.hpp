#pragma once
// The line runner: one command line into command runs. Parts separated by ";"
// run one after the other; parts ending in "&" form a group whose commands run
// at the same time; "(" runs the calculator ("math"), "if "/"while " a
// predicate ("ifthen"). Every command runs through the command table with the
// given state; errors of single commands are logged and the line goes on (a name
// no command has as "Unknown command: X", at error level).
// Cancelling the task that runs a line ends the line: no later part starts.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/core/commands.hpp"
#include "app/core/localvars.hpp"
#include "util/dispatch.hpp"

namespace kx::app {

struct GroupMember {
    std::string cmd;
    std::vector<std::string> rest;  // zero or one argument text
    std::string part;               // the part without its "&"
};

// One pending run: a single command, or a group run together.
struct SingleRun {
    std::string cmd;
    std::vector<std::string> rest;
};
struct CollectiveRun {
    std::vector<GroupMember> members;
};
using Runnable = std::variant<SingleRun, CollectiveRun>;

class LineRunner {
  public:
    using Vars = core::LocalVars;

    LineRunner(const core::CommandTable& commands, util::OpState* state, const Vars& localvars)
        : commands_(commands), state_(state), localvars_(localvars) {}

    boost::asio::awaitable<void> buildAndRun(std::string text1) const;
    // Logs the "Added command" lines; starts nothing.
    std::vector<Runnable> buildRunnablesFromCommandRequest(const std::string& text1) const;
    boost::asio::awaitable<void> runSingleCommand(std::string cmd,
                                                  std::vector<std::string> rest) const;
    boost::asio::awaitable<void> runCollective(std::vector<GroupMember> concurrentCmds) const;

  private:
    boost::asio::awaitable<void> run(const Runnable& r) const;
    void logCommandError(const std::vector<std::string>& words, const std::exception& e) const;

    const core::CommandTable& commands_;
    util::OpState* state_;
    const Vars& localvars_;
};

// "['buy', 'AAPL 100']"
std::string listDisplay(const std::string& cmd, const std::vector<std::string>& rest);

}  // namespace kx::app

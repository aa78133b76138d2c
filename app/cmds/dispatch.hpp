#pragma once
// The application's command dispatcher: the utility library's prefix dispatcher
// built over OP_MAP, category by category. The application record holds one; every
// run of a command by name goes through it with the record as state.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/cmds/base.hpp"
#include "util/dispatch.hpp"
#include "util/error.hpp"

namespace kx::app::cmds {

// The utility dispatcher's table for `opMap`: one group per category.
util::OpTable opTableOf(const OpMap& opMap);

// A command line that names no registered command.
class UnknownCommandError : public util::Error {
  public:
    explicit UnknownCommandError(const std::string& name)
        : util::Error("Unknown command: " + name) {}
};

class Dispatch {
  public:
    // Over OP_MAP as it is now (after the command package has loaded).
    Dispatch();
    explicit Dispatch(const OpMap& opMap);

    // The pending run of `d.runop`: awaiting it runs the command and yields its
    // result, or null for help or a refused argument text. A name that no
    // command has (nor as its only prefix) throws UnknownCommandError when
    // awaited: a line that ran nothing must not read as a success.
    boost::asio::awaitable<util::json> runop(std::string name,
                                             std::optional<std::string> args = std::nullopt,
                                             util::OpState* state = nullptr) const;

    // The same run, for callers that must tell a refused argument text from a null
    // result: `refused` then holds the dispatcher's log lines (the binding's reason,
    // the validation line and the short usage), one per line.
    struct Outcome {
        util::json value;
        std::optional<std::string> refused;
    };
    boost::asio::awaitable<Outcome> runopReporting(std::string name, std::string args,
                                                   util::OpState* state) const;

    util::Dispatch d;
};

}  // namespace kx::app::cmds

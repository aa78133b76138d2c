#pragma once
// The command table as the record and the line runner reach it: run a command by
// name, build one command's object, tell whether a name is registered. The layer
// that holds the commands implements it and hands it to the record at start-up.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/dispatch.hpp"
#include "util/error.hpp"

namespace kx::app::core {

// A command line that names no registered command.
class UnknownCommandError : public util::Error {
  public:
    explicit UnknownCommandError(const std::string& name)
        : util::Error("Unknown command: " + name) {}
};

class CommandTable {
  public:
    virtual ~CommandTable() = default;

    // True when `name` is a command's whole name.
    virtual bool has(const std::string& name) const = 0;
    // The command `name` (a whole name) built with `state` and no argument text;
    // null when no command has that name.
    virtual std::unique_ptr<util::Op> make(const std::string& name, util::OpState* state) const = 0;

    // Awaiting it runs the command and yields its result, or null for help or a
    // refused argument text. A name that no command has (nor as its only prefix)
    // throws UnknownCommandError when awaited.
    virtual boost::asio::awaitable<util::json> runop(std::string name,
                                                     std::optional<std::string> args = std::nullopt,
                                                     util::OpState* state = nullptr) const = 0;

    // The same run, for callers that must tell a refused argument text from a null
    // result: `refused` then holds the refusal's log lines, one per line.
    struct Outcome {
        util::json value;
        std::optional<std::string> refused;
    };
    virtual boost::asio::awaitable<Outcome> runopReporting(std::string name, std::string args,
                                                           util::OpState* state) const = 0;

    // Where listings (help, the names sharing a prefix) go, one text per call.
    virtual void setPrinter(std::function<void(const std::string&)> print) = 0;
};

// A table without commands: every name is unknown.
std::shared_ptr<CommandTable> noCommands();

}  // namespace kx::app::core

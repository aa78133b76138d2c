#pragma once
// The application's command dispatcher: the utility library's prefix dispatcher
// built over OP_MAP, category by category. Start-up hands one to the application
// record as its command table; every run of a command by name goes through it with
// the record as state.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/cmds/base.hpp"
#include "app/core/commands.hpp"
#include "util/dispatch.hpp"
#include "util/error.hpp"

namespace kx::app::cmds {

// The utility dispatcher's table for `opMap`: one group per category.
util::OpTable opTableOf(const OpMap& opMap);

using UnknownCommandError = core::UnknownCommandError;

class Dispatch : public core::CommandTable {
  public:
    // Over OP_MAP as it is now (after the command package has loaded).
    Dispatch();
    explicit Dispatch(const OpMap& opMap);
    explicit Dispatch(util::OpTable table);

    bool has(const std::string& name) const override;
    std::unique_ptr<util::Op> make(const std::string& name, util::OpState* state) const override;

    // The pending run of `d.runop`; a name that no command has (nor as its only
    // prefix) throws UnknownCommandError when awaited: a line that ran nothing must
    // not read as a success.
    boost::asio::awaitable<util::json> runop(std::string name,
                                             std::optional<std::string> args = std::nullopt,
                                             util::OpState* state = nullptr) const override;

    // `refused` holds the dispatcher's log lines (the binding's reason, the
    // validation line and the short usage).
    boost::asio::awaitable<Outcome> runopReporting(std::string name, std::string args,
                                                   util::OpState* state) const override;

    void setPrinter(std::function<void(const std::string&)> print) override;

    util::Dispatch d;
};

}  // namespace kx::app::cmds

/*
 * Supplies a command table that holds nothing, so code that needs a table can call one without
 * testing for null. Lookups answer false or null, and both ways of running a command throw
 * UnknownCommandError.
 */
#include "app/core/commands.hpp"

namespace kx::app::core {
namespace {

class NoCommands : public CommandTable {
  public:
    bool has(const std::string&) const override { return false; }
    std::unique_ptr<util::Op> make(const std::string&, util::OpState*) const override {
        return nullptr;
    }
    boost::asio::awaitable<util::json> runop(std::string name, std::optional<std::string>,
                                             util::OpState*) const override {
        // The co_return below is never reached, but it makes this function a coroutine, so the
        // error appears when the result is awaited and not at the call.
        throw UnknownCommandError(bare(name));
        co_return util::json();
    }
    boost::asio::awaitable<Outcome> runopReporting(std::string name, std::string,
                                                   util::OpState*) const override {
        throw UnknownCommandError(bare(name));
        co_return Outcome{};
    }
    void setPrinter(std::function<void(const std::string&)>) override {}

  private:
    static std::string bare(std::string name) {
        // Drops one trailing question mark, so "buy?" is reported as "buy".
        if (!name.empty() && name.back() == '?') name.pop_back();
        return name;
    }
};

}  // namespace

std::shared_ptr<CommandTable> noCommands() {
    return std::make_shared<NoCommands>();
}

}  // namespace kx::app::core

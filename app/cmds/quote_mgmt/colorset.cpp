// colorset: stores this client's toolbar colour setting and applies it.

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

constexpr const char* HELP =
    R"(Set the color scheme for quotes display.

    Usage:
        colorset <style>

    Arguments:
        * style: Color scheme name or style identifier

    Returns:
        Color scheme set. No return value.
    )";

class IOpColors : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {{.name = "style"}}; }

    boost::asio::awaitable<util::json> run() override {
        const util::json style = arg("style");
        util::DiskCache& cache = multipurposeCache(*state);
        // Applied first, so a style the toolbar refuses never reaches the cache
        // (it would fail every later start-up's colorsload).
        applyToolbarStyle(*state, style);
        cache.set(colorsKey(state->clientId), util::json{{"colors", {{"toolbar", style}}}});
        co_return util::json();
    }
};

}  // namespace

void load_colorset() {
    commandModule<IOpColors>(command("colorset"), "IOpColors", "kestrelix.cmds.quote_mgmt.colorset",
                             HELP);
}

}  // namespace kx::app::cmds::quote_mgmt

// colorsload: applies the toolbar colour setting of this or another client.

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

constexpr const char* HELP =
    R"(Load color scheme from another client.

    Usage:
        colorsload [client_id]

    Arguments:
        * client_id: Client ID to load colors from (optional, defaults to current client)

    Returns:
        Color scheme loaded.

    Examples:
        colorsload
        colorsload 2
    )";

class IOpColorsLoad : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        const int own = state->clientId;
        // The id is captured by value, so the converter does not reach back into the record.
        // Without a word it yields this client's own id, so run() finds an integer either way.
        return {{.name = "*otherClientId",
                 .convert = [own](const util::json& words) { return clientIdWord(words, own); },
                 .desc = "Optional Client ID if loading another client's color setting"}};
    }

    boost::asio::awaitable<util::json> run() override {
        const int id = arg("otherClientId").get<int>();
        util::json value = multipurposeCache(*state).get(colorsKey(id), util::json());
        // Nothing stored is an ordinary outcome: the result is false and the toolbar stays as it
        // is.
        if (isEmptyValue(value)) co_return false;
        // Reads the shape colorset writes, {"colors": {"toolbar": style}}. Each level is tested
        // for being an object first, because value() throws on other JSON types. A missing level
        // leaves a null style, which applyToolbarStyle then has to judge.
        util::json colors =
            value.is_object() ? value.value("colors", util::json::object()) : util::json::object();
        util::json style =
            colors.is_object() ? colors.value("toolbar", util::json()) : util::json();
        applyToolbarStyle(*state, style);
        co_return true;
    }
};

}  // namespace

void load_colorsload() {
    commandModule<IOpColorsLoad>(command("colorsload"), "IOpColorsLoad",
                                 "kestrelix.cmds.quote_mgmt.colorsload", HELP);
}

}  // namespace kx::app::cmds::quote_mgmt

// balance: the account summary the broker has pushed so far, whole or by name prefixes.

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>

#include "app/cmds/base.hpp"
#include "app/cmds/portfolio/viewtable.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::portfolio {
namespace {

constexpr const char* HELP =
    R"(Display account balance summary with available funds and buying power.

    Usage:
        balance [field...]

    Arguments:
        * field: Specific balance fields to display (optional). Partial match supported.

    Returns:
        Logs the summary (or its entries matching the fields) and returns the whole summary

    Examples:
        # Show full balance
        balance

        # Show specific field
        balance AvailableFunds

        # Show multiple fields
        balance AvailableFunds BuyingPower
    )";

class IOpBalance : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {{.name = "*fields"}}; }

    boost::asio::awaitable<util::json> run() override {
        const auto fields = arg("fields").get<std::vector<std::string>>();
        // Without the broker nothing has come to show.
        if (state->summary.empty() && !ib.isConnected())
            co_return util::json{{"error", "Not connected to the broker: no account values"}};
        util::json summary = util::json::object();
        for (const auto& [tag, value] : state->summary) summary[tag] = value;
        if (fields.empty()) {
            util::log::info("{}", pretty(summary));
            co_return summary;
        }
        // A tag is shown when one of the words starts it: its prefixes are looked up
        // among the words, so many words cost no more than a few.
        std::unordered_set<std::string> words;
        for (const auto& word : fields) words.insert(trading::lowerText(word));
        util::json shown = util::json::object();
        for (const auto& [tag, value] : state->summary) {
            const std::string name = trading::lowerText(tag);
            for (size_t n = 0; n <= name.size(); ++n) {
                if (words.count(name.substr(0, n))) {
                    shown[tag] = value;
                    break;
                }
            }
        }
        util::log::info("{}", pretty(shown));
        co_return summary;
    }
};

}  // namespace

void load_balance() {
    commandModule<IOpBalance>(command("balance"), "IOpBalance", "kestrelix.cmds.portfolio.balance",
                              HELP);
}

}  // namespace kx::app::cmds::portfolio

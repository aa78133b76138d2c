// qualify: instrument texts to broker-confirmed contracts, left in the record's
// contract cache for later use by every other command.

#include <algorithm>
#include <string>
#include <vector>

#include "app/cmds/base.hpp"
#include "app/cmds/lookups.hpp"
#include "app/cmds/utils.hpp"
#include "app/instruments/instruments.hpp"
#include "app/orders/brokerdict.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::utilities {
namespace {

// Turns a list of names into contracts and has the record qualify them in one call. Each name
// becomes a contract first, either from a quote row or by parsing the name, and the answers are
// then matched back by position. The caller gets one dictionary per name in the order asked, or a
// single error when not one of them resolved.
constexpr const char* HELP =
    R"(Qualify contracts in the cache for future usage.

    Usage:
        qualify <symbol> [symbol ...]

    Arguments:
        * symbol: One or more symbols to qualify

    Returns:
        List of qualified contracts

    Examples:
        # Qualify a single symbol
        qualify AAPL

        # Qualify multiple symbols
        qualify AAPL MSFT NVDA

        # Qualify futures contracts
        qualify /ES /NQ
    )";

// Gives "[A, B]" for two contracts and "[]" for none; the separator is put before each item but
// the first.
std::string listText(const std::vector<broker::Contract>& contracts) {
    std::string out = "[";
    for (size_t i = 0; i < contracts.size(); ++i)
        out += (i ? ", " : "") + broker::toString(contracts[i]);
    return out + "]";
}

class IOpQualify : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*symbols", .convert = expandedSymbolList}};
    }

    boost::asio::awaitable<util::json> run() override {
        const util::json& symbols = arg("symbols");
        // Checked before any contract is built, so a word that fails the check stops the whole
        // command.
        checkWordLookups(*state, "qualify", symbols.get<std::vector<std::string>>());
        util::log::info("Qualifying for names: {}", symbols.dump());
        std::vector<broker::Contract> contracts;
        for (const auto& s : symbols) {
            const std::string name = s.get<std::string>();
            // A quote row names the row's instrument.
            contracts.push_back(name.starts_with(':') ? state->quoteRowOf(name).second
                                                      : contractForName(name));
        }
        util::log::info("Qualifying: {}", listText(contracts));

        auto got = co_await state->qualify(contracts);
        // A contract nothing resolved stays as given (contract id 0).
        std::vector<broker::Contract> result;
        // The two lists are matched by index, so contracts must keep its order until here. An
        // answer list that is too short and an empty entry are treated alike: the unqualified
        // contract takes the place, and result is as long as contracts.
        for (size_t i = 0; i < contracts.size(); ++i)
            result.push_back(i < got.size() && got[i] ? *got[i] : contracts[i]);
        util::log::info("Result: {}", listText(result));
        // Not one name resolved: there is nothing qualified to answer.
        if (!result.empty() &&
            std::all_of(result.begin(), result.end(),
                        [](const broker::Contract& c) { return c.conId == 0; })) {
            std::string names;
            for (const auto& s : symbols)
                names += (names.empty() ? "" : ", ") + s.get<std::string>();
            co_return util::json{{"error", "No contract found for: " + names}};
        }

        util::json out = util::json::array();
        for (const auto& c : result) out.push_back(contractDict(c));
        co_return out;
    }
};

}  // namespace

void load_qualify() {
    commandModule<IOpQualify>(command("qualify"), "IOpQualify",
                              "kestrelix.cmds.utilities.qualify", HELP);
}

}  // namespace kx::app::cmds::utilities

// alias: runs one of the built-in command bundles, or lists them.

#include <algorithm>
#include <sstream>

#include "app/cmds/base.hpp"
#include "app/cmds/utils/gather.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::utilities {
namespace {

// Turns a stored name into ordinary live commands. run() looks the name up in aliasTable(), splits
// each stored line into a command name and its argument text, and collects one awaitable per line
// through runoplive(). gatherRuns() then completes them as a group, and its results go back beside
// the lines that were run. With no name the table itself is returned, and with an unknown one an
// error dictionary.
constexpr const char* HELP =
    R"(Execute or list command aliases.

    Usage:
        alias [name]

    Arguments:
        name: Alias to execute (omit to list all aliases)

    Returns:
        Listing: dictionary with keys 'aliases' and 'action' ('list')
        Execution: dictionary with keys 'alias', 'commands', 'results' and 'action' ('execute')
        Not found: dictionary with keys 'error', 'available_aliases' and 'action' ('error')

    Examples:
        # List all aliases
        alias
        alias buy-spx
        alias evict
    )";

using Lines = std::vector<std::string>;

// The built-in bundles, in table order; each line runs concurrently with the others.
const std::vector<std::pair<std::string, Lines>>& aliasTable() {
    // A function-local static is built once, on the first call, and lives until the program ends.
    // run() relies on that: it keeps an iterator and a reference into the table across a co_await.
    static const std::vector<std::pair<std::string, Lines>> table = {
        {"buy-spx", {"fast spx c :1 0 :2*"}},
        {"sell-spx", {"evict SPXW* -1 0"}},
        {"evict", {"evict * -1 0"}},
        {"clear-quotes", {"qremove blahblah SPXW*"}},
    };
    return table;
}

// The table is not in alphabetical order, so the names are copied and sorted for display: buy-spx,
// clear-quotes, evict, sell-spx.
Lines sortedNames() {
    Lines names;
    for (const auto& [name, lines] : aliasTable()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

class IOpAlias : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        // The name has a default, so the command can be given without one, which run() answers
        // with the listing.
        return {{.name = "cmd", .default_ = ""},
                {.name = "*args", .default_ = util::json::array()}};
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string cmd = arg("cmd").get<std::string>();
        if (cmd.empty()) {
            util::json aliases = util::json::object();
            for (const auto& [name, lines] : aliasTable()) aliases[name] = {{"async", lines}};
            co_return util::json{{"aliases", std::move(aliases)}, {"action", "list"}};
        }
        const auto& table = aliasTable();
        // The match is exact and case-sensitive, so "Evict" does not find "evict".
        auto found = std::find_if(table.begin(), table.end(),
                                  [&](const auto& entry) { return entry.first == cmd; });
        if (found == table.end()) {
            util::log::error("[alias {}] Not found?", cmd);
            util::log::error("Available aliases: {}", util::reprWords(sortedNames()));
            // An unknown name is reported as data, not thrown, so the caller gets the valid names
            // along with the message.
            co_return util::json{{"error", "Alias '" + cmd + "' not found"},
                                 {"available_aliases", sortedNames()},
                                 {"action", "error"}};
        }
        const Lines& lines = found->second;
        util::log::info("[alias {}] Running: {{'async': {}}}", cmd, util::reprWords(lines));
        std::vector<boost::asio::awaitable<util::json>> runs;
        for (const std::string& line : lines) {
            // Splitting on whitespace makes the first word the command and joins the others with
            // single spaces: "evict * -1 0" becomes name "evict" and rest "* -1 0". Runs of blanks
            // inside a stored line are therefore not preserved.
            std::istringstream words(line);
            std::string name, word, rest;
            words >> name;
            while (words >> word) rest += (rest.empty() ? "" : " ") + word;
            runs.push_back(runoplive(name, rest));
        }
        util::json results = co_await gatherRuns(std::move(runs));
        co_return util::json{{"alias", cmd},
                             {"commands", lines},
                             {"results", std::move(results)},
                             {"action", "execute"}};
    }
};

}  // namespace

void load_alias() {
    commandModule<IOpAlias>(command("alias"), "IOpAlias", "kestrelix.cmds.utilities.alias", HELP);
}

}  // namespace kx::app::cmds::utilities

// meta: the command system's registered classes, their files and counts.

#include "app/cmds/utilities/meta.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/cmds/registry/registry.hpp"
#include "app/record/record.hpp"
#include "trading/ascii_case.hpp"
#include "util/frame.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::utilities {
namespace {

// Reports on the command system from two sources: the list of registered classes and the map from
// category to command names. A mode word picks the parts; each listing is first built as JSON rows
// for the answer, and the same rows are then laid out as a printed table. The reporting works on
// the registry and map it is handed, so the command itself only supplies the live ones. Source
// files are worked out for each class from its recorded path or, failing that, from its module
// name.
constexpr const char* HELP =
    R"(Show internal command system state and debug information.

    Usage:
        meta [mode]

    Arguments:
        mode: Display mode: 'summary' (default), 'detail', 'files', 'stats' or 'all'

    Returns:
        Dictionary with keys:
            - mode: The display mode used
            - commands: List of commands (summary, detail, all)
            - files: List of commands by source file (files, all)
            - statistics: Command system statistics (stats, all)

    Examples:
        # Summary view
        meta
        meta stats
        meta detail
    )";

// Starting at 1 skips the main name and leaves the aliases: for a, b, c it gives "b, c". A start
// at or beyond the end gives an empty text, so classes with one name or none need no special case.
std::string joinNames(const std::vector<std::string>& names, size_t from) {
    std::string out;
    for (size_t i = from; i < names.size(); ++i) out += (i > from ? ", " : "") + names[i];
    return out;
}

// Trims the outer blanks before cutting at the first line break, since a help text that opens with
// an empty line would otherwise give nothing. A first line of up to 80 stays whole; a longer one
// is cut to 80 and gets three dots.
std::string descriptionOf(const CommandClass& cls) {
    const std::string& help = cls.description();
    const char* blanks = " \t\n\r\f\v";
    size_t begin = help.find_first_not_of(blanks);
    if (begin == std::string::npos) return "";
    size_t end = help.find_last_not_of(blanks);
    std::string text = help.substr(begin, end - begin + 1);
    text = text.substr(0, text.find('\n'));
    return text.size() > 80 ? text.substr(0, 80) + "..." : text;
}

// Picks the cells by column name, so the columns decide both order and choice, and further keys in
// a row are ignored. A column that a row lacks makes at() throw, so the list must fit the rows.
util::Frame frameOf(const util::json& rows, std::vector<std::string> columns) {
    util::Frame df;
    df.columns = std::move(columns);
    for (const auto& row : rows) {
        std::vector<util::json> cells;
        for (const auto& c : df.columns) cells.push_back(row.at(c));
        df.rows.push_back(std::move(cells));
    }
    return df;
}

// Builds the listings and prints them. It holds references and copies nothing, so the registry and
// the map must outlive it; metaReport keeps it as a local for one call.
class Report {
  public:
    Report(const std::vector<CommandClass*>& registry, const OpMap& opMap)
        : registry_(registry), opMap_(opMap) {}

    util::json commandListing(bool detailed) const {
        // A copy of the pointers, so sorting leaves the registry's own order alone.
        std::vector<const CommandClass*> classes(registry_.begin(), registry_.end());
        // Orders by category and then by class name; being stable, it leaves classes equal in both
        // in the order they registered.
        std::stable_sort(classes.begin(), classes.end(), [](const auto* a, const auto* b) {
            return std::tie(a->__command_category__, a->className) <
                   std::tie(b->__command_category__, b->className);
        });
        util::json rows = util::json::array();
        for (const auto* cls : classes) {
            const auto& names = cls->__command_names__;
            util::json row = {{"Category", cls->__command_category__},
                              {"Command", names.empty() ? "" : names.front()},
                              {"Aliases", joinNames(names, 1)},
                              {"Class", cls->className}};
            if (detailed) {
                row["File"] = sourceFileOf(*cls);
                row["Description"] = descriptionOf(*cls);
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    util::json filesListing() const {
        // The map keeps the files in alphabetical order, and within a file the classes stay in
        // registry order. Classes whose file cannot be found share one group under "unknown".
        std::map<std::string, std::vector<const CommandClass*>> groups;
        for (const auto* cls : registry_) groups[sourceFileOf(*cls)].push_back(cls);
        util::json rows = util::json::array();
        for (const auto& [file, classes] : groups)
            for (const auto* cls : classes)
                rows.push_back({{"File", file},
                                {"Command", joinNames(cls->__command_names__, 0)},
                                {"Class", cls->className},
                                {"Category", cls->__command_category__}});
        return rows;
    }

    void showCommandListing(bool detailed) const {
        std::vector<std::string> columns = {"Category", "Command", "Aliases", "Class"};
        // The two extra columns must be asked for only together with the detailed rows, as the
        // plain rows do not have them.
        if (detailed) columns.insert(columns.end(), {"File", "Description"});
        util::printFrame(frameOf(commandListing(detailed), columns),
                         detailed ? "Command System Detailed View" : "Command System Overview");
    }

    void showFilesListing() const {
        util::printFrame(frameOf(filesListing(), {"File", "Command", "Class", "Category"}),
                         "Commands by Source File");
    }

    // Unlike the listings, this logs the figures and returns them in one method. Commands are
    // counted from the map and aliases from the registry, so the two totals come from different
    // sources.
    util::json showStatistics() const {
        size_t totalCommands = 0;
        for (const auto& [category, names] : opMap_) totalCommands += names.size();
        size_t aliases = 0;
        for (const auto* cls : registry_)
            aliases += cls->__command_names__.empty() ? 0 : cls->__command_names__.size() - 1;

        const std::string rule(60, '='), thin(60, '-');
        util::log::info("{}", rule);
        util::log::info("COMMAND SYSTEM STATISTICS");
        util::log::info("{}", rule);
        util::log::info("");
        util::log::info("Total Categories:       {}", opMap_.size());
        util::log::info("Total Commands:         {}", totalCommands);
        util::log::info("Unique Command Classes: {}", registry_.size());
        util::log::info("Total Command Aliases:  {}", aliases);
        util::log::info("");
        util::log::info("Commands by Category:");
        util::log::info("{}", thin);
        std::vector<std::pair<std::string, size_t>> byName;
        for (const auto& [category, names] : opMap_) byName.emplace_back(category, names.size());
        // Copied before byName is sorted, so categories with equal counts keep the map's order in
        // the second table: A 3, B 5, C 3 comes out as B, A, C.
        std::vector<std::pair<std::string, size_t>> byCount = byName;
        std::stable_sort(byName.begin(), byName.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [category, count] : byName)
            util::log::info("  {:30s} {:>3d} commands", category, count);
        util::log::info("");
        util::log::info("{}", rule);

        std::stable_sort(byCount.begin(), byCount.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        util::json rows = util::json::array();
        for (const auto& [category, count] : byCount)
            rows.push_back({{"Category", category}, {"Commands", count}});
        // Added after the sort, so the total stays at the bottom whatever its size.
        rows.push_back({{"Category", "TOTAL"}, {"Commands", totalCommands}});
        util::printFrame(frameOf(rows, {"Category", "Commands"}), "Commands per Category");

        util::json counts = util::json::object();
        for (const auto& [category, names] : opMap_) counts[category] = names.size();
        return {{"total_categories", opMap_.size()},
                {"total_commands", totalCommands},
                {"unique_command_classes", registry_.size()},
                {"total_aliases", aliases},
                {"category_counts", std::move(counts)}};
    }

  private:
    const std::vector<CommandClass*>& registry_;
    const OpMap& opMap_;
};

class IOpMeta : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "mode",
                 .desc = "Display mode: 'summary' (default), 'detail', 'files', or 'stats'",
                 .default_ = "summary"}};
    }

    boost::asio::awaitable<util::json> run() override {
        co_return metaReport(arg("mode").get<std::string>(), _COMMAND_REGISTRY(), OP_MAP());
    }
};

}  // namespace

// Tries the recorded source path first and falls back to the module name; where neither leads to a
// file, the answer is "unknown" and not an error.
std::string sourceFileOf(const CommandClass& cls) {
    // The file the class registered from, from the project's root on: the same text
    // wherever the service runs.
    if (auto known = _COMMAND_SOURCES().find(&cls); known != _COMMAND_SOURCES().end()) {
        // Searches from the right, so a parent folder that happens to contain the same words does
        // not matter: "/x/app/cmds/utilities/meta.cpp" becomes "app/cmds/utilities/meta.cpp".
        if (size_t at = known->second.rfind("app/cmds/"); at != std::string::npos)
            return known->second.substr(at);
    }
    const std::string prefix = "kestrelix.cmds.";
    const std::string& path = cls.modulePath;
    if (path.rfind(prefix, 0) != 0) return "unknown";
    std::string rest = path.substr(prefix.size());
    size_t dot = rest.find('.');
    // Exactly one dot must remain after the prefix, between folder and file. "utilities.meta"
    // passes; "utilities" and "a.b.c" do not.
    if (dot == std::string::npos || rest.find('.', dot + 1) != std::string::npos) return "unknown";
    std::string file = "app/cmds/" + rest.substr(0, dot) + "/" + rest.substr(dot + 1) + ".cpp";
    std::error_code ec;
    // The path is only a guess from the name, so it counts only if the file is there, seen from
    // the working directory. The error code keeps a failed file check from throwing; it then reads
    // as not found.
    if (!std::filesystem::is_regular_file(std::filesystem::current_path(ec) / file, ec))
        return "unknown";
    return file;
}

// The mode is compared in lower case, so "Stats" works, and "details" is taken like "detail".
// "all" turns on every part with the detailed listing. An unknown word turns on none and gives
// back the mode with empty parts, without an error.
util::json metaReport(const std::string& modeWord, const std::vector<CommandClass*>& registry,
                      const OpMap& opMap) {
    const std::string mode = trading::lowerText(modeWord);
    const Report report(registry, opMap);
    const bool commands =
        mode == "summary" || mode == "all" || mode == "detail" || mode == "details";
    const bool detailed = mode == "all" || mode == "detail" || mode == "details";
    const bool files = mode == "all" || mode == "files";
    const bool stats = mode == "all" || mode == "stats";

    // All four keys are set up front with empty values, so a caller can read each of them whatever
    // the mode.
    util::json result = {{"mode", mode},
                         {"commands", util::json::array()},
                         {"files", util::json::array()},
                         {"statistics", util::json::object()}};
    if (commands) result["commands"] = report.commandListing(detailed);
    if (files) result["files"] = report.filesListing();
    if (stats) result["statistics"] = report.showStatistics();

    if (commands) report.showCommandListing(detailed);
    if (files) report.showFilesListing();
    if (stats) report.showStatistics();
    return result;
}

void load_meta() {
    commandModule<IOpMeta>(command("meta"), "IOpMeta", "kestrelix.cmds.utilities.meta", HELP);
}

}  // namespace kx::app::cmds::utilities

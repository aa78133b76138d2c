// expand: runs every combination of a command line's brace-expanded words at once.

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utils/gather.hpp"
#include "app/core/exit.hpp"
#include "app/record/record.hpp"
#include "util/expand.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::utilities {
namespace {

constexpr const char* HELP =
    R"(Schedule multiple commands to run based on expansion of all inputs.

    Usage:
        expand <command> [parts...]

    Arguments:
        command: The command to run (brace expansion applies)
        parts: Its arguments, each with brace expansion

    Returns:
        List of results of all commands run

    Examples:
        # buy for two symbols
        expand buy {AAPL,MSFT} $10_000 AF
        # several symbols, amounts and algorithms
        expand buy {NVDA,AMD} {$5_000,$9_000} {AF,LIM}
    )";

// Joins the words from position `from` on with single spaces. {"buy", "AAPL", "AF"} from 1 gives
// "AAPL AF"; a start at or past the end gives empty text, as for a command without arguments.
std::string joined(const std::vector<std::string>& words, size_t from = 0) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
    return out;
}

// Expansion is finished and checked against both limits before any command starts, so a request
// that is too large throws without having run a part of it.
class IOpExpand : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {
            {.name = "*parts", .desc = "Command to expand then execute all combinations thereof"}};
    }

    boost::asio::awaitable<util::json> run() override {
        const auto parts = arg("parts").get<std::vector<std::string>>();
        util::log::info("Expanding request into commands: {}", joined(parts));
        if (parts.empty())
            throw util::InputError(
                "expand: no command to run: expand <command line with {a,b} or {1..3}>");

        std::vector<std::vector<std::string>> alternatives;
        // The product of the alternatives per word: buy {NVDA,AMD} {$5_000,$9_000} {AF,LIM} gives
        // 1 * 2 * 2 * 2 = 8. Testing after every word stops the growth early instead of after the
        // last word.
        size_t total = 1;
        for (const auto& word : parts) {
            alternatives.push_back(util::expand_string_curly_braces(word));
            total *= alternatives.back().size();
            // One request never builds more commands than one expansion may hold.
            if (total > util::MAX_EXPANSION)
                throw util::ExpandError(
                    fmt::format("Expansion gives more than {} commands", util::MAX_EXPANSION));
        }

        std::vector<std::pair<std::string, std::string>> commands;
        std::vector<std::string> texts;
        // Holds the chosen alternative for each word and works like an odometer. In the example
        // with 8 commands it goes 0000, 0001, 0010, 0011, 0100 and so on.
        std::vector<size_t> pick(alternatives.size(), 0);
        size_t bytes = 0;
        for (size_t n = 0; n < total; ++n) {
            std::vector<std::string> combo;
            for (size_t w = 0; w < alternatives.size(); ++w)
                combo.push_back(alternatives[w][pick[w]]);
            // The first word is the command name, and it may come from an expansion too. It is
            // kept apart from its arguments because runoplive takes the two separately. combo[0]
            // exists because an empty request was refused above.
            commands.emplace_back(combo[0], joined(combo, 1));
            texts.push_back(combo[0] + " " + commands.back().second);
            // Counts bytes as the texts are made, since few but very long words can pass the limit
            // on the number of commands and still take much memory.
            bytes += texts.back().size();
            if (bytes > util::MAX_EXPANSION_BYTES)
                throw util::ExpandError(fmt::format("Expansion gives more than {} bytes of commands",
                                                    util::MAX_EXPANSION_BYTES));
            // The index is unsigned, so it is tested before it is decreased and stops cleanly at
            // 0. A word that wraps to its first alternative carries over to the word on its left;
            // the first word that does not wrap ends the step.
            for (size_t w = alternatives.size(); w-- > 0;) {  // last word fastest
                if (++pick[w] < alternatives[w].size()) break;
                pick[w] = 0;
            }
        }
        util::log::info("Running commands ({}): {}", commands.size(), util::reprWords(texts));

        try {
            // The runs are collected first and then awaited together. `commands` stays in this
            // frame until they have finished, so the names and arguments passed on remain valid.
            // Results follow the order of the combinations.
            std::vector<boost::asio::awaitable<util::json>> runs;
            for (auto& [name, args] : commands) runs.push_back(runoplive(name, args));
            // A failing run is reported in its place; the others keep their results.
            co_return co_await gatherSettled(std::move(runs));
        } catch (const app::ExitRequest&) {
            // A request to leave the program has to pass through. Handlers are tried in order, so
            // this one must stay ahead of the general one, which would log it and carry on.
            throw;
        } catch (const std::exception& e) {
            util::log::error("Exception in multi-command execution?\n{}", e.what());
        }
        // Reached after an exception that was logged above; the caller gets null instead of a
        // list.
        co_return nullptr;
    }
};

}  // namespace

void load_expand() {
    commandModule<IOpExpand>(command("expand"), "IOpExpand", "kestrelix.cmds.utilities.expand",
                             HELP);
}

}  // namespace kx::app::cmds::utilities

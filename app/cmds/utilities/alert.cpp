// alert: shows the level sets of an instrument's live quote and switches them on
// ("on") and off ("off", "disable", "0", "no", "false"); any other word is refused.

#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::utilities {
namespace {

// Resolves the symbol to a contract, finds that contract's live quote and then reads or switches
// the level sets held in it. The setup word, the quote and the data word are checked in that order
// before anything is shown or changed. Changes are made in place on the quote's own levels map,
// which is keyed by bar length in seconds. Most refusals come back as a JSON object with an
// "error" key, but a malformed bar length throws InputError.
constexpr const char* HELP =
    R"(Configure alert settings for crossovers and level breaches.

    Usage:
        alert <symbol> <setup> [data ...]

    Arguments:
        * symbol: Symbol to configure alerts for
        * setup: How to configure ('on', 'off', 'show')
        * data: Which field to edit (e.g., 'bar', 'last', 'bid', 'ask')

    Returns:
        None (operates on state directly); "show" returns the level sets by bar seconds

    Examples:
        alert SPY show bar
        alert SPY off bar
        alert SPY on bar 86400 300
    )";

// Compares exact lower-case text, so it relies on the conversion argmap applies to the setup word.
bool isOff(const std::string& w) {
    return w == "off" || w == "disable" || w == "0" || w == "no" || w == "false";
}

// JSON object keys must be strings, so a 300-second set appears under "300". Of the levels
// themselves only the number is returned.
util::json levelsJson(const quote::HotMap<int, quote::LevelBreacher>& sets) {
    util::json out = util::json::object();
    for (const auto& [seconds, lb] : sets)
        out[std::to_string(seconds)] = {{"durationName", lb.durationName},
                                        {"enabled", lb.enabled},
                                        {"levels", lb.levels.size()}};
    return out;
}

class IOpAlert : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "symbol", .convert = upperWord},
                {.name = "builder",
                 .convert = lowerWord,
                 .desc = "How to configure 'data' field for symbol"},
                {.name = "*data",
                 .convert =
                     [](const util::json& words) {
                         // Rebuilds the list in lower case, so "BAR" matches the check for "bar"
                         // in run.
                         util::json out = util::json::array();
                         for (const auto& w : words)
                             out.push_back(trading::lowerText(w.get<std::string>()));
                         return out;
                     },
                 .desc = "Which field of data to edit alert settings for"}};
    }

    boost::asio::awaitable<util::json> run() override {
        std::string symbol = arg("symbol").get<std::string>();
        const std::string builder = arg("builder").get<std::string>();
        const util::json& data = arg("data");

        auto [found, contract] = co_await state->positionalQuoteRepopulate(symbol);
        if (!found || found->empty() || !contract) {
            util::log::error("Symbol not found? Can't update alert state!");
            co_return util::json{{"error", "Symbol not found: " + symbol}};
        }
        // From here on messages use the name the lookup returned, which may differ from the word
        // typed.
        symbol = *found;
        util::log::info("[{}] Updating alert settings...", symbol);

        const bool show = builder == "show";
        const bool disable = isOff(builder);
        if (!show && !disable && builder != "on")
            co_return util::json{{"error", fmt::format("Unknown setup word '{}': use on, off or show", builder)}};
        // Also true for "show", but that path returns before apply can use it.
        const bool enable = !disable;

        auto key = lookupKey(*contract);
        // q points into the record's quotes and isn't owned here. Nothing below suspends the
        // coroutine, so no other coroutine on this thread can remove the quote while q is in use;
        // a co_await added later would need a fresh find.
        quote::ITicker* q = key ? state->quotes.find(*key) : nullptr;
        if (!q) co_return util::json{{"error", fmt::format("{} has no live quote; run 'add {}' first", symbol, symbol)}};
        if (data.empty()) co_return util::json{{"error", "Which alerts? Give the data word 'bar'"}};
        if (data[0] != "bar") co_return nullptr;

        if (show) {
            std::string text;
            for (const auto& [seconds, lb] : q->levels) text += lb.toString() + "\n";
            util::log::info("{}", text.empty() ? "{}" : text);
            co_return levelsJson(q->levels);
        }
        // Takes the set by reference so that the flag changes in the live quote; a copy would lose
        // it.
        auto apply = [&](quote::LevelBreacher& lb) {
            lb.enabled = enable;
            util::log::info("Now enabled={} for {}", enable ? "True" : "False", lb.toString());
        };
        // With "bar" alone each set is switched. "on bar 86400 300" has size 3, and reading starts
        // at index 1 to skip the word "bar".
        if (data.size() == 1) {
            for (auto& [seconds, lb] : q->levels) apply(lb);
        } else {
            // Every length is read before any alert changes.
            std::vector<int> lengths;
            for (size_t i = 1; i < data.size(); ++i) {
                const std::string w = data[i].get<std::string>();
                size_t used = 0;
                try {
                    lengths.push_back(std::stoi(w, &used));
                } catch (const std::exception&) {
                    used = 0;
                }
                // Refuses words that are only partly a number: "300x" parses as 300 with used 3
                // but has size 4. Text without digits or a value too large for int makes stoi
                // throw, which leaves used at 0. The throw stands outside the try block, since the
                // handler there would swallow it.
                if (used == 0 || used != w.size())
                    throw util::InputError("Not a bar length in seconds: " + w);
            }
            // A length for which the quote has no level set is passed over without an error.
            for (int seconds : lengths)
                if (auto it = q->levels.find(seconds); it != q->levels.end()) apply(it->second);
        }
        co_return nullptr;
    }
};

}  // namespace

// Stays outside the unnamed namespace so that other source files can call it, while the class it
// registers remains private to this one.
void load_alert() {
    commandModule<IOpAlert>(command("alert"), "IOpAlert", "kestrelix.cmds.utilities.alert", HELP);
}

}  // namespace kx::app::cmds::utilities

// auto: starts, stops, previews and reports named instances of predicate templates.

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "trading/ifthen_dsl.hpp"
#include "trading/ifthen_runtime.hpp"
#include "trading/ifthen_templates.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/loop_slices.hpp"
#include "util/off_loop.hpp"
#include "util/whenall.hpp"

namespace kx::app::cmds::predicates {
namespace {

namespace log = util::log;

constexpr const char* HELP =
    R"(Create/enable or stop named predicate DSL configurations.

    Usage:
        auto <action> <template> <name> [properties...]

    Arguments:
        * action: Action to perform (start, stop, preview, report, report-all)
        * template: Template name (builtin:name or file:name)
        * name: Instance name for this configuration
        * properties: Key-value pairs for template variables

    Returns:
        None (manages predicate templates)

    Examples:
        # Start a predicate
        auto start builtin:algo_flipper.dsl spy-flipper watch_symbol=SPY

        # Stop a predicate
        auto stop builtin:algo_flipper.dsl spy-flipper

        # Preview a template
        auto preview builtin:algo_flipper.dsl spy-flipper
    )";

std::string strip(const std::string& s) {
    const auto from = s.find_first_not_of(" \t\r\n");
    // Without this, a text of nothing but blanks would call substr with npos, which throws.
    if (from == std::string::npos) return "";
    // The length counts both ends: in " a=b " the kept text runs from 1 to 3, so 3 - 1 + 1 = 3
    // characters.
    return s.substr(from, s.find_last_not_of(" \t\r\n") - from + 1);
}

// Carries one auto command from its words to the template manager. argmap folds, splits and checks
// the words, and run picks the branch for the action. preview and start both call loadTemplate
// first, which registers the template and settles the properties, and then render through a
// populator. stop and the reports register nothing and work on what the manager already holds.
class IOpPredicateAutoRunner : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        // Static, so the captureless verify lambda can still read the list after argmap has
        // returned.
        static const std::vector<std::string> actions = {"start", "stop", "preview", "report",
                                                         "report-all"};
        return {
            {.name = "action",
             .convert =
                 [](const util::json& w) {
                     // Folds case, so START matches the lower-case names that run compares with.
                     return util::json(trading::lowerText(w.get<std::string>()));
                 },
             .verify =
                 [](const util::json& a) {
                     return std::find(actions.begin(), actions.end(), a.get<std::string>()) !=
                            actions.end();
                 },
             .desc = "Command for predicate runner. one of: start, stop, report"},
            {.name = "templateName",
             .verify =
                 [](const util::json& t) {
                     const std::string text = t.get<std::string>();
                     // Splits at the first colon only, so `file:a:b` passes here; loadTemplate
                     // refuses it for preview and start.
                     const size_t colon = text.find(':');
                     if (colon == std::string::npos) return false;
                     const std::string kind = trading::lowerText(text.substr(0, colon));
                     return kind == "builtin" || kind == "file";
                 },
             .desc = "Name of template to pull for applying replacements and creating predicates. "
                     "Note: template format is kind:name where kind is `builtin` or `file`"},
            {.name = "name",
             .desc = "Name for template+parameters combination (scoped to `templateName` for all "
                     "operations)"},
            {.name = "*properties",
             .convert =
                 [](const util::json& words) {
                     // Starts as an object, so a command without properties yields {} and not
                     // null.
                     util::json props = util::json::object();
                     for (const auto& w : words) {
                         const std::string word = strip(w.get<std::string>());
                         // The first '=' splits, so a value may hold more of them: `a=b=c` gives
                         // key `a` and value `b=c`. A repeated key keeps its last value.
                         const size_t eq = word.find('=');
                         if (eq == std::string::npos)
                             throw std::invalid_argument("not key=value: " + word);
                         props[word.substr(0, eq)] = word.substr(eq + 1);
                     }
                     return props;
                 },
             .desc = "key-value parameters used in template"},
        };
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string action = arg("action").get<std::string>();
        const std::string templateName = arg("templateName").get<std::string>();
        const std::string name = arg("name").get<std::string>();
        // A copy, because loadTemplate rewrites values in it. The populator and record_instance
        // then receive the rewritten ones.
        util::json properties = arg("properties");
        auto& manager = state->ifthenTemplates;

        if (action == "preview") {
            // Must come before populator, which is given the name registered here and the
            // properties settled here.
            loadTemplate(templateName, properties);
            // A long rendering runs off the event loop; what it rendered is shown
            // only once it reads as the flow language (a file that is no template
            // renders to itself, and shows no further than the line at fault).
            // The work is named before the co_await: g++ 12 destroys the captures
            // of a lambda written inside a co_await expression twice.
            auto render = [render = manager.populator(templateName, properties)] {
                std::string text = render();
                // Parsed only for its errors: the result is dropped, and a throw passes through
                // the co_await before the log line is reached.
                trading::IfThenDSLLoader(nullptr).parseText(text);
                return text;
            };
            const std::string text = co_await util::offLoop(std::move(render));
            log::info("[{}] {}", templateName, text);
        } else if (action == "start") {
            loadTemplate(templateName, properties);
            // Rendered, read and checked off the event loop, then stored a slice at a time.
            auto render = [render = manager.populator(templateName, properties)] {
                std::string text = render();
                // The loader gets no runtime, so the worker has no live predicates to touch;
                // storing waits until the plan is back from it.
                trading::FlowPlan plan = trading::IfThenDSLLoader(nullptr).plan(text);
                // The text travels back with the plan because record_instance needs it as well.
                return std::pair{std::move(text), std::move(plan)};
            };
            auto [text, plan] = co_await util::offLoop(std::move(render));
            // Loaded inactive: nothing is checked before it is bound to live quotes.
            trading::FlowStore store =
                manager.store_instance(templateName, name, std::move(plan), false);
            // Yielding between steps lets other work run while a large plan is stored. The loop
            // ends only when the store is done, so record_instance is handed a completed one.
            util::LoopSlices slices;
            while (!store.done()) {
                store.step();
                if (slices.due()) co_await slices.yield();
            }
            trading::IfThenLoadResult loaded =
                manager.record_instance(templateName, name, text, store, properties);
            auto& runtime = *state->ifthenRuntime;
            // The set-ups are collected first so that whenAll can take them all together.
            std::vector<std::function<boost::asio::awaitable<void>()>> setups;
            for (trading::PredicateId pid : loaded.allIds) {
                trading::CheckableRuntimeP wrapper = runtime[pid];
                // The storing loop gives way to other work, which may drop predicates, so an id
                // without a predicate is skipped.
                if (!wrapper) continue;
                // Both captures are by value, since the set-up runs after this loop's `wrapper`
                // has gone out of scope.
                setups.push_back([app = state, wrapper]() -> boost::asio::awaitable<void> {
                    co_await app->predicateSetup(wrapper);
                });
            }
            // The first error found is rethrown before the activation loop, so no start id becomes
            // active when a set-up has failed.
            for (const auto& err : co_await util::whenAll(std::move(setups)))
                if (err) std::rethrow_exception(err);
            // Activation comes last, once every set-up has finished, and covers only startIds; the
            // other loaded predicates stay inactive here.
            for (trading::PredicateId pid : loaded.startIds) {
                log::info("Starting ifthen predicate id: {}", pid);
                runtime.activate(pid);
            }
        } else if (action == "stop") {
            // A stop that matched nothing leaves the instance it meant trading.
            if (!manager.deactivate(templateName, name))
                throw util::InputError(fmt::format(
                    "No active instance '{}' of template '{}' to stop", name, templateName));
        } else if (action == "report-all") {
            log::info("{}", manager.get_system_health_report().text());
        } else if (action == "report") {
            log::info("[{} :: {}] :: {}", templateName, name,
                      manager.get_performance_summary(templateName, name).text());
            log::info("[{} :: {}] :: {}", templateName, name,
                      trading::tmpl::pyRepr(util::json(
                          manager.get_performance_events(templateName, name))));
        } else {
            // The actions that argmap's verify accepts all have a branch above. This one catches
            // an action added to that list but not here.
            log::error("[{} :: {}] :: Unknown command?", templateName, name);
        }
        // The result is null for each action; previews and reports go to the log.
        co_return nullptr;
    }

  private:
    // Registers the template under the reference as typed; ":N" markers in the
    // properties become quote-list symbols. A value with a double quote or a line
    // break is refused: it would end the predicate text and add flow statements.
    void loadTemplate(const std::string& templateName, util::json& properties) {
        // `value` refers into `properties`, so a replacement changes the caller's object.
        for (auto& [key, value] : properties.items()) {
            std::string v = value.get<std::string>();
            if (v.find(':') != std::string::npos) value = state->scanStringReplacePositionsWithSymbols(v);
            // Read again after the replacement, so the check below covers the text that goes into
            // the template and not just what was typed.
            v = value.get<std::string>();
            if (v.find_first_of("\"\n\r") != std::string::npos)
                throw trading::templates::TemplateArgumentError(
                    "Template property '" + key +
                    "' may not hold a double quote or a line break: " + v);
        }
        const size_t colon = templateName.find(':');
        // For `builtin:x.dsl` the colon is at 7 and the rest is `x.dsl`. A second colon in the
        // rest is refused below, so `file:a:b` throws.
        const std::string rest = colon == std::string::npos ? "" : templateName.substr(colon + 1);
        if (colon == std::string::npos || rest.find(':') != std::string::npos)
            throw trading::templates::TemplateArgumentError(
                "templateName arg must have namespace builtin: or file: - given " + templateName);
        const std::string kind = trading::lowerText(templateName.substr(0, colon));
        auto& manager = state->ifthenTemplates;
        if (kind == "builtin") {
            // The lookup name is folded to lower case, but the template is registered as typed,
            // because run passes that same spelling to populator and store_instance.
            manager.from_builtin(trading::lowerText(rest), templateName);
        } else if (kind == "file") {
            manager.from_file(rest, templateName);  // the path as typed
        } else {
            throw trading::templates::TemplateArgumentError(
                "templateName arg must have namespace builtin: or file: - given " + templateName);
        }
    }
};

}  // namespace

// The command class is local to this source file, so this function is how the rest of the program
// gets it registered.
void load_auto() {
    commandModule<IOpPredicateAutoRunner>(command("auto"), "IOpPredicateAutoRunner",
                                          "kestrelix.cmds.predicates.auto", HELP);
}

}  // namespace kx::app::cmds::predicates

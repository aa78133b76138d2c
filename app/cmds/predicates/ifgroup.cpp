// ifgroup: loads a predicate file (YAML or the flow language), binds every entry to live
// quotes, then activates its start entries; "ifgroup <name> <text>" only logs the two.

#include <exception>
#include <memory>
#include <optional>

#include "app/cmds/base.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ifthen_dsl.hpp"
#include "trading/ifthen_files.hpp"
#include "trading/ifthen_runtime.hpp"
#include "trading/ifthen_yaml.hpp"
#include "util/log.hpp"
#include "util/loop_slices.hpp"
#include "util/off_loop.hpp"
#include "util/readfile.hpp"

namespace kx::app::cmds::predicates {
namespace {

namespace log = util::log;

constexpr const char* HELP =
    R"(Load a predicate file, or name a predicate group.

    Usage:
        ifgroup :load <filename>
        ifgroup <name> <predicate>

    Arguments:
        name: ":load" to load a file (.yaml, .yml or .ifthen), otherwise a group name
        predicate: the file name for ":load", otherwise the group's text

    Returns:
        None (creates and starts the file's predicates)

    Examples:
        ifgroup :load bracket.yaml
        ifgroup :load flipper.ifthen
    )";

// The text from the last dot of the path's last component; a dot that is the
// component's first or last character does not count.
std::string suffixOf(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

// A flow file is read and checked off the event loop, then stored a slice at a time.
boost::asio::awaitable<trading::IfThenLoadResult> loadFlow(trading::IfThenDSLLoader loader,
                                                           const std::string& text) {
    auto read = [&loader, &text] { return loader.plan(text); };
    trading::FlowStore store = loader.store(co_await util::offLoop(std::move(read)), false);
    util::LoopSlices slices;
    while (!store.done()) {
        store.step();
        if (slices.due()) co_await slices.yield();
    }
    co_return store.finish();
}

// A YAML file's entries are built off the event loop in a runtime of their own, then
// stored into the live one a slice at a time. What a failing load built before its
// fault stays stored, as when it is built in place.
boost::asio::awaitable<trading::IfThenLoadResult> loadYaml(
    std::shared_ptr<trading::IfThenRuntime> runtime, const std::string& text) {
    struct Built {
        std::shared_ptr<trading::IfThenRuntime> runtime;
        std::optional<trading::IfThenLoadResult> result = {};
        std::exception_ptr failure = {};
    };
    auto build = [&text] {
        Built built{std::make_shared<trading::IfThenRuntime>()};
        try {
            built.result = trading::IfThenConfigLoader(built.runtime).load(text, false);
        } catch (...) {
            built.failure = std::current_exception();
        }
        return built;
    };
    Built built = co_await util::offLoop(std::move(build));
    util::LoopSlices slices;
    for (const auto& [pid, wrapper] : built.runtime->predicates) {
        runtime->adopt(wrapper);
        if (slices.due()) co_await slices.yield();
    }
    if (built.failure) std::rethrow_exception(built.failure);
    co_return std::move(*built.result);
}

class IOpPredicateGroup : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "name"},
                {.name = "*predicate", .convert = [](const util::json& words) {
                     std::string joined;
                     for (size_t i = 0; i < words.size(); ++i)
                         joined += (i ? " " : "") + words[i].get<std::string>();
                     return util::json(joined);
                 }}};
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string name = arg("name").get<std::string>();
        std::string text = arg("predicate").get<std::string>();
        if (name != ":load") {
            log::info("[{}] -> {}", name, text);
            co_return nullptr;
        }
        const std::string path = text.empty() ? "." : text;
        log::info("Loading predicate config file: {}", path);
        const std::string suffix = suffixOf(path);
        const bool yaml = suffix == ".yaml" || suffix == ".yml";
        if (!yaml && suffix != ".ifthen")
            throw util::InputError(fmt::format(
                "[{}] Filename must end in .yaml, .yml, or .ifthen depending on flow control "
                "syntax.",
                path));
        const auto format =
            yaml ? trading::PredicateFileFormat::Yaml : trading::PredicateFileFormat::Flow;
        // Reading and checking a large file takes long: a worker does it.
        auto read = [path, format] { return trading::readPredicateFile(path, format); };
        std::string filetext;
        try {
            filetext = co_await util::offLoop(std::move(read));
        } catch (const util::FileReadError& e) {
            throw util::InputError("Cannot read predicate file " + path + ": " + e.what());
        }
        log::info("[{}] Generate predicates from:\n{}", path, filetext);

        auto& runtime = state->ifthenRuntime;
        // Loaded inactive: nothing is checked before it is bound to live quotes. No
        // co_await inside a conditional expression: g++ 12 frees its result twice.
        trading::IfThenLoadResult loaded;
        if (yaml)
            loaded = co_await loadYaml(runtime, filetext);
        else
            loaded = co_await loadFlow(trading::IfThenDSLLoader(runtime), filetext);
        // A large file's set-up gives the event loop back between slices.
        util::LoopSlices slices;
        for (trading::PredicateId pid : loaded.allIds) {
            trading::CheckableRuntimeP wrapper = (*runtime)[pid];
            if (!wrapper) throw util::Error("Predicate " + std::to_string(pid) + " is gone");
            co_await state->predicateSetup(wrapper);
            if (slices.due()) co_await slices.yield();
        }
        for (trading::PredicateId pid : loaded.startIds) runtime->activate(pid);
        log::info("[{}] Created {} predicates!", path, loaded.created);
        co_return nullptr;
    }
};

}  // namespace

void load_ifgroup() {
    commandModule<IOpPredicateGroup>(command("ifgroup"), "IOpPredicateGroup",
                                     "kestrelix.cmds.predicates.ifgroup", HELP);
}

}  // namespace kx::app::cmds::predicates

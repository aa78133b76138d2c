// The record's prompt operations: the prompt loop over the record, the run
// loop around it and the terminal questions.
#include <type_traits>

#include <fmt/format.h>

#include "app/core/prompt.hpp"
#include "app/core/questions.hpp"
#include "app/core/toolbarstyle.hpp"
#include "app/feeds/tonvik.hpp"
#include "app/record/record.hpp"
#include "broker/wire.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace asio = boost::asio;
namespace log = util::log;

// Runs the prompt loop over the given record. The host's callbacks hold a reference to app, so the
// record must outlive the awaited loop. Colours, refresh interval and toolbar text come from
// callables and can change while the prompt runs; the level name is read once, here.
asio::awaitable<void> dorepl(AppRecord& app, std::function<std::string()> toolbar) {
    PromptHost host{
        .level = app.levelName(),
        .run = [&app](std::string line) { return app.buildAndRun(line); },
        .toolbar = std::move(toolbar),
        .sgr = [&app] { return app.toolbarStyle.sgr(); },
        .refreshSeconds = [&app] { return app.toolbarUpdateInterval; },
        .onEnd = [&app] { app.exiting = true; },
    };
    co_await dorepl(std::move(host));
}

asio::awaitable<void> AppRecord::dorepl() {
    co_await app::dorepl(*this, [this] { return bottomToolbar(); });
}

// Prepares the record once, then starts the prompt loop again after each normal return or logged
// failure until exiting is set, which the host's onEnd callback does.
asio::awaitable<void> AppRecord::runall() {
    log::info("Broker client: TWS API protocol, client versions v{}..v{}",
              broker::MIN_CLIENT_VERSION, broker::MAX_CLIENT_VERSION);
    co_await prepare();
    co_await speak->say("Alex", fmt::format("Starting Client {}!", clientId));
    while (!exiting) {
        std::exception_ptr failure;
        try {
            co_await dorepl();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        // A cancellation or exit request ends the run: the loop is shutting down.
        if (leavesPromptLoop(failure)) std::rethrow_exception(failure);
        log::error("Uncaught exception in repl? Restarting...\n{}", describeFailure(failure));
    }
}

// qask() stores what a CB question yields as an AppRecord::Answer without converting it, so the
// two types have to stay the same.
static_assert(std::is_same_v<AppRecord::Answer, CB::Answer>);

void AppRecord::usePrompts(std::unique_ptr<TerminalPrompts> terminal) {
    prompts = std::move(terminal);
}

// Asks the terms in order and keys the answers by question name, so a repeated name keeps the
// later answer. The first question without an answer ends the run with nullopt and drops the
// earlier answers; an empty list gives an empty map instead.
asio::awaitable<std::optional<AppRecord::Answers>> AppRecord::qask(
    std::vector<Question> terms) {
    Answers result;
    // The toolbar text is a callable, while the interval and colours are read once and shared by
    // all the questions of this call.
    TextSettings extraArgs{[this] { return bottomToolbar(); }, toolbarUpdateInterval,
                           toolbarStyle.sgr()};
    for (const auto& t : terms) {
        // An empty term asks nothing and leaves no key in the result.
        if (!t) continue;
        std::optional<Answer> got;
        std::string name;
        try {
            if (const Q* q = std::get_if<Q>(&*t)) {
                name = q->name;
                if (auto a = co_await q->ask(*prompts, extraArgs)) got = Answer{std::move(*a)};
            } else {
                const CB& cb = std::get<CB>(*t);
                name = cb.name;
                got = co_await cb.ask(*prompts, extraArgs);
            }
        } catch (const QuestionError& e) {
            // End of input counts as an unanswered question: got stays empty and the check below
            // returns nullopt. Other question errors go to the caller.
            if (std::string_view(e.what()) != "end of input") throw;
        }
        if (!got) co_return std::nullopt;
        result[name] = std::move(*got);
    }
    co_return result;
}

}  // namespace kx::app

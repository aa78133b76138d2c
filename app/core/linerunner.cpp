/*
 * Cuts a command line into an ordered list of runs and carries them out through the command table.
 * buildAndRun awaits each run before starting the next, and a group's commands are started
 * together by runCollective. Ordinary command errors end in logCommandError, while cancellations
 * and exit requests travel up as exceptions, past the remaining parts. The runner holds references
 * to the table and the variables and a plain pointer to the state, so these must outlive every
 * run.
 */
#include "app/core/linerunner.hpp"

#include <memory>

#include <boost/asio/this_coro.hpp>

#include "app/core/exit.hpp"
#include "app/core/timer.hpp"
#include "app/helpers/cmdline.hpp"
#include "util/bgtask.hpp"
#include "util/log.hpp"
#include "util/stage_marks.hpp"
#include "util/whenall.hpp"

namespace kx::app {

namespace asio = boost::asio;

namespace {

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

std::string rtrim(std::string s) {
    size_t e = s.find_last_not_of(" \t\r\n\f\v");
    s.resize(e == std::string::npos ? 0 : e + 1);
    return s;
}

// An exception pointer can be examined only by rethrowing it. Cancellation arrives in two forms,
// asio's operation_aborted and util::TaskCancelled; null counts as no cancellation.
bool isCancellation(const std::exception_ptr& e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& se) {
        return se.code() == asio::error::operation_aborted;
    } catch (const util::TaskCancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Unlike isCancellation, this needs a non-null pointer, as rethrowing null is undefined; callers
// test for a failure first.
bool isExitRequest(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const app::ExitRequest&) {
        return true;
    } catch (...) {
    }
    return false;
}

// The cancellation state belongs to the whole running task rather than to one nested coroutine, so
// a cancel aimed at the line is visible from here.
asio::awaitable<bool> cancelRequested() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

std::optional<std::string> argText(const std::vector<std::string>& rest) {
    if (rest.empty()) return std::nullopt;
    return rest.front();
}

std::string describeRun(const Runnable& r) {
    if (auto* s = std::get_if<SingleRun>(&r))
        return fmt::format("runSingleCommand({})", listDisplay(s->cmd, s->rest));
    const auto& c = std::get<CollectiveRun>(r);
    std::string label;
    for (const auto& m : c.members) label += (label.empty() ? "" : "; ") + m.part;
    return fmt::format("runCollective({})", label);
}

std::string whatOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return util::log::describe(x);
    } catch (...) {
        return "unknown error";
    }
}

// The command and its argument are taken by value so that they live in the coroutine's frame while
// it is suspended; the table is only referenced.
asio::awaitable<void> runMember(const core::CommandTable& d, std::string cmd,
                                std::optional<std::string> arg, util::OpState* state) {
    co_await d.runop(std::move(cmd), std::move(arg), state);
}

}  // namespace

std::string listDisplay(const std::string& cmd, const std::vector<std::string>& rest) {
    std::vector<std::string> words{cmd};
    words.insert(words.end(), rest.begin(), rest.end());
    return util::reprWords(words);
}

// Consecutive "&" parts gather in `collective` until a part without "&" or the end of the line
// closes the group. The parts "a &", "b &", "c" thus give two runnables: the group of a and b,
// then c alone. Blank parts are dropped, so the result can be empty.
std::vector<Runnable> LineRunner::buildRunnablesFromCommandRequest(const std::string& text1) const {
    std::vector<std::string> ccmds = split_commands(text1);
    std::vector<Runnable> runnables;
    std::vector<GroupMember> collective;
    for (const auto& raw : ccmds) {
        std::string ccmd = trim(raw);
        if (ccmd.empty()) continue;
        // The prefix turns the whole part into the argument: "(1 + 2)" becomes command "math" with
        // argument "(1 + 2)".
        if (ccmd.front() == '(') {
            ccmd = "math " + ccmd;
        } else if (ccmd.rfind("if ", 0) == 0 || ccmd.rfind("while ", 0) == 0) {
            ccmd = "ifthen " + ccmd;
        }
        bool concurrent = false;
        if (ccmd.back() == '&') {
            concurrent = true;
            // Without the trim, "a &" would leave "a " and the split below would give the command
            // an empty argument instead of none.
            ccmd = rtrim(ccmd.substr(0, ccmd.size() - 1));
        }
        std::string cmd = ccmd;
        std::vector<std::string> rest;
        // Only the first space splits; the remainder stays one raw text for the command to parse.
        // "buy AAPL 100" gives "buy" and "AAPL 100".
        if (size_t sp = ccmd.find(' '); sp != std::string::npos) {
            cmd = ccmd.substr(0, sp);
            rest.push_back(ccmd.substr(sp + 1));
        }
        if (concurrent) {
            collective.push_back({cmd, rest, ccmd});
            // The group is not in the list yet, so the current size is the index it will get.
            util::log::info("[{} :: concurrent] Added command to run group {}", ccmd,
                            runnables.size());
            continue;
        }
        // Closing the pending group here puts it before this command, which therefore waits for
        // all its members to end.
        if (!collective.empty()) {
            runnables.emplace_back(CollectiveRun{collective});
            collective.clear();
        }
        runnables.emplace_back(SingleRun{cmd, rest});
        if (ccmds.size() > 1)
            util::log::info("[{} :: sequential] Added command to run group {}", ccmd,
                            runnables.size() - 1);
    }
    if (!collective.empty()) runnables.emplace_back(CollectiveRun{collective});
    return runnables;
}

asio::awaitable<void> LineRunner::run(const Runnable& r) const {
    if (auto* s = std::get_if<SingleRun>(&r)) {
        co_await runSingleCommand(s->cmd, s->rest);
    } else {
        co_await runCollective(std::get<CollectiveRun>(r).members);
    }
}

asio::awaitable<void> LineRunner::buildAndRun(std::string text1) const {
    std::vector<Runnable> runnables = buildRunnablesFromCommandRequest(text1);
    if (runnables.empty()) co_return;
    // A lone run gets no overall timer, and whatever it throws goes straight to the caller.
    if (runnables.size() == 1) {
        co_await run(runnables.front());
        co_return;
    }
    core::Timer all("All commands");
    for (const auto& r : runnables) {
        // The exception is kept for later because co_await is not allowed inside a catch handler.
        std::exception_ptr failure;
        try {
            co_await run(r);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool cancelled = co_await cancelRequested();
        if (failure) {
            // Tested before the logging, since an exit request is no error and must reach the
            // entry with its status.
            if (isExitRequest(failure)) std::rethrow_exception(failure);
            util::log::error("[{}] Runnable failed?\n{}", describeRun(r), whatOf(failure));
        }
        // A cancelled line stops here: none of its later parts run.
        if (cancelled || isCancellation(failure)) {
            // The original exception is passed on when there is one; otherwise operation_aborted
            // tells the caller that the line was cut short.
            if (failure) std::rethrow_exception(failure);
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
}

// An unknown command is logged by its message alone. For other errors the wording is chosen by
// searching the message text: "token" or "terminal" anywhere in it makes it a parsing error,
// whatever its type.
void LineRunner::logCommandError(const std::vector<std::string>& words,
                                 const std::exception& e) const {
    if (dynamic_cast<const core::UnknownCommandError*>(&e)) {
        util::log::error("{}", e.what());
        return;
    }
    std::string what = e.what();
    const bool parse =
        what.find("token") != std::string::npos || what.find("terminal") != std::string::npos;
    std::string label = util::reprWords(words);
    std::string msg = parse ? fmt::format("[{}] Error parsing your input: {}", label, what)
                            : fmt::format("[{}] Error with command: {}", label, what);
    // Looked up at each error, so a change applies from the next one. Any non-empty text turns the
    // detail on, even "no".
    auto big = localvars_.find("bigerror");
    if (big != localvars_.end() && !core::localVarText(big->second).empty()) {
        util::log::error("{}\n{}", msg, util::log::describe(e));
    } else {
        util::log::warning(
            "Using small exception printer. 'set bigerror yes' to enable full stack trace "
            "messages.");
        util::log::error("{}", msg);
    }
}

asio::awaitable<void> LineRunner::runSingleCommand(std::string cmd,
                                                   std::vector<std::string> rest) const {
    core::Timer timer(cmd);
    std::exception_ptr failure;
    try {
        util::mark("command dispatch");
        co_await commands_.runop(cmd, argText(rest), state_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // These must reach the caller to stop the line; other standard exceptions are logged below and
    // the coroutine ends normally, which lets the next part run.
    if (isCancellation(failure) || isExitRequest(failure) || co_await cancelRequested())
        std::rethrow_exception(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::vector<std::string> words{cmd};
        words.insert(words.end(), rest.begin(), rest.end());
        logCommandError(words, e);
    }
}

// Waits for all members, then sorts out their errors in member order. An exit request comes first,
// then the logging, then the cancellation.
asio::awaitable<void> LineRunner::runCollective(std::vector<GroupMember> concurrentCmds) const {
    std::string label;
    for (const auto& m : concurrentCmds) label += (label.empty() ? "" : "; ") + m.part;
    core::Timer timer(label);

    std::vector<util::Job> members;
    // The jobs hold references into concurrentCmds, which is this coroutine's own copy and stays
    // alive because runAll is awaited here.
    for (const auto& m : concurrentCmds)
        members.push_back(
            [this, &m]() { return runMember(commands_, m.cmd, argText(m.rest), state_); });
    // Every member ends before the group does, also when the line is cancelled.
    util::JobsEnded ended =
        co_await util::runAll(std::move(members), {.starts = util::RunAll::Starts::AtOnce});
    const bool cancelled = ended.cancelled;
    // The reset clears the task's cancelled state so that the work below can go on. Callers can
    // then no longer see the cancel in that state; the operation_aborted thrown at the end carries
    // it to them.
    if (cancelled) co_await asio::this_coro::reset_cancellation_state();
    const auto& errors = ended.errors;
    std::vector<size_t> failed;
    for (size_t i = 0; i < errors.size(); ++i) {
        if (errors[i]) failed.push_back(i);
    }
    // An exit request from one member wins over the others' errors, which are then not logged.
    for (size_t i : failed) {
        if (isExitRequest(errors[i])) std::rethrow_exception(errors[i]);
    }
    if (!failed.empty() || cancelled) {
        util::log::error("[{}] Collective command running failed?", label);
        for (size_t i : failed) {
            try {
                std::rethrow_exception(errors[i]);
            } catch (const std::exception& e) {
                logCommandError(
                    [&] {
                        std::vector<std::string> w{concurrentCmds[i].cmd};
                        w.insert(w.end(), concurrentCmds[i].rest.begin(),
                                 concurrentCmds[i].rest.end());
                        return w;
                    }(),
                    e);
            } catch (...) {
                util::log::error("[{}] Error with command: unknown error", concurrentCmds[i].part);
            }
        }
    }
    if (cancelled) throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace kx::app

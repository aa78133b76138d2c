/*
 * Runs an interactive command prompt as a coroutine; the line editor is fed through its callback
 * interface, so other work on the executor can go on between keystrokes. dorepl loads the history,
 * starts a timer chain that repaints a status line on the terminal's bottom row, then loops:
 * readLine yields a line, host.run executes it, and a failure either leaves the loop or is logged
 * before the next prompt. The editor's callback carries no context argument, so onLine reaches the
 * waiting readLine through the global gPending.
 */
#include "app/core/prompt.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <editline/readline.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/core/exit.hpp"
#include "broker/wire.hpp"
#include "util/bgtask.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace asio = boost::asio;
namespace log = util::log;
using namespace asio::experimental::awaitable_operators;

namespace {

// The editor's callback hands its line here (one prompt at a time).
struct Pending {
    bool done = false;
    std::optional<std::string> line;  // none: end of input
};
Pending* gPending = nullptr;

// The editor passes null at end of input, otherwise a heap string that the callback must free.
void onLine(char* line) {
    if (!gPending) return;
    gPending->done = true;
    if (line) {
        gPending->line = line;
        std::free(line);
    } else {
        gPending->line.reset();
    }
    // Gives the terminal its normal mode back while the command runs; readLine installs the
    // handler afresh for the next line.
    rl_callback_handler_remove();
}

void drawToolbar(const std::string& text, const std::string& sgr) {
    winsize ws{};
    // Draws nothing when standard output is no terminal or reports no height.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return;
    std::string styled = sgr.empty() ? text : "\033[" + sgr + "m" + text + "\033[0m";
    // Saves the cursor (ESC 7), clears the last row, writes there and restores the cursor (ESC 8),
    // so typing is undisturbed; with 24 rows the move is "ESC[24;1H".
    std::string out = "\0337\033[" + std::to_string(ws.ws_row) + ";1H\033[2K" + styled + "\0338";
    (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

bool wouldBlock(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& se) {
        return se.code() == asio::error::would_block ||
               se.code() == boost::system::errc::resource_unavailable_try_again;
    } catch (...) {
    }
    return false;
}


// One line from the editor: the text, nullopt at end of input; `interrupted`
// when the interrupt key came first (the typed text is dropped).
asio::awaitable<std::optional<std::string>> readLine(asio::posix::stream_descriptor& in,
                                                     asio::signal_set& sigint,
                                                     const std::string& prompt, bool& interrupted) {
    interrupted = false;
    Pending pending;
    gPending = &pending;
    rl_callback_handler_install(prompt.c_str(), onLine);
    while (!pending.done) {
        // The first wait to finish cancels the other: index 0 is input, index 1 the signal.
        // as_tuple returns errors as values, so a failed input wait also ends the race instead of
        // leaving it to the signal.
        auto woke = co_await (in.async_wait(asio::posix::stream_descriptor::wait_read,
                                            asio::as_tuple(asio::use_awaitable)) ||
                              sigint.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (woke.index() == 1) {
            rl_replace_line("", 0);
            rl_callback_handler_remove();
            (void)!::write(STDOUT_FILENO, "\r\n", 2);
            interrupted = true;
            break;
        }
        if (std::get<0>(std::get<0>(woke))) {
            rl_callback_handler_remove();  // input gone: end of input
            break;
        }
        // May call onLine before it returns, which sets pending.done and ends the loop.
        rl_callback_read_char();
    }
    gPending = nullptr;
    // Interrupt and end of input both give nullopt, so the caller must test `interrupted` first.
    if (interrupted || !pending.done) co_return std::nullopt;
    co_return pending.line;
}

}  // namespace

// True for an exit request, a cancelled task or an aborted operation, which must travel on to
// dorepl's caller; other failures keep the prompt going.
bool leavesPromptLoop(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const app::ExitRequest&) {
        return true;
    } catch (const util::TaskCancelled&) {
        return true;
    } catch (const boost::system::system_error& se) {
        return se.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

std::string describeFailure(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return log::describe(x);
    } catch (...) {
        return "unknown error";
    }
}


// Each level has its own history file; without HOME the path starts at the root directory.
std::string historyPath(const std::string& level) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.vormadex_ibkr_history." + level;
}

asio::awaitable<void> dorepl(PromptHost host) {
    auto ex = co_await asio::this_coro::executor;
    const std::string history = historyPath(host.level);
    rl_catch_signals = 0;  // the loop handles the interrupt key itself
    using_history();
    read_history(history.c_str());
    rl_parse_and_bind("bind ^[[A ed-search-prev-history");
    rl_parse_and_bind("bind ^[[B ed-search-next-history");

    // The redraw chain: one redraw now, then every toolbarUpdateInterval seconds.
    auto alive = std::make_shared<bool>(true);
    auto timer = std::make_shared<asio::steady_timer>(ex);
    // The function holds a pointer to itself so that it outlives each timer wait. It refers to
    // `host` in this coroutine's frame, so it must not run once dorepl has ended.
    auto redraw = std::make_shared<std::function<void()>>();
    *redraw = [&host, timer, alive, redraw] {
        if (!*alive) return;
        // A throwing toolbar callback costs one repaint; the timer below is still armed.
        try {
            drawToolbar(host.toolbar ? host.toolbar() : "", host.sgr ? host.sgr() : "");
        } catch (...) {
        }
        timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(host.refreshSeconds())));
        timer->async_wait([redraw, alive](boost::system::error_code ec) {
            if (!ec && *alive) (*redraw)();
        });
    };
    (*redraw)();
    // Stops the chain however dorepl ends, by return or exception. Declared after `host`, it is
    // destroyed while `host` still exists.
    struct EndChain {
        std::shared_ptr<bool> alive;
        std::shared_ptr<asio::steady_timer> timer;
        std::shared_ptr<std::function<void()>> redraw;
        ~EndChain() {
            *alive = false;
            // Cancelling cannot recall a handler already queued with success, which is why the
            // handler also checks `alive`.
            timer->cancel();
            *redraw = nullptr;  // ends the self-reference
        }
    } endChain{alive, timer, redraw};

    // The descriptor object closes what it owns, so it gets a duplicate and standard input stays
    // open.
    asio::posix::stream_descriptor in(ex, ::dup(STDIN_FILENO));
    // Registered for the whole loop: an interrupt arriving while no wait is pending is queued for
    // the next one.
    asio::signal_set sigint(ex, SIGINT);
    for (;;) {
        // co_await is not allowed inside a catch block, so the failure is kept and dealt with
        // after it.
        std::exception_ptr failure;
        try {
            bool interrupted = false;
            auto line = co_await readLine(in, sigint, host.level + "> ", interrupted);
            if (interrupted) continue;
            if (!line) {
                log::error("Exiting...");
                if (host.onEnd) host.onEnd();
                co_return;
            }
            log::trace("{}> {}", host.level, *line);
            // An empty line stays out of the history but still goes to host.run.
            if (!line->empty()) {
                add_history(line->c_str());
                write_history(history.c_str());
            }
            // The interrupt key while the line runs abandons it; tasks it started go on.
            auto ran = co_await (host.run(*line) ||
                                 sigint.async_wait(asio::as_tuple(asio::use_awaitable)));
            if (ran.index() == 1) (void)!::write(STDOUT_FILENO, "\r\n", 2);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        if (leavesPromptLoop(failure)) std::rethrow_exception(failure);
        if (wouldBlock(failure)) {
            try {
                log::error("FINAL\n");
            } catch (...) {
            }
            continue;
        }
        // Logging can itself throw, so it is retried each second, and the next prompt waits until
        // the failure has been logged.
        for (;;) {
            bool logged = false;
            try {
                log::error("Trying...\n{}", describeFailure(failure));
                logged = true;
            } catch (...) {
            }
            if (logged) break;
            asio::steady_timer pause(ex, std::chrono::seconds(1));
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
}

}  // namespace kx::app

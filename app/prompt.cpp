/*
 * Runs the prompt as a coroutine around the line editor's callback interface. The loop waits until
 * standard input is readable and feeds the editor, whose callback leaves the finished line in the
 * Pending that gPending points to. The line then goes to buildAndRun, and the next prompt is
 * installed only after that returns. A timer chain beside the loop redraws the toolbar and is torn
 * down after it. As gPending is one pointer for the whole file, only one dorepl may run at a time.
 */
#include "app/prompt.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <editline/readline.h>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/cli.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace asio = boost::asio;

namespace {

// The editor's callback hands its line here (one prompt at a time).
struct Pending {
    bool done = false;
    std::optional<std::string> line;  // none: end of input
};
Pending* gPending = nullptr;

// The callback owns the line, so it copies and frees it; null means end of input. Removing the
// handler restores the terminal's modes while the line runs and keeps the editor from prompting
// again.
void onLine(char* line) {
    if (!gPending) return;
    gPending->done = true;
    if (line) {
        gPending->line = line;
        std::free(line);
    } else {
        gPending->line.reset();
    }
    rl_callback_handler_remove();
}

void drawToolbar(const std::string& text) {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return;
    // Saves the cursor, clears and writes the last row, then restores the cursor, so the line
    // being typed keeps its place.
    std::string out = "\0337\033[" + std::to_string(ws.ws_row) + ";1H\033[2K" + text + "\0338";
    (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

}  // namespace

std::string historyPath(const std::string& level) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.vormadex_ibkr_history." + level;
}

asio::awaitable<void> dorepl(REZAZazedizOvo& app, std::function<std::string()> toolbar) {
    auto ex = co_await asio::this_coro::executor;
    const std::string history = historyPath(app.levelName());
    using_history();
    read_history(history.c_str());

    // The redraw chain: one redraw now, then every toolbarUpdateInterval seconds.
    auto alive = std::make_shared<bool>(true);
    auto timer = std::make_shared<asio::steady_timer>(ex);
    auto redraw = std::make_shared<std::function<void()>>();
    *redraw = [&app, toolbar, timer, alive, redraw] {
        if (!*alive) return;
        try {
            drawToolbar(toolbar ? toolbar() : "");
        } catch (...) {
        }
        timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(app.toolbarUpdateInterval)));
        timer->async_wait([redraw, alive](boost::system::error_code ec) {
            if (!ec && *alive) (*redraw)();
        });
    };
    (*redraw)();

    // The descriptor closes what it holds when destroyed; a duplicate leaves standard input itself
    // open.
    asio::posix::stream_descriptor in(ex, ::dup(STDIN_FILENO));
    for (;;) {
        Pending pending;
        gPending = &pending;
        const std::string prompt = app.levelName() + "> ";
        rl_callback_handler_install(prompt.c_str(), onLine);
        while (!pending.done) {
            boost::system::error_code ec;
            co_await in.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                // The line stays none, so the exit branch below handles this as well.
                pending.done = true;  // input gone: end of input
                rl_callback_handler_remove();
                break;
            }
            rl_callback_read_char();
        }
        gPending = nullptr;
        if (!pending.line) {
            util::log::error("Exiting...");
            app.exiting = true;
            break;
        }
        const std::string text1 = *pending.line;
        util::log::trace("{}> {}", app.levelName(), text1);
        if (!text1.empty()) {
            add_history(text1.c_str());
            write_history(history.c_str());
        }
        co_await app.buildAndRun(text1);
    }
    *alive = false;
    // Cancelling ends a pending wait with an error; `alive` stops a handler that was already
    // queued as successful.
    timer->cancel();
    *redraw = nullptr;  // ends the self-reference
}

}  // namespace kx::app

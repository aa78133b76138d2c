#pragma once
// The interactive prompt loop: reads one line at a time with the line editor
// (history in ~/.vormadex_ibkr_history.<level>, up and down search the lines that
// begin with the typed text), hands every line whole to the host's runner and
// reads the next only after it returned, and redraws a bottom toolbar on the
// terminal's last row every refresh period in the host's style.
// Reading never blocks the event loop: the editor is fed from standard input when
// it is readable. The interrupt key drops the line being typed or the line
// running; the end-of-input key on an empty line ends the loop.

#include <exception>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace kx::app {

// What the loop needs of the program that runs it.
struct PromptHost {
    std::string level;                                                // prompt and history name
    std::function<boost::asio::awaitable<void>(std::string)> run;     // runs one typed line
    std::function<std::string()> toolbar;                             // toolbar text at a redraw
    std::function<std::string()> sgr;                                 // toolbar style
    std::function<double()> refreshSeconds;                           // redraw period
    std::function<void()> onEnd;                                      // end of input was typed
};

// "~/.vormadex_ibkr_history.<level>" with the home directory expanded.
std::string historyPath(const std::string& level);

// Until end of input ("Exiting...", then `onEnd`). A cancellation or an exit
// request leaves the loop; other errors are logged ("Trying...") and a new
// prompt shown.
boost::asio::awaitable<void> dorepl(PromptHost host);

// Cancellations and exit requests: the errors that end a prompt loop.
bool leavesPromptLoop(const std::exception_ptr& e);
// The error's type and message, for a log line.
std::string describeFailure(const std::exception_ptr& e);

}  // namespace kx::app

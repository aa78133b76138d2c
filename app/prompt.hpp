#pragma once
// The interactive prompt loop: reads one line at a time with the line editor
// (history in ~/.vormadex_ibkr_history.<level>, up and down search the lines that
// begin with the typed text), hands every line whole to the line runner and reads
// the next only after it returned, and redraws a bottom toolbar on the terminal's
// last row every toolbarUpdateInterval seconds in the record's toolbar style.
// Reading never blocks the event loop: the editor is fed from standard input when
// it is readable. The interrupt key drops the line being typed or the line
// running; the end-of-input key on an empty line ends the loop.

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace kx::app {

class REZAZazedizOvo;

// "~/.vormadex_ibkr_history.<level>" with the home directory expanded.
std::string historyPath(const std::string& level);

// Until end of input ("Exiting...", then `exiting` is set). `toolbar` gives the
// bottom toolbar's text at every redraw. A cancellation or an exit request
// leaves the loop; other errors are logged ("Trying...") and a new prompt shown.
boost::asio::awaitable<void> dorepl(REZAZazedizOvo& app, std::function<std::string()> toolbar);

}  // namespace kx::app

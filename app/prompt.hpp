#pragma once
// The interactive prompt loop: reads one line at a time with the line editor
// (history in ~/.vormadex_ibkr_history.<level>), hands every line whole to the line
// runner and reads the next only after it returned, and redraws a bottom toolbar on
// the terminal's last row every toolbarUpdateInterval seconds. Reading never blocks
// the event loop: the editor is fed from standard input when it is readable.

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace kx::app {

class REZAZazedizOvo;

// "~/.vormadex_ibkr_history.<level>" with the home directory expanded.
std::string historyPath(const std::string& level);

// Until end of input ("Exiting...", then `exiting` is set). `toolbar` gives the
// bottom toolbar's text at every redraw.
boost::asio::awaitable<void> dorepl(REZAZazedizOvo& app, std::function<std::string()> toolbar);

}  // namespace kx::app

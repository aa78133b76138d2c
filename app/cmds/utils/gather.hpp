#pragma once
// Several command runs at once on the current executor, their results gathered
// in the order given. The runs start one after another, with the event loop given
// back between starts, so that a long list of runs that do not wait lets other
// requests in while it starts.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/dispatch.hpp"

namespace kx::app::cmds {

// The first run to fail ends the wait with its error; the others go on by
// themselves and their results are dropped.
boost::asio::awaitable<util::json> gatherRuns(std::vector<boost::asio::awaitable<util::json>> runs);

// Waits for every run; a run that fails has {"error": its message} in its place.
boost::asio::awaitable<util::json> gatherSettled(
    std::vector<boost::asio::awaitable<util::json>> runs);

}  // namespace kx::app::cmds

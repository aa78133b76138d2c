#pragma once
// The service itself, run by the detached child of start and restart.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "app/service/options.hpp"

namespace kx::app::service {

// Builds the application record, lets it prepare, then serves the HTTP gateway until a
// termination or interrupt signal; then stops the record and logs
// "Kestrelix Gateway stopped". A failure to bind the gateway runs the same closing
// steps and then goes on to the caller.
boost::asio::awaitable<void> startGateway(std::string ACCOUNT_ID, std::string gateway_host,
                                          int gateway_port, std::string ibkr_host, int ibkr_port,
                                          double REFRESH, int CLIENT_ID,
                                          std::function<void()> onListening = {});

// Runs startGateway on a new event loop to its end; returns the exit status. Once the
// gateway listens, one byte is written to `readyFd` (when it is not -1), which is then closed.
int runService(const std::string& accountId, const StartOptions& opts, int clientId, double refresh,
               int readyFd = -1);

}  // namespace kx::app::service

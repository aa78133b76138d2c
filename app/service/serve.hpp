#pragma once
// The service itself, run by the detached child of start and restart.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "app/service/options.hpp"

namespace kx::app::service {

// Builds the application record, lets it prepare (connect: until then nothing
// listens on the gateway's port), binds the port, then serves the HTTP gateway until
// a termination or interrupt signal; then stops the record and logs "Kestrelix
// Gateway stopped". A failure to bind the gateway runs the same closing steps and
// then goes on to the caller.
boost::asio::awaitable<void> startGateway(std::string ACCOUNT_ID, std::string gateway_host,
                                          int gateway_port, std::string ibkr_host, int ibkr_port,
                                          double REFRESH, int CLIENT_ID,
                                          std::function<void()> onListening = {},
                                          std::function<void()> onWaitingForBroker = {});

// Runs startGateway on a new event loop to its end; returns the exit status. Broken
// pipes raise no signal in the service. When `readyFd` is not -1, the byte READY_WAITING
// is written to it after the first failed broker connect, and READY_LISTENING once the
// gateway listens (then it is closed); the reader may have gone by then.
inline constexpr char READY_LISTENING = '1';
inline constexpr char READY_WAITING = 'w';
int runService(const std::string& accountId, const StartOptions& opts, int clientId, double refresh,
               int readyFd = -1);

}  // namespace kx::app::service

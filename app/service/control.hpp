#pragma once
// The service commands of the executable: start, status, stop and restart.
// Each returns the process's exit status (0 or 1); a configuration read that finds
// no account id raises ExitRequest(1).

#include <optional>
#include <string>

namespace kx::app::service {

struct StartArgs {
    std::string host;
    int port = 0;
    std::optional<std::string> ibkrHost;  // default: KESTRELIX_IBKR_HOST
    std::optional<int> ibkrPort;          // default: KESTRELIX_IBKR_PORT
    std::optional<int> clientId;          // default: KESTRELIX_IBKR_CLIENT_ID
};

// How long start and restart wait for the new service to answer /health.
inline constexpr int HEALTH_WAIT_MS = 5000;

int start(const StartArgs& args);
int status();
int stop();
int restart();

// Stops a running service without output: true when one was found and ended.
bool doStop();

}  // namespace kx::app::service

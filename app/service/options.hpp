#pragma once
// The options a service was started with, recorded beside the PID file
// ("kestrelix.service.json") by the service itself: `status` asks the address it
// serves on, and `restart` brings it back with the same options.

#include <optional>
#include <string>

namespace kx::app::service {

struct StartOptions {
    std::string host;             // gateway bind host
    int port = 0;                 // gateway bind port
    std::string ibkrHost;         // broker host
    int ibkrPort = 0;             // broker port
    std::optional<int> clientId;  // given by --client-id; else the configuration's
    std::string accountId;        // the account the service runs for ("" when not recorded)
};

std::string serviceOptionsFile();

// Written atomically (temp file + rename).
void writeServiceOptions(const StartOptions& o);

// Nothing when the file is missing or does not hold a valid record.
std::optional<StartOptions> readServiceOptions();

// The address a local client reaches a server bound to `host` at: a wildcard
// bind is reached on the loopback address.
std::string connectHost(const std::string& host);

}  // namespace kx::app::service

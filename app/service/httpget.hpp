#pragma once
// A blocking HTTP GET with a deadline, for the command process (never the service).

#include <chrono>
#include <optional>
#include <string>

namespace kx::app::service {

struct HttpAnswer {
    unsigned status = 0;
    std::string body;
};

// Nothing when the connection fails or the deadline passes.
std::optional<HttpAnswer> httpGet(const std::string& host, int port, const std::string& target,
                                  std::chrono::milliseconds timeout);

}  // namespace kx::app::service

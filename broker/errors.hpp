#pragma once
// Errors of the broker connection and its requests.

#include <string>

#include <fmt/format.h>

#include "util/error.hpp"

namespace kx::broker {

class BrokerError : public util::Error {
  public:
    using Error::Error;
};

// Not connected, connection refused or lost, handshake rejected.
class ConnectionError : public BrokerError {
  public:
    using BrokerError::BrokerError;
};

// A request refused because the send queue to the gateway is full.
class SendQueueFullError : public BrokerError {
  public:
    using BrokerError::BrokerError;
};

// A request that did not complete within its time limit.
class TimeoutError : public BrokerError {
  public:
    using BrokerError::BrokerError;
};

// The gateway answered a request with an error message.
class RequestError : public BrokerError {
  public:
    RequestError(int64_t reqId, int code, const std::string& message)
        : BrokerError(fmt::format("API error: {}: {}", code, message)),
          reqId(reqId),
          code(code),
          message(message) {}
    int64_t reqId;
    int code;
    std::string message;
};

}  // namespace kx::broker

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

// Not connected, connection refused or lost, handshake rejected. The broker's
// connection errors are its outage, not the caller's mistake.
class ConnectionError : public BrokerError, public util::OutsideFault {
  public:
    explicit ConnectionError(const std::string& what) : BrokerError(what), OutsideFault("broker") {}
};

// A request refused because the send queue to the gateway is full.
class SendQueueFullError : public BrokerError, public util::OutsideFault {
  public:
    explicit SendQueueFullError(const std::string& what)
        : BrokerError(what), OutsideFault("broker") {}
};

// A change of an order that is done: the broker holds it no more.
class OrderDoneError : public BrokerError {
  public:
    using BrokerError::BrokerError;
};

// A request that did not complete within its time limit.
class TimeoutError : public BrokerError, public util::OutsideFault {
  public:
    explicit TimeoutError(const std::string& what) : BrokerError(what), OutsideFault("broker") {}
};

// The gateway answered a request with an error message: it refused the request.
class RequestError : public BrokerError, public util::RefusedFault {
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

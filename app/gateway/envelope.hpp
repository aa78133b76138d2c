#pragma once
// The gateway's answers. A route answers plain JSON (its value, or {"detail": text}
// for a refused request); the execute route answers an envelope whose fields come
// in a fixed order: success, request_id, result or error, execution_time_ms, log.
// The log is the lines the command logged, from its capture.

#include <exception>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/gateway/request.hpp"
#include "util/dispatch.hpp"

namespace kx::util::log {
class LineCapture;
}

namespace kx::app::gateway {

// `body` as compact JSON, with invalid UTF-8 replaced.
Response jsonAnswer(unsigned status, const util::json& body);

// {"detail": text}.
Response detail(unsigned status, const char* text);

// A failed execution; `messageJson` is the message as JSON text. Without a capture
// the log is empty; without `elapsed` the envelope has no execution_time_ms.
Response errorAnswer(unsigned status, const std::string& requestId, const char* code,
                     const std::string& messageJson, std::optional<long long> elapsed = {},
                     const util::log::LineCapture* capture = nullptr);

// The answer to an exception a command raised: who is at fault decides it. The
// user's mistake and the broker's refusal are the caller's to mend (400); an
// outside service that is down (503) or failed (502) is named; anything else is
// a fault of this service (500), whatever its type.
Response faultAnswer(const std::exception& e, const std::string& requestId,
                     const util::log::LineCapture* capture);

// A successful execution with `value` as its result. A large value is written into
// the envelope and freed in slices, giving the event loop back between them, so other
// requests go on meanwhile; `capture` must stay alive until the answer is made.
boost::asio::awaitable<Response> resultAnswer(const std::string& requestId, util::json value,
                                              long long elapsed,
                                              const util::log::LineCapture& capture);

}  // namespace kx::app::gateway

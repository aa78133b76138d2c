/*
 * Puts answers together by appending pieces of JSON text, so the order of the appends is the order
 * of the fields. Success and failure share one envelope function, and an exception is first sorted
 * by fault into a status and a code. A small result is pasted in as finished text; a large one is
 * written between the two halves of an envelope built around an empty payload.
 */
#include "app/gateway/envelope.hpp"

#include <fmt/format.h>

#include "app/gateway/json_text.hpp"
#include "util/error.hpp"
#include "util/log_capture.hpp"

namespace kx::app::gateway {

namespace {

// requestId and payload go in as they are: the id must need no escaping, and the payload must
// already be JSON text.
std::string envelope(bool success, const std::string& requestId, const std::string& payload,
                     std::optional<long long> elapsed,
                     const util::log::LineCapture* capture = nullptr) {
    std::string out;
    // The fixed text takes 70 bytes with execution_time_ms, which leaves 10 for its digits; 2 is
    // the length of "[]". A low estimate costs only a reallocation.
    out.reserve(80 + requestId.size() + payload.size() + (capture ? capture->jsonSize() : 2));
    out += success ? R"({"success":true,"request_id":")" : R"({"success":false,"request_id":")";
    out += requestId;
    out += success ? R"(","result":)" : R"(","error":)";
    out += payload;
    if (elapsed) {
        out += R"(,"execution_time_ms":)";
        out += std::to_string(*elapsed);
    }
    out += R"(,"log":)";
    if (capture)
        capture->appendJson(out);
    else
        out += "[]";
    out += '}';
    return out;
}

}  // namespace

Response jsonAnswer(unsigned status, const util::json& body) {
    return {status, body.dump(-1, ' ', false, util::json::error_handler_t::replace)};
}

Response detail(unsigned status, const char* text) {
    return jsonAnswer(status, {{"detail", text}});
}

Response errorAnswer(unsigned status, const std::string& requestId, const char* code,
                     const std::string& messageJson, std::optional<long long> elapsed,
                     const util::log::LineCapture* capture) {
    return {status,
            envelope(false, requestId,
                     std::string(R"({"code":")") + code + R"(","message":)" + messageJson + "}",
                     elapsed, capture)};
}

Response faultAnswer(const std::exception& e, const std::string& requestId,
                     const util::log::LineCapture* capture) {
    const std::string message = jsonText(util::json(e.what()));
    switch (util::faultOf(e)) {
        case util::Fault::Input:
        case util::Fault::Refused:
            return errorAnswer(400, requestId, "COMMAND_ERROR", message, {}, capture);
        case util::Fault::Outside: {
            // A reference cast throws std::bad_cast on a mismatch, so faultOf must answer Outside
            // for an OutsideFault only.
            const auto& outside = dynamic_cast<const util::OutsideFault&>(e);
            const bool down = outside.down();
            const std::string text = fmt::format("{} {}: {}", outside.service(),
                                                 down ? "unavailable" : "failed", e.what());
            return {down ? 503u : 502u,
                    envelope(false, requestId,
                             fmt::format(R"({{"code":"{}","message":{},"service":{}}})",
                                         down ? "SERVICE_UNAVAILABLE" : "UPSTREAM_ERROR",
                                         jsonText(util::json(text)),
                                         jsonText(util::json(outside.service()))),
                             {}, capture)};
        }
        case util::Fault::Service:
            break;
    }
    return errorAnswer(500, requestId, "EXECUTION_ERROR", message, {}, capture);
}

boost::asio::awaitable<Response> resultAnswer(const std::string& requestId, util::json value,
                                              long long elapsed,
                                              const util::log::LineCapture& capture) {
    if (!largeJson(value))
        co_return Response{200, envelope(true, requestId, jsonText(value), elapsed, &capture)};
    // The log is taken before the first yield, so lines logged while the value is being written
    // are not in this answer.
    const std::string shell = envelope(true, requestId, "", elapsed, &capture);
    // 9 is the length of "result": with quotes and colon, so the value belongs at this offset. The
    // log comes later in the text, so a logged line cannot match first.
    const size_t at = shell.find(R"("result":)") + 9;
    std::string text = shell.substr(0, at);
    co_await appendJsonTextInSlices(text, value);
    text.append(shell, at);
    // Left to its destructor, the value would be freed in one go when the coroutine ends.
    co_await releaseInSlices(value);
    co_return Response{200, std::move(text)};
}

}  // namespace kx::app::gateway

#include "util/log_capture.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "util/log.hpp"
#include "util/log_current.hpp"

namespace kx::util::log {
namespace {

thread_local LineCapture* tCapture = nullptr;

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        LineCapture* capture = tCapture;
        if (!capture) return;
        const Level* lvl = currentLevel();
        if (lvl ? lvl->no < 20 : msg.level < spdlog::level::info) return;
        std::string_view name = lvl ? std::string_view(lvl->name) : severityName(msg.level);
        capture->add(name, std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

const std::shared_ptr<CaptureSink>& captureSink() {
    static const auto sink = std::make_shared<CaptureSink>();
    return sink;
}

// The bytes of `c` in a JSON string as the answer writes it, at most: an escape
// for quotes, backslashes and control characters; a byte past ASCII counted as
// the replacement character that stands for it when it is no valid UTF-8.
size_t jsonCharSize(unsigned char c) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
        return 2;
    if (c < 0x20) return 6;
    return c < 0x80 ? 1 : 3;
}

size_t jsonTextSize(std::string_view text) {
    size_t size = 2;
    for (char c : text) size += jsonCharSize(static_cast<unsigned char>(c));
    return size;
}

// {"level":"…","text":"…"} and the comma after it.
size_t lineJsonSize(std::string_view level, std::string_view text) {
    return 20 + jsonTextSize(level) + jsonTextSize(text);
}

// Room for the line that counts those left out, and for the list's brackets.
constexpr size_t RESERVED_BYTES = 96;

// `text`, or as much of it as MAX_LINE_BYTES holds (cut at a character's
// start) followed by the marker.
std::string fitted(std::string_view text) {
    constexpr size_t limit = LineCapture::MAX_LINE_BYTES;
    if (jsonTextSize(text) <= limit) return std::string(text);
    constexpr size_t markerRoom = 48;
    size_t end = 0, size = 2;
    while (end < text.size()) {
        const size_t next = size + jsonCharSize(static_cast<unsigned char>(text[end]));
        if (next > limit - markerRoom) break;
        size = next;
        ++end;
    }
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return fmt::format("{} [... {} more bytes cut]", text.substr(0, end), text.size() - end);
}

}  // namespace

void LineCapture::add(std::string_view level, std::string_view text) {
    if (!open_) return;
    if (lines_.size() >= MAX_LINES) {
        ++leftOut_;
        return;
    }
    std::string kept = fitted(text);
    const size_t size = lineJsonSize(level, kept);
    if (size > MAX_BYTES - RESERVED_BYTES - bytes_) {
        ++leftOut_;
        return;
    }
    bytes_ += size;
    lines_.push_back({std::string(level), std::move(kept)});
}

LineCapture* currentCapture() {
    return tCapture;
}

CaptureScope::CaptureScope(LineCapture* capture) : saved_(tCapture) {
    tCapture = capture;
}

CaptureScope::~CaptureScope() {
    tCapture = saved_;
}

void attachCaptureSink(spdlog::logger& logger) {
    auto& sinks = logger.sinks();
    const auto& sink = captureSink();
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
}

}  // namespace kx::util::log

#include "util/log_capture.hpp"

#include <algorithm>
#include <mutex>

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

}  // namespace

void LineCapture::add(std::string_view level, std::string_view text) {
    if (!open_) return;
    const size_t size = level.size() + text.size();
    if (leftOut_ > 0 || lines_.size() >= MAX_LINES || bytes_ + size > MAX_BYTES) {
        ++leftOut_;
        return;
    }
    bytes_ += size;
    lines_.push_back({std::string(level), std::string(text)});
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

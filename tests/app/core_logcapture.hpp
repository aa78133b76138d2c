/*
 * Replaces spdlog's default logger with one that stores messages in memory, and puts the saved
 * logger back on destruction. Tests create it before the code under test logs, then read texts,
 * levels or counts from the shared sink.
 */
#pragma once
// Captures the messages written to the default logger while in scope.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "util/log.hpp"

namespace kx::test {

class LogCapture {
  public:
    struct Line {
        std::string level;
        std::string text;
    };
    LogCapture() : sink_(std::make_shared<Sink>()) {
        saved_ = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        // A new spdlog logger starts at info; trace lets the lower levels through as well.
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(saved_); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& l : sink_->seen) out.push_back(l.text);
        return out;
    }
    // A reference to the live list, so it changes with later messages and with clear().
    const std::vector<Line>& records() const { return sink_->seen; }
    size_t count(const std::string& part) const {
        size_t n = 0;
        for (const auto& l : sink_->seen) n += l.text.find(part) != std::string::npos;
        return n;
    }
    void clear() { sink_->seen.clear(); }

  private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::vector<Line> seen;
        void sink_it_(const spdlog::details::log_msg& m) override {
            // The payload is only a view into the logger's buffer, so the text is copied before
            // the call returns.
            seen.push_back({std::string(util::log::currentLevelName()),
                            std::string(m.payload.data(), m.payload.size())});
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> saved_;
};

}  // namespace kx::test

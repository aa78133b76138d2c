#pragma once
// Captures the messages written to the default logger while in scope.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "broker/client.hpp"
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
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(saved_); }
    // Each read takes the sink's lock: a gateway or service thread may be logging.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& l : records()) out.push_back(l.text);
        return out;
    }
    std::vector<Line> records() const { return sink_->snapshot(); }
    size_t count(const std::string& part) const { return sink_->count(part); }
    void clear() { sink_->clear(); }

  private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::vector<Line> seen;
        std::vector<Line> snapshot() {
            std::lock_guard lock(mutex_);
            return seen;
        }
        size_t count(const std::string& part) {
            std::lock_guard lock(mutex_);
            size_t n = 0;
            for (const auto& l : seen) n += l.text.find(part) != std::string::npos;
            return n;
        }
        void clear() {
            std::lock_guard lock(mutex_);
            seen.clear();
        }
        void sink_it_(const spdlog::details::log_msg& m) override {
            seen.push_back({std::string(util::log::currentLevelName()),
                            std::string(m.payload.data(), m.payload.size())});
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> saved_;
};

// A sink that keeps each line with the number of trades `ib` had when it was
// written: an order's trade is recorded once its frame is handed to the connection.
// It runs on the thread that logs, which must be `ib`'s.
struct LinesWithTrades : spdlog::sinks::base_sink<std::mutex> {
    const broker::Client* ib = nullptr;
    std::vector<std::pair<std::string, size_t>> lines;
    void sink_it_(const spdlog::details::log_msg& m) override {
        lines.emplace_back(std::string(m.payload.data(), m.payload.size()), ib->trades().size());
    }
    void flush_() override {}
};

}  // namespace kx::test

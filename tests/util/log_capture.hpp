/*
 * Lets tests read back logged records and standard output by swapping in a capturing target and
 * restoring the previous one on destruction. LogCapture installs a default logger over a
 * CaptureSink, which formats each record and keeps its text and source position. Nested captures
 * must end in reverse order, as scopes do.
 */
#pragma once
// Captures what the service logger writes, as "LEVEL|message" lines, for the
// life of the object; and what goes to std::cout.

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "util/log.hpp"

namespace kx::util::testing {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Grows in step with origins: the same index means the same record.
    std::vector<std::string> lines;
    std::vector<spdlog::source_loc> origins;

  protected:
    // The base class calls this with its mutex held, so both lists grow together.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        std::string line(buf.data(), buf.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(std::move(line));
        origins.push_back(msg.source);
    }
    void flush_() override {}
};

class LogCapture {
  public:
    LogCapture() : sink_(std::make_shared<CaptureSink>()) {
        sink_->set_formatter(log::makeFormatter("%*|%v"));
        saved_ = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        // Lets records of the lowest level through as well.
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(saved_); }
    // A copy would restore the saved logger a second time.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Read without the sink's mutex, so other threads must have finished logging.
    const std::vector<std::string>& lines() const { return sink_->lines; }
    const std::vector<spdlog::source_loc>& origins() const { return sink_->origins; }
    void clear() {
        sink_->lines.clear();
        sink_->origins.clear();
    }

  private:
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<spdlog::logger> saved_;
};

class CoutCapture {
  public:
    CoutCapture() : saved_(std::cout.rdbuf(out_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(saved_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string str() const { return out_.str(); }
    // Empties the text but keeps the buffer, so std::cout still writes here.
    void clear() { out_.str(""); }

  private:
    std::ostringstream out_;
    std::streambuf* saved_;
};

}  // namespace kx::util::testing

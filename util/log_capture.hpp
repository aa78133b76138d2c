#pragma once
// The log lines of one piece of work, such as one gateway request's command.
//
// Work on the one event loop interleaves, so a line belongs to the work whose
// handler is running when it is logged: run that work's coroutine on a
// CapturingExecutor, and every handler it runs makes its capture the current
// one for as long as the handler runs. The capture sink (on the default
// logger) hands each record at INFO level and above to the current capture.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

namespace kx::util::log {

class LineCapture {
  public:
    // The bounds count the JSON the lines are written as in an answer's `log`
    // (room for the line that counts those left out included); a line longer than
    // MAX_LINE_BYTES is cut to it, with a marker that says how much was cut.
    static constexpr size_t MAX_LINES = 1000;
    static constexpr size_t MAX_BYTES = 256 * 1024;
    static constexpr size_t MAX_LINE_BYTES = 16 * 1024;

    struct Line {
        std::string level;
        std::string text;
    };

    // Keeps a line while open and within the bounds (cut when it is too long);
    // counts it as left out when it does not fit, and later lines still come.
    void add(std::string_view level, std::string_view text);
    // Lines logged from now on are neither kept nor counted.
    void close() { open_ = false; }

    const std::vector<Line>& lines() const { return lines_; }
    size_t leftOut() const { return leftOut_; }

  private:
    std::vector<Line> lines_;
    size_t bytes_ = 0;
    size_t leftOut_ = 0;
    bool open_ = true;
};

// The capture of the handler running on this thread, or null.
LineCapture* currentCapture();

// Makes `capture` current for its scope (the previous one comes back after).
class CaptureScope {
  public:
    explicit CaptureScope(LineCapture* capture);
    ~CaptureScope();
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

  private:
    LineCapture* saved_;
};

// Adds the capture sink to `logger` unless it is there already.
void attachCaptureSink(spdlog::logger& logger);

// An executor that runs each handler of `inner` with `capture` current. Work
// started from such a handler with `co_await this_coro::executor` carries the
// capture on; close() the capture when the work it is for has ended. Over an
// io_context's own executor it is small enough for an any_io_executor to hold
// without a heap block.
template <class Inner>
class BasicCapturingExecutor {
  public:
    BasicCapturingExecutor(Inner inner, std::shared_ptr<LineCapture> capture) noexcept
        : inner_(std::move(inner)), capture_(std::move(capture)) {}

    template <class Property>
    auto query(const Property& p) const
        -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
        return boost::asio::query(inner_, p);
    }
    template <class Property>
    auto require(const Property& p) const -> BasicCapturingExecutor<
        std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>> {
        return {boost::asio::require(inner_, p), capture_};
    }
    template <class Property>
    auto prefer(const Property& p) const -> BasicCapturingExecutor<
        std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), p))>> {
        return {boost::asio::prefer(inner_, p), capture_};
    }

    template <class F>
    void execute(F&& f) const {
        inner_.execute([capture = capture_, f = std::forward<F>(f)]() mutable {
            CaptureScope scope(capture.get());
            std::move(f)();
        });
    }

    friend bool operator==(const BasicCapturingExecutor& a,
                           const BasicCapturingExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.capture_ == b.capture_;
    }
    friend bool operator!=(const BasicCapturingExecutor& a,
                           const BasicCapturingExecutor& b) noexcept {
        return !(a == b);
    }

  private:
    Inner inner_;
    std::shared_ptr<LineCapture> capture_;
};

using CapturingExecutor = BasicCapturingExecutor<boost::asio::any_io_executor>;

}  // namespace kx::util::log

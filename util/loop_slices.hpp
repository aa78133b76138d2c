#pragma once
// Long work on the event loop in bounded slices: between its steps the work asks
// due(), cheap after every step, and once the current slice has lasted `slice`
// gives the loop back (other requests, quotes and timers run) with yield():
//   if (slices.due()) co_await slices.yield();

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx::util {

class LoopSlices {
  public:
    static constexpr std::chrono::milliseconds SLICE{10};

    explicit LoopSlices(std::chrono::steady_clock::duration slice = SLICE)
        : slice_(slice), since_(std::chrono::steady_clock::now()) {}

    bool due() const { return std::chrono::steady_clock::now() - since_ >= slice_; }
    boost::asio::awaitable<void> yield() {
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
        since_ = std::chrono::steady_clock::now();
    }

  private:
    const std::chrono::steady_clock::duration slice_;
    std::chrono::steady_clock::time_point since_;  // when the current slice began
};

}  // namespace kx::util

#pragma once
// A request waiting for its answer on the event loop.
//
// The waiter calls wait(); the read loop fills `result` and calls complete()
// or fail(). One steady_timer serves as both the deadline and the wake-up: it
// expires at the deadline, and completion cancels it.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "broker/contract.hpp"
#include "broker/errors.hpp"

namespace kx::broker {

class PendingBase {
  public:
    explicit PendingBase(boost::asio::any_io_executor ex) : timer_(ex) {
        timer_.expires_at(std::chrono::steady_clock::time_point::max());
    }
    virtual ~PendingBase() = default;

    void complete() {
        if (done_) return;
        done_ = true;
        timer_.cancel();
    }
    void fail(std::exception_ptr e) {
        if (done_) return;
        error_ = std::move(e);
        complete();
    }
    bool done() const { return done_; }

    // The contract the request is about, for error events.
    std::optional<Contract> contract;

  protected:
    // Waits for completion or the deadline (none for a zero timeout); throws the
    // failure, or TimeoutError naming `what`.
    boost::asio::awaitable<void> waitDone(std::chrono::milliseconds timeout,
                                          const std::string& what) {
        if (!done_) {
            if (timeout.count() > 0) timer_.expires_after(timeout);
            co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        if (!done_) throw TimeoutError(what + " timed out");
        if (error_) std::rethrow_exception(error_);
    }

  private:
    boost::asio::steady_timer timer_;
    bool done_ = false;
    std::exception_ptr error_;
};

template <class T>
class Pending : public PendingBase {
  public:
    using PendingBase::PendingBase;
    T result{};

    boost::asio::awaitable<T> wait(std::chrono::milliseconds timeout, const std::string& what) {
        co_await waitDone(timeout, what);
        co_return std::move(result);
    }
};

struct Unit {};

}  // namespace kx::broker

#pragma once
// CompleteTradeNotification: a notice that one whole order has completed, so
// a task can wait for the fill of one step before it places the next.
//
// The order status handler stores the trade, then calls set(); a waiter in
// orderComplete() wakes, clears the event and goes on. The event is a flag,
// not a counter: two sets without a wait between give one wake-up.

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "broker/order.hpp"

namespace kx::app {

// A flag that coroutines on the event loop wait for. set() wakes every
// current waiter; while it stays set, wait() returns at once. A waiter whose
// task is cancelled leaves with boost::system::system_error (operation aborted).
class AsyncEvent {
  public:
    AsyncEvent() : state_(std::make_shared<State>()) {}
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;
    AsyncEvent(AsyncEvent&&) = default;
    AsyncEvent& operator=(AsyncEvent&&) = default;

    void set();
    void clear() { state_->isSet = false; }
    bool isSet() const { return state_->isSet; }
    // Never times out.
    boost::asio::awaitable<void> wait();

  private:
    struct Waiter {
        explicit Waiter(const boost::asio::any_io_executor& ex) : timer(ex) {}
        boost::asio::steady_timer timer;
        bool woken = false;
    };
    // Shared with the waiting coroutines, so a waiter outliving the event is safe.
    struct State {
        bool isSet = false;
        std::vector<std::shared_ptr<Waiter>> waiters;
    };
    std::shared_ptr<State> state_;
};

struct CompleteTradeNotification {
    // The trade of the order that completed last; replaced before every set, never cleared.
    std::shared_ptr<broker::Trade> trade;
    AsyncEvent event;

    void set() { event.set(); }
    // Returns once the event is set, after clearing it.
    boost::asio::awaitable<void> orderComplete();
};

}  // namespace kx::app

/*
 * Parks each waiting coroutine on a timer that does not expire by itself and wakes it by
 * cancelling that timer. wait() queues a waiter in the shared state, set() empties that queue, and
 * orderComplete() takes the flag down after waking.
 */
#include "app/orders/position_complete.hpp"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace kx::app {

namespace asio = boost::asio;

void AsyncEvent::set() {
    state_->isSet = true;
    std::vector<std::shared_ptr<Waiter>> waiters;
    waiters.swap(state_->waiters);
    for (auto& w : waiters) {
        w->woken = true;
        w->timer.cancel();
    }
}

asio::awaitable<void> AsyncEvent::wait() {
    std::shared_ptr<State> state = state_;
    if (state->isSet) co_return;
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiter->timer.expires_at(asio::steady_timer::time_point::max());
    state->waiters.push_back(waiter);
    // A wake-up and a cancelled task can both end the wait with an error code, so ec is not
    // consulted and woken decides.
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!waiter->woken) {  // the waiting task was cancelled
        std::erase(state->waiters, waiter);
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

asio::awaitable<void> CompleteTradeNotification::orderComplete() {
    co_await event.wait();
    event.clear();
}

}  // namespace kx::app

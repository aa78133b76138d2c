#pragma once
// Calls for one key that overlap share one run of the work: the first call runs it,
// the calls that come while it runs wait for its value (or its error) instead of
// running it again; they resume one after another once it ends. A call after the run
// has ended runs the work anew. For the one event loop: no locks.

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx::util {

template <class Key, class T>
class SingleFlight {
  public:
    boost::asio::awaitable<T> run(Key key, std::function<boost::asio::awaitable<T>()> work) {
        namespace asio = boost::asio;
        if (auto it = flights_.find(key); it != flights_.end()) {
            std::shared_ptr<Flight> flight = it->second;
            auto wake = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                             asio::steady_timer::time_point::max());
            flight->waiting.push_back(wake);
            while (!flight->ended) {
                boost::system::error_code ec;
                co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            // Waiters wake one after another, each the next, so that many of them do
            // not hold the event loop at once when the run ends.
            flight->wakeNext();
            if (flight->error) std::rethrow_exception(flight->error);
            co_return *flight->value;
        }
        auto flight = std::make_shared<Flight>();
        flights_.emplace(key, flight);
        // Ends the flight however the work ends (a destroyed frame too), so that
        // waiters never wait for a run that is gone.
        struct Land {
            SingleFlight& owner;
            Key key;
            Flight& flight;
            ~Land() {
                if (!flight.ended && !flight.error)
                    flight.error = std::make_exception_ptr(std::runtime_error("abandoned"));
                flight.ended = true;
                owner.flights_.erase(key);
                flight.wakeNext();
            }
        } land{*this, key, *flight};
        try {
            flight->value = co_await work();
        } catch (...) {
            flight->error = std::current_exception();
        }
        flight->ended = true;
        if (flight->error) std::rethrow_exception(flight->error);
        co_return *flight->value;
    }

    // Runs in flight now.
    size_t size() const { return flights_.size(); }

  private:
    struct Flight {
        bool ended = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::deque<std::shared_ptr<boost::asio::steady_timer>> waiting;  // in arrival order

        // Wakes the first waiter still waiting (one whose call is gone is passed over).
        void wakeNext() {
            while (!waiting.empty()) {
                auto next = std::move(waiting.front());
                waiting.pop_front();
                if (next->cancel() > 0) return;
            }
        }
    };
    std::map<Key, std::shared_ptr<Flight>> flights_;
};

}  // namespace kx::util

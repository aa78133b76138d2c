#pragma once
// Runs jobs at the same time on the current executor and waits until every one
// has ended; yields each job's error (null when it succeeded), in job order. The
// jobs are started one loop turn apart: thousands queued at once would hold every
// other handler back until each had run its first part.

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx::app::core {

inline boost::asio::awaitable<std::vector<std::exception_ptr>> whenAll(
    std::vector<std::function<boost::asio::awaitable<void>()>> jobs) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    struct State {
        explicit State(asio::any_io_executor ex)
            : done(ex, asio::steady_timer::time_point::max()) {}
        size_t remaining = 0;
        std::vector<std::exception_ptr> errors;
        asio::steady_timer done;
    };
    auto st = std::make_shared<State>(ex);
    st->remaining = jobs.size();
    st->errors.resize(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (i > 0) co_await asio::post(ex, asio::use_awaitable);
        asio::co_spawn(ex, jobs[i](), [st, i](std::exception_ptr e) {
            st->errors[i] = e;
            if (--st->remaining == 0) st->done.cancel();
        });
    }
    while (st->remaining > 0) {
        boost::system::error_code ec;
        co_await st->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return st->errors;
}

}  // namespace kx::app::core

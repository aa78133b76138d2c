/*
 * Starts each job as its own coroutine and suspends the caller on a timer that does not expire by
 * itself. The completion handlers record results in a shared Group and cancel the timer to wake
 * the waiter, which then checks the counters again. The Group has no lock, so the executor must
 * not run these handlers and the waiter in parallel.
 */
#include "util/whenall.hpp"

#include <deque>
#include <memory>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx::util {

namespace asio = boost::asio;

namespace {

// Shared with the jobs' completion handlers: it lives until the last job has ended.
struct Group {
    Group(asio::any_io_executor ex, std::vector<Job> j)
        : jobs(std::move(j)),
          errors(jobs.size()),
          remaining(jobs.size()),
          wake(ex, asio::steady_timer::time_point::max()) {}
    // Declared before errors and remaining, whose initializers read its size once j has been moved
    // from.
    std::vector<Job> jobs;  // a job's coroutine refers to its closure
    std::vector<std::exception_ptr> errors;
    std::exception_ptr firstError;
    size_t remaining;
    // A deque, because emplace_back leaves earlier signals in place and the running jobs hold
    // slots that point into them.
    std::deque<asio::cancellation_signal> signals;  // one per started job
    asio::steady_timer wake;                        // cancelled: the waiter looks again
};

}  // namespace

asio::awaitable<JobsEnded> runAll(std::vector<Job> jobs, RunAll how) {
    auto ex = co_await asio::this_coro::executor;
    // Waiting on after a cancellation needs a co_await that does not throw.
    const bool throwIfCancelled = co_await asio::this_coro::throw_if_cancelled();
    // The setting belongs to the whole coroutine chain, callers included, so the old value is put
    // back before returning.
    co_await asio::this_coro::throw_if_cancelled(false);
    const bool stopAtError = how.until == RunAll::Until::FirstError;
    auto group = std::make_shared<Group>(ex, std::move(jobs));
    for (size_t i = 0; i < group->jobs.size(); ++i) {
        if (i > 0 && how.starts == RunAll::Starts::OneTurnApart)
            co_await asio::post(ex, asio::use_awaitable);
        auto& signal = group->signals.emplace_back();
        asio::co_spawn(ex, group->jobs[i](),
                       asio::bind_cancellation_slot(
                           signal.slot(), [group, i, stopAtError](std::exception_ptr e) {
                               group->errors[i] = e;
                               if (e && !group->firstError) group->firstError = e;
                               if (--group->remaining == 0 || (e && stopAtError))
                                   group->wake.cancel();
                           }));
    }
    bool passedOn = false;
    for (;;) {
        // Tested before each wait: cancelling the timer while nobody waits on it wakes no one.
        // With no jobs the loop ends here at once.
        if (group->remaining == 0 || (stopAtError && group->firstError)) break;
        // The cancelled state stays set, so without passedOn the loop would emit again and again
        // and never reach the wait.
        if (!passedOn && (co_await asio::this_coro::cancellation_state).cancelled() !=
                             asio::cancellation_type::none) {
            passedOn = true;
            for (auto& s : group->signals) s.emit(asio::cancellation_type::all);
            continue;
        }
        boost::system::error_code ec;
        co_await group->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
    // Copies the errors: after a stop at the first error, the remaining handlers still write into
    // the group's vector.
    co_return JobsEnded{group->errors, group->firstError, passedOn};
}

asio::awaitable<std::vector<std::exception_ptr>> whenAll(std::vector<Job> jobs) {
    JobsEnded ended = co_await runAll(std::move(jobs));
    // As any operation awaited in a cancelled coroutine ends.
    if (ended.cancelled)
        throw boost::system::system_error(asio::error::operation_aborted, "co_await");
    co_return std::move(ended.errors);
}

}  // namespace kx::util

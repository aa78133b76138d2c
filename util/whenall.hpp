#pragma once
// Runs jobs at the same time on the current executor and waits for them.
//
// A cancellation of the waiting coroutine is passed on to every job, and the
// wait goes on until the jobs have ended (all of them, or the first to fail with
// Until::FirstError): a job may refer to the caller's locals. The jobs are held
// until the last of them has ended, also when the wait ended earlier.

#include <exception>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace kx::util {

using Job = std::function<boost::asio::awaitable<void>()>;

struct RunAll {
    enum class Starts {
        AtOnce,
        // Each job a loop turn after the one before it: thousands queued at once
        // would hold every other handler back until each had run its first part.
        OneTurnApart,
    };
    enum class Until {
        AllEnded,
        // The jobs still running go on by themselves.
        FirstError,
    };
    Starts starts = Starts::OneTurnApart;
    Until until = Until::AllEnded;
};

struct JobsEnded {
    // Each job's error, in job order; null when it succeeded (or had not ended yet
    // when the wait ended at the first error).
    std::vector<std::exception_ptr> errors;
    std::exception_ptr firstError;  // the first job to fail, in time
    bool cancelled = false;         // the wait was cancelled and passed it on
};

// Never throws but for memory; the waiting coroutine's cancellation stays requested.
boost::asio::awaitable<JobsEnded> runAll(std::vector<Job> jobs, RunAll how = {});

// Runs the jobs one loop turn apart and waits until every one has ended; yields
// each job's error (null when it succeeded), in job order. Throws
// operation_aborted, once every job has ended, when the wait was cancelled.
boost::asio::awaitable<std::vector<std::exception_ptr>> whenAll(std::vector<Job> jobs);

}  // namespace kx::util

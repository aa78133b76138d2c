// Jobs run together: the order they start in, a cancelled wait, an early end at
// the first failure.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/whenall.hpp"

namespace kx::util {
namespace {

namespace asio = boost::asio;

// The pointer must not be null, since rethrowing a null one is undefined. An exception not derived
// from std::exception passes through to the caller.
std::string messageOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    }
}

// Each job writes "+i", gives up the loop once and writes "-i", so the journal shows the starts.
// Started at once, both "+" entries come before the first "-"; a turn apart, job 0 has already
// resumed when job 1 starts.
TEST(RunAll, StartsJobsAtOnceOrOneLoopTurnApart) {
    struct Case {
        RunAll::Starts starts;
        std::vector<std::string> journal;
    };
    const std::vector<Case> cases = {
        {RunAll::Starts::AtOnce, {"+0", "+1", "-0", "-1"}},
        {RunAll::Starts::OneTurnApart, {"+0", "-0", "+1", "-1"}},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        std::vector<std::string> journal;
        std::vector<Job> jobs;
        for (int i = 0; i < 2; ++i)
            jobs.push_back([&journal, i]() -> asio::awaitable<void> {
                journal.push_back("+" + std::to_string(i));
                // Suspends the job until the loop has run what is already queued; without it each
                // job would run to its end in one go and both cases would give the same journal.
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                journal.push_back("-" + std::to_string(i));
            });
        asio::co_spawn(io, runAll(std::move(jobs), {.starts = c.starts}), asio::detached);
        io.run();
        EXPECT_EQ(journal, c.journal) << static_cast<int>(c.starts);
    }
}

// The jobs refer to the caller's locals: a cancelled wait lasts until each job
// has ended, and every job is cancelled with it.
TEST(RunAll, CancelledWaitCancelsEveryJobAndWaitsForThem) {
    // Three jobs wait on timers that never expire, and the last one to start asks for the
    // cancellation, so all three are waiting when it arrives.
    asio::io_context io;
    asio::cancellation_signal stop;
    std::vector<std::string> journal;
    std::vector<Job> jobs;
    for (int i = 0; i < 3; ++i)
        jobs.push_back([&, i]() -> asio::awaitable<void> {
            asio::steady_timer never(co_await asio::this_coro::executor,
                                     asio::steady_timer::time_point::max());
            // Posted instead of emitted here, so that this job first reaches its own wait below
            // and is suspended there when the signal fires.
            if (i == 2) asio::post(io, [&] { stop.emit(asio::cancellation_type::all); });
            boost::system::error_code ec;
            // The error goes into ec instead of being thrown, so a cancelled job still gets to its
            // journal entry.
            co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            journal.push_back(std::to_string(i) + (ec ? " cancelled" : " woke"));
        });
    std::optional<boost::system::error_code> waitEnded;
    asio::co_spawn(io, whenAll(std::move(jobs)),
                   asio::bind_cancellation_slot(
                       stop.slot(), [&](std::exception_ptr e, std::vector<std::exception_ptr>) {
                           // Marks the wait as ended, with a success code for now; the catch below
                           // puts the real code in its place. An empty optional thus means that
                           // the handler has not run yet.
                           waitEnded.emplace();
                           try {
                               if (e) std::rethrow_exception(e);
                           } catch (const boost::system::system_error& x) {
                               waitEnded = x.code();
                           }
                       }));
    // At most 100 turns of 10 ms, so a wait that never ends fails the test after about a second
    // instead of hanging it. The restart is needed because a loop that ran out of work stays
    // stopped.
    for (int turn = 0; turn < 100 && !waitEnded; ++turn) {
        io.restart();
        io.run_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waitEnded);
    EXPECT_EQ(journal, (std::vector<std::string>{"0 cancelled", "1 cancelled", "2 cancelled"}));
    EXPECT_EQ(*waitEnded, asio::error::operation_aborted);
}

// The slow job is released by the handler of the wait itself. "wait ended" before "slow ended"
// therefore shows that the wait did not last until that job was done; had it waited for both, the
// gate would never open and the run would not return.
TEST(RunAll, FirstErrorEndsTheWaitWhileTheOthersGoOn) {
    asio::io_context io;
    asio::steady_timer gate(io, asio::steady_timer::time_point::max());
    std::vector<std::string> journal;
    std::vector<Job> jobs;
    jobs.push_back([&]() -> asio::awaitable<void> {
        boost::system::error_code ec;
        co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        journal.push_back("slow ended");
        throw std::runtime_error("slow failed");
    });
    jobs.push_back([]() -> asio::awaitable<void> {
        throw std::runtime_error("fast failed");
        // Never reached, but it makes the lambda a coroutine, so that the exception belongs to the
        // job and not to the call that creates it.
        co_return;
    });
    std::optional<JobsEnded> ended;
    asio::co_spawn(io, runAll(std::move(jobs), {.until = RunAll::Until::FirstError}),
                   [&](std::exception_ptr, JobsEnded e) {
                       journal.push_back("wait ended");
                       ended = std::move(e);
                       gate.cancel();
                   });
    // Returns when the slow job has ended as well, so the locals it refers to outlive it.
    io.run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(journal, (std::vector<std::string>{"wait ended", "slow ended"}));
    EXPECT_EQ(messageOf(ended->firstError), "fast failed");
    // Errors stand at the index of their job. The slow one had not failed when the wait ended, and
    // its later exception does not show up in the result already handed over.
    EXPECT_FALSE(ended->errors[0]);
    EXPECT_EQ(messageOf(ended->errors[1]), "fast failed");
    EXPECT_FALSE(ended->cancelled);
}

}  // namespace
}  // namespace kx::util

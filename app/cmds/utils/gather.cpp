/*
 * Runs several awaitables together and collects their results by position. gatherRuns does the
 * work and fails as a whole on the first error; gatherSettled wraps each run so that ordinary
 * exceptions become values, then hands the wrapped runs to gatherRuns.
 */
#include "app/cmds/utils/gather.hpp"

#include <exception>
#include <memory>
#include <string>

#include "app/core/exit.hpp"
#include "util/error.hpp"
#include "util/whenall.hpp"

namespace kx::app::cmds {

namespace asio = boost::asio;

asio::awaitable<util::json> gatherRuns(std::vector<asio::awaitable<util::json>> runs) {
    // Shared with the runs, which may outlive the wait.
    auto results = std::make_shared<std::vector<util::json>>(runs.size());
    std::vector<util::Job> jobs;
    for (size_t i = 0; i < runs.size(); ++i) {
        // An awaitable can only be moved, so the shared pointer keeps the lambda copyable. Moving
        // the run out means each job can be started just once.
        auto run = std::make_shared<asio::awaitable<util::json>>(std::move(runs[i]));
        jobs.push_back([results, run, i]() -> asio::awaitable<void> {
            (*results)[i] = co_await std::move(*run);
        });
    }
    util::JobsEnded ended =
        co_await util::runAll(std::move(jobs), {.until = util::RunAll::Until::FirstError});
    // The error and cancellation checks come before the results are read, because unfinished runs
    // may still be writing to their slots.
    if (ended.firstError) std::rethrow_exception(ended.firstError);
    if (ended.cancelled)
        throw boost::system::system_error(asio::error::operation_aborted, "co_await");
    util::json out = util::json::array();
    for (auto& r : *results) out.push_back(std::move(r));
    co_return out;
}

namespace {

// The message of a failed run: an outside service's outage names the service.
std::string settledError(const std::exception& e) {
    if (util::faultOf(e) != util::Fault::Outside) return e.what();
    // The cast relies on whatever faultOf calls Outside also being an OutsideFault; anything else
    // would throw std::bad_cast.
    const auto& outside = dynamic_cast<const util::OutsideFault&>(e);
    return outside.service() + (outside.down() ? " unavailable: " : " failed: ") + e.what();
}

}  // namespace

asio::awaitable<util::json> gatherSettled(std::vector<asio::awaitable<util::json>> runs) {
    std::vector<asio::awaitable<util::json>> settled;
    for (auto& run : runs) {
        // The run is passed as a parameter, not captured: parameters live in the coroutine's
        // frame, whereas this temporary lambda is gone before the coroutine is awaited.
        settled.push_back([](asio::awaitable<util::json> r) -> asio::awaitable<util::json> {
            try {
                co_return co_await std::move(r);
            } catch (const app::ExitRequest&) {
                // An exit request must not turn into an error entry, so it is passed on and ends
                // the whole gather.
                throw;
            } catch (const std::exception& e) {
                co_return util::json{{"error", settledError(e)}};
            }
        }(std::move(run)));
    }
    co_return co_await gatherRuns(std::move(settled));
}

}  // namespace kx::app::cmds

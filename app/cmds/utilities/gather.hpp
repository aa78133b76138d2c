#pragma once
// Runs several command runs at once on the current executor and gathers their
// results in the order given. The runs start one after another, with the event
// loop given back between starts, so that a long list of runs that do not wait
// lets other requests in while it starts. The first run to fail ends the wait
// with its error; the others go on by themselves and their results are dropped.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/core/exit.hpp"
#include "util/dispatch.hpp"
#include "util/error.hpp"

namespace kx::app::cmds::utilities {

inline boost::asio::awaitable<util::json> gatherRuns(
    std::vector<boost::asio::awaitable<util::json>> runs) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    struct Group {
        explicit Group(asio::any_io_executor ex)
            : wake(ex, asio::steady_timer::time_point::max()) {}
        size_t remaining = 0;
        std::vector<util::json> results;
        std::exception_ptr error;
        asio::steady_timer wake;
    };
    auto group = std::make_shared<Group>(ex);
    group->remaining = runs.size();
    group->results.resize(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        asio::co_spawn(ex, std::move(runs[i]), [group, i](std::exception_ptr e, util::json r) {
            if (e) {
                if (!group->error) group->error = e;
            } else {
                group->results[i] = std::move(r);
            }
            --group->remaining;
            group->wake.cancel();
        });
        co_await asio::post(ex, asio::use_awaitable);
    }
    while (group->remaining > 0 && !group->error) {
        boost::system::error_code ec;
        co_await group->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (group->error) std::rethrow_exception(group->error);
    util::json out = util::json::array();
    for (auto& r : group->results) out.push_back(std::move(r));
    co_return out;
}

// The message of a failed run: an outside service's outage names the service.
inline std::string settledError(const std::exception& e) {
    if (util::faultOf(e) != util::Fault::Outside) return e.what();
    const auto& outside = dynamic_cast<const util::OutsideFault&>(e);
    return outside.service() + (outside.down() ? " unavailable: " : " failed: ") + e.what();
}

// Runs them all at once, waits for every one and gathers their results in the order
// given; a run that fails has {"error": its message} in its place.
inline boost::asio::awaitable<util::json> gatherSettled(
    std::vector<boost::asio::awaitable<util::json>> runs) {
    std::vector<boost::asio::awaitable<util::json>> settled;
    for (auto& run : runs) {
        settled.push_back([](boost::asio::awaitable<util::json> r) -> boost::asio::awaitable<util::json> {
            try {
                co_return co_await std::move(r);
            } catch (const app::ExitRequest&) {
                throw;
            } catch (const std::exception& e) {
                co_return util::json{{"error", settledError(e)}};
            }
        }(std::move(run)));
    }
    co_return co_await gatherRuns(std::move(settled));
}

}  // namespace kx::app::cmds::utilities

// The execution history load after every connect.

#include <exception>

#include "app/core/timer.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace log = util::log;

boost::asio::awaitable<void> AppRecord::loadExecutions() {
    log::info("Fetching full execution history...");
    loadingCommissions = true;
    bool failed = false;
    {
        core::Timer timer("Fetched execution history");
        // A named filter: g++ 12 mishandles a braced temporary argument of an
        // awaited coroutine call.
        const broker::ExecutionFilter everything;
        try {
            co_await ib.reqExecutions(everything, executionsTimeout);
        } catch (const std::exception&) {
            failed = true;  // timeout, broker error or a lost connection
        }
        if (failed) log::error("Executions failed to load before the timeout period.");
    }
    loadingCommissions = false;
    // What arrived is booked also after a failure: the rest comes with the next load.
    try {
        size_t recovered = co_await bookMissedExecutions();
        log::info("Execution history: {} executions recovered into the position book",
                  recovered);
    } catch (const std::exception& e) {
        log::error("Execution history not booked: {}", e.what());
    }
}

}  // namespace kx::app

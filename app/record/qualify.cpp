// Contract qualification of the application record, through its contract cache.

#include <utility>

#include "app/placement/qualify.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"

namespace kx::app {

boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> AppRecord::qualify(
    std::vector<broker::Contract> contracts, bool overwrite) {
    // The request is a local that captures the record, and it is awaited within this coroutine, so
    // it stays alive until the qualification has finished.
    placement::QualifyRequest request = [this](std::vector<broker::Contract> chunk,
                                               std::chrono::milliseconds timeout) {
        return ib.qualifyContracts(std::move(chunk), true, timeout);
    };
    co_return co_await placement::qualifyThroughCache(conIdCache.get(), request,
                                                      std::move(contracts), overwrite);
}

// Reads through conIdLookup and sends no broker request, so it can be called from code that must
// not suspend.
std::optional<broker::Contract> AppRecord::cachedContract(int64_t conId) const {
    return conIdLookup.find(conId);
}

}  // namespace kx::app

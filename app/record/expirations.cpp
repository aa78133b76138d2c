// Option expirations and strikes of an underlying: from the options-data
// service for stock options when its token is set, else from the broker's
// contract details, one requested day or month at a time.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "app/feeds/tradier.hpp"
#include "app/placement/errors.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace asio = boost::asio;
namespace log = util::log;

namespace {

// A request for a stock's options: the stock itself, or its option request
// made from it (secType "OPT" with no right, as the chain command builds it).
bool isStockRequest(const broker::Contract& c) {
    return c.secType == "STK" || (c.secType == "OPT" && c.right.empty());
}

std::string datesText(const std::vector<std::string>& dates) {
    std::string out = "[";
    for (size_t i = 0; i < dates.size(); ++i) out += (i ? ", '" : "'") + dates[i] + "'";
    return out + "]";
}

}  // namespace

asio::awaitable<TradierExpirations> AppRecord::fetchContractExpirations(
    broker::Contract& contract, std::optional<std::vector<std::string>> fetchDates) {
    const char* token = std::getenv("TRADIER_KEY");
    if (token && *token && isStockRequest(contract)) {
        auto found = co_await getExpirationsFromTradier(contract.symbol);
        if (found && !found->empty()) co_return *found;
    }

    if (!fetchDates || fetchDates->empty()) throw placement::PlacementAssertionError();
    std::set<std::string> sorted(fetchDates->begin(), fetchDates->end());
    const std::vector<std::string> dates(sorted.begin(), sorted.end());
    log::info("[{}] Requested dates: {}", contract, datesText(dates));

    std::map<std::string, std::vector<double>> strikes;  // shared across dates
    TradierExpirations result;
    for (const auto& date : dates) {
        contract.lastTradeDateOrContractMonth = date;
        auto details = co_await ib.reqContractDetails(contract, std::chrono::seconds(180));
        log::info("[{}{}] Populating strikes...", contract.localSymbol,
                  contract.lastTradeDateOrContractMonth);
        std::stable_sort(details.begin(), details.end(), [](const auto& a, const auto& b) {
            return a.contract.lastTradeDateOrContractMonth <
                   b.contract.lastTradeDateOrContractMonth;
        });
        for (const auto& d : details)
            strikes[d.contract.lastTradeDateOrContractMonth].push_back(d.contract.strike);
        for (const auto& [exp, all] : strikes) {
            std::set<double> distinct(all.begin(), all.end());
            std::vector<double> list(distinct.begin(), distinct.end());
            auto it = std::find_if(result.begin(), result.end(),
                                   [&](const auto& e) { return e.first == exp; });
            if (it != result.end()) {
                it->second = std::move(list);
            } else {
                result.emplace_back(exp, std::move(list));
            }
        }
    }
    co_return result;
}

}  // namespace kx::app

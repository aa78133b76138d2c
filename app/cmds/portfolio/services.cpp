/*
 * Forwards the requests of the portfolio views to AppRecord and reshapes the answers into the
 * types those views take. Qualification waits on the record and then insists on a single usable
 * contract. The two closing-order lookups turn a variant answer into either one price or a list of
 * pairs. Live quotes are reached by key, or by contract id through the record's id-to-key map. No
 * state is kept here: the record comes in by reference, so it must outlive the wait in the
 * coroutines.
 */
#include "app/cmds/portfolio/services.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <type_traits>

#include "app/instruments/instruments.hpp"
#include "app/record/quotes.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::portfolio {
namespace asio = boost::asio;
using broker::Contract;

namespace {

// The one contract of a qualification answer, whichever form the record gives.
template <class Answer>
Contract onlyContract(const Answer& got, const Contract& asked) {
    // Checked before got[0] is touched, so an empty answer throws here instead of being indexed.
    if (got.size() != 1)
        throw util::Error(fmt::format("Expected one contract for {}, got {}",
                                      broker::toString(asked), got.size()));
    using Entry = std::decay_t<decltype(got[0])>;
    // The entry type is settled at compile time and the other branch is discarded; `got[0]->conId`
    // would not compile for a plain Contract.
    if constexpr (std::is_same_v<Entry, std::optional<Contract>>) {
        if (!got[0] || got[0]->conId == 0)
            throw util::Error("No contract ID resolved for: " + broker::toString(asked));
        return *got[0];
    } else {
        // An unresolved request comes back as it was asked: no kind filled in.
        if (got[0].conId == 0 || got[0].secType.empty())
            throw util::Error("No contract ID resolved for: " + broker::toString(asked));
        return got[0];
    }
}

double decimalNumber(const util::Decimal& d) {
    return d.isNaN() ? std::nan("") : d.toDouble();
}

}  // namespace

asio::awaitable<Contract> qualifyOne(AppRecord& state, Contract contract) {
    // The request gets a copy, because `contract` is still needed after the wait to name it in an
    // error.
    std::vector<Contract> asked(1, contract);
    auto got = co_await state.qualify(std::move(asked));
    co_return onlyContract(got, contract);
}

int decimalsFor(AppRecord& state, const Contract& contract) {
    return state.decimals(contract);
}

ClosingOrders orderPriceForContract(AppRecord& state, const Contract& contract,
                                    double positionSize) {
    auto answer = state.orderPriceForContract(contract, positionSize);
    if (const double* one = std::get_if<double>(&answer)) return *one;
    ClosingPairs pairs;
    for (const auto& [qty, price] : std::get<1>(answer)) pairs.emplace_back(qty, price);
    return pairs;
}

ClosingOrders orderPriceForSpread(AppRecord& state, const std::vector<Contract>& contracts,
                                  double positionSize) {
    auto answer = state.orderPriceForSpread(contracts, positionSize);
    if (const util::Decimal* one = std::get_if<util::Decimal>(&answer)) return decimalNumber(*one);
    ClosingPairs pairs;
    // Pairs keep the record's order. A NaN quantity becomes 0, since an integer has no NaN, while
    // a NaN price stays NaN.
    for (const auto& [qty, price] : std::get<1>(answer))
        pairs.emplace_back(qty.isNaN() ? 0 : qty.toInt64(), decimalNumber(price));
    return pairs;
}

asio::awaitable<void> loadExecutions(AppRecord& state) {
    co_await state.loadExecutions();
}

std::string nameForContract(AppRecord& state, const Contract& contract) {
    return state.nameForContract(contract);
}

std::optional<Contract> cachedContract(AppRecord& state, int64_t conId) {
    return state.cachedContract(conId);
}

std::shared_ptr<broker::Ticker> liveTicker(AppRecord& state, const QuoteKey& key) {
    const quote::ITicker* t = state.quotes.find(key);
    return t ? t->tickerPtr() : nullptr;
}

std::shared_ptr<broker::Ticker> liveTickerForId(AppRecord& state, int64_t conId) {
    // find leaves the map as it is for an unknown id, where operator[] would add an empty entry.
    auto it = state.quotes.contractIdsToQuoteKeysMappings.find(conId);
    if (it == state.quotes.contractIdsToQuoteKeysMappings.end()) return nullptr;
    return liveTicker(state, it->second);
}

}  // namespace kx::app::cmds::portfolio

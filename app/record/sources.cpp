/*
 * Answers the calculator and the instrument database from the record's fields at the moment of
 * each call, keeping no copies here. Both quote lookups end in calcQuoteOf, which takes one
 * reading of the ticker and converts its numbers. A row, key or account name that is not found
 * gives nullopt, so callers need no special number for "missing".
 */
#include "app/record/sources.hpp"

#include <cmath>
#include <limits>

#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"

namespace kx::app {

namespace {

// Only NaN counts as absent: 0 and negative numbers pass through as real values.
std::optional<double> present(double x) {
    if (std::isnan(x)) return std::nullopt;
    return x;
}

}  // namespace

CalcQuote calcQuoteOf(const quote::ITicker& q) {
    const auto s = q.quote();
    return CalcQuote{present(s.bid),  present(s.ask),   present(s.bidSize),      present(s.askSize),
                     present(s.last), present(s.close), q.contract().localSymbol};
}

std::optional<CalcQuote> RecordCalculatorSource::quoteAtRow(size_t row) const {
    // The cast below is to a signed type, so a larger row could turn negative; it is answered as
    // not found instead.
    if (row > static_cast<size_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    auto found = app_.quotes.quoteRow(static_cast<long long>(row));
    if (!found || !found->second) return std::nullopt;
    return calcQuoteOf(*found->second);
}

std::optional<CalcQuote> RecordCalculatorSource::quoteByKey(const std::string& key) const {
    const quote::ITicker* q = app_.quotes.find(QuoteKey(key));
    if (!q) return std::nullopt;
    return calcQuoteOf(*q);
}

std::optional<double> RecordCalculatorSource::accountValue(const std::string& name) const {
    auto it = app_.accountStatus.find(name);
    if (it == app_.accountStatus.end()) return std::nullopt;
    return it->second;
}

long long RecordCalculatorSource::dim() const {
    return app_.dim();
}

long long RecordCalculatorSource::diy() const {
    return app_.diy();
}

RecordInstrumentState::RecordInstrumentState(AppRecord& app, broker::Client& client)
    : app_(app), broker_(client) {}

boost::asio::any_io_executor RecordInstrumentState::executor() {
    return app_.executor();
}

std::optional<broker::Contract> RecordInstrumentState::cachedContract(int64_t conId) {
    return app_.contractLookup().find(conId);
}

boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> RecordInstrumentState::qualify(
    std::vector<broker::Contract> contracts) {
    co_return co_await app_.qualify(std::move(contracts));
}

}  // namespace kx::app

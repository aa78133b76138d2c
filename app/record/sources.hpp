#pragma once
// What the record's calculator and instrument database read of the record: thin
// views over its fields (the quote list, the account values, the trading days,
// the broker connection, the contract cache and contract qualification).

#include <cstddef>
#include <optional>
#include <string>

#include "app/calc/source.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "app/instruments/instrumentdb_broker.hpp"
#include "app/quote/ticker.hpp"
#include "app/record/record_core.hpp"

namespace kx::app {

// A live quote's prices for the calculator; absent numbers become nullopt.
CalcQuote calcQuoteOf(const quote::ITicker& q);

// The calculator's view of the record. `app` must outlive it.
class RecordCalculatorSource : public CalculatorSource {
  public:
    explicit RecordCalculatorSource(AppRecord& app) : app_(app) {}

    // Row N of the quote list as sorted now; the quote under a key of quotes.quoteState.
    std::optional<CalcQuote> quoteAtRow(size_t row) const override;
    std::optional<CalcQuote> quoteByKey(const std::string& key) const override;
    // From accountStatus.
    std::optional<double> accountValue(const std::string& name) const override;
    long long dim() const override;
    long long diy() const override;

  private:
    AppRecord& app_;
};

// The instrument database's view of the record. `app` and `client`, the record's
// broker connection, must outlive it.
class RecordInstrumentState : public InstrumentDbState {
  public:
    RecordInstrumentState(AppRecord& app, broker::Client& client);

    boost::asio::any_io_executor executor() override;
    InstrumentBroker& instrumentBroker() override { return broker_; }
    // The record's contract cache by contract id.
    std::optional<broker::Contract> cachedContract(int64_t conId) override;
    // The record's qualify().
    boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> qualify(
        std::vector<broker::Contract> contracts) override;

  private:
    AppRecord& app_;
    ClientInstrumentBroker broker_;
};

}  // namespace kx::app

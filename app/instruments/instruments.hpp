#pragma once
// The instrument text notation: typed symbols to broker contracts and back, and
// the quote keys live quotes are kept under.
//
// Texts (upper-cased before reading):
//   AAPL                      stock           S:AAPL, I:SPX, C:BTC, F:EURUSD, K:265598,
//   265598                    contract id     W:ABC, B:ABC, CFD:ABC  prefixed kinds
//   /ES, /ESZ5, ,NQM5         future (the futures table decides symbol and exchange)
//   /ESZ5C6000[-EW3]          futures option by local symbol
//   /MES210604C04200000[-EW3] futures option by date, right and strike
//   NVDA260501C00175000       option (OCC form)

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <date/date.h>

#include "broker/contract.hpp"

namespace kx::app {

// The contract a typed text names, not yet qualified: fields the text does not
// give keep the broker record's defaults. `exchange` and `currency` apply only
// to the kinds that take them (stocks, options, warrants, bonds, crypto currency);
// futures take the futures table's exchange. Throws InstrumentError and its
// kinds with the reason (unknown futures root or prefix, bad option right, ...).
broker::Contract contractForName(std::string_view sym, std::string_view exchange = "SMART",
                                 std::string_view currency = "USD");

// A futures month code ("Z5") as YYYYMM: the month of that letter in the year of
// the current decade (local date of util::defaultClock()) that ends in the digit,
// whether or not it has passed: in 2026, Z5 is 202512 and H9 is 202903.
std::string convert_futures_code(std::string_view code);
std::string convert_futures_code(std::string_view code, date::year_month now);

// Contracts by id, as the application's contract cache answers them.
class ContractLookup {
  public:
    virtual ~ContractLookup() = default;
    virtual bool empty() const = 0;
    virtual std::optional<broker::Contract> find(int64_t conId) const = 0;
};

// A lookup over contracts held in memory.
class MapContractLookup : public ContractLookup {
  public:
    void add(const broker::Contract& c) { contracts_[c.conId] = c; }
    bool empty() const override { return contracts_.empty(); }
    std::optional<broker::Contract> find(int64_t conId) const override;

  private:
    std::unordered_map<int64_t, broker::Contract> contracts_;
};

// The text of a contract in the notation above; spread legs are named through
// `cdb` when it holds them, else by contract id. Throws InstrumentAssertionError
// for kinds the notation has no text for (bare ids, warrants, bonds, CFDs...).
std::string nameForContract(const broker::Contract& contract, const ContractLookup* cdb = nullptr);

// One leg of a spread's quote key.
struct LegKey {
    int ratio = 0;
    std::string action;
    int64_t conId = 0;
    auto operator<=>(const LegKey&) const = default;
};

// The key of a live quote: local symbol without blanks (else symbol) for a
// single instrument, the sorted legs for a spread.
using QuoteKey = std::variant<std::string, std::vector<LegKey>>;

struct QuoteKeyHash {
    size_t operator()(const QuoteKey& key) const;
};

// "AAPL", or "((1, BUY, 100), (1, SELL, 200))" for a spread.
std::string toString(const QuoteKey& key);

// The quote key of a qualified contract or a spread; nullopt (logged) for a
// contract with neither local symbol nor symbol. Keys of contract ids are kept
// for the process: the first found for an id stands. Throws InstrumentTypeError
// for a contract other than a spread without a contract id.
std::optional<QuoteKey> lookupKey(const broker::Contract& contract);

}  // namespace kx::app

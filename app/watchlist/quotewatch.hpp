#pragma once
// The live quote list: one ITicker per subscribed instrument or spread, filed
// under its quote key in the order added, spreads linked with their legs, the
// toolbar's row order, and ":N" row references into that order.
//
// The application record owns one QuoteWatch and forwards to it. `market`,
// `resolver`, `speaker`, `clock` and `conIdCache` must outlive it. Runs on the
// event loop; the synchronous calls never wait.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/instruments/instruments.hpp"
#include "app/quote/ticker.hpp"
#include "broker/contract.hpp"
#include "broker/ticker.hpp"
#include "trading/buylang.hpp"
#include "util/clock.hpp"
#include "util/ordered_map.hpp"

namespace kx::app::watchlist {

// The broker's market-data calls on the record's connection.
class MarketDataPort {
  public:
    virtual ~MarketDataPort() = default;
    // 1 live, 2 frozen, 3 delayed, 4 delayed frozen; for the whole connection.
    virtual void reqMarketDataType(int marketDataType) = 0;
    // A streaming subscription; the live ticker comes back at once.
    virtual std::shared_ptr<broker::Ticker> reqMktData(const broker::Contract& contract,
                                                       const std::string& genericTickList) = 0;
};

// Contract resolution of order placement.
class ContractResolver {
  public:
    virtual ~ContractResolver() = default;
    // One answer per contract, in order: qualified (with conId) or nullopt.
    virtual boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> qualify(
        std::vector<broker::Contract> contracts) = 0;
    // qualify()'s answer for one contract when it is kept and qualify() would
    // give it at once, with nothing logged; nullopt otherwise (then ask qualify()).
    virtual std::optional<broker::Contract> qualifiedNow(const broker::Contract&) {
        return std::nullopt;
    }
    // The spread of a request's qualified legs; nullopt when a leg does not qualify.
    virtual boost::asio::awaitable<std::optional<broker::Contract>> bagForSpread(
        trading::OrderRequest oreq) = 0;
    // bagForSpread for a spread, else the leg's qualified contract; nullopt otherwise.
    virtual boost::asio::awaitable<std::optional<broker::Contract>> contractForOrderRequest(
        trading::OrderRequest oreq) = 0;
    // Starts background fetches of instrument details (the instrument database's load).
    virtual void loadInstruments(const std::vector<std::optional<broker::Contract>>& contracts) = 0;
};

using QuotePtr = std::shared_ptr<quote::ITicker>;
using QuoteMap = util::OrderedMap<QuoteKey, QuotePtr, QuoteKeyHash>;
// Rows hold their quotes, so a row stays readable after its quote was removed.
using QuoteRow = std::pair<QuoteKey, QuotePtr>;

// The instrument text of a contract: futures options as
// "/" symbol YYMMDD right strike*1000 (8 digits) ["-" tradingClass]; futures,
// indexes, currencies and coins as nameForContract() writes them; others by
// local symbol without blanks.
std::string symFromContract(const broker::Contract& c);

// lookupKey(c), also for a dated contract not yet given a contract id; throws
// util::Error for a contract with neither local symbol nor symbol.
QuoteKey quoteKeyFor(const broker::Contract& c);

class QuoteWatch {
  public:
    QuoteWatch(MarketDataPort& market, ContractResolver& resolver, quote::Speaker& speaker,
               const ContractLookup& conIdCache, const util::Clock& clock = util::defaultClock());
    QuoteWatch(const QuoteWatch&) = delete;
    QuoteWatch& operator=(const QuoteWatch&) = delete;

    QuoteMap quoteState;
    std::unordered_map<int64_t, QuoteKey> contractIdsToQuoteKeysMappings;  // never pruned
    std::vector<QuoteRow> quotesPositional;  // rows of the last quoteStateSorted()

    // Subscribes a qualified contract (an empty exchange becomes "SMART" in the
    // caller's contract) and returns its quote key; an instrument already
    // quoted returns its key with no request. Throws util::Error for an
    // unqualified contract or a bag with an unqualified leg.
    QuoteKey addQuoteFromContract(broker::Contract& contract);
    bool quoteExists(const broker::Contract& contract) const;
    // The quote under `key`, or null.
    quote::ITicker* find(const QuoteKey& key) const;

    // Relinks every spread with its legs' quotes (legs, bags, width, greeks).
    void complyITickersSharedState();

    // The rows in toolbar order (stable); also stored as quotesPositional.
    const std::vector<QuoteRow>& quoteStateSorted();

    // Row N of the list as it is sorted now (quoteStateSorted() first; a
    // negative N counts from the end, -1 is the last row); nullopt past either
    // end. Every ":N" reference resolves through it.
    std::optional<QuoteRow> quoteRow(long long n);
    // quoteRow() for ":N" (the first character is dropped unread): (name
    // without blanks, contract), or (nullopt, nullopt) when the text names no row.
    std::pair<std::optional<std::string>, std::optional<broker::Contract>> quoteResolve(
        const std::string& lookup);
    // A request text with ":N" references, a spread text, or one instrument
    // text, as (text, qualified contract); (nullopt, nullopt) when it names nothing.
    boost::asio::awaitable<std::pair<std::optional<std::string>, std::optional<broker::Contract>>>
    positionalQuoteRepopulate(std::string sym, std::string exchange = "SMART");
    // positionalQuoteRepopulate()'s answer when it needs no wait (a ":N" row, a
    // name that cannot be read, a name whose qualified contract is kept), with
    // the same log lines; nullopt when only the call that waits can answer.
    std::optional<std::pair<std::optional<std::string>, std::optional<broker::Contract>>>
    positionalQuoteNow(const std::string& sym, const std::string& exchange = "SMART");
    // Every ":N" replaced by row N's name, or "NOT_FOUND".
    std::string scanStringReplacePositionsWithSymbols(const std::string& query);
    // Adds quotes for typed texts (spreads with their legs; a ":N" row is
    // quoted already); returns the resolved contracts, then those of texts
    // already quoted. `unresolved`, when given, gets each text (upper-cased, once)
    // that resolved to nothing.
    boost::asio::awaitable<std::vector<broker::Contract>> addQuotes(
        std::vector<std::string> symbols, std::vector<std::string>* unresolved = nullptr);

  private:
    quote::ITicker* idToTicker(int64_t conId) const;

    MarketDataPort& market_;
    ContractResolver& resolver_;
    quote::Speaker& speaker_;
    const ContractLookup& conIdCache_;
    const util::Clock& clock_;
    trading::OLang ol_;
};

}  // namespace kx::app::watchlist

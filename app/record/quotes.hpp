#pragma once
// The watch list's ports over the application record: market data on the
// record's broker connection, contract resolution through the record, spoken
// alerts as background tasks, the contract cache by contract id, and the
// record's values the bottom toolbar shows. Owned by the record; holds only a
// reference to it.

#include <optional>
#include <string>
#include <vector>

#include "app/record/record_core.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "app/watchlist/toolbar.hpp"

namespace kx::app {

class RecordQuotePorts : public watchlist::MarketDataPort,
                         public watchlist::ContractResolver,
                         public watchlist::ToolbarSource,
                         public quote::Speaker,
                         public ContractLookup {
  public:
    explicit RecordQuotePorts(AppRecord& app) : app_(app) {}

    // MarketDataPort
    void reqMarketDataType(int marketDataType) override;
    std::shared_ptr<broker::Ticker> reqMktData(const broker::Contract& contract,
                                               const std::string& genericTickList) override;

    // ContractResolver
    boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> qualify(
        std::vector<broker::Contract> contracts) override;
    std::optional<broker::Contract> qualifiedNow(const broker::Contract& contract) override;
    boost::asio::awaitable<std::optional<broker::Contract>> bagForSpread(
        trading::OrderRequest oreq) override;
    boost::asio::awaitable<std::optional<broker::Contract>> contractForOrderRequest(
        trading::OrderRequest oreq) override;
    void loadInstruments(const std::vector<std::optional<broker::Contract>>& contracts) override;

    // ToolbarSource
    const util::OrderedMap<std::string, double>& accountStatus() const override;
    size_t openTradesCount() const override;
    size_t portfolioCount() const override;
    size_t fillsCount() const override;
    std::optional<std::string> localvar(const std::string& key) const override;
    std::optional<int> decimals(const broker::Contract& contract) override;

    // Speaker: one background task per spoken text.
    void say(const quote::SpeechRequest& request) override;

    // ContractLookup over the record's "cache-contracts" (contracts stored by id).
    bool empty() const override;
    std::optional<broker::Contract> find(int64_t conId) const override;

  private:
    AppRecord& app_;
};

}  // namespace kx::app

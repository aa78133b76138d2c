#pragma once
// The broker client's answers to the instrument database's requests.

#include "app/instruments/instrumentdb.hpp"
#include "broker/client.hpp"

namespace kx::app {

// Contract details as the client gives them; market rules with the client's
// request given up after one second, logged, and answered as no rule.
// `client` must outlive this object.
class ClientInstrumentBroker : public InstrumentBroker {
  public:
    explicit ClientInstrumentBroker(broker::Client& client) : client_(client) {}

    boost::asio::awaitable<std::vector<broker::ContractDetails>> reqContractDetails(
        broker::Contract contract, std::chrono::milliseconds timeout) override;
    boost::asio::awaitable<std::vector<broker::PriceIncrement>> reqMarketRule(int ruleId) override;

  private:
    broker::Client& client_;
};

}  // namespace kx::app

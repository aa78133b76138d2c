// The order entry services of the application record.

// g++ 12 reports a false mismatched-new-delete on Asio's coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/cmds/orders/buy_services.hpp"

#include "app/record/record.hpp"
#include "app/placement/ordermodify.hpp"
#include "trading/orderlang.hpp"

namespace kx::app::cmds::orders {

namespace {

// Raised by a service the record does not offer yet.
class NotAvailable : public util::Error {
  public:
    explicit NotAvailable(const std::string& what)
        : util::Error("Order entry: " + what + " is not available in this build") {}
};

class RecordOrderEntry : public OrderEntryServices {
  public:
    explicit RecordOrderEntry(AppRecord& record) : record_(record) {}

    trading::OrderIntent parse(const std::string& text) override { return lang_.parse(text); }

    boost::asio::awaitable<std::pair<std::optional<std::string>, std::optional<broker::Contract>>>
    positionalQuoteRepopulate(std::string sym, std::optional<std::string> exchange) override {
        return record_.positionalQuoteRepopulate(std::move(sym), exchange.value_or("SMART"));
    }
    QuoteKey addQuoteFromContract(const broker::Contract& contract) override {
        broker::Contract c = contract;
        return record_.addQuoteFromContract(c);
    }
    bool hasQuote(const QuoteKey& quoteKey) override {
        return record_.quotes.find(quoteKey) != nullptr;
    }
    BidAsk currentQuote(const QuoteKey&, bool) override { throw NotAvailable("currentQuote"); }
    int decimals(const broker::Contract&) override { throw NotAvailable("decimals"); }
    std::set<std::string> orderTypes(const broker::Contract&) override {
        throw NotAvailable("orderTypes");
    }
    double multiplier(const broker::Contract& contract) override {
        return record_.multiplier(contract);
    }
    double averagePriceForContract(const broker::Contract& contract) override {
        return record_.averagePriceForContract(contract);
    }
    std::vector<HeldPosition> contractsForPosition(const std::string& sym) override {
        std::vector<HeldPosition> out;
        for (auto& h : record_.contractsForPosition(sym))
            out.push_back({std::move(h.contract), h.qty, h.marketPrice});
        return out;
    }
    boost::asio::awaitable<std::optional<Decimal>> complyNear(broker::Contract, Decimal) override {
        throw NotAvailable("complyNear");
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::optional<Decimal>> complyUp(broker::Contract, Decimal) override {
        throw NotAvailable("complyUp");
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::optional<Decimal>> complyDown(broker::Contract, Decimal) override {
        throw NotAvailable("complyDown");
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::optional<Decimal>> tickIncrement(broker::Contract) override {
        throw NotAvailable("tickIncrement");
        co_return std::nullopt;
    }
    std::optional<Decimal> calc(const std::string&) override { throw NotAvailable("calc"); }
    std::optional<DataReader> dataExtractorForTicker(const QuoteKey&, const std::string&,
                                                     int) override {
        throw NotAvailable("dataExtractorForTicker");
    }
    boost::asio::awaitable<PlaceAnswer> placeOrderForContract(PlaceRequest) override {
        throw NotAvailable("placeOrderForContract");
        co_return PlaceAnswer{};
    }
    boost::asio::awaitable<broker::Order> safeModify(broker::Contract contract, broker::Order order,
                                                     ModifyFields fields) override {
        placement::OrderChanges changes;
        if (fields.lmtPrice) changes.emplace_back("lmtPrice", *fields.lmtPrice);
        if (fields.auxPrice) changes.emplace_back("auxPrice", *fields.auxPrice);
        placement::GridRounder comply = [this, contract](Decimal price, util::ROUND direction) {
            return direction == util::ROUND::UP ? complyUp(contract, price)
                                                : complyDown(contract, price);
        };
        co_return co_await placement::safeModifyOrder(order, changes, comply);
    }
    void placeOrder(const broker::Contract& contract, const broker::Order& order) override {
        record_.ib.placeOrder(contract, order);
    }

  private:
    AppRecord& record_;
    trading::OrderLang lang_;
};

}  // namespace

std::shared_ptr<OrderEntryServices> recordOrderEntry(AppRecord& record) {
    return std::make_shared<RecordOrderEntry>(record);
}

}  // namespace kx::app::cmds::orders

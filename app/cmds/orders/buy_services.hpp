#pragma once
// What the order entry command needs of the application record: instrument
// lookup, quotes, price rounding, holdings, the calculator, live data readers,
// placement and order changes. RecordOrderEntry serves it from the record;
// tests give the command a fake.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/helpers/poq.hpp"
#include "app/instruments/instruments.hpp"
#include "app/orders/bracket.hpp"
#include "app/orders/ladder.hpp"
#include "app/orders/tradeorder.hpp"
#include "app/placement/held_lines.hpp"
#include "app/record/record_core.hpp"
#include "broker/contract.hpp"
#include "broker/order.hpp"
#include "trading/orderlang_intent.hpp"
#include "util/decimal.hpp"
#include "util/dispatch.hpp"
#include "util/numeric.hpp"
#include "util/ordered_map.hpp"

namespace kx::app::cmds::orders {

using util::Decimal;

// (bid, ask) of a live quote; a side without a price is empty.
using BidAsk = std::pair<std::optional<double>, std::optional<double>>;
// A setting as the order takes it: a number, a truth value or a text.
using SettingValue = std::variant<Decimal, bool, std::string>;
// Order field name -> value, in the order the request wrote the settings.
using OrderSettings = util::OrderedMap<std::string, SettingValue>;
// Reads one live value each time it is called (a number, or a text such as a symbol).
using DataReader = std::function<util::json()>;

// One held portfolio item: contract, signed quantity, market price.
struct HeldPosition {
    broker::Contract contract;
    double qty = 0;
    double marketPrice = 0;
};

// One call of the record's order placement.
struct PlaceRequest {
    std::string sym;  // instrument text, for messages
    bool isLong = true;
    broker::Contract contract;
    PriceOrQuantity qty;
    std::optional<Decimal> limit;
    std::string orderType;
    bool preview = false;
    std::optional<Bracket> bracket;
    OrderSettings config;
    Ladder ladder;
    // The run's lines waiting for the order's frame; the placement adds its own.
    placement::HeldLines* held = nullptr;
};

// What the placement answered: the placed orders, or a preview report (null when
// no report came about); neither set when it refused (it has logged why).
struct PlaceAnswer {
    std::optional<FullOrderPlacementRecord> placed;
    util::json preview = nullptr;
};

// The fields of a live order to change in a modified copy.
struct ModifyFields {
    std::optional<Decimal> lmtPrice = std::nullopt;
    std::optional<Decimal> auxPrice = std::nullopt;
};

class OrderEntryServices {
  public:
    virtual ~OrderEntryServices() = default;

    // Whether the broker connection is up (orders and previews need it).
    virtual bool connected() { return true; }
    // One parse of the order language; throws its parse errors.
    virtual trading::OrderIntent parse(const std::string& text) = 0;
    // (instrument name, qualified contract), or both empty when nothing resolves.
    virtual boost::asio::awaitable<
        std::pair<std::optional<std::string>, std::optional<broker::Contract>>>
    positionalQuoteRepopulate(std::string sym, std::optional<std::string> exchange) = 0;
    // positionalQuoteRepopulate()'s answer when it needs no wait; nullopt otherwise.
    virtual std::optional<std::pair<std::optional<std::string>, std::optional<broker::Contract>>>
    positionalQuoteNow(const std::string&, const std::optional<std::string>&) {
        return std::nullopt;
    }
    // The quote key of a qualified contract, subscribing its live quote when missing.
    virtual QuoteKey addQuoteFromContract(const broker::Contract& contract) = 0;
    virtual bool hasQuote(const QuoteKey& quoteKey) = 0;
    // Throws when the key has no live quote; logs the quote when `show`.
    virtual BidAsk currentQuote(const QuoteKey& quoteKey, bool show) = 0;

    virtual int decimals(const broker::Contract& contract) = 0;
    virtual std::set<std::string> orderTypes(const broker::Contract& contract) = 0;
    virtual double multiplier(const broker::Contract& contract) = 0;
    // The average cost held in the contract (legs summed); 0 when not held.
    virtual double averagePriceForContract(const broker::Contract& contract) = 0;
    virtual std::vector<HeldPosition> contractsForPosition(const std::string& sym) = 0;

    // The price on the contract's grid; empty when the instrument is unknown.
    virtual boost::asio::awaitable<std::optional<Decimal>> complyNear(broker::Contract contract,
                                                                      Decimal price) = 0;
    virtual boost::asio::awaitable<std::optional<Decimal>> complyUp(broker::Contract contract,
                                                                    Decimal price) = 0;
    virtual boost::asio::awaitable<std::optional<Decimal>> complyDown(broker::Contract contract,
                                                                      Decimal price) = 0;
    virtual boost::asio::awaitable<std::optional<Decimal>> tickIncrement(
        broker::Contract contract) = 0;
    // The rounding above when it needs no wait (the instrument is known); nullopt
    // otherwise, then ask the call that waits.
    virtual std::optional<Decimal> complyNow(const broker::Contract&, const Decimal&, util::ROUND) {
        return std::nullopt;
    }

    // The calculator's value of one expression; empty when it has none. Throws its
    // parse errors.
    virtual std::optional<Decimal> calc(const std::string& text) = 0;
    // A reader of one field of the live quote under `quoteKey`; empty when the field
    // has no reader (already logged).
    virtual std::optional<DataReader> dataExtractorForTicker(const QuoteKey& quoteKey,
                                                             const std::string& field,
                                                             int timeframe) = 0;

    virtual boost::asio::awaitable<PlaceAnswer> placeOrderForContract(PlaceRequest request) = 0;
    // A copy of `order` that is safe to resubmit with the given fields changed.
    virtual boost::asio::awaitable<broker::Order> safeModify(broker::Contract contract,
                                                             broker::Order order,
                                                             ModifyFields fields) = 0;
    // Sends an order; one carrying a live order's id modifies it. Does not wait.
    virtual void placeOrder(const broker::Contract& contract, const broker::Order& order) = 0;

    // The working exits of the held position of `positionSize` in `contract`: this
    // client's orders that would close it (those the positions view counts), but
    // the exits still held behind an entry that works. None by default.
    virtual std::vector<broker::Order> workingExits(const broker::Contract&, double) { return {}; }
    // Sends the cancel of a working order. Does not wait.
    virtual void cancelOrder(const broker::Order&) {}

    // Lines that wait for the order's frame: the quote line goes there, and a call
    // that may log on its own writes them first. Null: lines are written at once.
    void holdLines(placement::HeldLines* lines) { held_ = lines; }
    void releaseHeld() {
        if (held_) held_->release();
    }

  protected:
    placement::HeldLines* held_ = nullptr;
};

// The services of the application record.
std::shared_ptr<OrderEntryServices> recordOrderEntry(AppRecord& record);

}  // namespace kx::app::cmds::orders

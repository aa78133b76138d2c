#pragma once
// IOrder: one abstract order request, turned on request into a broker Order
// of one of 25 order-type names.
//
// A caller fills one request (action and quantity by position, the other
// fields by name, then the user's configuration mapping, which wins) and pulls
// out the concrete order it needs with order(name). Every call builds a new
// broker Order from the current fields and hands it to the caller, who sets
// the account (and, for ladder steps and exits, the order ids and transmit
// flag) on it. Values are not checked against their usual sets: the broker
// judges the order.
//
//   IOrder req("BUY", 100, {.lmt = Decimal("12.5"), .tif = "DAY", .config = cfg});
//   std::optional<broker::Order> o = req.order("LMT + ADAPTIVE + FAST");

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "broker/order.hpp"
#include "trading/orderlang_intent.hpp"
#include "util/decimal.hpp"
#include "util/error.hpp"
#include "util/ordered_map.hpp"

namespace kx::app {

using util::Decimal;

// A price field: a decimal, or no value.
using Price = std::optional<Decimal>;

// The request's quantity: a number of shares or contracts, or a text; a text
// that begins with "$" is a cash amount ("$2500").
struct Quantity {
    std::variant<Decimal, std::string> value;

    Quantity(int v) : value(Decimal(v)) {}
    Quantity(long v) : value(Decimal(v)) {}
    Quantity(long long v) : value(Decimal(v)) {}
    Quantity(double v) : value(Decimal::fromShortest(v)) {}
    Quantity(Decimal v) : value(std::move(v)) {}
    Quantity(std::string v) : value(std::move(v)) {}
    Quantity(const char* v) : value(std::string(v)) {}

    bool isCash() const;  // a text beginning with "$"
    std::string text() const;
    bool operator==(const Quantity&) const = default;
};

// A value a builder would not accept (both a trailing amount and a percentage).
class InvalidOrderValue : public util::Error {
  public:
    using util::Error::Error;
};

// A cash quantity given to an order type that only takes a number of shares.
class CashQuantityRefused : public util::Error {
  public:
    using util::Error::Error;
};

// Values of broker order fields by name, as commonArgs gives them.
using OrderArgValue = std::variant<std::string, bool, int>;
using OrderArgs = util::OrderedMap<std::string, OrderArgValue>;

// Every field of the request after `action` and `qty`, in their declared
// order, with their defaults. Fields marked "carried" are kept but reach no
// broker order.
struct IOrderFields {
    Price lmt = Decimal(0);                              // limit price
    Decimal lmtPriceOffset = Decimal(0);                 // limit offset of a trailing stop limit
    Decimal qtycash = Decimal(0);                        // carried
    Price aux = Decimal(0);                              // stop price, trailing amount or offset
    std::string tif = "GTC";                             // GTC IOC FOK OPG GTD DAY Minutes
    std::string goodtildate = "";                        // empty: none
    std::string goodaftertime = "";                      // empty: none
    Decimal trailStopPrice = Decimal(0);                 // initial stop of a trailing order
    Decimal trailingPercent = Decimal(0);                // trailing amount in percent
    Decimal percentoffset = Decimal(0);                  // carried
    std::optional<std::string> ocagroup = std::nullopt;  // carried
    int ocatype = 1;                                     // carried
    bool transmit = true;                                // carried: callers set it on the order
    std::optional<int64_t> parentId = std::nullopt;      // carried: callers set it on the order
    int postToAts = 0;                                   // sent only when not 0
    bool sweeptofill = false;                            // carried
    int trigger = 8;                                     // carried
    Decimal triggerPrice = Decimal(0);                   // trigger of the combination orders
    bool outsiderth = true;                              // may trigger or fill outside RTH
    bool override = false;                               // carried
    Decimal stockrefprice = Decimal(0);                  // carried
    Decimal volatility = Decimal(0);                     // carried
    int voltype = 2;                                     // carried
    bool continuousupdate = true;                        // carried
    int refpricetype = 2;                                // carried
    std::string algostrategy = "Adaptive";               // carried
    std::optional<std::vector<broker::TagValue>> algoparams = std::nullopt;  // carried
    bool whatif = false;  // margin and commission preview only
    std::optional<std::vector<broker::OrderCondition>> conditions = std::nullopt;  // carried
    std::optional<trading::ConfigMap> config =
        std::nullopt;  // applied once, at the end of construction
};

class IOrder : public IOrderFields {
  public:
    std::string action;  // "BUY" or "SELL"
    Quantity qty;

    // Sets the fields, then applies `config` (when given and not empty)
    // through dictPopulate, so configuration entries win.
    IOrder(std::string action, Quantity qty, IOrderFields fields = {});

    // The broker's names for the two prices; read-only.
    const Price& lmtPrice() const { return lmt; }
    const Price& auxPrice() const { return aux; }

    // Assigns each entry to the field of its name, in the mapping's order;
    // with a non-empty `keylock`, entries whose key it lacks are skipped.
    // A key that names no field is logged as a warning and skipped, and so
    // is a value the field cannot hold.
    void dictPopulate(const trading::ConfigMap& args,
                      const std::optional<std::set<std::string>>& keylock = std::nullopt);

    // A new broker order of the named type; no value (and an error log
    // line) for a name that is not one of the 25. Builder errors pass out.
    std::optional<broker::Order> order(std::string_view orderType) const;

    // tif, goodTillDate, goodAfterTime, outsideRth, whatIf; then `override`
    // merged in; then postToAts when it is not 0.
    OrderArgs commonArgs(const OrderArgs* overrideArgs = nullptr) const;

    // A cash quantity ("$2500") becomes cashQty with totalQuantity 0; throws
    // util::DecimalError when the text after "$" is not a number.
    void adjustForCashQuantity(broker::Order& o) const;

    // The builders, one per order-type name (see app/orders/builders.hpp).
    broker::Order limit() const;
    broker::Order market() const;
    broker::Order stop() const;
    broker::Order stopLimit() const;
    broker::Order limitIfTouched() const;
    broker::Order marketIfTouched() const;
    broker::Order pegPrimary() const;
    broker::Order trailingStopLimit() const;
    broker::Order midprice() const;
    broker::Order snapMid() const;
    broker::Order snapMkt() const;
    broker::Order snapPrim() const;
    broker::Order adaptiveSlowLmt() const;
    broker::Order adaptiveFastLmt() const;
    broker::Order adaptiveSlowMkt() const;
    broker::Order adaptiveFastMkt() const;
    broker::Order marketWithProtection() const;
    broker::Order marketToLimit() const;
    broker::Order stopWithProtection() const;
    broker::Order pegToMidpoint() const;
    broker::Order comboPrimaryPegMkt() const;
    broker::Order comboPrimaryPegLmt() const;
    broker::Order comboLmtMkt() const;
    broker::Order moo() const;
    broker::Order moc() const;

  private:
    // A broker order with action, quantity, type and the common fields.
    // `cash` says whether the builder runs the cash adjustment; one that
    // does not refuses a cash quantity.
    broker::Order create(std::string_view orderType, bool cash,
                         const OrderArgs* overrideArgs = nullptr) const;
};

// Sets one broker order field by its name (tif, goodTillDate, goodAfterTime,
// outsideRth, whatIf, postToAts); throws util::Error for another name or a
// value of the wrong type.
void setOrderArg(broker::Order& o, const std::string& name, const OrderArgValue& value);

}  // namespace kx::app

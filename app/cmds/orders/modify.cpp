// modify: changes the limit price, stop price or quantity of an open order,
// directly by order id or through terminal questions.

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/core/questions.hpp"
#include "app/orders/brokerdict.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"
#include "util/numeric.hpp"
#include "util/numfmt.hpp"
#include "util/usernumber.hpp"

namespace kx::app::cmds::orders {
namespace {

// Changes an order that is still open, in one of two ways picked by the order id: a positive id
// runs the direct path on the command's arguments, otherwise terminal questions collect the order
// and the new values. Both paths test the values with refusal() and the order with
// notModifiable(), collect the wanted changes as field and value pairs, let the shared state build
// the changed order, and hand that to the broker connection. The direct path answers with JSON:
// details, a confirmation or an error. The question path reports to the log and answers null.
constexpr const char* HELP =
    R"(Modify an existing order's price, quantity, or stop level.

    Usage:
        modify [order_id] [price] [stop] [quantity]

    Arguments:
        * order_id: Order ID to modify (required for non-interactive mode)
        * price: New limit price (optional)
        * stop: New stop price (optional)
        * quantity: New quantity (optional)

    Returns:
        Modified order details if successful, else an error.

    Examples:
        # Interactive modify
        modify

        # Modify price
        modify 123 155.00

        # Modify price and quantity
        modify 123 155.00 0 200

        # Modify stop price
        modify 123 0 150.00
    )";

// Gives a stored price for display: NaN and 0 both count as "no price", which runDirect() shows as
// null instead of a number.
std::optional<double> setPrice(const util::Decimal& d) {
    if (d.isNaN() || d.isZero()) return std::nullopt;
    return d.toDouble();
}

// The "error" key tells a refused or failed change from the details and "modified" answers, since
// neither of those carries it.
util::json errorAnswer(const std::string& text) {
    util::json out = util::json::object();
    out["error"] = text;
    return out;
}

// Why a new price, stop or quantity cannot be sent; none when it can.
// Infinities, NaN and values out of range would go out as an order without its
// price or size, or fail on the tick grid.
std::optional<std::string> refusal(const char* what, double v) {
    // The label decides the bound: exactly "quantity" gets the size limit, other text the price
    // limit. Rewording that label at a caller would check sizes against the price limit.
    const double limit =
        std::string_view(what) == "quantity" ? util::ORDER_SIZE_LIMIT : util::ORDER_PRICE_LIMIT;
    // The limit itself is allowed; 0 and negatives are not. A caller that uses 0 for "unchanged"
    // has to sort it out before calling.
    if (std::isfinite(v) && v > 0 && v <= limit) return std::nullopt;
    return fmt::format("The new {} must be a positive number up to {}, not {}", what,
                       util::formatNumber(limit, ",.0f"), util::reprDouble(v));
}

// Catches NaN before the conversion to give it its own message, then leaves sign and range to the
// overload for doubles.
std::optional<std::string> refusal(const char* what, const util::Decimal& d) {
    if (d.isNaN()) return fmt::format("The new {} must be a positive number, not NaN", what);
    return refusal(what, d.toDouble());
}

// Why the order of `trade` cannot be changed; none when it can. A done order is
// gone at the broker (a change would place a new order under its id), and a held
// parent goes out with its change: never without every one of its exits.
std::optional<std::string> notModifiable(const broker::Trade& trade,
                                         const std::vector<std::shared_ptr<broker::Trade>>& all) {
    if (trade.isDone()) {
        std::string why = "it is " + trade.orderStatus.status;
        // The reason it ended, not the broker's later confirmations.
        for (const auto& e : trade.log)
            if (e.status == trade.orderStatus.status && !e.message.empty())
                return why + " (" + e.message + ")";
        return why;
    }
    const std::string& status = trade.orderStatus.status;
    // These two statuses are the ones treated as held, so an order in another live status may
    // change even when one of its exits is done.
    if (status != "PendingSubmit" && status != "ApiPending") return std::nullopt;
    // Exits are matched by parent id within the same client, because order ids are numbered per
    // client and another client's order could carry the same number. One done exit is enough to
    // refuse: with exits 11 and 12 under parent 10, a cancelled 12 blocks a change of 10.
    for (const auto& t : all)
        if (t && t.get() != &trade && t->order.parentId == trade.order.orderId &&
            t->orderStatus.clientId == trade.orderStatus.clientId && t->isDone())
            return fmt::format(
                "its exit order {} is {}: the change would transmit it without its exits",
                t->order.orderId, t->orderStatus.status);
    return std::nullopt;
}

// The last trade of any status that carries `orderId`.
std::shared_ptr<broker::Trade> lastTradeOf(const std::vector<std::shared_ptr<broker::Trade>>& all,
                                           long long orderId) {
    // Walks from the back, so when an id occurs more than once the latest entry in the list wins;
    // null entries are skipped.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (*it && (*it)->order.orderId == orderId) return *it;
    return nullptr;
}

std::string symbolOf(const broker::Trade& t) {
    return t.contract.localSymbol.empty() ? t.contract.symbol : t.contract.localSymbol;
}

// Keeps no state of its own between runs: both paths work on local variables, the broker
// connection `ib` and the shared `state`.
class IOpOrderModify : public IOp {
  public:
    using IOp::IOp;

    // The arguments are positional and 0 stands for "not given", so a 0 can hold a place: `modify
    // 123 0 150` leaves the limit price alone and sets the stop to 150.
    std::vector<util::DArg> argmap() override {
        return {
            {.name = "order_id", .convert = wholeNumberWord, .desc = "Order ID to modify", .default_ = 0},
            {.name = "price", .convert = wordToFloat, .desc = "New limit price", .default_ = 0.0},
            {.name = "stop", .convert = wordToFloat, .desc = "New stop price", .default_ = 0.0},
            {.name = "quantity", .convert = wordToFloat, .desc = "New quantity", .default_ = 0.0},
        };
    }

    boost::asio::awaitable<util::json> run() override {
        // A missing id has the default 0 and so leads to the questions, as a negative one does.
        if (arg("order_id").get<long long>() > 0) co_return co_await runDirect();
        co_await runPrompt();
        co_return nullptr;
    }

  private:
    boost::asio::awaitable<util::json> runDirect() {
        const long long orderId = arg("order_id").get<long long>();
        const double price = arg("price").get<double>();
        const double stop = arg("stop").get<double>();
        const double quantity = arg("quantity").get<double>();
        // All three numbers are checked before the order is looked up, so one bad number refuses
        // the whole change. NaN does not equal 0 and therefore still reaches refusal().
        for (const auto& [what, v] :
             {std::pair{"limit price", price}, std::pair{"stop price", stop},
              std::pair{"quantity", quantity}})
            if (auto why = v == 0 ? std::nullopt : refusal(what, v)) {  // 0: unchanged
                util::log::error("Order [{}] not modified: {}", orderId, *why);
                co_return errorAnswer(fmt::format("Order {} not modified: {}", orderId, *why));
            }
        // Declared outside the try so that the handler can name the order when a later step
        // throws.
        std::shared_ptr<broker::Trade> trade;
        try {
            for (const auto& t : ib.openTrades())
                if (t && t->order.orderId == orderId) {
                    trade = t;
                    break;
                }
            const auto all = ib.trades();
            if (!trade) {
                // One that is done at the broker says why it cannot change.
                if (auto done = lastTradeOf(all, orderId); done && orderId != 0) {
                    // The fallback text covers an order that has left the open trades although its
                    // last trade is not marked done.
                    const std::string why =
                        notModifiable(*done, all).value_or("it is no longer open");
                    util::log::error("Order [{}] not modified: {}", orderId, why);
                    co_return errorAnswer(fmt::format("Order {} not modified: {}", orderId, why));
                }
                util::log::error("Order [{}] not found!", orderId);
                co_return errorAnswer(fmt::format("Order {} not found", orderId));
            }
            // A copy, so the change and the placement use the same contract even if the trade is
            // updated during the wait between them.
            const broker::Contract contract = trade->contract;
            placement::OrderChanges update;
            // The shortest decimal of each number: its exact binary value (150.11 is
            // 150.109999...) would be moved a tick off the grid it is on.
            if (price > 0) update.emplace_back("lmtPrice", util::Decimal::fromShortest(price));
            if (stop > 0) update.emplace_back("auxPrice", util::Decimal::fromShortest(stop));
            if (quantity > 0)
                update.emplace_back("totalQuantity", util::Decimal::fromShortest(quantity));
            // With an id and no new values the command is a query: it returns the order as it
            // stands and sends nothing. This comes before notModifiable(), so an order that cannot
            // be changed can still be looked at.
            if (update.empty()) {
                const broker::Order& o = trade->order;
                util::json details = util::json::object();
                details["order_id"] = o.orderId;
                details["symbol"] = state->nameForContract(contract);
                details["action"] = o.action;
                details["quantity"] = o.totalQuantity.toDouble();
                auto p = setPrice(o.lmtPrice);
                auto s = setPrice(o.auxPrice);
                details["price"] = p ? util::json(*p) : util::json(nullptr);
                details["stop"] = s ? util::json(*s) : util::json(nullptr);
                details["order_type"] = o.orderType;
                details["status"] = trade->orderStatus.status;
                co_return details;
            }
            if (auto why = notModifiable(*trade, all)) {
                util::log::error("Order [{}] not modified: {}", orderId, *why);
                co_return errorAnswer(fmt::format("Order {} not modified: {}", orderId, *why));
            }
            broker::Order changed = co_await state->safeModify(contract, trade->order, update);
            util::log::info("Submitting order update: {} :: {}", broker::toString(contract),
                            orderDict(changed).dump());
            auto placed = ib.placeOrder(contract, changed);
            util::log::info("Updated: {}", placed ? orderDict(placed->order).dump() : "none");
            util::json done = util::json::object();
            done["order_id"] = orderId;
            // Taken from the order that was sent, so the caller can compare it with the id it
            // asked for.
            done["new_order_id"] = changed.orderId;
            done["status"] = "modified";
            co_return done;
        } catch (const std::exception& e) {
            // A failed change is an error for the caller, not an empty success.
            if (trade)
                util::log::error("[{}] Failed to update? {}", symbolOf(*trade),
                                 util::log::describe(e));
            // Also reached when the trade lookup itself threw: `trade` is then null and the log
            // line above is skipped, but the caller still gets the error.
            co_return errorAnswer(fmt::format("Failed to modify order {}: {}", orderId, e.what()));
        }
    }

    // Asks for one of this client's open orders and up to three new values, then goes through the
    // same check, change and place steps as runDirect(). Failures end in the log, as this path has
    // no answer to return.
    boost::asio::awaitable<void> runPrompt() {
        // The list is kept across the questions and the answer is matched against it, so the
        // chosen id refers to a trade the user was shown.
        const auto trades = clientOpenTrades(ib.openTrades(), state->clientId);
        std::vector<Q::ChoiceItem> choices;
        for (const auto& t : trades) {
            const broker::Order& o = t->order;
            choices.push_back(Choice{
                fmt::format("{:<4} {:<6} -> {} {} {} lmt:${:<7} aux:${:<7} status:{} events:{}",
                            o.action, util::reprDouble(o.totalQuantity.toDouble()),
                            state->nameForContract(t->contract), o.orderType, o.tif,
                            util::fmtPrice(o.lmtPrice), util::fmtPrice(o.auxPrice),
                            lastStatus(*t), t->log.size()),
                std::to_string(o.orderId)});
        }
        std::vector<AppRecord::Question> questions;
        // The titles are also the keys under which text() looks up the answers, so a title and its
        // lookup have to change together.
        questions.emplace_back(Q("Current Order", "", choices));
        questions.emplace_back(Q("New Limit Price"));
        questions.emplace_back(Q("New Stop Price"));
        questions.emplace_back(Q("New Quantity"));
        std::shared_ptr<broker::Trade> trade;
        try {
            auto answers = co_await state->qask(std::move(questions));
            if (!answers) {
                util::log::info("User canceled modification request");
                co_return;
            }
            auto text = [&](const char* name) {
                // An answer that is not text counts as blank, which further down means
                // "unchanged".
                const auto* s = std::get_if<std::string>(&answers->at(name));
                return s ? *s : std::string();
            };
            for (const auto& t : trades)
                if (std::to_string(t->order.orderId) == text("Current Order")) trade = t;
            if (!trade) throw util::Error("No order chosen");
            const std::string lmt = text("New Limit Price"), aux = text("New Stop Price"),
                              qty = text("New Quantity");
            if (lmt.empty() && aux.empty() && qty.empty()) co_return;
            placement::OrderChanges update;
            for (const auto& [field, what, typed] :
                 {std::tuple{"lmtPrice", "limit price", lmt},
                  std::tuple{"auxPrice", "stop price", aux},
                  std::tuple{"totalQuantity", "quantity", qty}}) {
                // Blank means unchanged here, not 0: a typed 0 goes on to refusal() and is
                // refused, unlike on the direct path.
                if (typed.empty()) continue;
                // Built from the typed text itself, so 150.11 stays 150.11 and needs no
                // fromShortest() step.
                const util::Decimal value(typed);
                if (auto why = refusal(what, value)) throw util::Error(*why);
                update.emplace_back(field, value);
            }
            // Fetches the trades again, since the order or one of its exits may have ended while
            // the user was typing.
            if (auto why = notModifiable(*trade, ib.trades()))
                throw util::Error(
                    fmt::format("Order {} not modified: {}", trade->order.orderId, *why));
            broker::Order changed =
                co_await state->safeModify(trade->contract, trade->order, update);
            util::log::info("Submitting order update: {} :: {}", broker::toString(trade->contract),
                            orderDict(changed).dump());
            auto placed = ib.placeOrder(trade->contract, changed);
            // Makes the log line below show the order as the connection returned it, or the
            // earlier one when nothing came back.
            if (placed) trade = placed;
            util::log::info("Updated: {}", orderDict(trade->order).dump());
        } catch (const std::exception& e) {
            if (trade)
                util::log::error("[{}] Failed to update? {}", symbolOf(*trade),
                                 util::log::describe(e));
        }
    }
};

}  // namespace

void load_modify() {
    commandModule<IOpOrderModify>(command("modify"), "IOpOrderModify",
                                  "kestrelix.cmds.orders.modify", HELP);
}

}  // namespace kx::app::cmds::orders

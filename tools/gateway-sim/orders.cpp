/*
 * Keeps the simulated gateway's orders and turns quotes or commands into fills, answering through
 * the callbacks in sink_. A placement is resolved against World and checked, then refused,
 * answered as a what-if, applied to a live order or stored as a new one. Finished orders stay in
 * orders_, so a late cancel or modification gets an error that fits their state. The step, fillNow
 * and burst paths all end in fill(), which updates the order, has execute() book each leg, then
 * cancels peers and releases children. The status string carries the state: a PendingSubmit order
 * is held and isn't matched.
 */
#include "tools/gateway-sim/orders.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <date/tz.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace kx::sim {

namespace {

// An unset (NaN) decimal becomes 0 so that it can't spread through the arithmetic. Callers that
// must tell unset from zero test isNaN() first.
double num(const Decimal& d) {
    return d.isNaN() ? 0 : d.toDouble();
}

// The floor to whole seconds keeps fractions out of %S. The first 17 characters are the date and
// time, as in "20240102 09:30:00", and executions() compares just those. If the time zone can't be
// loaded, the time is given in UTC and labelled so.
std::string easternNow() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    try {
        auto zt = date::make_zoned("US/Eastern", now);
        return date::format("%Y%m%d %H:%M:%S", zt) + " US/Eastern";
    } catch (const std::exception&) {
        return date::format("%Y%m%d %H:%M:%S", now) + " UTC";
    }
}

}  // namespace

OrderBook::OrderBook(World& world, Sink sink)
    : world_(world),
      sink_(std::move(sink)),
      execPrefix_(fmt::format("{:x}", std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count())) {}

// The pointer leads into a std::map, so it stays valid while other orders are added. Null means
// this client has no order of that id; another client may have one.
SimOrder* OrderBook::find(int clientId, int64_t orderId) {
    auto it = orders_.find({clientId, orderId});
    return it == orders_.end() ? nullptr : &it->second;
}

// A bag has no quote of its own, so bagTouch works one out for it. For other contracts an unknown
// conId gives no touch, and callers then skip the order or fall back to another price.
std::optional<Touch> OrderBook::touchOf(const SimOrder& o) const {
    if (o.contract.isBag()) return bagTouch(world_, o.contract);
    const Instrument* i = world_.byConId(o.contract.conId);
    if (!i) return std::nullopt;
    return Touch{i->quote.bid, i->quote.ask, i->quote.last};
}

// Answers the reason for a refusal, or nothing when the order is acceptable. `code` means
// something only together with a reason: it starts at 201 and is replaced where a more specific
// number applies. `i` is null for a bag, which skips the price grid test.
std::optional<std::string> OrderBook::check(const SimOrder& o, const Instrument* i,
                                            int& code) const {
    const broker::Order& r = o.order;
    code = 201;
    if (r.action != "BUY" && r.action != "SELL" && r.action != "SSHORT") {
        return "Order rejected - reason:Invalid side '" + r.action + "'";
    }
    if (r.orderType.empty()) return std::string("Order rejected - reason:Missing order type");
    bool noQty = r.totalQuantity.isNaN() || r.totalQuantity.sign() <= 0;
    bool noCash = r.cashQty.isNaN() || r.cashQty.sign() <= 0;
    // Either a quantity or a cash amount is enough; the order is refused when both are unset, zero
    // or negative.
    if (noQty && noCash) {
        code = 434;
        return std::string("The order size cannot be zero.");
    }
    TypeRule rule = ruleOf(r);
    if (rule.needsLimit && r.lmtPrice.isNaN()) {
        return std::string("Order rejected - reason:A limit price is required for this order type");
    }
    if (rule.needsAux && r.auxPrice.isNaN()) {
        return std::string("Order rejected - reason:A stop price is required for this order type");
    }
    // A trailing order may give its distance as an amount in auxPrice or as a percent, so it fails
    // only when both are unset.
    if (rule.trailing && r.auxPrice.isNaN() && broker::isUnset(r.trailingPercent)) {
        return std::string("Order rejected - reason:A trailing amount or percent is required");
    }
    if (i) {
        // The increment is looked up for the price being tested, since it may differ between price
        // levels. An unset price passes.
        auto offGrid = [&](const Decimal& p) {
            return !p.isNaN() && !onGrid(p.toDouble(), priceIncrement(world_, *i, p.toDouble()));
        };
        // auxPrice must lie on the grid when it is a trigger price. For a trailing order it is a
        // distance, not a price, so it is left out.
        if (offGrid(r.lmtPrice) || (rule.trigger && !rule.trailing && offGrid(r.auxPrice))) {
            code = 110;
            return std::string(
                "The price does not conform to the minimum price variation for this contract.");
        }
    }
    return std::nullopt;
}

// A refused new order gets the error and then a Cancelled status, sent from a throwaway SimOrder
// that is never stored. With isNew false the error goes out alone, so a live order keeps its state
// and a what-if gets no status.
void OrderBook::reject(int clientId, int64_t orderId, int code, const std::string& text,
                       bool isNew) {
    sink_.error(clientId, orderId, code, text);
    if (!isNew) return;
    SimOrder gone;
    gone.clientId = clientId;
    gone.order.orderId = orderId;
    gone.order.clientId = clientId;
    gone.status = "Cancelled";
    sink_.status(gone);
}

std::optional<int64_t> OrderBook::arrival(int64_t orderId) const {
    auto it = arrivals_.find(orderId);
    if (it == arrivals_.end()) return std::nullopt;
    return it->second;
}

// Strictly later than `micros`, so a caller can pass the last time it saw without getting that
// order again. The map's key order sorts the result by id.
std::vector<std::pair<int64_t, int64_t>> OrderBook::arrivalsAfter(int64_t micros) const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& [id, at] : arrivals_)
        if (at > micros) out.emplace_back(id, at);
    return out;
}

int OrderBook::placements(int64_t orderId) const {
    auto it = placements_.find(orderId);
    return it == placements_.end() ? 0 : it->second;
}

// The stages run in a fixed order: count the arrival, resolve the contract, check, answer a
// what-if, apply a planned rejection, modify a live order, and last store a new one. Each stage
// returns once it has answered, so a later stage can rely on the earlier ones having passed.
void OrderBook::place(int clientId, const broker::msg::PlaceOrder& m, int64_t arrivedAt) {
    const broker::Order& req = m.order;
    int64_t orderId = m.orderId;
    // These three records are made before any check, so refused orders, what-ifs and modifications
    // count as well. try_emplace keeps the first arrival time, while placements_ grows with each
    // message.
    maxOrderId_ = std::max(maxOrderId_, orderId);
    arrivals_.try_emplace(orderId, arrivedAt);
    ++placements_[orderId];

    // The instrument, or each leg of a bag.
    const Instrument* instrument = nullptr;
    Contract contract = m.contract;
    if (contract.isBag()) {
        // A bag without legs counts as unknown. The what-if branch relies on this when it takes
        // the front leg.
        bool known = !contract.comboLegs.empty();
        for (const auto& leg : contract.comboLegs) known = known && world_.byConId(leg.conId);
        if (!known) {
            return reject(clientId, orderId, 200,
                          "No security definition has been found for the request",
                          !req.whatIf && !find(clientId, orderId));
        }
    } else {
        auto found = world_.match(contract);
        // The description must fit exactly one instrument; an ambiguous one is refused just like
        // an unknown one.
        if (found.size() != 1) {
            return reject(clientId, orderId, 200,
                          "No security definition has been found for the request",
                          !req.whatIf && !find(clientId, orderId));
        }
        instrument = found.front();
        // The qualified contract replaces the client's description, but the exchange the client
        // asked for is kept, as it shows up later in the executions.
        std::string exchange = contract.exchange;
        contract = instrument->details.contract;
        if (!exchange.empty()) contract.exchange = exchange;
    }

    SimOrder candidate;
    candidate.clientId = clientId;
    candidate.contract = contract;
    candidate.order = req;
    candidate.order.orderId = orderId;
    candidate.order.clientId = clientId;
    int code = 0;
    // The check runs here once for all three uses, but its result is acted on later, because a
    // what-if, a modification and a new order each report a problem differently.
    auto problem = check(candidate, instrument, code);

    if (req.whatIf) {
        if (problem) return sink_.error(clientId, orderId, code, *problem);
        auto touch = touchOf(candidate);
        // The limit price if there is one, else the middle of the quote, else 0. Without a
        // quantity the cash amount is turned into whole shares: 1000 at a price of 300 gives 3.
        double price = !req.lmtPrice.isNaN() ? num(req.lmtPrice) : touch ? touch->mid() : 0;
        double shares = !req.totalQuantity.isNaN() && req.totalQuantity.sign() > 0
                            ? num(req.totalQuantity)
                            : (price > 0 ? std::floor(num(req.cashQty) / price) : 0);
        // A bag has no instrument of its own, so its first leg stands for it in the calculation.
        const Instrument* sized =
            instrument ? instrument : world_.byConId(contract.comboLegs.front().conId);
        sink_.whatIf(clientId, contract, candidate.order,
                     whatIfState(world_, *sized, shares, price));
        return;
    }
    // The exchange clears the plan, so it hits a single placement. What-ifs and unknown contracts
    // have returned by now and don't use it up, while a modification does; its live order then
    // stays as it was.
    if (rejectNext_ != 0) {
        int planned = std::exchange(rejectNext_, 0);
        return reject(clientId, orderId, planned, "Order rejected - reason:Rejected as planned",
                      !find(clientId, orderId));
    }

    if (SimOrder* live = find(clientId, orderId)) {
        // A modification of a live order; a bad one leaves it as it was.
        if (live->done()) {
            return sink_.error(
                clientId, orderId, live->status == "Filled" ? 104 : 103,
                live->status == "Filled" ? "Cannot modify a filled order." : "Duplicate order id");
        }
        // The side and the instrument of an order are fixed for its lifetime; a modification may
        // change the rest.
        if (req.action != live->order.action || contract.conId != live->contract.conId) {
            return sink_.error(clientId, orderId, 105,
                               "Order being modified does not match original order.");
        }
        // New orders get "None" filled into these two fields below and are reported that way. A
        // client that sends a reported order back unchanged is refused here, so it has to clear
        // them first.
        if (req.deltaNeutralOrderType == "None" || req.adjustedOrderType == "None") {
            return sink_.error(clientId, orderId, 321,
                               "Error validating request.-'bO' : cause - Invalid order type: None");
        }
        if (problem) return sink_.error(clientId, orderId, code, *problem);
        // The request carries no permId of ours, so the old one is saved before the order is
        // overwritten and put back after. The status and the filled amount live outside `order`
        // and survive the copy.
        bool wasHeld = live->status == "PendingSubmit";
        int64_t permId = live->order.permId;
        live->order = candidate.order;
        live->order.permId = permId;
        if (live->order.parentId) parents_.emplace(clientId, live->order.parentId);
        // A total below what has already filled is raised to the filled amount, so remaining()
        // can't go negative: cutting 100 to 40 after 60 have filled leaves a total of 60.
        if (live->order.totalQuantity <= live->filled) live->order.totalQuantity = live->filled;
        sink_.openOrder(*live);
        // A held order is released by a modification that sets transmit. openOrder has just gone
        // out with the held status, and activate() then reports the new one.
        if (wasHeld && req.transmit) activate(*live);
        return;
    }

    if (problem) return reject(clientId, orderId, code, *problem, true);
    // The reference stays valid through the rest of the method, since nothing erases from the map.
    SimOrder& o = orders_[{clientId, orderId}] = candidate;
    broker::Order& ord = o.order;
    // fill() looks here to learn whether a filled order may have children; an id missing from this
    // set would leave them unreleased. The parent needn't exist yet.
    if (ord.parentId) parents_.emplace(clientId, ord.parentId);
    ord.permId = nextPermId_++;
    if (ord.account.empty()) ord.account = world_.account();
    // What a real gateway fills into the orders it reports.
    if (ord.deltaNeutralOrderType.empty()) ord.deltaNeutralOrderType = "None";
    if (ord.adjustedOrderType.empty()) ord.adjustedOrderType = "None";
    if (ord.clearingIntent.empty()) ord.clearingIntent = "IB";
    if (ord.rule80A.empty()) ord.rule80A = "0";
    if (broker::isUnset(ord.volatilityType)) ord.volatilityType = 0;
    ord.dontUseAutoPriceForHedge = true;
    // A cash order becomes whole shares at the side it takes, with the fraction cut off: 1000 to
    // buy at an ask of 300 is 3 shares.
    if (ord.totalQuantity.sign() <= 0 && !ord.cashQty.isNaN()) {
        auto touch = touchOf(o);
        double price = touch ? (ord.action == "BUY" ? touch->ask : touch->bid) : 0;
        ord.totalQuantity = Decimal(static_cast<int64_t>(price > 0 ? num(ord.cashQty) / price : 0));
    }
    o.status = "PendingSubmit";
    // Without transmit the order stays held. Otherwise it starts as PreSubmitted if it has a
    // trigger or an unfilled parent, the same rule as in activate(), but set before openOrder so
    // that the first report already shows it.
    if (ord.transmit) {
        SimOrder* parent = ord.parentId ? find(clientId, ord.parentId) : nullptr;
        o.status = ruleOf(ord).trigger || (parent && parent->status != "Filled") ? "PreSubmitted"
                                                                                 : "Submitted";
    }
    sink_.openOrder(o);
    if (!ord.transmit) return;
    // A transmitted order sends its whole group: every held order of its chain of
    // parents (a ladder's earlier steps) and their held children, parents first.
    int64_t root = orderId;
    // Climbs to the topmost parent that is known. The count limits the climb to the number of
    // orders, so parent ids that form a loop can't hang it.
    for (size_t up = 0; up < orders_.size(); ++up) {
        const int64_t parentId = find(clientId, root)->order.parentId;
        SimOrder* parent = parentId ? find(clientId, parentId) : nullptr;
        if (!parent) break;
        root = parent->order.orderId;
    }
    // Breadth first, so a parent is activated before its children are. Suppose 11 has parent 10,
    // and 12 has parent 11, and both 10 and 11 are held. Transmitting 12 climbs to 10, and the
    // group grows to 10, 11, 12; 10 and 11 are activated, and 12 is passed over as it already has
    // its status. The bound on `at` ends a loop of parents.
    std::vector<int64_t> group{root};
    for (size_t at = 0; at < group.size() && at <= orders_.size(); ++at) {
        SimOrder* member = find(clientId, group[at]);
        if (member->status == "PendingSubmit") activate(*member);
        for (auto& [key, other] : orders_)
            if (key.first == clientId && other.order.parentId == group[at] &&
                key.second != group[at])
                group.push_back(key.second);
    }
}

// Changes and reports the status only. The order is first matched at a later step().
void OrderBook::activate(SimOrder& o) {
    SimOrder* parent = o.order.parentId ? find(o.clientId, o.order.parentId) : nullptr;
    bool waits = ruleOf(o.order).trigger || (parent && parent->status != "Filled");
    o.status = waits ? "PreSubmitted" : "Submitted";
    sink_.status(o);
}

void OrderBook::cancel(int clientId, int64_t orderId) {
    SimOrder* o = find(clientId, orderId);
    if (!o) {
        return sink_.error(
            clientId, orderId, 10147,
            fmt::format("OrderId {} that needs to be cancelled is not found.", orderId));
    }
    if (o->done()) {
        return sink_.error(
            clientId, orderId, 10148,
            fmt::format("OrderId {} that needs to be cancelled cannot be cancelled, state: {}.",
                        orderId, o->status));
    }
    cancelOrder(*o, "");
    // The whole chain goes with it: children, their children (a ladder's later steps).
    std::vector<int64_t> parents{orderId};
    // Children that are done are passed over along with whatever hangs below them. A cancelled
    // order counts as done and isn't met twice, which also ends the walk if parent ids form a
    // loop.
    while (!parents.empty()) {
        const int64_t parent = parents.back();
        parents.pop_back();
        for (auto& [key, child] : orders_) {
            if (key.first == clientId && child.order.parentId == parent && !child.done()) {
                cancelOrder(child, "");
                parents.push_back(key.second);
            }
        }
    }
}

// Sends the status first and then code 202. It doesn't test for done(), so callers must do that,
// or a filled order would turn Cancelled.
void OrderBook::cancelOrder(SimOrder& o, const std::string& why) {
    o.status = "Cancelled";
    sink_.status(o);
    sink_.error(o.clientId, o.order.orderId, 202, "Order Canceled - reason:" + why);
}

// Orders run by client and then id. A parent filled earlier in this pass therefore lets a child
// with a higher id be tried in the same pass. fill() may change the status of other orders during
// the loop but never adds or erases any, so the iteration stays valid.
void OrderBook::step() {
    if (manual_) return;
    for (auto& [key, o] : orders_) {
        if (o.done() || o.status == "PendingSubmit") continue;
        if (SimOrder* parent = o.order.parentId ? find(o.clientId, o.order.parentId) : nullptr;
            parent && parent->status != "Filled") {
            continue;
        }
        auto touch = touchOf(o);
        if (!touch) continue;
        bool wasTriggered = o.match.triggered;
        auto price = fillPrice(o.order, o.match, *touch);
        // A trigger that has just fired is reported even when the order finds no price yet, as
        // with a stop-limit whose limit isn't met.
        if (o.match.triggered && !wasTriggered && o.status == "PreSubmitted") {
            o.status = "Submitted";
            sink_.status(o);
        }
        if (!price) continue;
        // At most the size shown on the side it takes.
        Decimal qty = o.remaining();
        // With 500 left and 200 shown, 200 fill now and the rest waits for the next step. A shown
        // size below 1 sets no cap. A bag has no shown size and fills whole.
        if (!o.contract.isBag()) {
            const auto& q = world_.byConId(o.contract.conId)->quote;
            double shown = o.order.action == "BUY" ? q.askSize : q.bidSize;
            if (shown >= 1 && num(qty) > shown) qty = Decimal(static_cast<int64_t>(shown));
        }
        fill(o, qty, *price);
    }
}

// Takes the first working order of that id, by lowest client. Neither manual mode nor the order's
// trigger is consulted, but a child still has to wait for its parent.
bool OrderBook::fillNow(int64_t orderId, Decimal qty, std::optional<double> price) {
    for (auto& [key, o] : orders_) {
        if (key.second != orderId || o.done() || o.status == "PendingSubmit") continue;
        if (SimOrder* parent = o.order.parentId ? find(o.clientId, o.order.parentId) : nullptr;
            parent && parent->status != "Filled") {
            return false;
        }
        auto touch = touchOf(o);
        if (!price && !touch) return false;
        double p = price ? *price : (o.order.action == "BUY" ? touch->ask : touch->bid);
        // Without a given price the fill is never worse than the limit: a buy limited to 10 with
        // the ask at 10.5 fills at 10. A given price is used as it is.
        if (!o.order.lmtPrice.isNaN() && !price) {
            double lmt = num(o.order.lmtPrice);
            p = o.order.action == "BUY" ? std::min(p, lmt) : std::max(p, lmt);
        }
        fill(o, std::min(qty, o.remaining()), p);
        return true;
    }
    return false;
}

// Inactive counts as done, so the order is no longer matched and can't be cancelled or modified.
// Unlike fillNow(), this also takes held orders.
bool OrderBook::makeInactive(int64_t orderId) {
    for (auto& [key, o] : orders_) {
        if (key.second != orderId || o.done()) continue;
        o.status = "Inactive";
        sink_.status(o);
        return true;
    }
    return false;
}

// The order is brought up to date before execute() runs, because each execution copies the running
// total and average from it. A quantity of zero or less does nothing, which also avoids dividing
// by zero below.
void OrderBook::fill(SimOrder& o, Decimal qty, double price) {
    if (qty.sign() <= 0) return;
    double before = num(o.filled);
    double q = num(qty);
    o.filled = o.filled + qty;
    // An average weighted by quantity: 100 at 10 and then 50 at 13 gives 1650 / 150 = 11.
    o.avgFillPrice = (o.avgFillPrice * before + price * q) / (before + q);
    o.lastFillPrice = price;
    if (o.filled >= o.order.totalQuantity) o.status = "Filled";
    if (o.status == "PreSubmitted") o.status = "Submitted";
    double sign = o.order.action == "BUY" ? 1 : -1;
    // Each leg trades at its own quote, while the bag's price goes into the order's average. A
    // SELL leg turns the order's direction round: selling 2 bags with a SELL leg of ratio 3 buys 6
    // at the ask.
    if (o.contract.isBag()) {
        for (const auto& leg : o.contract.comboLegs) {
            const Instrument* i = world_.byConId(leg.conId);
            double legSign = leg.action == "SELL" ? -sign : sign;
            double legPrice = legSign > 0 ? i->quote.ask : i->quote.bid;
            Contract c = i->details.contract;
            c.exchange = leg.exchange.empty() ? c.exchange : leg.exchange;
            execute(o, c, legSign * q * leg.ratio, legPrice);
        }
    } else {
        execute(o, o.contract, sign * q, price);
    }
    if (o.status != "Filled") return;
    // A filled order ends its one-cancels-all peers and releases its children. An
    // order with neither is the usual case: a burst of thousands must not look at
    // every order for each fill.
    if (o.order.parentId == 0 && o.order.ocaGroup.empty() &&
        !parents_.count({o.clientId, o.order.orderId}))
        return;
    // Children of one parent are peers even without an ocaGroup, so a filled profit target cancels
    // the stop beside it. A child with a trigger stays PreSubmitted when its parent fills, until
    // step() sees the trigger fire.
    for (auto& [key, other] : orders_) {
        if (&other == &o || other.done() || key.first != o.clientId) continue;
        bool sibling = o.order.parentId != 0 && other.order.parentId == o.order.parentId;
        bool oca = !o.order.ocaGroup.empty() && other.order.ocaGroup == o.order.ocaGroup;
        if (sibling || oca) {
            cancelOrder(other, "one-cancels-all");
        } else if (other.order.parentId == o.order.orderId && other.status == "PreSubmitted" &&
                   !ruleOf(other.order).trigger) {
            other.status = "Submitted";
            sink_.status(other);
        }
    }
}

// Books one contract's share of a fill. `shares` is signed, positive for a buy. The account is
// changed first because the realized profit it answers goes into the commission report.
void OrderBook::execute(SimOrder& o, const Contract& c, double shares, double price) {
    const Instrument* i = world_.byConId(c.conId);
    double mult = i ? world_.multiplierOf(*i) : 1;
    double commission = i ? commissionOf(*i, shares, price, mult) : 1;
    auto realized = world_.applyFill(c.conId, shares, price, commission);
    SimExecution e;
    e.clientId = o.clientId;
    e.contract = c;
    e.time = easternNow();
    auto& x = e.execution;
    x.execId = fmt::format("{}.{:04x}.01.01", execPrefix_, ++execCount_);
    x.acctNumber = o.order.account;
    // A real venue has to be named in an execution, so a routed or empty exchange is replaced. The
    // contract is given the same one, and filters on exchange compare with this value.
    x.exchange = c.exchange.empty() || c.exchange == "SMART" ? "ISLAND" : c.exchange;
    e.contract.exchange = x.exchange;
    x.side = shares > 0 ? "BOT" : "SLD";
    x.shares = Decimal::fromShortest(std::fabs(shares));
    x.price = price;
    x.permId = o.order.permId;
    x.clientId = o.clientId;
    x.orderId = o.order.orderId;
    x.cumQty = o.filled;
    x.avgPrice = o.avgFillPrice;
    x.orderRef = o.order.orderRef;
    x.lastLiquidity = ruleOf(o.order).style == Style::Market ? 2 : 1;
    e.report = {.execId = x.execId,
                .commission = commission,
                .currency = c.currency.empty() ? "USD" : c.currency,
                .realizedPNL = realized ? *realized : broker::UNSET_DOUBLE,
                .yield = broker::UNSET_DOUBLE,
                .yieldRedemptionDate = 0};
    // Growing the vector may move its elements, so pointers obtained from executions() shouldn't
    // be kept across a fill.
    executions_.push_back(e);
    spdlog::info("Fill of order {} (client {}): {} {} at {}", x.orderId, x.clientId, x.side,
                 std::fabs(shares), price);
    sink_.execution(o, executions_.back());
    sink_.positionChanged(c.conId);
}

// Stores its orders directly instead of going through place(). They therefore leave nextId(),
// arrivals and placement counts alone, and a planned rejection isn't used up. Manual mode doesn't
// hold them back either.
int OrderBook::burst(int clientId, int64_t conId, int n, const std::string& account) {
    const Instrument* i = world_.byConId(conId);
    if (!i) return 0;
    for (int k = 0; k < n; ++k) {
        SimOrder o;
        o.clientId = clientId;
        o.contract = i->details.contract;
        o.order.orderId = burstOrderId_++;
        o.order.clientId = clientId;
        o.order.permId = nextPermId_++;
        o.order.account = account;
        // Two buys and then a sale: six orders make four buys and two sales, a net of plus 2
        // shares.
        o.order.action = k % 3 == 2 ? "SELL" : "BUY";
        o.order.totalQuantity = Decimal(1);
        o.order.orderType = "MKT";
        o.status = "Submitted";
        SimOrder& stored = orders_[{clientId, o.order.orderId}] = std::move(o);
        sink_.openOrder(stored);
        fill(stored, Decimal(1), stored.order.action == "BUY" ? i->quote.ask : i->quote.bid);
    }
    return n;
}

// Held orders are included, since they aren't done. The pointers lead into the book and show later
// changes.
std::vector<const SimOrder*> OrderBook::open(int clientId) const {
    std::vector<const SimOrder*> out;
    for (const auto& [key, o] : orders_) {
        if (!o.done() && (clientId < 0 || key.first == clientId)) out.push_back(&o);
    }
    return out;
}

// Clients may use the same id; the order of the lowest client number wins.
const SimOrder* OrderBook::byId(int64_t orderId) const {
    for (const auto& [key, o] : orders_)
        if (key.second == orderId) return &o;
    return nullptr;
}

std::vector<const SimOrder*> OrderBook::completed() const {
    std::vector<const SimOrder*> out;
    for (const auto& [key, o] : orders_) {
        if (o.done()) out.push_back(&o);
    }
    return out;
}

// An empty text field or a client id of 0 in the filter matches everything, and the fields that
// are set must all match. BUY and SELL are translated to the BOT and SLD stored in executions.
std::vector<const SimExecution*> OrderBook::executions(const broker::ExecutionFilter& f) const {
    auto side = [](const std::string& s) {
        return s == "BUY" ? std::string("BOT") : s == "SELL" ? std::string("SLD") : s;
    };
    std::vector<const SimExecution*> out;
    for (const auto& e : executions_) {
        const auto& x = e.execution;
        if (f.clientId != 0 && f.clientId != e.clientId) continue;
        if (!f.acctCode.empty() && f.acctCode != x.acctNumber) continue;
        if (!f.symbol.empty() && f.symbol != e.contract.symbol) continue;
        if (!f.secType.empty() && f.secType != e.contract.secType) continue;
        if (!f.exchange.empty() && f.exchange != x.exchange) continue;
        if (!f.side.empty() && side(f.side) != x.side) continue;
        // Comparing as text works because the fields run from year down to second with fixed
        // widths. The time zone after the 17th character is ignored.
        if (!f.time.empty() && e.time.substr(0, 17) < f.time.substr(0, 17)) continue;
        out.push_back(&e);
    }
    return out;
}

}  // namespace kx::sim

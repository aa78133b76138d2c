// Evaluation of the condition tree: resolves, comparisons, time windows and
// duration holds.
#include <date/tz.h>

#include "trading/ifthen_errors.hpp"
#include "trading/ifthen_records.hpp"
#include "util/clock.hpp"

namespace kx::trading {

// Answers condition trees by pulling values up from the leaves: a resolve asks its operands first,
// and extractors and functions fetch theirs through handlers supplied from outside. Nodes also
// keep their last outcome, such as current or passing, so resolving changes state and is not a
// pure query. Logic nodes use resolveHolds, which gives a plain bool. Time windows and duration
// holds read util::defaultClock, so replacing that clock moves both.
LocalTime localNow() {
    auto now = std::chrono::time_point_cast<std::chrono::microseconds>(util::defaultClock().now());
    return date::make_zoned(date::current_zone(), now).get_local_time();
}

Value Resolvable::resolve() {
    throw IfThenNotImplemented();
}

// The general route from value to truth. DataCondition and the logic nodes work the other way
// round, with resolve calling resolveHolds; a class that delegated in both directions would
// recurse without end.
bool Resolvable::resolveHolds() {
    return holds(resolve());
}

CheckResult Checkable::check() {
    throw IfThenNotImplemented();
}

// ---- time window and comparisons ------------------------------------------------

bool DateAware::canRun() const {
    if (!before && !after && !notbefore && !notafter) return true;
    // Read once, so all bounds are judged against the same instant. They are inclusive: with after
    // at 09:30 and before at 16:00 on one day, both of those moments pass.
    LocalTime now = localNow();
    if (notbefore && now < *notbefore) return false;
    if (notafter && now > *notafter) return false;
    if (before && now > *before) return false;
    if (after && now < *after) return false;
    return true;
}

namespace {

bool hasWindow(const DateAware& d) {
    return d.before || d.after || d.notbefore || d.notafter;
}

// The ordering of two doubles, the usual comparison of two live prices; false
// (nothing answered) for other kinds and operators.
inline bool compareDoubles(Operator op, const Value& l, const Value& r, bool& out) {
    auto* x = std::get_if<double>(&l);
    auto* y = std::get_if<double>(&r);
    if (!x || !y) return false;
    // A NaN operand makes these four comparisons false, and that counts as an answer. Other
    // operators go back to the caller.
    switch (op) {
        case Operator::GT:
            out = *x > *y;
            return true;
        case Operator::GTE:
            out = *x >= *y;
            return true;
        case Operator::LT:
            out = *x < *y;
            return true;
        case Operator::LTE:
            out = *x <= *y;
            return true;
        default:
            return false;
    }
}

}  // namespace

bool Condition::execute(const Value& lval, const Value& rval) const {
    // Most conditions set no window, and most compare two live prices.
    if (hasWindow(*this) && !canRun()) return false;
    if (bool got; compareDoubles(op, lval, rval, got)) return got;
    auto ordered = [&](auto test) {
        // An absent operand fails all four orderings, so neither a > b nor a <= b holds when a is
        // missing.
        if (isNone(lval) || isNone(rval)) return false;
        return test(order(lval, rval));
    };
    switch (op) {
        case Operator::GT:
            return ordered([](auto o) { return o > 0; });
        case Operator::GTE:
            return ordered([](auto o) { return o >= 0; });
        case Operator::LT:
            return ordered([](auto o) { return o < 0; });
        case Operator::LTE:
            return ordered([](auto o) { return o <= 0; });
        case Operator::EQ:
            // EQ and NE, unlike the orderings, accept absent values and are exact opposites. A
            // closed window has already answered false for both.
            return equalForCondition(lval, rval);
        case Operator::NE:
            return !equalForCondition(lval, rval);
        case Operator::EXISTS:
            return !isNone(lval);
        case Operator::TRUE:
            return holds(lval);
        case Operator::FALSE:
            return !holds(lval);
        case Operator::BY:
        case Operator::NONE:
            return false;
    }
    return false;
}

bool ConditionExecution::execute(const Value&, const Value&) {
    if (executed >= run) return false;
    ++checked;
    if (!canRun()) return false;
    lastRun = localNow();
    ++executed;
    throw IfThenAssertion("Not completed yet...");
}

// ---- leaves ---------------------------------------------------------------------

Value DataString::resolve() {
    return content;
}

Value DataExtractor::resolve() {
    // A fixed value wins over any fetcher. Without one the fetcher is asked on each resolve, and
    // current keeps the latest answer.
    if (!isNone(value)) {
        assignValue(current, value);
        return copyValue(current);
    }
    if (!datafetcher) {
        // The constant "none" names no field, so nothing can be read for it.
        if (!datafield) {
            current = Value();
            return current;
        }
        // A field is named but there is nothing to read it with.
        throw IfThenAssertion();
    }
    Value got = datafetcher(symbol, datafield, timeframe);
    assignValue(current, got);
    return got;
}

// Replaces in place or appends, so writing through here keeps one entry per key, in order of first
// writing.
void mailboxSet(Mailbox& box, const std::string& key, Value v) {
    for (auto& [k, old] : box) {
        if (k == key) {
            old = std::move(v);
            return;
        }
    }
    box.emplace_back(key, std::move(v));
}

// The pointer leads into the box, so use it before the box changes; null means the key is absent.
const Value* mailboxGet(const Mailbox& box, const std::string& key) {
    for (const auto& [k, v] : box)
        if (k == key) return &v;
    return nullptr;
}

// A plain handler runs on each resolve. An async one is scheduled once: that call answers empty,
// later ones give current while the mailbox is empty, and then the mailbox's "result". Arguments
// are resolved first in each case, even when the result is already waiting.
Value DataFunction::resolve() {
    std::vector<Value> values;
    values.reserve(args.size());
    for (const auto& a : args) values.push_back(a->resolve());
    if (std::holds_alternative<std::monostate>(datafetcher)) throw IfThenAssertion();
    if (auto* async = std::get_if<AsyncHandler>(&datafetcher)) {
        if (!scheduler) throw IfThenAssertion();
        if (!mailbox->empty()) {
            const Value* result = mailboxGet(*mailbox, "result");
            if (!result) throw IfThenKeyError("result");
            current = *result;
            return current;
        }
        if (scheduled.has_value()) return current;
        std::any handle = scheduler((*async)(mailbox, values));
        // Set only after the scheduler has returned; if it throws, a later resolve with a still
        // empty mailbox tries again.
        scheduled = std::move(handle);
        return {};
    }
    Value got = std::get<PlainHandler>(datafetcher)(values);
    assignValue(current, got);
    return got;
}

Value DataCondition::resolve() {
    return DataCondition::resolveHolds();
}

bool DataCondition::resolveHolds() {
    // Needs no starting value: compareDoubles fills it whenever it answers true, and otherwise
    // execute assigns it.
    bool result;
    {
        // Operands are resolved before the window is looked at, so their fetches happen even while
        // it is closed.
        Value left = lval->resolve();
        // Operators such as EXISTS look only at the left side; a missing right operand becomes an
        // empty value.
        Value right = rval ? rval->resolve() : Value{};
        // Two prices and no window compare here, without the call.
        if (hasWindow(condition) || !compareDoubles(condition.op, left, right, result))
            result = condition.execute(left, right);
        // The operands go before the node is written, while their kinds are
        // still known: two doubles then need no destructor call.
    }
    passing = result;
    return result;
}

// ---- combining nodes ------------------------------------------------------------

bool DurationTrigger::success() {
    current = continuing - activated;
    return continuing - activated >= duration;
}

// Answers the operand's value once it has held for duration seconds. With duration 30 and a hold
// first seen at 1000, a resolve at 1010 leaves 20 remaining and answers empty, and one at 1030
// passes. Time is sampled only here, so a lapse between two resolves goes unnoticed.
Value DurationTrigger::resolve() {
    Value found = lval->resolve();
    if (!holds(found)) {
        // Any failing resolve restarts the wait from nothing; partial holds do not add up.
        continuing = 0.0;
        activated = 0.0;
        remaining.reset();
        return {};
    }
    double now = util::defaultClock().nowSeconds();
    // 0.0 marks that no hold is running. The first holding resolve only starts the clock, so even
    // a duration of 0 needs a second one.
    if (activated == 0.0) {
        activated = now;
        return {};
    }
    continuing = now;
    remaining = duration - (now - activated);
    if (success()) return found;
    return {};
}

namespace {

// Stores a double result as the node's current value and answers it.
Value keepDouble(Value& current, double v) {
    // Overwriting a double in place leaves the stored kind alone; only another kind has to be
    // replaced.
    if (auto* d = std::get_if<double>(&current))
        *d = v;
    else
        current.emplace<double>(v);
    return Value(std::in_place_type<double>, v);
}

}  // namespace

// Two doubles (live prices) take `fast` when `usable` allows, with the
// arithmetic of the general path; everything else goes through it.
// The operands go before `current` is written, while their kinds are still
// known: two doubles then need no destructor call.
#define KX_IFTHEN_RESOLVE(Name, usable, fast, expr)                   \
    Value Name::resolve() {                                           \
        double done;                                                  \
        {                                                             \
            Value l = lval->resolve();                                \
            Value r = rval->resolve();                                \
            auto* pl = std::get_if<double>(&l);                       \
            auto* pr = std::get_if<double>(&r);                       \
            const double x = pl ? *pl : 0.0, y = pr ? *pr : 0.0;      \
            if (!pl || !pr || !(usable)) {                            \
                Value result = expr;                                  \
                assignValue(current, result);                         \
                return result;                                        \
            }                                                         \
            done = fast;                                              \
        }                                                             \
        return keepDouble(current, done);                             \
    }
// The percent forms take y as a fraction: 200 and 0.05 give 210 when added and 190 when
// subtracted. A zero divisor is kept off the fast path, so divide decides what comes of it.
KX_IFTHEN_RESOLVE(OperationAdd, true, x + y, add(l, r))
KX_IFTHEN_RESOLVE(OperationSub, true, x - y, subtract(l, r))
KX_IFTHEN_RESOLVE(OperationMul, true, x * y, multiply(l, r))
KX_IFTHEN_RESOLVE(OperationDiv, y != 0.0, x / y, divide(l, r))
KX_IFTHEN_RESOLVE(OperationAddPercent, true, x + x * y, add(l, multiply(l, r)))
KX_IFTHEN_RESOLVE(OperationSubtractPercent, true, x - x * y, subtract(l, multiply(l, r)))
#undef KX_IFTHEN_RESOLVE

Value LogicBindingAND::resolve() {
    return LogicBindingAND::resolveHolds();
}

bool LogicBindingAND::resolveHolds() {
    // Stops at the first failure, so later nodes are not resolved on that pass: a DurationTrigger
    // among them neither starts nor resets. An empty list holds.
    for (const auto& c : conds)
        if (!c->resolveHolds()) return false;
    return true;
}

Value LogicBindingOR::resolve() {
    return LogicBindingOR::resolveHolds();
}

bool LogicBindingOR::resolveHolds() {
    // Stops at the first success, with the same effect on the nodes after it. An empty list does
    // not hold.
    for (const auto& c : conds)
        if (c->resolveHolds()) return true;
    return false;
}

}  // namespace kx::trading

#pragma once
// How the simulated gateway prices orders against its quotes: triggers,
// trailing stops, limit tests, commissions and what-if margins.

#include <optional>
#include <string>

#include "broker/order.hpp"
#include "tools/gateway-sim/world.hpp"

namespace kx::sim {

struct Touch {
    double bid = 0, ask = 0, last = 0;
    double mid() const { return (bid + ask) / 2; }
};

// The working state of one order against the quotes.
struct MatchState {
    bool triggered = false;  // stop, touch and trailing orders once their trigger hit
    double trailStop = 0;    // current stop of a trailing order (0 = not started)
};

enum class Style { Market, Limit, Midpoint };

// What an order type does once active: whether it waits for a trigger, and how it fills.
struct TypeRule {
    bool trigger = false;  // STP, STP LMT, STP PRT, MIT, LIT, TRAIL, TRAIL LIMIT
    bool trailing = false;
    Style style = Style::Limit;
    bool needsLimit = false;
    bool needsAux = false;
};
TypeRule ruleOf(const broker::Order& o);

// The price `o` fills at now (buy at the ask, sell at the bid, limits no worse
// than their limit), or nothing; advances triggers and trailing stops.
std::optional<double> fillPrice(const broker::Order& o, MatchState& s, const Touch& t);

// A bag's price from its legs' quotes (BUY legs add, SELL legs subtract).
std::optional<Touch> bagTouch(const World& w, const Contract& bag);

// The increment a price must be a multiple of, from the instrument's market rule.
double priceIncrement(const World& w, const Instrument& i, double price);
bool onGrid(double price, double increment);

// Commission of a fill: stocks 0.005 a share (at least 1, at most 1% of the
// value), options 0.65 a contract (at least 1), futures 0.85 a contract.
double commissionOf(const Instrument& i, double shares, double price, double multiplier);

// What-if margins of an order of `shares` at `price` ("before" from the account).
broker::OrderState whatIfState(const World& w, const Instrument& i, double shares, double price);

}  // namespace kx::sim

#pragma once
// How tick messages change a Ticker (the broker's tick type numbering).
//
// Each function applies one tick and answers whether the ticker changed.
// The broker's "no value" forms become ABSENT: a price of -1, a bid/ask/last
// size of 0, a generic value <= 0 (except `halted`), option values of -1/-2.

#include <string_view>

#include "broker/ticker.hpp"

namespace kx::broker {

bool applyTickPrice(Ticker& t, int tickType, double price);
bool applyTickSize(Ticker& t, int tickType, double size);
bool applyTickGeneric(Ticker& t, int tickType, double value);
bool applyTickString(Ticker& t, int tickType, std::string_view value);
// Numbers as sent (UNSET_DOUBLE for an empty field).
bool applyTickOptionComputation(Ticker& t, int tickType, int tickAttrib, double impliedVol,
                                double delta, double optPrice, double pvDividend, double gamma,
                                double vega, double theta, double undPrice);

// A price tick with the size it carries: applyTickPrice, then applyTickSize
// for its size tick (see sizeTickOfPrice) when it has one.
bool applyTickPriceWithSize(Ticker& t, int tickType, double price, double size);

// The size tick that a price tick of `tickType` carries (bid 1 -> 0, ask 2 -> 3,
// last 4 -> 5, delayed 66/67/68 -> 69/70/71), or -1.
int sizeTickOfPrice(int tickType);

}  // namespace kx::broker

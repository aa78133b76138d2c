// Fills booked into the simulated account.

#include <algorithm>
#include <cmath>

#include "tools/gateway-sim/world.hpp"

namespace kx::sim {

// Books a fill against the one holding per conId: cash moves first, then the holding is opened,
// enlarged, reduced, removed or reversed. Only a fill against the held side yields realized PnL,
// which also accumulates in realized_.
Instrument* World::mutableByConId(int64_t conId) {
    auto it = byConId_.find(conId);
    return it == byConId_.end() ? nullptr : &instruments_[it->second];
}

std::optional<double> World::applyFill(int64_t conId, double qty, double price, double commission) {
    const Instrument* i = byConId(conId);
    if (!i || qty == 0) return std::nullopt;
    double mult = multiplierOf(*i);
    // A future is held on margin: only its commission and, as it closes, its
    // profit move cash.
    const bool future = i->details.contract.secType == "FUT";
    // A sale has negative qty, so subtracting its value raises cash.
    cash_ -= (future ? 0 : qty * price * mult) + commission;
    auto h = std::find_if(holdings_.begin(), holdings_.end(),
                          [&](const Holding& x) { return x.conId == conId; });
    if (h == holdings_.end()) {
        holdings_.push_back({.conId = conId, .position = qty, .averageCost = price * mult});
        return std::nullopt;
    }
    std::optional<double> realized;
    bool closing = (h->position > 0) != (qty > 0);
    if (closing) {
        double closed = std::min(std::fabs(qty), std::fabs(h->position));
        double sign = h->position > 0 ? 1 : -1;
        // The sign makes a falling price a gain for shorts: 2 short at cost 50, bought at 45, give
        // -1 * 2 * -5 = 10.
        double gross = sign * closed * (price * mult - h->averageCost);
        if (future) cash_ += gross;
        double pnl = gross - commission;
        realized = std::round(pnl * 100) / 100;
        realized_ += *realized;
        double left = h->position + qty;
        // Fractional sums may miss exact zero, hence the tolerance.
        if (std::fabs(left) < 1e-9) {
            holdings_.erase(h);
        } else if ((left > 0) != (h->position > 0)) {
            h->position = left;  // reversed: the rest opens at this price
            h->averageCost = price * mult;
        } else {
            h->position = left;
        }
    } else {
        // Size-weighted average: 10 at 100 plus 10 at 110 gives 2100 / 20 = 105. Both sizes share
        // a sign here, so the divisor cannot be zero.
        double cost = h->position * h->averageCost + qty * price * mult;
        h->position += qty;
        h->averageCost = cost / h->position;
    }
    return realized;
}

}  // namespace kx::sim

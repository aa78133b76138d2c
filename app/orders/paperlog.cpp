#include "app/orders/paperlog.hpp"

#include <cmath>
#include <deque>

#include "util/decimal.hpp"

namespace kx::app {

namespace {

// Half-even on the exact binary value, as round(x, 4) does.
double round4(double x) {
    return util::Decimal::fromDouble(x).rescale(-4, util::Rounding::HalfEven).toDouble();
}

nlohmann::ordered_json orNull(const std::optional<double>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json PaperReport::toJson() const {
    nlohmann::ordered_json j;
    j["total_size"] = total_size;
    j["average_price"] = orNull(average_price);
    j["total_cost"] = orNull(total_cost);
    j["realized_pl"] = orNull(realized_pl);
    j["unrealized_pl"] = orNull(unrealized_pl);
    j["total_pl"] = total_pl;
    return j;
}

void PaperLog::log(double size, std::optional<double> price) {
    if (!std::isfinite(size) || !price || !std::isfinite(*price) || *price <= 0)
        throw InvalidTrade();
    _trades.push_back({size, *price});
}

double PaperLog::_calculate_realized_pl() const {
    std::deque<PaperTrade> open;  // lots of the current side, oldest first
    double realized = 0;
    for (const PaperTrade& t : _trades) {
        double remaining = t.size;
        while (remaining != 0 && !open.empty() && (open.front().size > 0) != (remaining > 0)) {
            PaperTrade& lot = open.front();
            double matched = std::min(std::fabs(lot.size), std::fabs(remaining));
            // A long lot gains when sold higher; a short lot when bought back lower.
            double gain = lot.size > 0 ? t.price - lot.price : lot.price - t.price;
            realized += matched * gain;
            double sign = lot.size > 0 ? 1 : -1;
            lot.size -= sign * matched;
            remaining += sign * matched;
            if (lot.size == 0) open.pop_front();
        }
        if (remaining != 0) open.push_back({remaining, t.price});
    }
    return realized;
}

PaperReport PaperLog::report(std::optional<double> current_price) const {
    PaperReport r;
    if (_trades.empty()) {
        r.total_cost = 0.0;
        r.realized_pl = 0.0;
        return r;
    }
    double s = 0, c = 0;
    for (const PaperTrade& t : _trades) {
        s += t.size;
        c += t.size * t.price;
    }
    std::optional<double> a;
    if (s != 0) a = c / s;
    double realized = _calculate_realized_pl();
    std::optional<double> unrealized;
    if (current_price && s != 0) unrealized = (*current_price - *a) * s;

    r.total_size = s;
    r.average_price = a;
    if (c != 0) r.total_cost = round4(c);
    if (realized != 0) r.realized_pl = round4(realized);
    if (unrealized && *unrealized != 0) r.unrealized_pl = round4(*unrealized);
    // The unrealized value is measured from the net average, which already
    // holds what partial closes realized; adding both would count that twice.
    // The whole profit is the net cash received plus the value still held.
    if (current_price && s != 0)
        r.total_pl = round4(*current_price * s - c);
    else
        r.total_pl = round4(realized);  // all of it when the log is flat
    return r;
}

}  // namespace kx::app

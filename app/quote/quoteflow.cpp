#include "app/quote/quoteflow.hpp"

#include <array>
#include <cmath>
#include <optional>

namespace kx::app::quote {
namespace {

bool present(double v) {
    return !std::isnan(v) && v != 0;
}

template <typename T>
std::vector<T>& slotFor(ByDistance<std::vector<T>>& lists, double distance) {
    for (auto& [d, list] : lists)
        if (d == distance) return list;
    return lists.emplace_back(distance, std::vector<T>{}).second;
}

void summarise(const ByDistance<std::vector<double>>& times, ByDistance<int>& len,
               ByDistance<double>& speed) {
    for (const auto& [d, list] : times) {
        double sum = 0;
        for (double t : list) sum += t;
        len.emplace_back(d, static_cast<int>(list.size()));
        speed.emplace_back(d, sum / list.size());
    }
}

}  // namespace

QuoteFlowAnalysis QuoteFlow::analyze() const {
    QuoteFlowAnalysis out;
    constexpr size_t N = std::size(DISTANCES);
    std::array<std::optional<FlowSample>, N> ref;
    ByDistance<std::vector<double>> ups, downs;
    std::optional<double> first, last;
    for (size_t i = 0; i < pairs_.size(); ++i) {
        const FlowSample& s = pairs_[i];
        // An absent time stamp must never enter a time difference.
        if (std::isnan(s.timestamp)) continue;
        if (!first) first = s.timestamp;
        last = s.timestamp;
        if (!present(s.bid) || !present(s.ask)) continue;
        if (!ref[0]) {
            ref.fill(s);
            continue;
        }
        for (size_t r = 0; r < N; ++r) {
            const FlowSample& base = *ref[r];
            if (s.bid - base.ask >= DISTANCES[r]) {
                slotFor(ups, DISTANCES[r]).push_back(s.timestamp - base.timestamp);
                ref[r] = s;
            } else if (base.bid - s.ask >= DISTANCES[r]) {
                slotFor(downs, DISTANCES[r]).push_back(s.timestamp - base.timestamp);
                ref[r] = s;
            }
        }
    }
    if (first) out.duration = *last - *first;
    summarise(ups, out.uplen, out.upspeed);
    summarise(downs, out.downlen, out.downspeed);
    return out;
}

}  // namespace kx::app::quote

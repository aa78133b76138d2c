/*
 * Stores a quote's latest samples in a ring and measures how long price takes to move through set
 * distances. An update tries the integer form first; a price that would not read back exactly
 * converts the ring to doubles, and from then on a non-empty wide_ routes reads and writes there.
 * Both forms share head_ and count_, so a sample keeps its slot across the switch.
 */
#include "app/quote/quoteflow.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

namespace kx::app::quote {
namespace {

bool present(double v) {
    return !std::isnan(v) && v != 0;
}

template <typename T>
std::vector<T>& slotFor(ByDistance<std::vector<T>>& lists, double distance) {
    // Exact comparison works because callers pass the DISTANCES constants themselves. The returned
    // reference holds only until another distance is added.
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
        // A list is created only when a time is about to be pushed, so its size is not zero here.
        // Times of 4 and 8 seconds give length 2 and speed 6.
        speed.emplace_back(d, sum / list.size());
    }
}

}  // namespace

QuoteFlow::QuoteFlow() : compact_(CAPACITY) {}

bool QuoteFlow::encode(double price, int32_t& out) {
    if (std::isnan(price) && std::bit_cast<uint64_t>(price) ==
                                 std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN())) {
        out = ABSENT;
        return true;
    }
    const double scaled = price * 10000;
    // Also false for NaN with another bit pattern and for infinities.
    if (!(std::fabs(scaled) < 2e9)) return false;
    // A price of 0.03125 scales to 312.5, rounds to 313 and would decode as 0.0313, so the check
    // below refuses it.
    const auto k = static_cast<int32_t>(std::lround(scaled));  // never ABSENT
    // The division is correctly rounded, so a price parsed from decimal text
    // with up to four places comes back as the same double; anything else
    // (binary fractions that only look decimal, -0) is caught here.
    if (std::bit_cast<uint64_t>(decode(k)) != std::bit_cast<uint64_t>(price)) return false;
    out = k;
    return true;
}

double QuoteFlow::decode(int32_t price) {
    return price == ABSENT ? std::numeric_limits<double>::quiet_NaN() : price / 10000.0;
}

size_t QuoteFlow::slotOf(size_t i) const {
    // With head_ and i both below CAPACITY, one subtraction is enough to wrap: head_ 1199 and i 2
    // give slot 1.
    const size_t slot = head_ + i;
    return slot >= CAPACITY ? slot - CAPACITY : slot;
}

FlowSample QuoteFlow::at(size_t i) const {
    const size_t slot = slotOf(i);
    if (!wide_.empty()) return wide_[slot];
    const Compact& c = compact_[slot];
    return {decode(c.bid), decode(c.ask), c.timestamp};
}

size_t QuoteFlow::nextSlot() {
    if (count_ < CAPACITY) return slotOf(count_++);
    // A full ring reuses the oldest sample's slot, and head_ moves on to the next oldest.
    const size_t slot = head_;
    head_ = head_ + 1 == CAPACITY ? 0 : head_ + 1;
    return slot;
}

void QuoteFlow::widen() {
    // Same slots, so head_ and count_ stay as they are.
    wide_.resize(CAPACITY);
    for (size_t slot = 0; slot < compact_.size(); ++slot) {
        const Compact& c = compact_[slot];
        wide_[slot] = {decode(c.bid), decode(c.ask), c.timestamp};
    }
    decltype(compact_)().swap(compact_);
}

void QuoteFlow::update(double bid, double ask, double timestamp) {
    if (wide_.empty()) {
        int32_t b = 0, a = 0;
        // Both prices are encoded before nextSlot() claims a slot, so a refusal leaves the ring
        // untouched and the sample is stored once, after widening.
        if (encode(bid, b) && encode(ask, a)) {
            compact_[nextSlot()] = {b, a, timestamp};
            return;
        }
        widen();
    }
    wide_[nextSlot()] = {bid, ask, timestamp};
}

void QuoteFlow::prefetch() const {
    const size_t slot = slotOf(count_ < CAPACITY ? count_ : 0);  // the slot after the back
    if (wide_.empty())
        __builtin_prefetch(&compact_[slot], 1);
    else
        __builtin_prefetch(&wide_[slot], 1);
}

QuoteFlowAnalysis QuoteFlow::analyze() const {
    QuoteFlowAnalysis out;
    constexpr size_t N = std::size(DISTANCES);
    std::array<std::optional<FlowSample>, N> ref;
    ByDistance<std::vector<double>> ups, downs;
    std::optional<double> first, last;
    for (size_t i = 0; i < count_; ++i) {
        const FlowSample s = at(i);
        // An absent time stamp must never enter a time difference.
        if (std::isnan(s.timestamp)) continue;
        // Taken before the price check, so samples without a bid or ask still count towards the
        // duration.
        if (!first) first = s.timestamp;
        last = s.timestamp;
        if (!present(s.bid) || !present(s.ask)) continue;
        if (!ref[0]) {
            ref.fill(s);
            continue;
        }
        // Each distance has its own reference, replaced only when it records a move. From
        // 10.00/10.25 to 10.75/11.00 the bid passes the old ask by 0.5, so distances 0 and 0.5
        // restart from the new sample while the larger ones keep the old.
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

#include "app/tinyalgo/atr.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "util/error.hpp"

namespace kx::app::tinyalgo {
namespace {

// The first ring of a queue over `longest` prices. A price walk's queue stays
// short: over thousands of prices it holds a hundred or two points, rarely more,
// so the ring starts at that working size and seldom grows while the windows fill.
size_t firstRing(int64_t longest) {
    return std::clamp<size_t>(std::bit_ceil(static_cast<uint64_t>(longest)), 16, 256);
}

// The average after one more bar over `n` bars (at most the length): while
// it is exactly 0 the bar's own range is taken without averaging.
double averaged(double current, double n, double high, double low, double prevClose) {
    if (current == 0) return high - low;
    double tr = std::max({high - low, std::fabs(high - prevClose), std::fabs(low - prevClose)});
    return (tr + (n - 1) * current) / n;
}

}  // namespace

ATR::ATR(int length, double prevClose, double current, int updated)
    : length_(length), updated_(updated), prevClose_(prevClose), current_(current) {
    if (length == 0) throw util::Error("ATR length must not be 0");
}

double ATR::update(double high, double low, double close) {
    ++updated_;
    current_ = averaged(current_, std::min(updated_, length_), high, low, prevClose_);
    prevClose_ = close;
    return current_;
}

ATRLive::ATRLive(int length, int bufferLength)
    : bufferLength_(std::max(bufferLength, 1)),
      maxq_(bufferLength_),
      minq_(bufferLength_),
      atr_(length) {}

double ATRLive::update(double price) {
    // Comparisons with NaN would break the monotonic queues and the average.
    if (std::isnan(price)) return atr_.current();
    int64_t seq = seq_++;
    int64_t oldest = seq - bufferLength_ + 1;  // first update still in the window
    while (!maxq_.empty() && maxFront_.seq < oldest) {
        maxq_.pop_front();
        if (!maxq_.empty()) maxFront_ = maxq_.front();
    }
    while (!minq_.empty() && minFront_.seq < oldest) {
        minq_.pop_front();
        if (!minq_.empty()) minFront_ = minq_.front();
    }
    while (!maxq_.empty() && maxq_.back().value <= price) maxq_.pop_back();
    while (!minq_.empty() && minq_.back().value >= price) minq_.pop_back();
    maxq_.push_back({seq, price});
    minq_.push_back({seq, price});
    if (maxq_.size() == 1) maxFront_ = maxq_.front();
    if (minq_.size() == 1) minFront_ = minq_.front();
    return atr_.update(maxFront_.value, minFront_.value, price);
}

double ATRWindowView::current() const {
    return set_->windows_[at_].current;
}
int ATRWindowView::length() const {
    return (*set_->lengths_)[at_].length;
}
int ATRWindowView::bufferLength() const {
    return (*set_->lengths_)[at_].bufferLength;
}
double ATRWindowView::high() const {
    return set_->windows_[at_].high;
}
double ATRWindowView::low() const {
    return set_->windows_[at_].low;
}

void ATRLiveWindows::add(int seconds, int length, int bufferLength) {
    if (seq_ != 0) throw util::Error("ATR windows are added before the first price");
    if (length == 0) throw util::Error("ATR length must not be 0");
    if (bufferLength > MAX_BUFFER)
        throw util::Error("ATR buffer length must be at most " + std::to_string(MAX_BUFFER));
    const Lengths l{length, std::max(bufferLength, 1)};
    windows_.push_back(Record{});
    lengths_ = sharedTableWith(lengths_, l);
    addView(seconds, ATRWindowView(*this, windows_.size() - 1));
    longest_ = std::max(longest_, l.bufferLength);
    // The queues are empty until the first price, so their rings can be taken
    // (and touched) now, at their working size.
    for (Queue* q : {&maxq_, &minq_})
        if (q->ring.size() < firstRing(longest_)) q->ring = decltype(q->ring)(firstRing(longest_));
}

void ATRLiveWindows::Queue::grow() {
    decltype(ring) next(ring.size() * 2);
    for (uint64_t pos = head; pos < tail; ++pos) next[pos & (next.size() - 1)] = at(pos);
    ring.swap(next);
}

template <typename Keeps>
void ATRLiveWindows::push(Queue& q, int64_t seq, double price, int64_t longest, Keeps keeps) {
    const int64_t oldest = seq - longest + 1;  // first update still in the longest window
    while (q.head < q.tail && q.headSeq < oldest)
        if (++q.head < q.tail) q.headSeq = q.at(q.head).seq;
    while (q.head < q.tail && !keeps(q.at(q.tail - 1).value, price)) --q.tail;
    if (q.tail - q.head == q.ring.size()) q.grow();
    q.at(q.tail++) = {seq, price};
    if (q.tail - 1 == q.head) q.headSeq = seq;
}

void ATRLiveWindows::advance(const Queue& q, Front& front, double& value, int64_t seq, double price,
                             int bufferLength) {
    // The point at the front is as the last update left it unless this push
    // dropped it from the back; then the newest price, which is in every window,
    // is the front. Entries after an expired front may have been dropped from
    // the back too, so the search ends at the newest price at the latest.
    const uint64_t newest = q.tail - 1;
    const auto low = [](uint64_t v) { return static_cast<uint16_t>(v); };
    const auto ahead = [low](uint16_t a, uint64_t b) {  // a >= b, for a near b
        return static_cast<int16_t>(a - low(b)) >= 0;
    };
    if (ahead(front.at, newest)) {
        front = {low(newest), low(seq)};
        value = price;
        return;
    }
    const auto age = static_cast<uint16_t>(low(seq) - front.seq);  // updates since its price
    if (ahead(front.at, q.head) && age < bufferLength) return;
    const int64_t oldest = seq - bufferLength + 1;
    uint64_t at = newest - low(low(newest) - front.at);  // the whole position
    at = std::max(at + 1, q.head);
    while (q.at(at).seq < oldest) ++at;
    front = {low(at), low(q.at(at).seq)};
    value = q.at(at).value;
}

void ATRLiveWindows::update(double price) {
    // Comparisons with NaN would break the monotonic queues and the averages.
    if (std::isnan(price) || windows_.empty()) return;
    const int64_t seq = seq_++;
    push(maxq_, seq, price, longest_, [](double kept, double p) { return kept > p; });
    push(minq_, seq, price, longest_, [](double kept, double p) { return kept < p; });
    // ATR::update of each window's bar, with the shared count and close.
    const Lengths* lengths = lengths_->data();
    for (size_t i = 0; i < windows_.size(); ++i) {
        Record& w = windows_[i];
        const Lengths l = lengths[i];
        advance(maxq_, w.max, w.high, seq, price, l.bufferLength);
        advance(minq_, w.min, w.low, seq, price, l.bufferLength);
        w.current = averaged(w.current, static_cast<double>(std::min<int64_t>(seq_, l.length)),
                             w.high, w.low, prevClose_);
    }
    prevClose_ = price;
}

void ATRLiveWindows::prefetch() const {
    if (maxq_.tail == 0) return;
    // The newest ends, where the price goes in; the windows' fronts are read
    // only when they move.
    __builtin_prefetch(&maxq_.at(maxq_.tail - 1));
    __builtin_prefetch(&minq_.at(minq_.tail - 1));
}

}  // namespace kx::app::tinyalgo

#pragma once
// The tickers of market-data subscriptions by request id, in one open-addressed
// array: a tick's lookup reads one line, where a node map reads three lines one
// after another. Adding or removing an id may move any slot: pointers to slots
// stay valid only until the next change.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "broker/ticker.hpp"

namespace kx::broker {

struct TickerSlot {
    std::shared_ptr<Ticker> ticker;  // never null in a stored slot
    bool inBatch = false;            // already listed in the current batch
};

class TickerSlots {
  public:
    // The slot of `reqId`, or nullptr.
    TickerSlot* find(int64_t reqId) {
        const size_t at = locate(reqId);
        return at == NONE ? nullptr : &entries_[at].slot;
    }
    const TickerSlot* find(int64_t reqId) const {
        const size_t at = locate(reqId);
        return at == NONE ? nullptr : &entries_[at].slot;
    }
    // Stores `slot` under `reqId`, replacing any slot it had; a null ticker erases it.
    void set(int64_t reqId, TickerSlot slot) {
        if (!slot.ticker) {
            erase(reqId);
            return;
        }
        if (TickerSlot* had = find(reqId)) {
            *had = std::move(slot);
            return;
        }
        if (2 * (count_ + 1) > entries_.size()) grow();
        size_t at = home(reqId);
        while (entries_[at].slot.ticker) at = (at + 1) & mask();
        entries_[at] = {reqId, std::move(slot)};
        ++count_;
    }
    void erase(int64_t reqId) {
        size_t hole = locate(reqId);
        if (hole == NONE) return;
        // Backward shift: each later entry of the run moves into the hole unless
        // its home lies after the hole, up to the entry itself.
        for (size_t at = (hole + 1) & mask(); entries_[at].slot.ticker; at = (at + 1) & mask()) {
            const size_t h = home(entries_[at].reqId);
            const bool stays = hole <= at ? (hole < h && h <= at) : (hole < h || h <= at);
            if (stays) continue;
            entries_[hole] = std::move(entries_[at]);
            hole = at;
        }
        entries_[hole] = {};
        --count_;
    }
    void clear() {
        entries_.clear();
        count_ = 0;
    }
    size_t size() const { return count_; }
    // Calls f(reqId, slot) for every stored slot, in no particular order.
    template <class F>
    void forEach(F f) const {
        for (const Entry& e : entries_)
            if (e.slot.ticker) f(e.reqId, e.slot);
    }

  private:
    struct Entry {
        int64_t reqId = 0;
        TickerSlot slot;  // empty while its ticker is null
    };
    static constexpr size_t NONE = SIZE_MAX;
    size_t locate(int64_t reqId) const {
        if (count_ == 0) return NONE;
        for (size_t at = home(reqId);; at = (at + 1) & mask()) {
            const Entry& e = entries_[at];
            if (!e.slot.ticker) return NONE;
            if (e.reqId == reqId) return at;
        }
    }
    size_t mask() const { return entries_.size() - 1; }
    // Spreads ids that are multiples of a power of two over the whole array.
    size_t home(int64_t reqId) const {
        return static_cast<size_t>((static_cast<uint64_t>(reqId) * 0x9E3779B97F4A7C15ull) >>
                                   shift_);
    }
    void grow() {
        std::vector<Entry> old = std::move(entries_);
        const size_t size = old.empty() ? 64 : 2 * old.size();
        entries_.assign(size, {});
        shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(size));
        count_ = 0;
        for (Entry& e : old)
            if (e.slot.ticker) set(e.reqId, std::move(e.slot));
    }

    std::vector<Entry> entries_;  // a power of two of them, at most half in use
    size_t count_ = 0;
    unsigned shift_ = 64;
};

}  // namespace kx::broker

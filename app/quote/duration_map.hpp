#pragma once
// A small map from duration (seconds) to value that keeps its entries in the
// order their keys were first stored; storing a key again keeps its place.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kx::app::quote {

class DurationMap {
  public:
    using Entry = std::pair<int, double>;

    DurationMap() = default;
    // `slots` is the number of distinct keys the owner will store through setSlot().
    explicit DurationMap(size_t slots) : slot_(slots, -1) { entries_.reserve(slots); }

    std::optional<double> get(int duration) const {
        for (const auto& e : entries_)
            if (e.first == duration) return e.second;
        return std::nullopt;
    }
    bool contains(int duration) const { return get(duration).has_value(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // Owner's fast path: `slot` names the key by its owner-side index.
    void setSlot(size_t slot, int duration, double value) {
        int& at = slot_[slot];
        if (at < 0) {
            at = static_cast<int>(entries_.size());
            entries_.emplace_back(duration, value);
        } else {
            entries_[at].second = value;
        }
    }
    double atSlot(size_t slot) const { return entries_[slot_[slot]].second; }
    bool hasSlot(size_t slot) const { return slot_[slot] >= 0; }

    // Appends in call order; for maps built by readers, not for the slot path.
    void append(int duration, double value) { entries_.emplace_back(duration, value); }

  private:
    std::vector<Entry> entries_;  // insertion order
    std::vector<int> slot_;       // owner slot -> index into entries_, -1 while unset
};

}  // namespace kx::app::quote

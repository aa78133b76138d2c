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

    void set(int duration, double value) {
        for (auto& e : entries_)
            if (e.first == duration) {
                e.second = value;
                return;
            }
        entries_.emplace_back(duration, value);
    }

  private:
    std::vector<Entry> entries_;  // insertion order
};

}  // namespace kx::app::quote

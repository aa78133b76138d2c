#pragma once
// A memo of computed answers with a bound on its entries and a lifetime per
// entry: an expired entry is computed again; a full memo drops its expired
// entries first, then its least recently used one. Ages are read from the
// monotonic time of the clock given.

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <utility>

#include "util/clock.hpp"

namespace kx::app::watchlist {

template <class K, class V>
class TtlMemo {
  public:
    TtlMemo(size_t maxEntries, double ttlSeconds) : max_(maxEntries), ttl_(ttlSeconds) {}

    // The stored answer for `key`, or compute() stored and returned. An error
    // of compute() reaches the caller and stores nothing.
    template <class F>
    const V& get(const K& key, const util::Clock& clock, F&& compute) {
        const double now = clock.monotonicSeconds();
        if (auto it = entries_.find(key); it != entries_.end()) {
            if (now - it->second.stored < ttl_) {
                lru_.splice(lru_.end(), lru_, it->second.use);
                return it->second.value;
            }
            lru_.erase(it->second.use);
            entries_.erase(it);
        }
        V value = compute();
        if (entries_.size() >= max_) evict(now);
        lru_.push_back(key);
        auto [it, _] = entries_.emplace(key, Entry{std::move(value), now, std::prev(lru_.end())});
        return it->second.value;
    }

    size_t size() const { return entries_.size(); }
    void clear() {
        entries_.clear();
        lru_.clear();
    }

  private:
    struct Entry {
        V value;
        double stored;
        typename std::list<K>::iterator use;
    };

    void evict(double now) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (now - it->second.stored >= ttl_) {
                lru_.erase(it->second.use);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        while (!entries_.empty() && entries_.size() >= max_) {
            entries_.erase(lru_.front());
            lru_.pop_front();
        }
    }

    size_t max_;
    double ttl_;
    std::map<K, Entry> entries_;
    std::list<K> lru_;  // least recently used first
};

}  // namespace kx::app::watchlist

#pragma once
// A map that iterates in insertion order (like a Python dict).
//
// Iteration runs from the oldest key to the newest. A small map finds a key by
// walking its elements; past kLinearSize elements a hash index is built and
// kept from then on. Assigning to an existing key keeps its place; erasing and
// inserting the key again moves it to the end. Iterators and references stay
// valid until their element is erased. generation() changes whenever a key is
// added or erased, so that a caller may keep iterators between calls.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace kx::util {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class OrderedMap {
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<const K, V>;
    using List = std::list<value_type>;
    using iterator = typename List::iterator;
    using const_iterator = typename List::const_iterator;
    using size_type = size_t;

    // Up to this many elements a lookup compares keys one by one.
    static constexpr size_type kLinearSize = 8;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> init) {
        for (const auto& kv : init) insert(kv);
    }
    OrderedMap(const OrderedMap& o) : items_(o.items_) { reindexIfLarge(); }
    OrderedMap& operator=(const OrderedMap& o) {
        if (this != &o) {
            items_ = o.items_;
            reindexIfLarge();
            changed();
        }
        return *this;
    }
    OrderedMap(OrderedMap&& o) noexcept
        : items_(std::move(o.items_)), index_(std::move(o.index_)), indexed_(o.indexed_) {
        o.changed();
    }
    OrderedMap& operator=(OrderedMap&& o) noexcept {
        items_ = std::move(o.items_);
        index_ = std::move(o.index_);
        indexed_ = o.indexed_;
        generation_ = std::max(generation_, o.generation_);
        changed();
        o.changed();
        return *this;
    }

    // Grows with every key added or erased and with every assignment of the whole map.
    uint64_t generation() const { return generation_; }

    size_type size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() {
        index_.clear();
        indexed_ = false;
        items_.clear();
        changed();
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    value_type& front() { return items_.front(); }
    value_type& back() { return items_.back(); }
    const value_type& front() const { return items_.front(); }
    const value_type& back() const { return items_.back(); }

    iterator find(const K& key) { return locate(key); }
    const_iterator find(const K& key) const { return const_cast<OrderedMap*>(this)->locate(key); }
    bool contains(const K& key) const { return find(key) != end(); }
    size_type count(const K& key) const { return contains(key) ? 1 : 0; }

    V& at(const K& key) {
        auto it = locate(key);
        if (it == items_.end()) throw std::out_of_range("OrderedMap::at: no such key");
        return it->second;
    }
    const V& at(const K& key) const { return const_cast<OrderedMap*>(this)->at(key); }

    // The value of `key`, default-constructed at the end when missing.
    V& operator[](const K& key) { return try_emplace(key).first->second; }

    // Adds at the end unless the key is present; the bool says whether it was added.
    template <class... Args>
    std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
        return tryEmplaceKey(key, std::forward<Args>(args)...);
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        return tryEmplaceKey(std::move(key), std::forward<Args>(args)...);
    }
    template <class... Args>
    std::pair<iterator, bool> emplace(const K& key, Args&&... args) {
        return try_emplace(key, std::forward<Args>(args)...);
    }
    std::pair<iterator, bool> insert(const value_type& kv) {
        return try_emplace(kv.first, kv.second);
    }
    std::pair<iterator, bool> insert(value_type&& kv) {
        return try_emplace(kv.first, std::move(kv.second));
    }
    // Sets the value; a new key goes to the end, an existing one keeps its place.
    template <class M>
    std::pair<iterator, bool> insert_or_assign(const K& key, M&& value) {
        auto [it, added] = try_emplace(key, std::forward<M>(value));
        if (!added) it->second = std::forward<M>(value);
        return {it, added};
    }
    template <class M>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
        auto it = locate(key);
        if (it != items_.end()) {
            it->second = std::forward<M>(value);
            return {it, false};
        }
        return {append(std::move(key), std::forward<M>(value)), true};
    }

    size_type erase(const K& key) {
        auto it = locate(key);
        if (it == items_.end()) return 0;
        erase(const_iterator(it));
        return 1;
    }
    // Returns the iterator after the erased element.
    iterator erase(const_iterator pos) {
        if (indexed_) index_.erase(pos->first);
        changed();
        return items_.erase(pos);
    }

    bool operator==(const OrderedMap& o) const { return items_ == o.items_; }

private:
    iterator locate(const K& key) {
        if (indexed_) {
            auto it = index_.find(key);
            return it == index_.end() ? items_.end() : it->second;
        }
        auto eq = index_.key_eq();
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (eq(it->first, key)) return it;
        return items_.end();
    }

    template <class Key, class... Args>
    std::pair<iterator, bool> tryEmplaceKey(Key&& key, Args&&... args) {
        auto it = locate(key);
        if (it != items_.end()) return {it, false};
        return {append(std::forward<Key>(key), std::forward<Args>(args)...), true};
    }

    // Adds a key known to be missing at the end.
    template <class Key, class... Args>
    iterator append(Key&& key, Args&&... args) {
        items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                            std::forward_as_tuple(std::forward<Args>(args)...));
        auto last = std::prev(items_.end());
        try {
            if (indexed_)
                index_.emplace(last->first, last);
            else if (items_.size() > kLinearSize)
                reindex();
        } catch (...) {
            items_.pop_back();
            throw;
        }
        changed();
        return last;
    }

    void reindexIfLarge() {
        index_.clear();
        indexed_ = false;
        if (items_.size() > kLinearSize) reindex();
    }
    void reindex() {
        index_.clear();
        indexed_ = false;
        for (auto it = items_.begin(); it != items_.end(); ++it) index_.emplace(it->first, it);
        indexed_ = true;
    }

    void changed() { ++generation_; }

    List items_;                                       // in insertion order
    std::unordered_map<K, iterator, Hash, Eq> index_;  // key -> its element, once indexed_
    bool indexed_ = false;
    uint64_t generation_ = 0;
};

}  // namespace kx::util

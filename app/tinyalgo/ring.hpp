#pragma once
// A bounded FIFO queue of values: appending to a full queue drops the oldest.
//
// Storage grows by doubling up to the capacity and never shrinks, so a long-lived
// queue allocates only while it first fills; once at its high-water mark every
// push and pop is constant time without allocation. `Alloc` places the storage.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace kx::app::tinyalgo {

template <typename T, typename Alloc = std::allocator<T>>
class RingBuffer {
  public:
    // `capacity` must be at least 1.
    explicit RingBuffer(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

    size_t capacity() const { return capacity_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == capacity_; }

    // Oldest first: [0] is the front, [size() - 1] the back.
    const T& operator[](size_t i) const { return slots_[wrap(head_ + i)]; }
    const T& front() const { return slots_[head_]; }
    const T& back() const { return slots_[wrap(head_ + count_ - 1)]; }

    void push_back(const T& v) {
        if (count_ == capacity_) {
            slots_[head_] = v;
            head_ = wrap(head_ + 1);
            return;
        }
        if (count_ == slots_.size()) grow();
        slots_[wrap(head_ + count_)] = v;
        ++count_;
    }
    void pop_front() {
        head_ = wrap(head_ + 1);
        --count_;
    }
    void pop_back() { --count_; }
    void clear() { head_ = count_ = 0; }
    // Hints the cache to load the newest value, ahead of a push or pop there.
    void prefetchBack() const {
        if (count_ > 0) __builtin_prefetch(&back());
    }

  private:
    size_t wrap(size_t i) const { return i >= slots_.size() ? i - slots_.size() : i; }
    void grow() {
        std::vector<T, Alloc> next(std::min(capacity_, std::max<size_t>(16, slots_.size() * 2)));
        for (size_t i = 0; i < count_; ++i) next[i] = (*this)[i];
        slots_.swap(next);
        head_ = 0;
    }

    size_t capacity_;
    std::vector<T, Alloc> slots_;  // allocated storage, at most capacity_
    size_t head_ = 0;              // slot of the oldest value
    size_t count_ = 0;
};

}  // namespace kx::app::tinyalgo

#pragma once
// RecordArena, the memory of the records one parse builds: they are cut
// from a few large blocks instead of one heap allocation each. The arena
// counts what it handed out and frees its blocks when the last piece comes
// back, so a record lives as long as the shared pointers to it, as it would
// on the heap; a record kept alone keeps the whole arena.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace kx::trading {

class RecordArena {
  public:
    // A new arena held once by its maker (see release()), its first block
    // with room for about `bytes`.
    static RecordArena* make(size_t bytes);
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // `bytes` at `align`, counted until given back. Only one thread takes,
    // the maker's while it holds the arena; any thread gives back.
    void* take(size_t bytes, size_t align) {
        size_t at = aligned(used_, align);
        if (at + bytes > room_) [[unlikely]]
            return takeNew(bytes, align);
        used_ = at + bytes;
        live_.fetch_add(1, std::memory_order_relaxed);
        return block_ + at;
    }
    // One piece back; the last piece (or the maker's hold) frees the arena.
    void give() noexcept {
        if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    }
    // Ends the maker's hold.
    void release() noexcept { give(); }

  private:
    struct Block {
        Block* next;
    };
    RecordArena(char* room, size_t bytes) : block_(room), room_(bytes), first_(bytes) {}
    ~RecordArena() = default;
    // The first offset from block_ at or past `at` that is aligned to `align`.
    size_t aligned(size_t at, size_t align) const {
        auto start = reinterpret_cast<uintptr_t>(block_);
        return ((start + at + align - 1) & ~(align - 1)) - start;
    }
    void* takeNew(size_t bytes, size_t align);
    void destroy() noexcept;

    std::atomic<size_t> live_{1};
    char* block_;  // the block being cut, room_ bytes from its start
    size_t room_;
    size_t used_ = 0;
    size_t first_;  // the room of the first block
    // The blocks after the first, the last made first; the first block
    // starts with the arena.
    Block* later_ = nullptr;
};

// An allocator of one record kind from an arena, for std::allocate_shared.
template <class T>
class RecordAllocator {
  public:
    using value_type = T;
    explicit RecordAllocator(RecordArena* arena) : arena_(arena) {}
    template <class U>
    RecordAllocator(const RecordAllocator<U>& o) : arena_(o.arena()) {}

    T* allocate(size_t n) { return static_cast<T*>(arena_->take(n * sizeof(T), alignof(T))); }
    void deallocate(T*, size_t) noexcept { arena_->give(); }
    RecordArena* arena() const { return arena_; }

    template <class U>
    bool operator==(const RecordAllocator<U>& o) const {
        return arena_ == o.arena();
    }

  private:
    RecordArena* arena_;
};

}  // namespace kx::trading

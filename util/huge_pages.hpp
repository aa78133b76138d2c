#pragma once
// Memory for long-lived state that every market-data update reads: the live
// quotes and their buffers. Its blocks come from 2 MiB regions the kernel is
// asked to back with huge pages, so the state of hundreds of quotes stays
// within a few TLB entries instead of thousands of 4 KiB pages.
//
// Blocks of up to HUGE_PAGE_MAX_POOLED bytes are carved from the regions and
// kept on free lists by size class once freed; regions are never unmapped, so
// a quote removed and added again reuses its memory and the process's size
// stays flat. Blocks of a class that is a whole number of cache lines start on
// a line, so a type laid out by line keeps its layout; they may ask for an
// alignment up to a line, other blocks up to 16 bytes. Larger or more aligned
// blocks come from the ordinary heap. Thread-safe.

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace kx::util {

inline constexpr size_t HUGE_PAGE_MAX_POOLED = 64 * 1024;

// Blocks of at least `bytes`, aligned to `align` (a power of two). The pair of
// calls must be given the same size and alignment.
void* hugePageAllocate(size_t bytes, size_t align);
void hugePageFree(void* p, size_t bytes, size_t align) noexcept;
// Blocks handed out from the regions so far, for allocation counts.
size_t hugePageBlocksTaken();

// A stateless allocator over hugePageAllocate, for the containers of hot state.
template <typename T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(hugePageAllocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { hugePageFree(p, n * sizeof(T), alignof(T)); }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

// The vector of hot state.
template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace kx::util

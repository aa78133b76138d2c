#include "util/huge_pages.hpp"

#include <sys/mman.h>

#include <array>
#include <bit>
#include <cstdint>
#include <mutex>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
// A block is addressable only while it is handed out, so that a sanitizer
// build catches a block used after it was freed, or past its end.
#define KX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KX_POISON(p, n) ((void)(p), (void)(n))
#define KX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kx::util {
namespace {

constexpr size_t REGION = 2 * 1024 * 1024;
constexpr size_t GRAIN = 16;  // every class size is a multiple, so every block is aligned to it
constexpr size_t LINE = 64;   // blocks of classes that are a multiple start on a cache line

// Size classes: 16-byte steps up to 256 bytes, then four steps per power of two
// up to HUGE_PAGE_MAX_POOLED, so a block above 256 bytes wastes at most a fifth
// of itself.
constexpr size_t SMALL_CLASSES = 256 / GRAIN;
constexpr size_t CLASSES = SMALL_CLASSES + 4 * (std::bit_width(HUGE_PAGE_MAX_POOLED - 1) - 8);

struct SizeClass {
    size_t index;
    size_t bytes;
};

SizeClass classOf(size_t bytes) {
    if (bytes <= 256) {
        size_t steps = bytes == 0 ? 1 : (bytes + GRAIN - 1) / GRAIN;
        return {steps - 1, steps * GRAIN};
    }
    const int power = std::bit_width(bytes - 1) - 1;  // 2^power < bytes <= 2^(power + 1)
    const size_t base = size_t{1} << power, step = base / 4;
    const size_t steps = (bytes - base + step - 1) / step;  // 1..4
    return {SMALL_CLASSES + 4 * static_cast<size_t>(power - 8) + steps - 1, base + steps * step};
}

// Bytes from `p` to the next cache line.
size_t toLine(const char* p) {
    return (LINE - reinterpret_cast<uintptr_t>(p) % LINE) % LINE;
}

struct Pool {
    std::mutex mutex;
    std::array<void*, CLASSES> free{};  // per class: freed blocks, linked through their first word
    char* next = nullptr;               // the unused rest of the newest region
    char* end = nullptr;
    size_t taken = 0;  // blocks handed out

    // A fresh 2 MiB region, aligned to its size so that it can be one huge page.
    void mapRegion() {
        void* p =
            ::mmap(nullptr, 2 * REGION, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        auto* raw = static_cast<char*>(p);
        const auto at = reinterpret_cast<uintptr_t>(raw);
        char* aligned = raw + ((REGION - at % REGION) % REGION);
        if (aligned > raw) ::munmap(raw, aligned - raw);
        if (char* tail = aligned + REGION; tail < raw + 2 * REGION)
            ::munmap(tail, raw + 2 * REGION - tail);
        // Without huge pages (or with them disabled) the region is ordinary memory.
        ::madvise(aligned, REGION, MADV_HUGEPAGE);
        KX_POISON(aligned, REGION);
        next = aligned;
        end = aligned + REGION;
    }

    // Hands out a block of `bytes`, which class `c` holds.
    void* take(const SizeClass& c, size_t bytes) {
        std::lock_guard lock(mutex);
        void* block = free[c.index];
        if (block) {
            KX_UNPOISON(block, sizeof(void*));
            free[c.index] = *static_cast<void**>(block);
        } else {
            size_t pad = c.bytes % LINE == 0 ? toLine(next) : 0;
            if (static_cast<size_t>(end - next) < pad + c.bytes) {
                mapRegion();
                pad = 0;  // a region starts on a line
            }
            block = next + pad;
            next += pad + c.bytes;
        }
        ++taken;
        KX_POISON(block, c.bytes);
        KX_UNPOISON(block, bytes);
        return block;
    }

    void give(void* block, const SizeClass& c) noexcept {
        std::lock_guard lock(mutex);
        KX_UNPOISON(block, sizeof(void*));
        *static_cast<void**>(block) = free[c.index];
        free[c.index] = block;
        KX_POISON(block, c.bytes);
    }
};

// Never destroyed: blocks freed while the process exits stay valid.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

bool pooled(size_t bytes, size_t align) {
    if (bytes > HUGE_PAGE_MAX_POOLED) return false;
    return align <= GRAIN || (align <= LINE && classOf(bytes).bytes % LINE == 0);
}

}  // namespace

void* hugePageAllocate(size_t bytes, size_t align) {
    if (!pooled(bytes, align)) return ::operator new (bytes, std::align_val_t{align});
    return pool().take(classOf(bytes), bytes);
}

size_t hugePageBlocksTaken() {
    std::lock_guard lock(pool().mutex);
    return pool().taken;
}

void hugePageFree(void* p, size_t bytes, size_t align) noexcept {
    if (!p) return;
    if (!pooled(bytes, align)) return ::operator delete (p, bytes, std::align_val_t{align});
    pool().give(p, classOf(bytes));
}

}  // namespace kx::util

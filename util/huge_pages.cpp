#include "util/huge_pages.hpp"

#include <sys/mman.h>

#include <array>
#include <bit>
#include <cstdint>
#include <mutex>

namespace kx::util {
namespace {

constexpr size_t REGION = 2 * 1024 * 1024;
constexpr size_t GRAIN = 16;  // every class size is a multiple, so every block is aligned to it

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
        next = aligned;
        end = aligned + REGION;
    }

    void* take(const SizeClass& c) {
        std::lock_guard lock(mutex);
        void* block = free[c.index];
        if (block) {
            free[c.index] = *static_cast<void**>(block);
        } else {
            if (static_cast<size_t>(end - next) < c.bytes) mapRegion();
            block = next;
            next += c.bytes;
        }
        ++taken;
        return block;
    }

    void give(void* block, const SizeClass& c) noexcept {
        std::lock_guard lock(mutex);
        *static_cast<void**>(block) = free[c.index];
        free[c.index] = block;
    }
};

// Never destroyed: blocks freed while the process exits stay valid.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

bool pooled(size_t bytes, size_t align) {
    return bytes <= HUGE_PAGE_MAX_POOLED && align <= GRAIN;
}

}  // namespace

void* hugePageAllocate(size_t bytes, size_t align) {
    if (!pooled(bytes, align)) return ::operator new (bytes, std::align_val_t{align});
    return pool().take(classOf(bytes));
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

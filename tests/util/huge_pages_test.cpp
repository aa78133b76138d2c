/*
 * Exercises the pooled allocator through raw allocate and free calls and through standard
 * containers. Blocks are filled with a mark and read back later, so overlapping or shared memory
 * shows up as a wrong byte. Whether a block lies in huge page memory is read from the kernel's own
 * account of the process's mappings. Each block is freed with the size and alignment it was
 * requested with.
 */
#include "util/huge_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kx::util {
namespace {

bool alignedTo(const void* p, size_t align) {
    return reinterpret_cast<uintptr_t>(p) % align == 0;
}

// The VmFlags of the mapping holding `p`, from /proc/self/smaps.
std::string vmFlagsOf(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        // A mapping starts with a line such as 7f00-7fff in hex; the attribute lines after it fail
        // this parse or lack the dash, and belong to the last mapping seen.
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            // The end address is exclusive.
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return "";
}

// Keeps what hugePageFree needs besides the pointer.
struct Block {
    size_t bytes, align;
    char* p;
};

TEST(HugePages, BlocksAreAlignedDisjointAndWholeAcrossSizeClasses) {
    // Sizes sit on both sides of steps, such as 256 and 257, 320 and 321, 65536 and 65537. Even a
    // request for 0 bytes must give a non-null pointer.
    const std::vector<std::pair<size_t, size_t>> requests = {
        {0, 1},     {1, 1},     {8, 8},      {16, 16},  {17, 8},    {255, 8},    {256, 8},
        {257, 8},   {320, 8},   {321, 8},    {1920, 8}, {3900, 8},  {4096, 16},  {19200, 8},
        {65536, 8}, {65537, 8}, {200000, 8}, {64, 64},  {100, 128}, {4096, 4096}};
    std::vector<Block> blocks;
    for (int round = 0; round < 3; ++round)
        for (auto [bytes, align] : requests) {
            auto* p = static_cast<char*>(hugePageAllocate(bytes, align));
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(alignedTo(p, align)) << bytes << " bytes, align " << align;
            // Three rounds of 20 requests keep 60 blocks alive at once, so each block's number
            // fits a byte and is unique.
            std::memset(p, static_cast<int>(blocks.size() & 0xff), bytes);
            blocks.push_back({bytes, align, p});
        }
    // Checked only after the last block is written, so that a later write into an earlier block is
    // caught.
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        for (size_t j = 0; j < b.bytes; ++j)
            ASSERT_EQ(static_cast<unsigned char>(b.p[j]), i & 0xff)
                << "block " << i << " overwritten";
    }
    for (const Block& b : blocks) hugePageFree(b.p, b.bytes, b.align);
}

TEST(HugePages, BlocksOfWholeCacheLinesStartOnALine) {
    // 16-byte blocks between them leave the region's rest off a line each time.
    const std::vector<std::pair<size_t, size_t>> requests = {{2176, 64}, {3900, 8},  {64, 8},
                                                             {320, 64},  {19200, 8}, {192, 32}};
    std::vector<Block> blocks;
    for (auto [bytes, align] : requests) {
        blocks.push_back({16, 8, static_cast<char*>(hugePageAllocate(16, 8))});
        auto* p = static_cast<char*>(hugePageAllocate(bytes, align));
        EXPECT_TRUE(alignedTo(p, 64)) << bytes << " bytes";
        blocks.push_back({bytes, align, p});
    }
    if (std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {  // pooled, not heap
        // Index 1 is the first block under test, as index 0 is a 16-byte spacer. The hg flag marks
        // memory advised for huge pages.
        EXPECT_NE(vmFlagsOf(blocks[1].p).find(" hg"), std::string::npos);
    }
    for (const Block& b : blocks) hugePageFree(b.p, b.bytes, b.align);
}

TEST(HugePages, AFreedBlockIsTakenAgainBySameSizeAndCounted) {
    void* a = hugePageAllocate(3900, 8);
    // Read after the first allocation, so only the second one adds to it; freeing does not lower
    // the count.
    const size_t taken = hugePageBlocksTaken();
    hugePageFree(a, 3900, 8);
    void* b = hugePageAllocate(3900, 8);  // same class: the freed block comes back
    EXPECT_EQ(a, b);
    EXPECT_EQ(hugePageBlocksTaken(), taken + 1);
    hugePageFree(b, 3900, 8);
    hugePageFree(nullptr, 16, 8);  // like operator delete, a null block is ignored
}

TEST(HugePages, PooledBlocksLieInRegionsAdvisedForHugePages) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
        GTEST_SKIP() << "no transparent huge pages in this kernel";
    void* pooled = hugePageAllocate(4096, 8);
    // One byte over the pooled maximum, so this block must lie in a mapping without the flag.
    void* large = hugePageAllocate(HUGE_PAGE_MAX_POOLED + 1, 8);
    EXPECT_NE(vmFlagsOf(pooled).find(" hg"), std::string::npos) << vmFlagsOf(pooled);
    EXPECT_EQ(vmFlagsOf(large).find(" hg"), std::string::npos) << vmFlagsOf(large);
    hugePageFree(pooled, 4096, 8);
    hugePageFree(large, HUGE_PAGE_MAX_POOLED + 1, 8);
}

TEST(HugePages, ThreadsTakeAndGiveBackWithoutSharingBlocks) {
    std::vector<std::thread> threads;
    // One slot for each thread, so counting needs no lock; the slots are read after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            // Seeding with the thread's number repeats the same sizes and choices on each run.
            std::mt19937 gen(t);
            std::uniform_int_distribution<size_t> size(1, 5000);
            std::vector<std::pair<unsigned char*, size_t>> held;
            for (int i = 0; i < 20000; ++i) {
                // Allocates when nothing is held, frees at 64 held blocks, and otherwise picks
                // either by a coin toss.
                if (held.size() < 64 && (held.empty() || gen() % 2)) {
                    const size_t n = size(gen);
                    auto* p = static_cast<unsigned char*>(hugePageAllocate(n, 8));
                    std::memset(p, t + 1, n);
                    held.emplace_back(p, n);
                } else {
                    auto [p, n] = held.back();
                    held.pop_back();
                    // Each thread fills its blocks with its own number plus one, so a byte from
                    // another thread counts as a failure.
                    if (std::any_of(p, p + n, [t](unsigned char c) { return c != t + 1; }))
                        ++failures[t];
                    hugePageFree(p, n, 8);
                }
            }
            for (auto [p, n] : held) hugePageFree(p, n, 8);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(HugePages, ContainersAndSharedObjectsUseTheAllocator) {
    HugePageVector<double> v(1000, 1.5);
    // Growing from 8000 to 24000 bytes must carry the old elements over, which v[999] shows.
    v.resize(3000, 2.5);
    EXPECT_EQ(v[999], 1.5);
    EXPECT_EQ(v[2999], 2.5);
    std::map<int, std::string, std::less<int>, HugePageAllocator<std::pair<const int, std::string>>>
        m;
    for (int i = 0; i < 100; ++i) m.emplace(i, std::to_string(i));
    EXPECT_EQ(m.at(42), "42");
    // The allocator is given for int, but allocate_shared rebinds it to the type holding the array
    // and its reference counts.
    auto shared = std::allocate_shared<std::array<int, 100>>(HugePageAllocator<int>{});
    (*shared)[99] = 7;
    EXPECT_EQ((*shared)[99], 7);
}

}  // namespace
}  // namespace kx::util

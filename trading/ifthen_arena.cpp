#include "trading/ifthen_arena.hpp"

#include <algorithm>

namespace kx::trading {

namespace {

// Room of a header of `size` rounded up so that what follows it keeps the
// heap's alignment.
constexpr size_t headed(size_t size) {
    return (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
           alignof(std::max_align_t);
}

// Blocks are at least kMinBlock; a first block is at most kMaxBlock and the
// later ones double up to it. A few large blocks stay in the heap's pool
// between parses, where many smaller ones together would be given back to
// the system and faulted in again.
constexpr size_t kMinBlock = 1024;
constexpr size_t kMaxBlock = 1024 * 1024;
// The largest first block a thread keeps for its next arena.
constexpr size_t kMaxKept = 64 * 1024;

// Each thread keeps the first block of the last arena it freed, for the next
// arena it makes when the block fits it, and not by far: most parses then
// take no block from the heap. Plain values, so that an arena freed while
// the thread ends still finds them.
struct Kept {
    char* memory;
    size_t bytes;
};
thread_local Kept tKept{nullptr, 0};
thread_local bool tEnded = false;

// Frees the kept block when the thread ends.
struct KeptFree {
    ~KeptFree() {
        ::operator delete(tKept.memory);
        tKept = {nullptr, 0};
        tEnded = true;
    }
};
thread_local KeptFree tKeptFree;

}  // namespace

RecordArena* RecordArena::make(size_t bytes) {
    bytes = std::min(std::max(bytes, kMinBlock), kMaxBlock);
    constexpr size_t head = headed(sizeof(RecordArena));
    char* memory;
    if (tKept.memory && tKept.bytes >= bytes && tKept.bytes <= 4 * bytes) {
        memory = tKept.memory;
        bytes = tKept.bytes;
        tKept = {nullptr, 0};
    } else {
        memory = static_cast<char*>(::operator new(head + bytes));
    }
    return new (memory) RecordArena(memory + head, bytes);
}

void* RecordArena::takeNew(size_t bytes, size_t align) {
    constexpr size_t head = headed(sizeof(Block));
    size_t room = std::max(std::min(2 * room_, kMaxBlock), bytes + align);
    char* memory = static_cast<char*>(::operator new(head + room));
    later_ = new (memory) Block{later_};
    block_ = memory + head;
    room_ = room;
    used_ = 0;
    return take(bytes, align);
}

void RecordArena::destroy() noexcept {
    for (Block* b = later_; b;) {
        Block* next = b->next;
        ::operator delete(static_cast<void*>(b));
        b = next;
    }
    size_t bytes = first_;
    this->~RecordArena();
    char* memory = reinterpret_cast<char*>(this);
    if (tEnded || bytes > kMaxKept) {
        ::operator delete(memory);
        return;
    }
    (void)&tKeptFree;  // made with the thread's first kept block
    ::operator delete(tKept.memory);
    tKept = {memory, bytes};
}

}  // namespace kx::trading

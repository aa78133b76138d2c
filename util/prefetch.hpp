#pragma once
// Cache hints for state about to be read.

namespace kx::util {

// Hints the cache to load the lines of [begin, end).
inline void prefetchBytes(const void* begin, const void* end) {
    const char* b = static_cast<const char*>(begin);
    const char* e = static_cast<const char*>(end);
    for (const char* at = b; at < e; at += 64) __builtin_prefetch(at);
    if (e > b) __builtin_prefetch(e - 1);
}

}  // namespace kx::util

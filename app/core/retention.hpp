#pragma once
// Keeps a folder of the service's own files (run logs, quote dumps) within a
// total size and an age: the oldest files go first, files in use never.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kx::app {

struct RetentionBound {
    uint64_t bytes = uint64_t{2048} << 20;
    std::chrono::seconds age = std::chrono::hours(24 * 30);
};

// <prefix>_KEEP_MB (mebibytes, default 2048) and <prefix>_KEEP_DAYS (default
// 30), fractions allowed; throws util::Error for a value that is no positive number.
RetentionBound retentionSetting(const std::string& prefix);

// Removes from `files` the ones last written before `now` - bound.age, then, oldest
// first, as many more as bring the total size within bound.bytes. A file for
// which `inUse` holds counts toward the total and stays. Files that vanish or
// cannot be removed are passed over. Returns the paths removed, oldest first.
std::vector<std::filesystem::path> pruneOldest(
    const std::vector<std::filesystem::path>& files, const RetentionBound& bound,
    const std::function<bool(const std::filesystem::path&)>& inUse,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Marks the open file `fd` as in use by this process (a shared lock that
// lasts while the file is open); false when the system refuses.
bool markInUse(int fd);
// True when a process holds the file at `path` open and marked in use.
bool markedInUse(const std::filesystem::path& path);

}  // namespace kx::app

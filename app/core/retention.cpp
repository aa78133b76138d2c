/*
 * Reads the retention limits from environment variables, deletes old files until both limits hold,
 * and uses advisory file locks to tell which files are in use. The lock marks and the pruning meet
 * only through the inUse callback, for which markedInUse() has the fitting signature.
 */
#include "app/core/retention.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/core/config.hpp"
#include "util/error.hpp"

namespace kx::app {

namespace fs = std::filesystem;

namespace {

double positiveSetting(const std::string& name, double fallback) {
    const char* v = std::getenv(name.c_str());
    if (!v || !*v) return fallback;
    const double n = parseConfigFloat(name, v);
    // Written as a negation so that NaN is rejected too.
    if (!(n > 0)) throw util::Error(name + " must be a positive number, not '" + v + "'");
    return n;
}

}  // namespace

RetentionBound retentionSetting(const std::string& prefix) {
    RetentionBound bound;
    const double mb = positiveSetting(prefix + "_KEEP_MB", 2048);
    const double days = positiveSetting(prefix + "_KEEP_DAYS", 30);
    // Past any disk, or past MAX_DAYS: as good as no bound, and no overflow.
    constexpr double MAX_DAYS = 10'000;
    // 2^43 MiB are 2^63 bytes, so anything smaller fits the cast. Rounding up keeps a tiny
    // fraction from becoming 0; 0.5 gives 524288 bytes.
    bound.bytes = mb >= 0x1p43 ? UINT64_MAX : static_cast<uint64_t>(std::ceil(mb * (1 << 20)));
    bound.age =
        std::chrono::seconds(static_cast<int64_t>(std::ceil(std::min(days, MAX_DAYS) * 86400)));
    return bound;
}

std::vector<fs::path> pruneOldest(const std::vector<fs::path>& files, const RetentionBound& bound,
                                  const std::function<bool(const fs::path&)>& inUse,
                                  fs::file_time_type now) {
    struct Found {
        fs::path path;
        uint64_t size;
        fs::file_time_type written;
        bool kept;
    };
    std::vector<Found> found;
    found.reserve(files.size());
    uint64_t total = 0;
    for (const fs::path& p : files) {
        std::error_code ec;
        // Does not follow symbolic links, so a link is skipped instead of its target being
        // measured.
        const fs::file_status st = fs::symlink_status(p, ec);
        if (ec || !fs::is_regular_file(st)) continue;
        const uint64_t size = fs::file_size(p, ec);
        if (ec) continue;
        const fs::file_time_type written = fs::last_write_time(p, ec);
        if (ec) continue;
        found.push_back({p, size, written, inUse(p)});
        total += size;
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.written != b.written ? a.written < b.written : a.path < b.path;
    });
    const auto oldest = now - std::chrono::duration_cast<fs::file_time_type::duration>(bound.age);
    std::vector<fs::path> removed;
    for (const Found& f : found) {
        // Files are sorted by write time, so once one is young enough the rest are too. With a
        // bound of 100 and young files of 60, 50 and 40, removing the first leaves 90 and the loop
        // stops.
        if (total <= bound.bytes && f.written >= oldest) break;
        if (f.kept) continue;
        std::error_code ec;
        if (!fs::remove(f.path, ec) || ec) continue;
        total -= f.size;
        removed.push_back(f.path);
    }
    return removed;
}

bool markInUse(int fd) {
    // The lock is shared, so several processes can mark the same file at once.
    return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
}

bool markedInUse(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO; a symbolic link fails to open and counts
    // as not in use.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    // An exclusive lock is refused with EWOULDBLOCK while a mark is held, even one of this process
    // through another open. If it is granted, the close releases it.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace kx::app

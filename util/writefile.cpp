#include "util/writefile.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace kx::util {

namespace {

// Names tried for the fresh file before giving up: another writer (or a planted
// file) holding one is the only reason to try the next.
constexpr int TEMPORARY_NAMES_TRIED = 16;

std::string randomSuffix() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
        bits =
            static_cast<std::uint64_t>(::getpid()) << 32 ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return fmt::format("{:016x}", bits);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Makes a rename in `folder` last through a crash; a folder that cannot be
// synced (some file systems refuse) leaves the rename done all the same.
void syncFolder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void writeFileReplacing(const std::filesystem::path& target, std::string_view bytes) {
    auto fail = [&](const std::string& why) {
        return FileWriteError(fmt::format("Could not write {}: {}", target.string(), why));
    };
    std::string temporary;
    int fd = -1;
    for (int i = 0; i < TEMPORARY_NAMES_TRIED && fd < 0; ++i) {
        temporary = target.string() + ".tmp-" + randomSuffix();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) throw fail(std::strerror(errno));
    }
    if (fd < 0) throw fail("no fresh temporary name");

    struct stat before {};
    if (::lstat(target.c_str(), &before) == 0 && S_ISREG(before.st_mode))
        ::fchmod(fd, before.st_mode & 07777);
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        throw fail(std::strerror(written ? errno : writeErrno));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int renameErrno = errno;
        ::unlink(temporary.c_str());
        throw fail(std::strerror(renameErrno));
    }
    syncFolder(target.parent_path());
}

int openAppending(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace kx::util

#include "util/readfile.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kx::util {

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

const char* const KERNEL_TREE = "a file under /proc, /sys or /dev is not read";

// Whether `resolved`, an absolute name without links, lies in one of the kernel's trees.
bool inKernelTree(std::string_view resolved) {
    for (std::string_view tree : {"/proc", "/sys", "/dev"}) {
        if (resolved.starts_with(tree) &&
            (resolved.size() == tree.size() || resolved[tree.size()] == '/'))
            return true;
    }
    return false;
}

// Whether an open file is one of the kernel's views, wherever they are mounted.
bool onKernelFileSystem(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
}

// The name with every link followed: where the file really lies.
std::string resolvedName(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) throw FileReadError(std::strerror(errno));
    std::string out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace

std::string readNamedFile(const std::string& path, size_t limit) {
    const std::string real = resolvedName(path);
    struct stat named {};
    if (::stat(real.c_str(), &named) != 0) throw FileReadError(std::strerror(errno));
    if (!S_ISREG(named.st_mode)) throw FileReadError("not a regular file");
    if (inKernelTree(real)) throw FileReadError(KERNEL_TREE);

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Fd f{::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW)};
    if (f.fd < 0) throw FileReadError(std::strerror(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw FileReadError(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw FileReadError("not a regular file");
    if (onKernelFileSystem(f.fd)) throw FileReadError(KERNEL_TREE);
    // A link changed after the name was resolved: what was opened is not what was checked.
    if (st.st_dev != named.st_dev || st.st_ino != named.st_ino)
        throw FileReadError("changed while it was opened");
    const std::string tooLarge = "larger than " + std::to_string(limit) + " bytes";
    if (static_cast<unsigned long long>(st.st_size) > limit) throw FileReadError(tooLarge);

    // The size may change while it is read: read at most one byte past the bound.
    std::string out;
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (out.size() > limit) throw FileReadError(tooLarge);
            out.resize(std::min(out.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(f.fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileReadError(std::strerror(errno));
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > limit) throw FileReadError(tooLarge);
    out.resize(have);
    return out;
}

std::string_view shownLine(std::string_view line) {
    size_t chars = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        // A byte 10xxxxxx continues the character before it.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (chars++ == kMaxShownLineChars) return line.substr(0, i);
    }
    return line;
}

}  // namespace kx::util

#include "util/readfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kx::util {

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string readNamedFile(const std::string& path, size_t limit) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (f.fd < 0) throw FileReadError(std::strerror(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw FileReadError(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw FileReadError("not a regular file");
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

}  // namespace kx::util

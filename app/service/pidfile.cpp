/*
 * Records the service's process id in a file and uses a flock on that same file to tell a live
 * service from a leftover id. PidLock opens, locks and writes the file through one descriptor, and
 * probeService combines the id, a liveness check, the lock and a /proc scan into one state. The
 * lock belongs to the open file, not to its name, so the file must not be replaced while a PidLock
 * is held.
 */
#include "app/service/pidfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/core/config.hpp"
#include "util/error.hpp"
#include "util/writefile.hpp"

namespace kx::app::service {
namespace {

std::string sysError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void makeConfigDir() {
    std::filesystem::create_directories(std::filesystem::path(get_pid_file()).parent_path());
}

}  // namespace

std::string get_pid_file() {
    return get_config_dir() + "/kestrelix.pid";
}

std::optional<pid_t> read_pid() {
    std::string path = get_pid_file();
    if (!std::filesystem::exists(path)) return std::nullopt;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string t = ss.str();
    size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    // For two spaces, "812" and a newline, b is 2 and the last kept index is 4, so three
    // characters remain.
    t = t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    // Text such as "12a" stops the parse before the terminator. The INT_MAX bound keeps the cast
    // below from changing the value.
    if (*end != '\0' || errno == ERANGE || v <= 0 || v > INT_MAX) return std::nullopt;
    return static_cast<pid_t>(v);
}

void write_pid(pid_t pid) {
    makeConfigDir();
    util::writeFileReplacing(get_pid_file(), std::to_string(pid));
}

void remove_pid_file() {
    std::error_code ec;
    std::string path = get_pid_file();
    // If the file vanishes after the exists check, remove returns false with ec clear, and that is
    // not an error.
    if (std::filesystem::exists(path) && !std::filesystem::remove(path, ec) && ec)
        throw util::Error("cannot remove " + path + ": " + ec.message());
}

bool is_process_running(pid_t pid) {
    // Signal 0 only tests for the process. The pid > 0 guard matters because kill treats zero and
    // negative values as process groups.
    return pid > 0 && ::kill(pid, 0) == 0;
}

std::optional<PidLock> PidLock::acquire(std::chrono::milliseconds wait) {
    makeConfigDir();
    std::string path = get_pid_file();
    // Written in place (the lock is the file's), so a link at its name is refused.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    if (fd < 0) throw util::Error(sysError("cannot open " + path));
    auto deadline = std::chrono::steady_clock::now() + wait;
    // The lock is tried before the deadline is checked, so a wait of zero still makes one attempt.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // The message is built before close, which may overwrite errno.
            std::string msg = sysError("cannot lock " + path);
            ::close(fd);
            throw util::Error(msg);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return PidLock(fd);
}

PidLock::~PidLock() {
    // A moved-from lock holds -1 and leaves the descriptor to its new owner.
    if (fd_ >= 0) ::close(fd_);
}

void PidLock::writePid(pid_t pid) {
    std::string text = std::to_string(pid);
    // Truncating afterwards removes the tail of a longer old id: "678" written over "12345" reads
    // "67845" until the cut to three characters.
    if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0)
        throw util::Error(sysError("cannot write " + get_pid_file()));
}

bool pidFileLocked() {
    int fd = ::open(get_pid_file().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also drops the shared lock taken when it was free
    return locked;
}

bool processHoldsPidFile(pid_t pid) {
    struct stat want {};
    if (pid <= 0 || ::stat(get_pid_file().c_str(), &want) != 0) return false;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        // stat follows the /proc link to the open file itself, so device and inode match whatever
        // path it was opened by.
        if (::stat((dir + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == want.st_dev &&
            st.st_ino == want.st_ino) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

ServiceProbe probeService() {
    std::optional<pid_t> pid = read_pid();
    if (!pid) return {};
    if (!is_process_running(*pid) || !pidFileLocked()) return {ServiceState::Stale, *pid};
    // Here the id is live and the lock is held, but perhaps by another process, as when an old id
    // has been reused while a new service has yet to write its own.
    if (!processHoldsPidFile(*pid)) return {ServiceState::Unowned, *pid};
    return {ServiceState::Running, *pid};
}

}  // namespace kx::app::service

#pragma once
// The PID file "kestrelix.pid" in the configuration directory: the detached
// service's process id in decimal. The service holds an exclusive flock on the file
// for its whole life, so a command can tell the service from an unrelated process
// that reuses a stale id: only a process that holds the file open while the lock is
// held is taken for the service.

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>

namespace kx::app::service {

std::string get_pid_file();

// The file's number when it is a positive process id; nothing for a missing or
// unreadable file, text that is not an integer, zero, negatives or out-of-range ids.
std::optional<pid_t> read_pid();

// Creates the directory and writes the number (no line end), replacing the content.
void write_pid(pid_t pid);

// Deletes the file if it exists.
void remove_pid_file();

// True when `pid` names a live process this user may signal; never signals 0 or less.
bool is_process_running(pid_t pid);

// The exclusive lock on the PID file. The descriptor stays open while the object
// lives; a forked child keeps the lock through its copy of the descriptor.
class PidLock {
  public:
    // Creates the directory and the file and takes the lock, retrying for at most
    // `wait`. Nothing when another process holds it.
    static std::optional<PidLock> acquire(std::chrono::milliseconds wait);

    PidLock(PidLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    PidLock& operator=(PidLock&&) = delete;
    PidLock(const PidLock&) = delete;
    ~PidLock();

    // Writes the id in place through the locked descriptor (a rename would drop the lock).
    void writePid(pid_t pid);

  private:
    explicit PidLock(int fd) : fd_(fd) {}
    int fd_;
};

// True when some process holds the exclusive lock on the PID file.
bool pidFileLocked();

// True when process `pid` has the PID file open (Linux /proc).
bool processHoldsPidFile(pid_t pid);

enum class ServiceState {
    Absent,   // no usable PID file
    Stale,    // the id is gone, or no process holds the lock
    Unowned,  // the lock is held, but not by the process the file names (a start in progress)
    Running,  // the named process holds the locked file: the service
};

struct ServiceProbe {
    ServiceState state = ServiceState::Absent;
    pid_t pid = 0;
};

ServiceProbe probeService();

}  // namespace kx::app::service

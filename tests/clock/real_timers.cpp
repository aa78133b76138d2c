// Preloaded ahead of libfaketime by scripts/test-clock: timerfd deadlines go to
// the kernel as given. With the clock moved, libfaketime turns an absolute
// CLOCK_MONOTONIC deadline (Asio's "already due" timer) into an invalid one, and
// the event loop then sleeps until some socket wakes it.

#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

extern "C" int timerfd_settime(int fd, int flags, const struct itimerspec* next,
                               struct itimerspec* previous) {
    return static_cast<int>(::syscall(SYS_timerfd_settime, fd, flags, next, previous));
}

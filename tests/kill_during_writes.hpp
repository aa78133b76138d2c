#pragma once
// A writer killed in the middle of its writes, and the writes it had reported
// done: what a store must still hold when it is opened again.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace kx::test {

// Called by the writer with the number of each write once that write has returned.
using WriteDone = std::function<void(int32_t)>;

// Runs `writes` in a child process and kills it (SIGKILL) once it has reported
// `atLeast` writes done; `reported` gets every write the child reported before it
// died. Fails, fatally for the caller under ASSERT_NO_FATAL_FAILURE, when the child
// ends on its own or reports fewer.
inline void killDuringWrites(std::vector<int32_t>& reported,
                             const std::function<void(const WriteDone&)>& writes,
                             size_t atLeast = 300) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        writes([&](int32_t i) {
            if (write(fds[1], &i, sizeof i) != sizeof i) _exit(2);
        });
        _exit(0);
    }
    close(fds[1]);
    int32_t v;
    while (reported.size() < atLeast && read(fds[0], &v, sizeof v) == sizeof v)
        reported.push_back(v);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    while (read(fds[0], &v, sizeof v) == sizeof v) reported.push_back(v);
    close(fds[0]);
    ASSERT_GE(reported.size(), atLeast);
}

}  // namespace kx::test

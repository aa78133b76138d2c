#include "util/stage_marks.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kx::util::detail {
namespace {

struct Kept {
    const char* name;
    long long ns;
};

const char* marksFile() {
    const char* path = std::getenv("KESTRELIX_STAGE_MARKS");
    return path && *path ? path : nullptr;
}

std::mutex keptMutex;
std::vector<Kept>& kept() {
    static std::vector<Kept> marks;
    return marks;
}

}  // namespace

const bool MARKS_ON = marksFile() != nullptr;

void keepMark(const char* name) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::lock_guard lock(keptMutex);
    kept().push_back({name, now.tv_sec * 1000000000LL + now.tv_nsec});
}

void flushKeptMarks() {
    std::vector<Kept> marks;
    {
        std::lock_guard lock(keptMutex);
        marks.swap(kept());
    }
    if (marks.empty()) return;
    std::FILE* f = std::fopen(marksFile(), "a");
    if (!f) return;
    for (const Kept& m : marks) std::fprintf(f, "%s %lld\n", m.name, m.ns);
    std::fclose(f);
}

}  // namespace kx::util::detail

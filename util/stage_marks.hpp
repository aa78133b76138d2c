#pragma once
// Stage marks: where the time of one request goes, for the timeline bench
// (bench/timeline.sh). Off unless the environment names a file in
// KESTRELIX_STAGE_MARKS when the process starts; off, a mark is one test of a
// flag. On, a mark keeps its name and the monotonic clock (CLOCK_MONOTONIC, as
// std::chrono::steady_clock and Python's time.monotonic_ns() read it) in memory,
// and flushMarks() appends the kept marks to the file ("<name> <ns>" a line),
// so writing them costs the stretch being measured nothing.
//   util::mark("order frame written");

namespace kx::util {

namespace detail {
extern const bool MARKS_ON;
void keepMark(const char* name);
void flushKeptMarks();
}  // namespace detail

// `name` must outlive the next flushMarks() (a literal).
inline void mark(const char* name) {
    if (detail::MARKS_ON) [[unlikely]]
        detail::keepMark(name);
}

inline void flushMarks() {
    if (detail::MARKS_ON) [[unlikely]]
        detail::flushKeptMarks();
}

}  // namespace kx::util

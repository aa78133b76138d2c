#pragma once
// Logging for the calls that run on every request: the format is compiled in
// (FMT_COMPILE), so no format text is parsed at run time, and the record's text is
// built on the stack. The record is the one util/log.hpp's call would write:
//
//     util::log::infoAt(util::log::here(), FMT_COMPILE("[{}] Command completed"), id);

#include <source_location>
#include <string_view>

#include <fmt/compile.h>

#include "util/log.hpp"

namespace kx::util::log {

// The place of the call that evaluates it: as a default argument, the caller's.
inline spdlog::source_loc here(std::source_location l = std::source_location::current()) {
    return sourceOf(l);
}

template <class Format, class... A>
void infoAt(spdlog::source_loc origin, const Format& format, const A&... args) {
    fmt::memory_buffer text;
    fmt::format_to(fmt::appender(text), format, args...);
    write("INFO", std::string_view(text.data(), text.size()), origin);
}

}  // namespace kx::util::log

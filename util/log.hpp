#pragma once
// The service's logging facade over spdlog.
//
// spdlog has fixed severities; the service also logs at named levels of its
// own (FRAME 25 for table dumps, ARGS 40). A level here is a name and a
// number: records go to the spdlog default logger at the spdlog severity of
// that number, and the level's name travels with the record so that a
// formatter made by makeFormatter() prints it in place of "%*".
// The standard levels TRACE 5, DEBUG 10, INFO 20, WARNING 30, ERROR 40 and
// CRITICAL 50 are always known; others exist once registerLevel() has run.
// The application core owns the sinks; this file never creates any.

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/error.hpp"

namespace kx::util::log {

struct Level {
    std::string name;
    int no = 0;
    std::string color;  // a style tag for coloured sinks ("<blue>"), or empty
};

// A record at a level that was never registered.
class UnknownLevel : public Error {
  public:
    using Error::Error;
};

// Adds or replaces a level by name.
void registerLevel(std::string name, int no, std::string color = {});
std::optional<Level> findLevel(std::string_view name);
// Throws UnknownLevel for a name that is not registered.
Level level(std::string_view name);
// The spdlog severity that carries level number `no`.
spdlog::level::level_enum severityOf(int no);

// Where a record says it comes from.
spdlog::source_loc sourceOf(const std::source_location& loc);

// Sends the records logged from the source folder `layer` ("broker": the broker
// client's own channel) to `logger` in place of the default logger; a null
// logger removes the route.
void routeLayer(std::string layer, std::shared_ptr<spdlog::logger> logger);
// The source folder of a file: the last of "app", "util", "broker", "trading",
// "tools" and "tests" in its path ("" for none).
std::string_view layerOf(const char* file);

// Writes `msg` unchanged (never used as a format) at the named level.
void write(std::string_view levelName, std::string_view msg, spdlog::source_loc origin = {});

// Lines held back that must keep their place in the log (a fired predicate's,
// until its order is out): while one is alive, the next record this thread writes
// writes them first, and if none came they are written when it ends. A newer one
// writes an older one's lines before it takes its place.
class WrittenBeforeNext {
  public:
    explicit WrittenBeforeNext(std::function<void()> lines);
    ~WrittenBeforeNext();
    WrittenBeforeNext(const WrittenBeforeNext&) = delete;
    WrittenBeforeNext& operator=(const WrittenBeforeNext&) = delete;
    // Writes the held lines now, unless they were written already.
    void release() noexcept;

  private:
    std::function<void()> lines_;
};

// The name of the level of the record being formatted ("" outside a write()).
std::string_view currentLevelName();
// The name of an spdlog severity: "TRACE" .. "CRITICAL".
std::string_view severityName(spdlog::level::level_enum lvl);

// A pattern formatter that knows the flag "%*" (the level's name).
std::unique_ptr<spdlog::formatter> makeFormatter(const std::string& pattern);

// A format string and the place of the logging call (file, function, line).
template <class... A>
struct Located {
    fmt::format_string<A...> format;
    spdlog::source_loc origin;
    template <class S>
    consteval Located(const S& s, std::source_location l = std::source_location::current())
        : format(s), origin(l.file_name(), static_cast<int>(l.line()), l.function_name()) {}
};
template <class... A>
using LocatedFormat = Located<std::type_identity_t<A>...>;

template <class... A>
void trace(LocatedFormat<A...> f, A&&... a) {
    write("TRACE", fmt::format(f.format, std::forward<A>(a)...), f.origin);
}
template <class... A>
void debug(LocatedFormat<A...> f, A&&... a) {
    write("DEBUG", fmt::format(f.format, std::forward<A>(a)...), f.origin);
}
template <class... A>
void info(LocatedFormat<A...> f, A&&... a) {
    write("INFO", fmt::format(f.format, std::forward<A>(a)...), f.origin);
}
template <class... A>
void warning(LocatedFormat<A...> f, A&&... a) {
    write("WARNING", fmt::format(f.format, std::forward<A>(a)...), f.origin);
}
template <class... A>
void error(LocatedFormat<A...> f, A&&... a) {
    write("ERROR", fmt::format(f.format, std::forward<A>(a)...), f.origin);
}
template <class... A>
void critical(LocatedFormat<A...> f, A&&... a) {
    write("CRITICAL", fmt::format(f.format, std::forward<A>(a)...), f.origin);
}

// The type and text of an error, for the "with its trace" log lines
// (C++ exceptions carry no stack trace).
std::string describe(const std::exception& e);

}  // namespace kx::util::log

#include "util/log.hpp"
#include "util/log_current.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include <spdlog/pattern_formatter.h>
#include <boost/core/demangle.hpp>

namespace kx::util::log {
namespace {

std::map<std::string, Level, std::less<>>& levels() {
    static std::map<std::string, Level, std::less<>> table = {
        {"TRACE", {"TRACE", 5, ""}},  {"DEBUG", {"DEBUG", 10, ""}},
        {"INFO", {"INFO", 20, ""}},   {"WARNING", {"WARNING", 30, ""}},
        {"ERROR", {"ERROR", 40, ""}}, {"CRITICAL", {"CRITICAL", 50, ""}},
    };
    return table;
}

std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>>& routes() {
    static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> table;
    return table;
}

// Bumped by routeLayer(): a route kept per file is valid while it matches.
unsigned routesVersion = 0;

// The event loop is single-threaded; a thread_local keeps other threads apart anyway.
thread_local std::string_view tCurrentLevel;
thread_local const Level* tCurrentRecordLevel = nullptr;
thread_local WrittenBeforeNext* tWrittenBeforeNext = nullptr;

class LevelNameFlag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = tCurrentLevel.empty() ? severityName(msg.level) : tCurrentLevel;
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

std::atomic<unsigned> levelsChanged{0};  // see levelsVersion()

}  // namespace

void registerLevel(std::string name, int no, std::string color) {
    Level lvl{name, no, std::move(color)};
    levels()[std::move(name)] = std::move(lvl);
    levelsChanged.fetch_add(1, std::memory_order_release);
}

unsigned levelsVersion() {
    return levelsChanged.load(std::memory_order_acquire);
}

std::optional<Level> findLevel(std::string_view name) {
    auto& t = levels();
    auto it = t.find(name);
    if (it == t.end()) return std::nullopt;
    return it->second;
}

Level level(std::string_view name) {
    auto found = findLevel(name);
    if (!found) throw UnknownLevel(fmt::format("Level '{}' does not exist", name));
    return *found;
}

spdlog::level::level_enum severityOf(int no) {
    if (no < 10) return spdlog::level::trace;
    if (no < 20) return spdlog::level::debug;
    if (no < 30) return spdlog::level::info;
    if (no < 40) return spdlog::level::warn;
    if (no < 50) return spdlog::level::err;
    return spdlog::level::critical;
}

spdlog::source_loc sourceOf(const std::source_location& loc) {
    return spdlog::source_loc{loc.file_name(), static_cast<int>(loc.line()), loc.function_name()};
}

void routeLayer(std::string layer, std::shared_ptr<spdlog::logger> logger) {
    ++routesVersion;
    if (logger)
        routes()[std::move(layer)] = std::move(logger);
    else
        routes().erase(layer);
}

std::string_view layerOf(const char* file) {
    if (!file) return {};
    std::string_view f = file;
    std::string_view best;
    size_t bestAt = std::string_view::npos;
    for (std::string_view layer : {"app", "util", "broker", "trading", "tools", "tests"}) {
        for (size_t at = f.find(layer); at != std::string_view::npos; at = f.find(layer, at + 1)) {
            bool starts = at == 0 || f[at - 1] == '/';
            bool ends = at + layer.size() < f.size() && f[at + layer.size()] == '/';
            if (starts && ends && (bestAt == std::string_view::npos || at > bestAt)) {
                bestAt = at;
                best = layer;
            }
        }
    }
    return best;
}

namespace {

// The logger a logging call's file routes to (null: the default logger). The
// names are the static strings of source locations, so the answer is kept per
// pointer, and the text is compared so that a name built at run time can never
// borrow another's answer.
spdlog::logger* cachedRouteOf(const char* file) {
    struct Known {
        std::string name;
        std::string_view layer;
        unsigned version;
        spdlog::logger* route;
    };
    thread_local std::unordered_map<const char*, Known> known;
    auto found = known.find(file);
    if (found != known.end() && std::strcmp(found->second.name.c_str(), file) == 0) {
        Known& k = found->second;
        if (k.version != routesVersion) {
            auto route = routes().find(k.layer);
            k.route = route == routes().end() ? nullptr : route->second.get();
            k.version = routesVersion;
        }
        return k.route;
    }
    // Source files are a few hundred; names built at run time must not grow it without end.
    if (known.size() >= 4096) known.clear();
    Known entry{file, layerOf(file), routesVersion, nullptr};
    auto route = routes().find(entry.layer);
    if (route != routes().end()) entry.route = route->second.get();
    return known.insert_or_assign(file, std::move(entry)).first->second.route;
}

// The registered level of a name, for write(). The names are mostly the literals
// of the logging calls: the answer is kept in a slot chosen by the name's address
// and checked by its text (names are the table's keys). Levels are never removed
// from the table, so a kept one stays valid.
const Level* cachedLevel(std::string_view name) {
    thread_local std::array<const Level*, 16> slots{};
    const Level*& slot = slots[(reinterpret_cast<std::uintptr_t>(name.data()) >> 3) % 16];
    if (slot && slot->name == name) return slot;
    auto& t = levels();
    auto it = t.find(name);
    if (it == t.end()) return nullptr;
    slot = &it->second;
    return slot;
}

}  // namespace

WrittenBeforeNext::WrittenBeforeNext(std::function<void()> lines) : lines_(std::move(lines)) {
    if (tWrittenBeforeNext) tWrittenBeforeNext->release();
    tWrittenBeforeNext = this;
}

WrittenBeforeNext::~WrittenBeforeNext() {
    release();
}

void WrittenBeforeNext::release() noexcept {
    if (tWrittenBeforeNext == this) tWrittenBeforeNext = nullptr;
    if (!lines_) return;
    auto lines = std::move(lines_);
    lines_ = nullptr;
    try {
        lines();
    } catch (...) {  // lines that fail to write cost only themselves
    }
}

void write(std::string_view levelName, std::string_view msg, spdlog::source_loc origin) {
    if (tWrittenBeforeNext) [[unlikely]]
        tWrittenBeforeNext->release();
    const Level* lvl = cachedLevel(levelName);
    if (!lvl) throw UnknownLevel(fmt::format("Level '{}' does not exist", levelName));
    std::string_view saved = tCurrentLevel;
    const Level* savedLevel = tCurrentRecordLevel;
    tCurrentLevel = lvl->name;  // the table's own string outlives the call
    tCurrentRecordLevel = lvl;
    try {
        spdlog::logger* target = nullptr;
        if (origin.filename && !routes().empty()) target = cachedRouteOf(origin.filename);
        if (!target) target = spdlog::default_logger_raw();
        target->log(origin, severityOf(lvl->no), msg);
    } catch (...) {
        tCurrentLevel = saved;
        tCurrentRecordLevel = savedLevel;
        throw;
    }
    tCurrentLevel = saved;
    tCurrentRecordLevel = savedLevel;
}

std::string_view severityName(spdlog::level::level_enum lvl) {
    switch (lvl) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "";
    }
}

std::string_view currentLevelName() {
    return tCurrentLevel;
}

const Level* currentLevel() {
    return tCurrentRecordLevel;
}

std::unique_ptr<spdlog::formatter> makeFormatter(const std::string& pattern) {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<LevelNameFlag>('*').set_pattern(pattern);
    return f;
}

std::string describe(const std::exception& e) {
    return fmt::format("{}: {}", boost::core::demangle(typeid(e).name()), e.what());
}

}  // namespace kx::util::log

#include "app/core/logsetup.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "app/core/config.hpp"
#include "util/bgtask.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace {

namespace fs = std::filesystem;

std::string ansiOf(std::string_view levelName) {
    auto lvl = util::log::findLevel(levelName);
    std::string tag = lvl ? lvl->color : "";
    if (tag.empty()) {
        // The standard levels' colours.
        if (levelName == "TRACE") return "\033[36m\033[1m";
        if (levelName == "DEBUG") return "\033[34m\033[1m";
        if (levelName == "INFO") return "\033[1m";
        if (levelName == "SUCCESS") return "\033[32m\033[1m";
        if (levelName == "WARNING") return "\033[33m\033[1m";
        if (levelName == "ERROR") return "\033[31m\033[1m";
        if (levelName == "CRITICAL") return "\033[1m\033[41m";
        return "";
    }
    if (tag == "<none>") return "";
    if (tag == "<blue>") return "\033[34m";
    return "";
}

std::string moduleOf(const char* file) {
    if (!file || !*file) return "kestrelix";
    std::string f = file;
    for (const char* root : {"/app/", "/util/", "/broker/", "/trading/"}) {
        size_t at = f.rfind(root);
        if (at != std::string::npos) {
            f = f.substr(at + 1);
            break;
        }
    }
    if (auto dot = f.rfind('.'); dot != std::string::npos) f.resize(dot);
    for (char& c : f) {
        if (c == '/') c = '.';
    }
    return f;
}

}  // namespace

std::string logFunctionName(const char* pretty) {
    if (!pretty || !*pretty) return "";
    std::string_view f = pretty;
    int depth = 0;
    size_t open = f.size();
    for (size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (c == '<') ++depth;
        if (c == '>' && depth > 0) --depth;
        if (c == '(' && depth == 0) {
            open = i;
            break;
        }
    }
    std::string_view head = f.substr(0, open);
    depth = 0;
    size_t start = 0;
    for (size_t i = head.size(); i-- > 0;) {
        char c = head[i];
        if (c == '>') ++depth;
        if (c == '<' && depth > 0) --depth;
        if (depth == 0 && (c == ' ' || (c == ':' && i > 0 && head[i - 1] == ':'))) {
            start = i + 1;
            break;
        }
    }
    return std::string(head.substr(start));
}

namespace {

// The run log's record line: time | LEVEL    | module:function:line - message,
// formatted once per record for every output. Lines reach the outputs through
// stdio buffers: warnings and worse are written and flushed at once (with
// everything before them, so the order holds), the rest by the periodic flush
// (LOG_FLUSH_PERIOD) or when the process ends.
class RunLogSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    struct Output {
        std::FILE* file;
        bool color;
        bool own;  // closed with the sink
        spdlog::level::level_enum threshold = spdlog::level::trace;
    };

    explicit RunLogSink(std::vector<Output> outputs) : outputs_(std::move(outputs)) {
        // A buffer of our own: given none, the C library keeps its block-sized one.
        for (auto& o : outputs_) {
            if (!o.own) continue;
            buffers_.push_back(std::make_unique<char[]>(FILE_BUFFER));
            std::setvbuf(o.file, buffers_.back().get(), _IOFBF, FILE_BUFFER);
        }
    }
    ~RunLogSink() override {
        for (auto& o : outputs_) {
            std::fflush(o.file);
            if (o.own) std::fclose(o.file);
        }
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        using namespace std::chrono;
        auto tp = msg.time;
        std::time_t secs = system_clock::to_time_t(tp);
        if (secs != stampSecs_) {
            std::tm local{};
            localtime_r(&secs, &local);
            std::strftime(stamp_, sizeof stamp_, "%Y-%m-%d %H:%M:%S", &local);
            stampSecs_ = secs;
        }
        int ms =
            static_cast<int>(duration_cast<milliseconds>(tp.time_since_epoch()).count() % 1000);
        std::string_view name = util::log::currentLevelName();
        std::string fallback;
        if (name.empty()) {
            auto sv = spdlog::level::to_string_view(msg.level);
            fallback.assign(sv.data(), sv.size());
            for (char& c : fallback)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (fallback == "WARN") fallback = "WARNING";
            if (fallback == "ERR") fallback = "ERROR";
            name = fallback;
        }
        const std::string& where = whereOf(msg.source);
        std::string_view text(msg.payload.data(), msg.payload.size());
        // Built by appending into reused buffers: this runs for every record.
        // Plain:   "<stamp>.<ms> | <LEVEL, 8 wide> | <where> - <text>"
        // Colored: the same with the stamp green, the where cyan and the level
        //          and the text in the level's colour.
        auto stamp = [&](std::string& line) {
            line += stamp_;
            line += '.';
            line += static_cast<char>('0' + ms / 100);
            line += static_cast<char>('0' + ms / 10 % 10);
            line += static_cast<char>('0' + ms % 10);
        };
        auto level = [&](std::string& line) {
            line += name;
            if (name.size() < 8) line.append(8 - name.size(), ' ');
        };
        bool plainMade = false, coloredMade = false;
        for (auto& o : outputs_) {
            if (msg.level < o.threshold) continue;
            std::string& line = o.color ? colored_ : plain_;
            bool& made = o.color ? coloredMade : plainMade;
            if (!made) {
                made = true;
                line.clear();
                if (o.color) {
                    std::string c = ansiOf(name);
                    std::string_view reset = c.empty() ? "" : "\033[0m";
                    line += "\033[32m";
                    stamp(line);
                    line += "\033[0m | ";
                    line += c;
                    level(line);
                    line += reset;
                    line += " | \033[36m";
                    line += where;
                    line += "\033[0m - ";
                    line += c;
                    line += text;
                    line += reset;
                } else {
                    stamp(line);
                    line += " | ";
                    level(line);
                    line += " | ";
                    line += where;
                    line += " - ";
                    line += text;
                }
                line += '\n';
            }
            std::fwrite(line.data(), 1, line.size(), o.file);
        }
        if (msg.level >= spdlog::level::warn) flush_();
    }
    void flush_() override {
        for (auto& o : outputs_) std::fflush(o.file);
    }

  private:
    static constexpr size_t FILE_BUFFER = 1 << 16;

    // "module:function:line" of a logging call. Origins are the static strings of
    // source locations, so the text is made once per call site.
    const std::string& whereOf(const spdlog::source_loc& at) {
        Origin key{at.filename, at.funcname, at.line};
        auto it = where_.find(key);
        if (it == where_.end()) {
            it = where_.emplace(key, fmt::format("{}:{}:{}", moduleOf(at.filename),
                                                 logFunctionName(at.funcname), at.line))
                     .first;
        }
        return it->second;
    }
    struct Origin {
        const char* file;
        const char* function;
        int line;
        bool operator==(const Origin&) const = default;
    };
    struct OriginHash {
        size_t operator()(const Origin& o) const {
            size_t h = std::hash<const void*>()(o.file);
            h = h * 31 + std::hash<const void*>()(o.function);
            return h * 31 + std::hash<int>()(o.line);
        }
    };

    std::vector<Output> outputs_;
    std::vector<std::unique_ptr<char[]>> buffers_;  // the owned files' stdio buffers
    std::unordered_map<Origin, std::string, OriginHash> where_;
    std::string plain_, colored_;  // the record's lines, reused
    std::time_t stampSecs_ = -1;  // the second that stamp_ shows
    char stamp_[32] = {};
};

// The background writer: the run-log sinks' buffered lines reach the disk within
// LOG_FLUSH_PERIOD. One thread per process, stopped when the process ends. It
// flushes the sinks it was given, never a logger: a new logging session replaces
// a logger's sinks on the service's thread, and walking them here would race.
class PeriodicFlush {
  public:
    PeriodicFlush() : thread_([this] { loop(); }) {}
    ~PeriodicFlush() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void add(const spdlog::sink_ptr& sink) {
        std::lock_guard lock(mutex_);
        sinks_.push_back(sink);
    }

  private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, LOG_FLUSH_PERIOD);
            std::vector<spdlog::sink_ptr> live;
            std::erase_if(sinks_, [&](const std::weak_ptr<spdlog::sinks::sink>& w) {
                auto s = w.lock();
                if (!s) return true;  // replaced and gone
                live.push_back(std::move(s));
                return false;
            });
            lock.unlock();
            for (auto& s : live) s->flush();
            live.clear();  // may end a replaced sink: outside the lock
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::weak_ptr<spdlog::sinks::sink>> sinks_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

PeriodicFlush& periodicFlush() {
    static PeriodicFlush flush;
    return flush;
}

std::FILE* openAppend(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) throw util::Error(fmt::format("Cannot open log file {}", path));
    return f;
}

bool isNullDevice(std::FILE* f) {
    struct stat out {}, null {};
    return ::fstat(::fileno(f), &out) == 0 && ::stat("/dev/null", &null) == 0 &&
           S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
}

spdlog::level::level_enum consoleThreshold() {
    const char* v = std::getenv(app::LOG_LEVEL_VAR);
    std::string name = v ? v : "INFO";
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (auto lvl = util::log::findLevel(name)) return util::log::severityOf(lvl->no);
    return spdlog::level::info;
}

}  // namespace

std::string logFileName(int clientId, const date::zoned_time<std::chrono::microseconds>& start) {
    std::string name = fmt::format("kx-id={}-{}", clientId, util::formatTime(start));
    for (char& c : name) {
        if (c == ' ') c = '_';
    }
    return name;
}

LogSession setupLogging(int clientId, const date::time_zone* tz) {
    const char* dataDir = std::getenv("KESTRELIX_DATA_DIR");
    if (!dataDir) throw util::Error("KESTRELIX_DATA_DIR");
    const char* logDirVar = std::getenv("KESTRELIX_LOGDIR");
    std::string logDir = logDirVar ? logDirVar : "runlogs";

    auto nowSys = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(nowSys);
    std::tm local{};
    localtime_r(&secs, &local);
    fs::path folder = fs::path(dataDir) / logDir / std::to_string(local.tm_year + 1900) /
                      fmt::format("{:02d}", local.tm_mon + 1);
    fs::create_directories(folder);

    date::zoned_time<std::chrono::microseconds> start(
        tz, std::chrono::time_point_cast<std::chrono::microseconds>(nowSys));
    LogSession session{(folder / logFileName(clientId, start)).string()};

    // The broker channel: its own logger, registered once per process and pointed
    // at the "-ibkr.log" of the latest session.
    auto ibkrFile =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>(session.prefix + "-ibkr.log");
    ibkrFile->set_pattern("%Y-%m-%d %H:%M:%S,%e %v");
    if (auto ibkr = spdlog::get(IBKR_CHANNEL)) {
        ibkr->sinks().clear();
        ibkr->sinks().push_back(ibkrFile);
    } else {
        auto fresh = std::make_shared<spdlog::logger>(IBKR_CHANNEL, ibkrFile);
        fresh->set_level(spdlog::level::info);
        fresh->flush_on(spdlog::level::warn);
        spdlog::register_logger(fresh);
        // The broker client logs on its own channel: into "-ibkr.log" only.
        util::log::routeLayer("broker", fresh);
    }

    util::log::info("Logging session with prefix: {}", session.prefix);

    auto logger = spdlog::default_logger();
    if (!util::log::findLevel("FRAME")) util::log::registerLevel("FRAME", 25, "<none>");
    if (!util::log::findLevel("ARGS")) util::log::registerLevel("ARGS", 40, "<blue>");
    if (!util::log::findLevel("SUCCESS")) util::log::registerLevel("SUCCESS", 25, "");
    std::vector<RunLogSink::Output> outputs;
    // The detached service's console is the null device: nothing to format or write.
    if (!isNullDevice(stdout)) outputs.push_back({stdout, true, false, consoleThreshold()});
    outputs.push_back({openAppend(session.prefix + "-app.log"), false, true});
    outputs.push_back({openAppend(session.prefix + "-app-color.log"), true, true});
    auto sink = std::make_shared<RunLogSink>(std::move(outputs));
    auto& sinks = logger->sinks();
    sinks.clear();
    sinks.push_back(sink);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::warn);
    periodicFlush().add(ibkrFile);
    periodicFlush().add(sink);
    return session;
}

}  // namespace kx::app

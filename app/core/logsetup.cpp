#include "app/core/logsetup.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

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

// The record line: time | LEVEL    | module:function:line - message
class RecordSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    RecordSink(std::FILE* out, bool color, bool own) : out_(out), color_(color), own_(own) {}
    ~RecordSink() override {
        if (own_ && out_) std::fclose(out_);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        using namespace std::chrono;
        auto tp = msg.time;
        std::time_t secs = system_clock::to_time_t(tp);
        std::tm local{};
        localtime_r(&secs, &local);
        int ms =
            static_cast<int>(duration_cast<milliseconds>(tp.time_since_epoch()).count() % 1000);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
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
        std::string where = fmt::format("{}:{}:{}", moduleOf(msg.source.filename),
                                        logFunctionName(msg.source.funcname), msg.source.line);
        std::string_view text(msg.payload.data(), msg.payload.size());
        std::string line;
        if (color_) {
            std::string c = ansiOf(name);
            const char* reset = c.empty() ? "" : "\033[0m";
            line =
                fmt::format("\033[32m{}.{:03d}\033[0m | {}{:<8}{} | \033[36m{}\033[0m - {}{}{}\n",
                            stamp, ms, c, name, reset, where, c, text, reset);
        } else {
            line = fmt::format("{}.{:03d} | {:<8} | {} - {}\n", stamp, ms, name, where, text);
        }
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fflush(out_);
    }
    void flush_() override { std::fflush(out_); }

  private:
    std::FILE* out_;
    bool color_;
    bool own_;
};

std::FILE* openAppend(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) throw util::Error(fmt::format("Cannot open log file {}", path));
    return f;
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
        fresh->flush_on(spdlog::level::trace);
        spdlog::register_logger(fresh);
        // The broker client logs on its own channel: into "-ibkr.log" only.
        util::log::routeLayer("broker", fresh);
    }

    util::log::info("Logging session with prefix: {}", session.prefix);

    auto logger = spdlog::default_logger();
    auto console = std::make_shared<RecordSink>(stdout, true, false);
    console->set_level(consoleThreshold());
    if (!util::log::findLevel("FRAME")) util::log::registerLevel("FRAME", 25, "<none>");
    if (!util::log::findLevel("ARGS")) util::log::registerLevel("ARGS", 40, "<blue>");
    if (!util::log::findLevel("SUCCESS")) util::log::registerLevel("SUCCESS", 25, "");
    auto plain = std::make_shared<RecordSink>(openAppend(session.prefix + "-app.log"), false, true);
    auto colored =
        std::make_shared<RecordSink>(openAppend(session.prefix + "-app-color.log"), true, true);
    plain->set_level(spdlog::level::trace);
    colored->set_level(spdlog::level::trace);
    auto& sinks = logger->sinks();
    sinks.clear();
    sinks.push_back(console);
    sinks.push_back(plain);
    sinks.push_back(colored);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return session;
}

}  // namespace kx::app

#include "app/core/logsetup.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <forward_list>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "app/core/config.hpp"
#include "app/core/retention.hpp"
#include "trading/ascii_case.hpp"
#include "util/bgtask.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/log_current.hpp"
#include "util/secrets.hpp"
#include "util/writefile.hpp"

namespace kx::app {

namespace {

namespace fs = std::filesystem;

// The colour of a level, from its style tag (or the standard colours); `lvl` is
// the registered level when the record came through util::log::write().
std::string_view ansiOf(std::string_view levelName, const util::log::Level* lvl) {
    std::optional<util::log::Level> found;
    if (!lvl || lvl->name != levelName) {
        found = util::log::findLevel(levelName);
        lvl = found ? &*found : nullptr;
    }
    std::string_view tag = lvl ? std::string_view(lvl->color) : "";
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

// Set when a run-log file rotated: the folder may have passed its bound.
std::atomic<bool> pruneWanted{false};

// The run-log file at `path` open for appending (a link at the name refused) and
// marked in use, so that no start of the service prunes it while it is written;
// null when it cannot be opened.
std::FILE* openRunLog(const std::string& path) {
    const int fd = util::openAppending(path);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    markInUse(::fileno(f));
    return f;
}

// The file at `path` (open as `file`) becomes path + ".1" and `file` a new file
// at `path`; false, with `file` kept, when either step fails.
bool rotateFile(const std::string& path, std::FILE*& file) {
    std::fflush(file);
    std::error_code ec;
    fs::rename(path, path + ".1", ec);
    if (ec) return false;
    std::FILE* fresh = openRunLog(path);
    if (!fresh) return false;
    std::fclose(file);
    file = fresh;
    pruneWanted.store(true, std::memory_order_relaxed);
    return true;
}

// Set when a record is queued into an empty queue: the writer has work.
std::atomic<bool> recordsQueued{false};

// The run-log queue's lock: held for a few stores at a time, and released with a
// plain store, so that the logging thread goes on while the record it queued is
// still on its way to memory (a mutex's release waits for it: the queue's lines
// are often in the writer's cache).
class QueueLock {
  public:
    void lock() noexcept {
        for (int spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
            if (spins >= 64) std::this_thread::yield();  // the holder may be descheduled
        }
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> held_{false};
};

// The run log's record line: time | LEVEL    | module:function:line - message.
// With files only, logging a record queues it: the lines are formatted and
// written by whoever flushes, the periodic flush (LOG_FLUSH_PERIOD) on its own
// thread in the ordinary case, so the logging thread pays for a copy of the
// record only. Warnings and worse are written and flushed at once on the
// logging thread, after everything queued before them, so the order holds; the
// sink writes what is still queued when it is destroyed. A console shows every
// line as it is logged, in order with the rest of standard output.
//
// The run log stays bounded: a record that repeats the one before it (same
// call site, level and text) is counted instead of written, and the count is
// written as "… repeated N times" when another record comes, at the latest a
// second after the repeats began; a file of its own that passes `rotateBytes`
// is renamed to its name + ".1" (replacing the older one) and started anew.
class RunLogSink : public spdlog::sinks::sink {
  public:
    struct Output {
        std::FILE* file;
        bool color;
        bool own;  // closed with the sink
        spdlog::level::level_enum threshold = spdlog::level::trace;
        std::string path = {};  // of a file of its own: where it rotates
        size_t written = 0;     // bytes in the file since it was opened or rotated
    };

    RunLogSink(std::vector<Output> outputs, size_t rotateBytes)
        : rotateBytes_(rotateBytes),
          outputs_(std::move(outputs)),
          deferred_(std::all_of(outputs_.begin(), outputs_.end(),
                                [](const Output& o) { return o.own; })) {
        // The sink gathers the lines of a batch itself and hands them over in one
        // write: a stdio buffer would only copy them once more.
        for (auto& o : outputs_) {
            if (o.own) std::setvbuf(o.file, nullptr, _IONBF, 0);
        }
    }
    ~RunLogSink() override {
        std::lock_guard io(ioMutex_);
        {
            std::lock_guard lock(queueMutex_);
            queueRepeats();
        }
        writeQueued();
        for (auto& o : outputs_) {
            std::fflush(o.file);
            if (o.own) std::fclose(o.file);
        }
    }

    void log(const spdlog::details::log_msg& msg) override {
        const util::log::Level* lvl = util::log::currentLevel();
        std::string_view text(msg.payload.data(), msg.payload.size());
        const std::optional<std::string> masked = util::maskedSecrets(text);
        if (masked) text = *masked;
        const bool urgent = msg.level >= spdlog::level::warn;
        bool now = urgent || !deferred_;
        std::unique_lock io(ioMutex_, std::defer_lock);
        if (now) io.lock();  // taken first, as every writer does
        {
            std::unique_lock lock(queueMutex_);
            Head head{msg.time.time_since_epoch().count(), msg.level,
                      &layoutOf(msg.source, lvl, msg.level), text.size()};
            if (head.layout == last_.layout && head.level == last_.level && text == lastText()) {
                if (repeats_++ == 0) repeatsSince_ = msg.time;
                last_.time = head.time;
                return;  // counted, not written
            }
            queueRepeats();
            last_ = head;
            if (queue_.empty() && !now) recordsQueued.store(true, std::memory_order_relaxed);
            const char* raw = reinterpret_cast<const char*>(&head);
            queue_.append(raw, sizeof head);
            lastAt_ = queue_.size();
            queue_.append(text);
            // A queue this long means the writer is held up (a slow disk, a rotation
            // that frees a large file): write it here, after the writer, so memory stays
            // bounded. Below that the logging thread never waits for the writer's I/O.
            if (!now && queue_.size() > MAX_QUEUE) {
                lock.unlock();
                io.lock();
                now = true;
            }
        }
        if (now) writeQueued();
        if (urgent) {
            for (auto& o : outputs_) std::fflush(o.file);
        }
    }
    void flush() override {
        std::lock_guard io(ioMutex_);
        {
            std::lock_guard lock(queueMutex_);
            if (repeats_ > 0 &&
                std::chrono::system_clock::now() - repeatsSince_ >= REPEATS_SHOWN_AFTER)
                queueRepeats();
        }
        writeQueued();
        for (auto& o : outputs_) std::fflush(o.file);
    }
    // The line format is fixed.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  private:
    static constexpr size_t PENDING_LIMIT = 1 << 16;  // bytes gathered for one write
    // About a second of records at the gateway's busiest; the writer takes the queue
    // every BUSY_FLUSH_PERIOD, so only a writer held up lets it grow this long.
    static constexpr size_t MAX_QUEUE = 32 << 20;
    static constexpr std::chrono::seconds REPEATS_SHOWN_AFTER{1};

    // What the lines of one call site at one level share: all of a line but its
    // time and its text.
    //   Plain:   "<stamp>.<ms>" + plain + "<text>\n", where plain is
    //            " | <LEVEL, 8 wide> | <where> - "
    //   Colored: "\033[32m<stamp>.<ms>" + colored + "<text>" + coloredEnd + "\n": the
    //            stamp green, the where cyan, the level and the text in the level's colour.
    struct Layout {
        std::string name, ansi;  // the level's name and colour it was made for
        std::string plain, colored, coloredEnd;
    };

    // A queued record: this head, then the text.
    struct Head {
        std::chrono::system_clock::rep time;
        spdlog::level::level_enum level;
        const Layout* layout;  // a node of layouts_: never moves or changes
        size_t textSize;
    };

    // The name of a record logged past util::log::write(): spdlog's own, upper-cased.
    static std::string spdlogName(spdlog::level::level_enum lvl) {
        auto sv = spdlog::level::to_string_view(lvl);
        std::string name(sv.data(), sv.size());
        trading::upperInPlace(name);
        if (name == "WARN") name = "WARNING";
        if (name == "ERR") name = "ERROR";
        return name;
    }

    // Formats and writes every queued record; the caller holds ioMutex_.
    void writeQueued() {
        {
            std::lock_guard lock(queueMutex_);
            // The last record's text leaves with the queue: the next one is compared
            // with a copy, made once a batch rather than once a record.
            if (lastAt_ != NOT_QUEUED) {
                lastText_.assign(queue_, lastAt_, last_.textSize);
                lastAt_ = NOT_QUEUED;
            }
            batch_.swap(queue_);
        }
        pending_.resize(outputs_.size());
        std::string_view rest = batch_;
        while (rest.size() >= sizeof(Head)) {
            Head head;
            std::memcpy(&head, rest.data(), sizeof head);
            rest.remove_prefix(sizeof head);
            writeRecord(head, rest.substr(0, head.textSize));
            rest.remove_prefix(head.textSize);
        }
        batch_.clear();
        for (size_t i = 0; i < outputs_.size(); ++i) writePending(i);
    }

    // Appends the record's line to the pending text of every output that takes it.
    void writeRecord(const Head& head, std::string_view text) {
        using namespace std::chrono;
        system_clock::time_point tp{system_clock::duration(head.time)};
        std::time_t secs = system_clock::to_time_t(tp);
        if (secs != stampSecs_) {
            std::tm local{};
            localtime_r(&secs, &local);
            stampSize_ = std::strftime(stamp_, sizeof stamp_, "%Y-%m-%d %H:%M:%S", &local);
            stampSecs_ = secs;
        }
        int ms =
            static_cast<int>(duration_cast<milliseconds>(tp.time_since_epoch()).count() % 1000);
        const Layout& layout = *head.layout;
        // The line is made once per kind, in the pending text of the first output
        // of that kind, and copied from there for the others.
        std::string_view plainMade, coloredMade;
        for (size_t i = 0; i < outputs_.size(); ++i) {
            const Output& o = outputs_[i];
            if (head.level < o.threshold) continue;
            std::string& out = pending_[i];
            std::string_view& made = o.color ? coloredMade : plainMade;
            if (!made.empty()) {
                out.append(made);
            } else {
                constexpr std::string_view green = "\033[32m";
                const std::string_view middle = o.color ? layout.colored : layout.plain;
                const std::string_view end = o.color ? layout.coloredEnd : std::string_view();
                const size_t start = out.size();
                const size_t size = (o.color ? green.size() : 0) + stampSize_ + 4 +
                                    middle.size() + text.size() + end.size() + 1;
                out.resize(start + size);
                char* at = out.data() + start;
                auto put = [&at](std::string_view piece) {
                    if (piece.empty()) return;  // an empty view may hold no pointer
                    std::memcpy(at, piece.data(), piece.size());
                    at += piece.size();
                };
                if (o.color) put(green);
                put({stamp_, stampSize_});
                *at++ = '.';
                *at++ = static_cast<char>('0' + ms / 100);
                *at++ = static_cast<char>('0' + ms / 10 % 10);
                *at++ = static_cast<char>('0' + ms % 10);
                put(middle);
                put(text);
                put(end);
                *at = '\n';
                made = std::string_view(out).substr(start, size);
            }
        }
        // A pending text this long is written now: the buffers stay small.
        for (size_t i = 0; i < outputs_.size(); ++i) {
            if (pending_[i].size() >= PENDING_LIMIT) writePending(i);
        }
    }

    // Queues the count of the records folded into the last one; the caller
    // holds queueMutex_. Later repeats of it are counted anew.
    void queueRepeats() {
        if (repeats_ == 0) return;
        const std::string note = fmt::format("\u2026 repeated {} times", repeats_);
        repeats_ = 0;
        Head head = last_;
        head.textSize = note.size();
        queue_.append(reinterpret_cast<const char*>(&head), sizeof head);
        queue_.append(note);
    }

    void writePending(size_t i) {
        std::string& out = pending_[i];
        if (out.empty()) return;
        Output& o = outputs_[i];
        if (o.own && !o.path.empty() && o.written > 0 && o.written + out.size() > rotateBytes_)
            rotate(o);
        std::fwrite(out.data(), 1, out.size(), o.file);
        o.written += out.size();
        out.clear();
    }

    // The file so far becomes path + ".1"; writing goes on in a new file. When
    // none can be made, writing goes on in the file it has.
    void rotate(Output& o) {
        if (!rotateFile(o.path, o.file)) return;
        std::setvbuf(o.file, nullptr, _IONBF, 0);
        o.written = 0;
    }

    // The text of the record queued last (last_); the caller holds queueMutex_.
    std::string_view lastText() const {
        if (lastAt_ == NOT_QUEUED) return lastText_;
        return std::string_view(queue_).substr(lastAt_, last_.textSize);
    }

    // The shared part of the lines of a logging call at a level: `lvl` is the
    // registered level of a record that came through util::log::write(), else null
    // and `severity` names it. Origins are the static strings of source locations,
    // so it is made once per call site (and level). The caller holds queueMutex_.
    const Layout& layoutOf(const spdlog::source_loc& at, const util::log::Level* lvl,
                           spdlog::level::level_enum severity) {
        // The last layouts found, by call site: most lines come from a few sites. A
        // registered level's is known by the level while no level changed.
        Recent& recent = recent_[(reinterpret_cast<std::uintptr_t>(at.filename) >> 4 ^
                                  static_cast<std::uintptr_t>(at.line)) %
                                 recent_.size()];
        const unsigned version = util::log::levelsVersion();
        const bool site = recent.layout && recent.file == at.filename &&
                          recent.function == at.funcname && recent.line == at.line;
        if (site && lvl && recent.level == lvl && recent.version == version) return *recent.layout;
        std::string_view name = lvl ? std::string_view(lvl->name) : std::string_view();
        std::string fallback;
        if (name.empty()) {
            fallback = spdlogName(severity);
            name = fallback;
        }
        const std::string_view ansi = ansiOf(name, lvl);
        if (site && !lvl && !recent.level && recent.layout->name == name &&
            recent.layout->ansi == ansi)
            return *recent.layout;
        const Layout& found = findLayout(at, name, ansi);
        recent = {at.filename, at.funcname, at.line, lvl, version, &found};
        return found;
    }
    const Layout& findLayout(const spdlog::source_loc& at, std::string_view name,
                             std::string_view ansi) {
        Origin key{at.filename, at.funcname, at.line};
        auto it = layouts_.find(key);
        if (it == layouts_.end()) {
            it = layouts_
                     .emplace(key, Site{fmt::format("{}:{}:{}", moduleOf(at.filename),
                                                    logFunctionName(at.funcname), at.line),
                                        {}})
                     .first;
        }
        Site& site = it->second;
        for (const Layout& l : site.layouts) {
            if (l.name == name && l.ansi == ansi) return l;
        }
        std::string level(name);
        if (level.size() < 8) level.append(8 - level.size(), ' ');
        const std::string_view reset = ansi.empty() ? "" : "\033[0m";
        Layout made{std::string(name), std::string(ansi), {}, {}, std::string(reset)};
        made.plain = fmt::format(" | {} | {} - ", level, site.where);
        made.colored = fmt::format("\033[0m | {}{}{} | \033[36m{}\033[0m - {}", ansi, level,
                                   reset, site.where, ansi);
        site.layouts.push_front(std::move(made));
        return site.layouts.front();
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
    struct Site {
        std::string where;  // "module:function:line"
        std::forward_list<Layout> layouts;  // one per level the site logs at
    };

    // Lock order: ioMutex_ (writing to the outputs) before queueMutex_ (the queue).
    std::mutex ioMutex_;
    QueueLock queueMutex_;
    std::string queue_;  // records logged and not yet written (queueMutex_)
    // The last record queued and how often it came again since (queueMutex_).
    Head last_{0, spdlog::level::off, nullptr, 0};
    // Where last_'s text is in queue_, or NOT_QUEUED once the writer took it: then
    // lastText_ holds it.
    static constexpr size_t NOT_QUEUED = static_cast<size_t>(-1);
    size_t lastAt_ = NOT_QUEUED;
    std::string lastText_;
    size_t repeats_ = 0;
    spdlog::log_clock::time_point repeatsSince_;
    const size_t rotateBytes_;
    std::unordered_map<Origin, Site, OriginHash> layouts_;  // (queueMutex_)
    struct Recent {
        const char* file;
        const char* function;
        int line;
        const util::log::Level* level;  // null: the layout was found by name and colour
        unsigned version;               // util::log::levelsVersion() when it was found
        const Layout* layout;
    };
    std::array<Recent, 64> recent_{};  // (queueMutex_)
    // The rest belongs to the writer (ioMutex_).
    std::vector<Output> outputs_;
    const bool deferred_;  // no console: lines below warning wait for a flush
    std::string batch_;  // the records being written, reused
    std::vector<std::string> pending_;  // per output, the lines not yet handed to it
    std::time_t stampSecs_ = -1;  // the second that stamp_ shows
    char stamp_[32] = {};
    size_t stampSize_ = 0;
};

// The background writer: the run-log sinks' buffered lines reach the disk within
// LOG_FLUSH_PERIOD. One thread per process, stopped when the process ends. It
// flushes the sinks it was given, never a logger: a new logging session replaces
// a logger's sinks on the service's thread, and walking them here would race.
//
// It also keeps the run-log folder within its bound: after a file rotated and
// once every PRUNE_PERIOD, off the service's thread.
class PeriodicFlush {
    static constexpr std::chrono::milliseconds BUSY_FLUSH_PERIOD{20};
    static constexpr std::chrono::minutes PRUNE_PERIOD{60};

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
    // The run-log folder's pruning, replacing the one before.
    void setPrune(std::function<void()> prune) {
        std::lock_guard lock(mutex_);
        prune_ = std::move(prune);
        lastPrune_ = std::chrono::steady_clock::now();
    }

  private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // While records come, the writer runs more often: each batch is smaller,
            // so the queue it takes stays in the logging thread's caches.
            const bool busy = recordsQueued.exchange(false, std::memory_order_relaxed);
            wake_.wait_for(lock, busy ? BUSY_FLUSH_PERIOD : LOG_FLUSH_PERIOD);
            std::vector<spdlog::sink_ptr> live;
            std::erase_if(sinks_, [&](const std::weak_ptr<spdlog::sinks::sink>& w) {
                auto s = w.lock();
                if (!s) return true;  // replaced and gone
                live.push_back(std::move(s));
                return false;
            });
            const auto now = std::chrono::steady_clock::now();
            std::function<void()> prune;
            if (prune_ && (pruneWanted.exchange(false, std::memory_order_relaxed) ||
                           now - lastPrune_ >= PRUNE_PERIOD)) {
                prune = prune_;
                lastPrune_ = now;
            }
            lock.unlock();
            for (auto& s : live) s->flush();
            live.clear();  // may end a replaced sink: outside the lock
            if (prune) prune();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::weak_ptr<spdlog::sinks::sink>> sinks_;
    std::function<void()> prune_;
    std::chrono::steady_clock::time_point lastPrune_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

PeriodicFlush& periodicFlush() {
    static PeriodicFlush flush;
    return flush;
}

std::FILE* openAppend(const std::string& path) {
    std::FILE* f = openRunLog(path);
    if (!f) throw util::Error(fmt::format("Cannot open log file {}", path));
    return f;
}

// The broker channel's "-ibkr.log": spdlog's lines, bounded as the "-app" files
// are: past `rotateBytes` the file moves to its name + ".1" and starts anew.
class RotatingFileSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    RotatingFileSink(std::string path, size_t rotateBytes)
        : path_(std::move(path)), rotateBytes_(rotateBytes), file_(openAppend(path_)) {}
    ~RotatingFileSink() override { std::fclose(file_); }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        const std::optional<std::string> masked =
            util::maskedSecrets(std::string_view(msg.payload.data(), msg.payload.size()));
        spdlog::details::log_msg shown = msg;
        if (masked) shown.payload = *masked;
        formatter_->format(shown, line);
        if (written_ > 0 && written_ + line.size() > rotateBytes_) rotate();
        std::fwrite(line.data(), 1, line.size(), file_);
        written_ += line.size();
    }
    void flush_() override { std::fflush(file_); }

  private:
    // As RunLogSink::rotate: when no new file can be made, writing goes on here.
    void rotate() {
        if (rotateFile(path_, file_)) written_ = 0;
    }

    const std::string path_;
    const size_t rotateBytes_;
    std::FILE* file_;
    size_t written_ = 0;  // bytes in the file since it was opened or rotated
};

bool isNullDevice(std::FILE* f) {
    struct stat out {}, null {};
    return ::fstat(::fileno(f), &out) == 0 && ::stat("/dev/null", &null) == 0 &&
           S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
}

// A run-log file ("-app", "-app-color", "-ibkr") that passes this size
// (KESTRELIX_LOG_ROTATE_BYTES when set) moves to its name + ".1" and starts anew.
// A session's files keep at most twice as much each, however many days the
// service runs: the bound of the whole run is also the bound of each of its days.
constexpr size_t RUN_LOG_ROTATE_BYTES = 256u << 20;

size_t runLogRotateBytes() {
    const char* v = std::getenv("KESTRELIX_LOG_ROTATE_BYTES");
    if (!v || !*v) return RUN_LOG_ROTATE_BYTES;
    const int64_t n = app::parseConfigInt("KESTRELIX_LOG_ROTATE_BYTES", v);
    if (n <= 0) throw util::Error("KESTRELIX_LOG_ROTATE_BYTES must be a positive whole number");
    return static_cast<size_t>(n);
}

// A run-log file of any start: "kx-id=" ... "-app.log", "-app-color.log" or
// "-ibkr.log", or one of these rotated to ".1".
bool isRunLogName(std::string_view name) {
    if (name.ends_with(".1")) name.remove_suffix(2);
    return name.starts_with("kx-id=") && name.ends_with(".log");
}

bool allDigits(std::string_view s, size_t n) {
    return s.size() == n && trading::allDigits(s);
}

// A folder of its own (no link) named by `digits` digits.
bool isDatedFolder(const fs::directory_entry& e, size_t digits) {
    std::error_code ec;
    return fs::is_directory(e.symlink_status(ec)) &&
           allDigits(e.path().filename().native(), digits);
}

// The run-log files under `root`, in its year and month folders only; `months`
// gains each month folder.
std::vector<fs::path> runLogFiles(const fs::path& root, std::vector<fs::path>& months) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& year : fs::directory_iterator(root, ec)) {
        if (!isDatedFolder(year, 4)) continue;
        for (const auto& month : fs::directory_iterator(year.path(), ec)) {
            if (!isDatedFolder(month, 2)) continue;
            months.push_back(month.path());
            for (const auto& file : fs::directory_iterator(month.path(), ec)) {
                if (isRunLogName(file.path().filename().native())) files.push_back(file.path());
            }
        }
    }
    return files;
}

// Keeps the run logs under `root` within `bound`, oldest first, never a file a
// running service writes (nor that file's ".1"); month and year folders left
// empty go too. Never throws.
void pruneRunLogs(const fs::path& root, const RetentionBound& bound) {
    auto inUse = [](const fs::path& p) {
        if (markedInUse(p)) return true;
        const std::string& name = p.native();
        return name.ends_with(".1") && markedInUse(name.substr(0, name.size() - 2));
    };
    try {
        std::vector<fs::path> months;
        if (pruneOldest(runLogFiles(root, months), bound, inUse).empty()) return;
        std::error_code ec;
        for (const fs::path& m : months) {
            if (fs::is_empty(m, ec) && fs::remove(m, ec)) fs::remove(m.parent_path(), ec);
        }
    } catch (const std::exception&) {
        // A folder that cannot be read is left as it is; the next pass tries again.
    }
}

spdlog::level::level_enum consoleThreshold() {
    const char* v = std::getenv(app::LOG_LEVEL_VAR);
    std::string name = v ? v : "INFO";
    trading::upperInPlace(name);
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
    const fs::path root = fs::path(dataDir) / logDir;
    fs::path folder =
        root / std::to_string(local.tm_year + 1900) / fmt::format("{:02d}", local.tm_mon + 1);
    const RetentionBound kept = retentionSetting("KESTRELIX_LOG");
    fs::create_directories(folder);

    date::zoned_time<std::chrono::microseconds> start(
        tz, std::chrono::time_point_cast<std::chrono::microseconds>(nowSys));
    LogSession session{(folder / logFileName(clientId, start)).string()};

    // The broker channel: its own logger, registered once per process and pointed
    // at the "-ibkr.log" of the latest session.
    const size_t rotateBytes = runLogRotateBytes();
    auto ibkrFile = std::make_shared<RotatingFileSink>(session.prefix + "-ibkr.log", rotateBytes);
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
    for (const bool color : {false, true}) {
        const std::string path = session.prefix + (color ? "-app-color.log" : "-app.log");
        outputs.push_back({openAppend(path), color, true, spdlog::level::trace, path});
    }
    auto sink = std::make_shared<RunLogSink>(std::move(outputs), rotateBytes);
    auto& sinks = logger->sinks();
    sinks.clear();
    sinks.push_back(sink);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::warn);
    // The new files are open and in use: the older runs make room for them, now
    // and once more soon, when the sinks replaced here are surely closed.
    pruneRunLogs(root, kept);
    periodicFlush().add(ibkrFile);
    periodicFlush().add(sink);
    periodicFlush().setPrune([root, kept] { pruneRunLogs(root, kept); });
    pruneWanted.store(true, std::memory_order_relaxed);
    return session;
}

}  // namespace kx::app

#include "app/cmds/dispatch.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <mutex>

#include "app/cmds/registry/registry.hpp"

namespace kx::app::cmds {
namespace {

// Collects the text of every record logged while it is attached.
class CaptureSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    std::vector<std::string> lines;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
};

// Silences the default logger for its scope (which spans no wait).
class Mute {
  public:
    Mute() : logger_(spdlog::default_logger_raw()), level_(logger_->level()) {
        logger_->set_level(spdlog::level::off);
    }
    ~Mute() { logger_->set_level(level_); }
    Mute(const Mute&) = delete;
    Mute& operator=(const Mute&) = delete;

  private:
    spdlog::logger* logger_;
    spdlog::level::level_enum level_;
};

// Attaches a capture sink to the default logger for its scope. The capture spans no
// wait, so it sees the lines of one run only.
class Capture {
  public:
    Capture() : logger_(spdlog::default_logger()) {
        saved_ = logger_->sinks();
        logger_->sinks().push_back(sink_);
    }
    ~Capture() { logger_->sinks() = saved_; }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::string text() const {
        std::string out;
        for (const auto& l : sink_->lines) out += (out.empty() ? "" : "\n") + l;
        return out;
    }

  private:
    std::shared_ptr<spdlog::logger> logger_;
    std::vector<spdlog::sink_ptr> saved_;
    std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
};

}  // namespace

util::OpTable opTableOf(const OpMap& opMap) {
    util::OpTable table;
    for (const auto& [category, names] : opMap) {
        util::OpGroup group;
        for (const auto& [name, cls] : names) group.emplace_back(name, cls->op);
        table.push_back({category, std::move(group)});
    }
    return table;
}

Dispatch::Dispatch() : Dispatch(OP_MAP()) {}

Dispatch::Dispatch(const OpMap& opMap) : d(opTableOf(opMap)) {}

Dispatch::Dispatch(util::OpTable table) : d(std::move(table)) {}

bool Dispatch::has(const std::string& name) const {
    return d.fullOps().count(name) > 0;
}

std::unique_ptr<util::Op> Dispatch::make(const std::string& name, util::OpState* state) const {
    auto found = d.fullOps().find(name);
    if (found == d.fullOps().end() || !found->second) return nullptr;
    return found->second.make(state, std::nullopt);
}

void Dispatch::setPrinter(std::function<void(const std::string&)> print) {
    d.setPrinter(std::move(print));
}

boost::asio::awaitable<util::json> Dispatch::runop(std::string name,
                                                  std::optional<std::string> args,
                                                  util::OpState* state) const {
    std::string bare = name;
    if (!bare.empty() && bare.back() == '?') bare.pop_back();
    auto full = d.fullOps().find(bare);
    auto prefix = d.totalOps().find(bare);
    const bool known = (full != d.fullOps().end() && full->second) ||
                       (prefix != d.totalOps().end() && prefix->second);
    if (!known) throw UnknownCommandError(bare);
    co_return co_await d.runop(std::move(name), std::move(args), state);
}

boost::asio::awaitable<Dispatch::Outcome> Dispatch::runopReporting(std::string name,
                                                                   std::string args,
                                                                   util::OpState* state) const {
    // (g++ 12 mishandles co_await inside braced initializers: await into locals first.)
    Outcome out;
    const bool help = name.empty() || name.back() == '?';
    auto whole = help ? d.fullOps().end() : d.fullOps().find(name);
    if (whole == d.fullOps().end()) {
        out.value = co_await d.runop(std::move(name), std::move(args), state);
        co_return out;
    }

    // Bind once with the log muted: a text the declarations accept runs here at once,
    // exactly as the dispatcher would run it.
    const util::OpClass& cls = whole->second;
    std::unique_ptr<util::Op> op = cls.make(state, args);
    bool bound;
    {
        Mute muted;
        try {
            bound = op->setup();
        } catch (const util::NotImplementedError&) {
            bound = true;
        }
    }
    if (bound) {
        out.value = co_await op->run();
        co_return out;
    }

    // Refused: let the dispatcher refuse it, logging its own lines, and keep them.
    // A refusal completes without waiting, so the capture holds only this run's lines.
    Capture capture;
    out.value = co_await d.runop(name, args, state);
    out.refused = capture.text();
    co_return out;
}

}  // namespace kx::app::cmds

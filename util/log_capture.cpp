#include "util/log_capture.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "util/log.hpp"
#include "util/log_current.hpp"
#include "util/secrets.hpp"

namespace kx::util::log {
namespace {

thread_local const CaptureSlot* tSlot = nullptr;
thread_local std::uint64_t tMark = 0;

// A capture is only ever current on the thread that runs its work's handlers:
// the sink needs no lock of its own.
class CaptureSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        LineCapture* capture = currentCapture();
        if (!capture) return;
        const Level* lvl = currentLevel();
        if (lvl ? lvl->no < 20 : msg.level < spdlog::level::info) return;
        std::string_view name = lvl ? std::string_view(lvl->name) : severityName(msg.level);
        capture->add(name, std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

const std::shared_ptr<CaptureSink>& captureSink() {
    static const auto sink = std::make_shared<CaptureSink>();
    return sink;
}

// The bytes of `c` in a JSON string as the answer writes it, at most: an escape
// for quotes, backslashes and control characters; a byte past ASCII counted as
// the replacement character that stands for it when it is no valid UTF-8.
size_t jsonCharSize(unsigned char c) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
        return 2;
    if (c < 0x20) return 6;
    return c < 0x80 ? 1 : 3;
}

size_t jsonTextSize(std::string_view text) {
    size_t size = 2;
    for (char c : text) size += jsonCharSize(static_cast<unsigned char>(c));
    return size;
}

// {"level":"…","text":"…"} and the comma after it.
size_t lineJsonSize(std::string_view level, std::string_view text) {
    return 20 + jsonTextSize(level) + jsonTextSize(text);
}

// Room for the line that counts those left out, and for the list's brackets.
constexpr size_t RESERVED_BYTES = 96;

// `text`, or as much of it as MAX_LINE_BYTES holds (cut at a character's
// start) followed by the marker.
std::string fitted(std::string_view text) {
    constexpr size_t limit = LineCapture::MAX_LINE_BYTES;
    if (jsonTextSize(text) <= limit) return std::string(text);
    constexpr size_t markerRoom = 48;
    size_t end = 0, size = 2;
    while (end < text.size()) {
        const size_t next = size + jsonCharSize(static_cast<unsigned char>(text[end]));
        if (next > limit - markerRoom) break;
        size = next;
        ++end;
    }
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return fmt::format("{} [... {} more bytes cut]", text.substr(0, end), text.size() - end);
}

// The bytes the JSON library writes unchanged in a string: printable ASCII but
// the quote and the backslash.
constexpr std::array<bool, 256> PLAIN = [] {
    std::array<bool, 256> plain{};
    for (size_t c = 0x20; c <= 0x7e; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

// Eight bytes at a time, the table for the rest.
bool plainText(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    auto has = [](std::uint64_t w, unsigned char b) {
        const std::uint64_t x = w ^ (ones * b);
        return (x - ones) & ~x & highs;
    };
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, sizeof w);
        if (w & highs) return false;  // past ASCII
        // Then, exactly as each byte is below 0x80: one below 0x20, one of 0x7f, a
        // quote, a backslash.
        if (((w - ones * 0x20) & highs) | ((w + ones) & highs) | has(w, '"') | has(w, '\\'))
            return false;
    }
    for (; i < s.size(); ++i)
        if (!PLAIN[static_cast<unsigned char>(s[i])]) return false;
    return true;
}

// `text` as a JSON string, as the library writes it (a byte that is no valid
// UTF-8 replaced).
void appendJsonString(std::string& out, std::string_view text, bool plain) {
    if (!plain) {
        out += nlohmann::json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

}  // namespace

void LineCapture::add(std::string_view level, std::string_view text) {
    if (lines_ >= MAX_LINES) {
        ++leftOut_;
        return;
    }
    const std::optional<std::string> masked = maskedSecrets(text);
    if (masked) text = *masked;
    // Printable ASCII within the line's bound, the usual line, is kept as it is.
    bool plain = plainText(text);
    std::string kept;
    if (!plain || text.size() + 2 > MAX_LINE_BYTES) {
        kept = fitted(text);
        text = kept;
        plain = plainText(text);
    }
    const bool plainLevel = plainText(level);
    const size_t size =
        plain && plainLevel ? 20 + level.size() + 2 + text.size() + 2 : lineJsonSize(level, text);
    if (size > MAX_BYTES - RESERVED_BYTES - bytes_) {
        ++leftOut_;
        return;
    }
    bytes_ += size;
    if (lines_++ > 0)
        json_ += ',';
    else
        json_.reserve(256);  // a few short lines, the usual command's, without growing
    if (plain && plainLevel) {
        // {"level":"<level>","text":"<text>"} in one piece.
        constexpr std::string_view head = R"({"level":")", middle = R"(","text":")", tail = R"("})";
        const size_t at = json_.size();
        json_.resize(at + head.size() + level.size() + middle.size() + text.size() + tail.size());
        char* out = json_.data() + at;
        for (std::string_view piece : {head, level, middle, text, tail}) {
            if (piece.empty()) continue;  // an empty view may hold no pointer
            std::memcpy(out, piece.data(), piece.size());
            out += piece.size();
        }
        return;
    }
    json_ += R"({"level":)";
    appendJsonString(json_, level, plainLevel);
    json_ += R"(,"text":)";
    appendJsonString(json_, text, plain);
    json_ += '}';
}

void LineCapture::appendJson(std::string& out) const {
    out += '[';
    out += json_;
    if (leftOut_ > 0) {
        if (lines_ > 0) out += ',';
        fmt::format_to(std::back_inserter(out),
                       R"({{"level":"WARNING","text":"{} more log lines left out"}})", leftOut_);
    }
    out += ']';
}

size_t LineCapture::jsonSize() const {
    return json_.size() + 2 + (leftOut_ > 0 ? 64 : 0);
}

namespace {

std::mutex poolMutex;
std::deque<CaptureSlot*> freeSlots;

}  // namespace

SlotLease::SlotLease() {
    std::lock_guard lock(poolMutex);
    if (freeSlots.empty()) {
        slot_ = new CaptureSlot();  // kept for the process's life: executors may outlive the lease
    } else {
        slot_ = freeSlots.back();
        freeSlots.pop_back();
    }
}

SlotLease::~SlotLease() {
    if (!slot_) return;
    // An executor left over from this lease captures nothing in the next.
    ++slot_->lease_;
    std::lock_guard lock(poolMutex);
    freeSlots.push_back(slot_);
}

LineCapture* currentCapture() {
    return tSlot ? tSlot->captureOf(tMark) : nullptr;
}

CaptureScope::CaptureScope(const CaptureSlot* slot, std::uint64_t mark)
    : savedSlot_(tSlot), savedMark_(tMark) {
    tSlot = slot;
    tMark = mark;
}

CaptureScope::~CaptureScope() {
    tSlot = savedSlot_;
    tMark = savedMark_;
}

namespace {

using IoCapturingExecutor = BasicCapturingExecutor<boost::asio::io_context::executor_type>;
static_assert(sizeof(IoCapturingExecutor) <= 3 * sizeof(void*));

}  // namespace

boost::asio::any_io_executor capturingExecutor(const boost::asio::any_io_executor& ex,
                                               CaptureSlot& slot) {
    if (const auto* io = ex.target<boost::asio::io_context::executor_type>())
        return IoCapturingExecutor(*io, slot);
    return BasicCapturingExecutor<boost::asio::any_io_executor>(ex, slot);
}

CaptureSlot* slotOf(const boost::asio::any_io_executor& ex) {
    if (const auto* io = ex.target<IoCapturingExecutor>()) return &io->slot();
    if (const auto* any = ex.target<BasicCapturingExecutor<boost::asio::any_io_executor>>())
        return &any->slot();
    return nullptr;
}

void attachCaptureSink(spdlog::logger& logger) {
    auto& sinks = logger.sinks();
    const auto& sink = captureSink();
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
}

}  // namespace kx::util::log

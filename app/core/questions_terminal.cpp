/*
 * Asks questions on a terminal by redrawing a small block of text after each key press. Every
 * prompt builds the same three objects on its stack: RawMode switches the terminal over, KeyReader
 * turns input bytes into key presses, and Screen repaints the block in place. A loop then draws,
 * awaits one key and changes its local state until Enter, an interrupt or the end of input leaves
 * it. Leaving by return or by exception destroys the three objects, which puts the terminal
 * settings back.
 */
#include "app/core/questions_terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx::app {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// EndOfInput is the typed Ctrl-D byte, while Closed means that reading itself failed or ended;
// text() treats the two differently when the line is not empty.
enum class Key { Char, Up, Down, Enter, Interrupt, EndOfInput, Closed, Backspace, Space, Other };

struct KeyPress {
    Key key = Key::Other;
    std::string text;  // the bytes of a Char
};

// Raw mode (no echo, no line buffering, no signals) for the life of the object.
class RawMode {
  public:
    // When the descriptor is not a terminal, such as a pipe, tcgetattr fails, active_ stays false
    // and the destructor restores nothing.
    explicit RawMode(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) return;
        termios raw = saved_;
        // Without ISIG, Ctrl-C arrives as byte 3 instead of raising a signal, and without ICANON,
        // Ctrl-D arrives as byte 4; take() relies on both.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
        // A read returns as soon as one byte is there, with no timeout between bytes.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
    }
    ~RawMode() {
        if (active_) tcsetattr(fd_, TCSANOW, &saved_);
    }
    // A copy would restore the saved settings a second time, possibly while another prompt is in
    // raw mode.
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// Reads key presses from a descriptor; splits escape sequences and UTF-8.
class KeyReader {
  public:
    // The stream descriptor closes what it holds when destroyed, so it gets a duplicate and the
    // caller's descriptor stays open.
    KeyReader(asio::any_io_executor ex, int fd) : in_(ex, ::dup(fd)) {}

    // nullopt when `wait` passes first.
    asio::awaitable<std::optional<KeyPress>> next(std::optional<std::chrono::milliseconds> wait) {
        // Buffered bytes are served first: when one read brings several keys, as with pasted text,
        // each call hands out one of them without reading again or starting the timer.
        while (pending_.empty()) {
            char buf[256];
            size_t n = 0;
            boost::system::error_code ec;
            if (wait) {
                asio::steady_timer timer(in_.get_executor(), *wait);
                // The operator finishes with whichever side completes first and cancels the other;
                // index 1 is the timer. as_tuple turns errors into values, so a failed read also
                // ends the wait instead of leaving it to the timer.
                auto result = co_await (
                    in_.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable)) ||
                    timer.async_wait(asio::as_tuple(asio::use_awaitable)));
                if (result.index() == 1) co_return std::nullopt;
                std::tie(ec, n) = std::get<0>(result);
            } else {
                std::tie(ec, n) = co_await in_.async_read_some(asio::buffer(buf),
                                                               asio::as_tuple(asio::use_awaitable));
            }
            if (ec) co_return KeyPress{Key::Closed, {}};
            pending_.append(buf, n);
        }
        co_return take();
    }

  private:
    KeyPress take() {
        // Needs a non-empty pending_, which the loop in next() ensures.
        unsigned char c = pending_[0];
        // The key press is built before the call, so its text is already copied when the bytes are
        // erased.
        auto consume = [&](size_t n, KeyPress k) {
            pending_.erase(0, n);
            return k;
        };
        if (c == 27) {
            // Terminals send the up arrow as ESC [ A or ESC O A, depending on their cursor key
            // mode; both forms are accepted.
            if (pending_.size() >= 3 && (pending_[1] == '[' || pending_[1] == 'O')) {
                if (pending_[2] == 'A') return consume(3, {Key::Up, {}});
                if (pending_[2] == 'B') return consume(3, {Key::Down, {}});
                // Swallows an unhandled sequence up to its final letter or '~', so its bytes are
                // not taken for typed text. For ESC [ 3 ~ the scan starts at '3', stops at index 3
                // and four bytes are consumed. Without a final byte, the whole buffer goes.
                size_t end = 2;
                while (end < pending_.size() &&
                       !std::isalpha(static_cast<unsigned char>(pending_[end])) &&
                       pending_[end] != '~') {
                    ++end;
                }
                return consume(std::min(end + 1, pending_.size()), {Key::Other, {}});
            }
            return consume(1, {Key::Other, {}});
        }
        if (c == '\r' || c == '\n') return consume(1, {Key::Enter, {}});
        if (c == 3) return consume(1, {Key::Interrupt, {}});
        if (c == 4) return consume(1, {Key::EndOfInput, {}});
        if (c == 127 || c == 8) return consume(1, {Key::Backspace, {}});
        if (c == ' ') return consume(1, {Key::Space, " "});
        // Must follow the tests above, since Enter, Ctrl-C, Ctrl-D and byte 8 are below 32 as
        // well.
        if (c < 32) return consume(1, {Key::Other, {}});
        // The lead byte gives the length of a UTF-8 character: 0xC3 >> 5 is 6, so two bytes; 0xE2
        // >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte counts as one.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A character cut off at the end of the buffer is handed out in part; its remaining bytes
        // follow as one-byte Chars, and text() appends them all, so the line ends up whole.
        len = std::min(len, pending_.size());
        return consume(len, {Key::Char, pending_.substr(0, len)});
    }

    asio::posix::stream_descriptor in_;
    std::string pending_;
};

// Loops because write may accept only part of the data; on an error the rest is dropped silently.
void writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Redraws a block of lines in place: back to the block's first line, clear, draw.
class Screen {
  public:
    explicit Screen(int fd) : fd_(fd) {}
    // Needs at least one line and cursorLine below lines.size(), or the subtraction for `up`
    // wraps. The cursor's row is remembered, because the next draw starts from there to find the
    // top of the block.
    void draw(const std::vector<std::string>& lines, size_t cursorLine, size_t cursorColumn) {
        std::string out = "\r";
        // Terminals read a count of 0 as 1, so a move by zero has to be left out; the same holds
        // for the two moves below.
        if (cursorLine_ > 0) out += fmt::format("\x1b[{}A", cursorLine_);
        out += "\x1b[J";
        for (size_t i = 0; i < lines.size(); ++i)
            out += lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
        // Drawing leaves the cursor on the last line: with 4 lines and cursorLine 0 it goes up 3.
        size_t up = lines.size() - 1 - cursorLine;
        if (up > 0) out += fmt::format("\x1b[{}A", up);
        out += "\r";
        if (cursorColumn > 0) out += fmt::format("\x1b[{}C", cursorColumn);
        cursorLine_ = cursorLine;
        writeAll(fd_, out);
    }
    // Replaces the block by one final line and moves below it.
    void finish(const std::string& line) {
        std::string out = "\r";
        if (cursorLine_ > 0) out += fmt::format("\x1b[{}A", cursorLine_);
        out += "\x1b[J" + line + "\r\n";
        // The cursor now stands on a fresh row, so a later draw must not move up into finished
        // output.
        cursorLine_ = 0;
        writeAll(fd_, out);
    }

  private:
    int fd_;
    size_t cursorLine_ = 0;
};

constexpr const char* kCancelled = "Cancelled by user";

// Counts one column per code point by skipping UTF-8 continuation bytes (10xxxxxx): the two bytes
// C3 A9 count as 1.
size_t displayWidth(const std::string& s) {
    size_t w = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++w;
    }
    return w;
}

}  // namespace

asio::awaitable<std::optional<std::string>> TerminalQuestions::select(std::string msg,
                                                                      std::vector<Choice> choices) {
    // Fetched before raw mode starts, so a list that is too long throws with the terminal
    // untouched. The choices must not be empty, since the arrow keys take a remainder by their
    // number; Q::ask() sends empty lists to text() instead.
    std::vector<char> keys = selectionShortcuts(choices.size());
    RawMode raw(inFd_);
    KeyReader reader(executor_, inFd_);
    Screen screen(outFd_);
    size_t at = 0;
    for (;;) {
        std::vector<std::string> lines{"? " + msg};
        for (size_t i = 0; i < choices.size(); ++i) {
            lines.push_back(
                fmt::format("{} {}) {}", i == at ? "\xc2\xbb" : " ", keys[i], choices[i].title));
        }
        screen.draw(lines, 0, displayWidth(lines[0]));
        // Without a wait the reader never yields nullopt, so press can be dereferenced unchecked.
        auto press = co_await reader.next(std::nullopt);
        switch (press->key) {
            case Key::Up:
                // Adding the size first keeps the unsigned index from wrapping below zero: from
                // entry 0 of 3, (0 + 3 - 1) % 3 gives 2, the last one.
                at = (at + choices.size() - 1) % choices.size();
                break;
            case Key::Down:
                at = (at + 1) % choices.size();
                break;
            case Key::Enter:
                screen.finish("? " + msg + " " + choices[at].title);
                co_return choices[at].value;
            case Key::Interrupt:
                screen.finish("");
                writeAll(outFd_, std::string(kCancelled) + "\r\n");
                co_return std::nullopt;
            case Key::EndOfInput:
            case Key::Closed:
                screen.finish("");
                throw QuestionError("end of input");
            case Key::Char:
            case Key::Space:
                for (size_t i = 0; i < keys.size(); ++i) {
                    // A shortcut only moves the pointer; Enter still has to confirm. Multi-byte
                    // characters cannot match, as the keys are single ASCII bytes.
                    if (press->text.size() == 1 && press->text[0] == keys[i]) at = i;
                }
                break;
            default:
                break;
        }
    }
}

asio::awaitable<std::optional<std::vector<std::string>>> TerminalQuestions::checkbox(
    std::string msg, std::vector<Choice> choices) {
    RawMode raw(inFd_);
    KeyReader reader(executor_, inFd_);
    Screen screen(outFd_);
    // Ticks are kept by position, so entries with equal titles or values are ticked independently.
    // As in select(), the list must not be empty for the arrow keys and Space to work; CB::ask()
    // sees to that.
    std::vector<bool> ticked(choices.size(), false);
    size_t at = 0;
    for (;;) {
        std::vector<std::string> lines{"? " + msg};
        for (size_t i = 0; i < choices.size(); ++i) {
            lines.push_back(fmt::format("{} {} {}", i == at ? "\xc2\xbb" : " ",
                                        ticked[i] ? "\xe2\x97\x8f" : "\xe2\x97\x8b",
                                        choices[i].title));
        }
        screen.draw(lines, 0, displayWidth(lines[0]));
        auto press = co_await reader.next(std::nullopt);
        switch (press->key) {
            case Key::Up:
                at = (at + choices.size() - 1) % choices.size();
                break;
            case Key::Down:
                at = (at + 1) % choices.size();
                break;
            case Key::Space:
                ticked[at] = !ticked[at];
                break;
            case Key::Enter: {
                std::vector<std::string> values;
                std::string titles;
                // Collects in list order, whatever order the entries were ticked in; nothing
                // ticked yields an empty vector rather than nullopt.
                for (size_t i = 0; i < choices.size(); ++i) {
                    if (!ticked[i]) continue;
                    values.push_back(choices[i].value);
                    titles += (titles.empty() ? "" : ", ") + choices[i].title;
                }
                screen.finish("? " + msg + " " + titles);
                co_return values;
            }
            case Key::Interrupt:
                screen.finish("");
                writeAll(outFd_, std::string(kCancelled) + "\r\n");
                co_return std::nullopt;
            case Key::EndOfInput:
            case Key::Closed:
                screen.finish("");
                throw QuestionError("end of input");
            default:
                break;
        }
    }
}

asio::awaitable<std::optional<std::string>> TerminalQuestions::text(std::string msg,
                                                                    std::string defaultText,
                                                                    TextSettings extra) {
    RawMode raw(inFd_);
    KeyReader reader(executor_, inFd_);
    Screen screen(outFd_);
    std::string line = defaultText;
    std::optional<std::chrono::milliseconds> refresh;
    // The wait for a key is limited only when there is a toolbar to refresh and the interval is
    // positive: 0.5 becomes 500 ms. Otherwise the prompt waits indefinitely.
    if (extra.bottom_toolbar && extra.refresh_interval && *extra.refresh_interval > 0) {
        refresh = std::chrono::milliseconds(static_cast<long long>(*extra.refresh_interval * 1000));
    }
    for (;;) {
        std::vector<std::string> lines{"? " + msg + " " + line};
        if (extra.bottom_toolbar) {
            // Asked for again at every pass, so the toolbar changes after each key as well as at
            // each refresh.
            std::string bar = extra.bottom_toolbar();
            lines.push_back(extra.style.empty() ? bar
                                                : "\x1b[" + extra.style + "m" + bar + "\x1b[0m");
        }
        // Puts the cursor behind the typed text on the first row, above the toolbar.
        screen.draw(lines, 0, displayWidth(lines[0]));
        auto press = co_await reader.next(refresh);
        if (!press) continue;  // toolbar refresh
        switch (press->key) {
            case Key::Char:
            case Key::Space:
                line += press->text;
                break;
            case Key::Backspace:
                // Removes a whole UTF-8 character: for 61 C3 A9 the loop drops A9 and the line
                // after it drops the lead byte C3, leaving "a".
                while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) {
                    line.pop_back();
                }
                if (!line.empty()) line.pop_back();
                break;
            case Key::Enter:
                screen.finish("? " + msg + " " + line);
                co_return line;
            case Key::Interrupt:
                screen.finish("");
                writeAll(outFd_, std::string(kCancelled) + "\r\n");
                co_return std::nullopt;
            case Key::EndOfInput:
                // This break leaves only the switch, so Ctrl-D is ignored while the line holds
                // text.
                if (!line.empty()) break;
                [[fallthrough]];
            case Key::Closed:
                screen.finish("");
                throw QuestionError("end of input");
            default:
                break;
        }
    }
}

}  // namespace kx::app

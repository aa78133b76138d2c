/*
 * Writes a JSON value as compact text, and frees one, either at once or in timed slices. Both
 * writers share the same string and number code: the sliced one walks the two outer levels as a
 * coroutine and hands anything deeper to the recursive one. Freeing walks the same two levels. One
 * Slices object goes through a whole walk, so its clock counts the work of all levels together.
 */
#include "app/gateway/json_text.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>

#include <malloc.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/secrets.hpp"

namespace kx::app::gateway {
namespace {

void appendLibraryText(std::string& out, const util::json& value) {
    out += value.dump(-1, ' ', false, util::json::error_handler_t::replace);
}

// The bytes the library writes unchanged in a string: printable ASCII but the
// quote and the backslash.
constexpr std::array<bool, 256> PLAIN = [] {
    std::array<bool, 256> plain{};
    for (size_t c = 0x20; c <= 0x7e; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

bool plainText(const std::string& s) {
    // unsigned char matters: a byte from 0x80 up could be a negative index as plain char. Such
    // bytes are not in the table, so non-ASCII text goes to the library, which checks its UTF-8.
    for (unsigned char c : s) {
        if (!PLAIN[c]) return false;
    }
    return true;
}

// Every text of an answer is masked here, before it is escaped: a secret with a
// quote or a backslash reads otherwise once it is written.
void appendString(std::string& out, const std::string& text) {
    // An empty optional means there was nothing to mask, and the original is used without a copy.
    const std::optional<std::string> masked = util::maskedSecrets(text);
    const std::string& s = masked ? *masked : text;
    if (!plainText(s)) {
        appendLibraryText(out, util::json(s));
        return;
    }
    out += '"';
    out += s;
    out += '"';
}

template <class Int>
void appendInteger(std::string& out, Int v) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20
    // characters, so to_chars cannot run out of room.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

}  // namespace

// Recurses once per level of nesting and never yields, so its caller holds the event loop until
// the whole text is written.
void appendJsonText(std::string& out, const util::json& value) {
    using Type = util::json::value_t;
    switch (value.type()) {
        case Type::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const util::json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                appendString(out, key);
                out += ':';
                appendJsonText(out, item);
            }
            out += '}';
            return;
        }
        case Type::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_ref<const util::json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                appendJsonText(out, item);
            }
            out += ']';
            return;
        }
        case Type::string:
            appendString(out, value.get_ref<const std::string&>());
            return;
        case Type::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Type::null:
            out += "null";
            return;
        case Type::number_integer:
            appendInteger(out, value.get<std::int64_t>());
            return;
        // Kept apart from the signed case: a value above the int64 maximum would come out negative
        // there.
        case Type::number_unsigned:
            appendInteger(out, value.get<std::uint64_t>());
            return;
        default:
            appendLibraryText(out, value);
            return;
    }
}

std::string jsonText(const util::json& value) {
    std::string out;
    appendJsonText(out, value);
    return out;
}

namespace {

constexpr size_t LARGE_ITEMS = 4096;  // items of the two outer levels
constexpr int SLICED_LEVELS = 2;
// Work between two yields: an item of the second level may hold many more.
constexpr auto SLICE = std::chrono::milliseconds(2);

// Gives the event loop back once a slice of work has passed since the last time;
// freeing, hands the pages the slice freed back to the system first.
struct Slices {
    bool trim = false;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();

    boost::asio::awaitable<void> maybeYield() {
        if (std::chrono::steady_clock::now() - since < SLICE) co_return;
        if (trim) ::malloc_trim(0);
        // Posting queues the rest of this coroutine behind the handlers that are already waiting,
        // so they run first.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
        // Read again after resuming, so the time other handlers took does not count towards the
        // next slice.
        since = std::chrono::steady_clock::now();
    }
};

struct SlicedWriter {
    std::string& out;
    Slices slices;

    boost::asio::awaitable<void> write(const util::json& value, int level) {
        using Type = util::json::value_t;
        // The value itself is level 0, its items level 1 and their items level 2, which are
        // written whole. A yield can therefore come only between such items, however long one of
        // them takes.
        if (level >= SLICED_LEVELS || !value.is_structured()) {
            appendJsonText(out, value);
            co_await slices.maybeYield();
            co_return;
        }
        const bool object = value.type() == Type::object;
        out += object ? '{' : '[';
        bool first = true;
        if (object) {
            for (const auto& [key, item] : value.get_ref<const util::json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                appendString(out, key);
                out += ':';
                co_await write(item, level + 1);
            }
        } else {
            const auto& items = value.get_ref<const util::json::array_t&>();
            // Taken after the opening bracket, so the average per item covers this list and its
            // commas, not the text before it.
            const size_t start = out.size();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ',';
                co_await write(items[i], level + 1);
                reserveFor(start, i + 1, items.size());
            }
        }
        out += object ? '}' : ']';
    }

    // Makes room at once for the rest of a list, projected from the items written so
    // far, so that the text is not copied again and again as it grows.
    void reserveFor(size_t start, size_t written, size_t count) {
        if (written < 16 || written == count) return;
        const size_t perItem = (out.size() - start) / written + 1;
        const size_t needed = out.size() + perItem * (count - written) + perItem * count / 8;
        if (out.capacity() < out.size() + perItem * (count - written)) out.reserve(needed);
    }
};

// Empties a container from the inside out. Below the two sliced levels it returns at once, and the
// caller frees that item in one step.
boost::asio::awaitable<void> release(util::json& value, int level, Slices& slices) {
    if (level >= SLICED_LEVELS || !value.is_structured()) co_return;
    if (value.is_object()) {
        for (auto& [key, item] : value.get_ref<util::json::object_t&>()) {
            co_await release(item, level + 1, slices);
            // Setting the item to null frees its content but keeps the map's entry, so the
            // iteration stays valid; the keys go with the map at the end.
            item = nullptr;
            co_await slices.maybeYield();
        }
    } else {
        auto& items = value.get_ref<util::json::array_t&>();
        while (!items.empty()) {
            // Taking items from the back means no others have to be moved.
            co_await release(items.back(), level + 1, slices);
            items.pop_back();
            co_await slices.maybeYield();
        }
    }
    value = nullptr;
}

}  // namespace

// Counts the items and, for those that are containers, their own items; deeper ones and the length
// of strings do not count. Three arrays of 2000 give 2003, 4003, then 6003, which is over the
// limit; exactly 4096 is not large.
bool largeJson(const util::json& value) {
    if (!value.is_structured()) return false;
    size_t items = value.size();
    for (const auto& item : value) {
        if (item.is_structured()) items += item.size();
        if (items > LARGE_ITEMS) return true;
    }
    return items > LARGE_ITEMS;
}

boost::asio::awaitable<void> appendJsonTextInSlices(std::string& out, const util::json& value) {
    SlicedWriter writer{out, {}};
    co_await writer.write(value, 0);
}

boost::asio::awaitable<void> releaseInSlices(util::json& value) {
    Slices slices{.trim = true};
    co_await release(value, 0, slices);
    // For a scalar this does the freeing, as release leaves it untouched.
    value = nullptr;
}

}  // namespace kx::app::gateway

#include "app/gateway/json_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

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
    for (unsigned char c : s) {
        if (!PLAIN[c]) return false;
    }
    return true;
}

void appendString(std::string& out, const std::string& s) {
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
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

}  // namespace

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

}  // namespace kx::app::gateway

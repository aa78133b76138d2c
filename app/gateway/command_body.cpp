/*
 * Gets the command text out of a posted JSON body, splits it into name and arguments, and shortens
 * arguments for the log. commandOf() tries plainCommand() first; a body of another shape has its
 * nesting measured before it is parsed, and a body without a usable command becomes a 422 answer
 * saying where and why. commandWords() and loggedArgs() work on plain text and keep no state.
 */
#include "app/gateway/command_body.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "app/gateway/envelope.hpp"
#include "util/dispatch.hpp"

namespace kx::app::gateway {

namespace {

using Json = util::json;

// The deepest nesting of arrays and objects in a JSON text (strings skipped),
// counted without parsing, so no later step recurses over a hostile body.
size_t jsonNesting(const std::string& body) {
    size_t depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // {"a":[1]} gives 2; brackets inside a string count nothing.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for a depth above zero matters for malformed text: a surplus closing
            // bracket would wrap the unsigned count.
            --depth;
        }
    }
    return deepest;
}

// A depth of 64 still goes to the parser; 65 is refused.
constexpr size_t MAX_BODY_NESTING = 64;

Response validationError(Json item) {
    return jsonAnswer(422, {{"detail", Json::array({item})}});
}

// The command of the usual body, {"cmd":"<text>"} (JSON whitespace allowed between
// the tokens, as most clients write it) with printable ASCII text and no escapes,
// read without the parser (which would give the same string).
std::optional<std::string> plainCommand(const std::string& body) {
    // nullopt is no refusal but hands the body to the full parser, as for {"cmd":"a","n":1}, where
    // the closing brace does not follow the text.
    std::string_view b = body;
    auto skipBlanks = [&b] {
        while (!b.empty() && (b[0] == ' ' || b[0] == '\t' || b[0] == '\n' || b[0] == '\r'))
            b.remove_prefix(1);
    };
    auto take = [&](std::string_view token) {
        skipBlanks();
        if (!b.starts_with(token)) return false;
        b.remove_prefix(token.size());
        return true;
    };
    if (!take("{") || !take(R"("cmd")") || !take(":") || !take("\"")) return std::nullopt;
    size_t end = 0;
    for (; end < b.size() && b[end] != '"'; ++end) {
        const char c = b[end];
        // Bytes from 0x80 up fail either way: negative where char is signed, above 0x7e where it
        // is not.
        if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    }
    if (end == b.size()) return std::nullopt;
    const std::string_view text = b.substr(0, end);
    b.remove_prefix(end + 1);
    if (!take("}")) return std::nullopt;
    skipBlanks();
    if (!b.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace

std::variant<std::string, Response> commandOf(const std::string& body) {
    if (auto plain = plainCommand(body)) return std::move(*plain);
    if (jsonNesting(body) > MAX_BODY_NESTING)
        return validationError({{"type", "json_invalid"},
                                {"loc", {"body"}},
                                {"msg", "JSON nested too deeply"},
                                {"input", Json::object()}});
    // With `false` a syntax error yields a discarded value instead of an exception. A blank body
    // is discarded too, so it is tested first and reported as missing rather than as bad JSON.
    Json parsed = Json::parse(body, nullptr, false);
    if (body.find_first_not_of(" \t\r\n") == std::string::npos)
        return validationError({{"type", "missing"},
                                {"loc", {"body"}},
                                {"msg", "Field required"},
                                {"input", nullptr}});
    if (parsed.is_discarded())
        return validationError({{"type", "json_invalid"},
                                {"loc", {"body"}},
                                {"msg", "JSON decode error"},
                                {"input", Json::object()}});
    if (!parsed.is_object())
        return validationError(
            {{"type", "model_attributes_type"},
             {"loc", {"body"}},
             {"msg", "Input should be a valid dictionary or object to extract fields from"},
             {"input", parsed}});
    auto cmdField = parsed.find("cmd");
    if (cmdField == parsed.end())
        return validationError({{"type", "missing"},
                                {"loc", {"body", "cmd"}},
                                {"msg", "Field required"},
                                {"input", parsed}});
    // {"cmd":null} ends here: the field is present but holds no text.
    if (!cmdField->is_string())
        return validationError({{"type", "string_type"},
                                {"loc", {"body", "cmd"}},
                                {"msg", "Input should be a valid string"},
                                {"input", *cmdField}});
    return cmdField->get<std::string>();
}

// One pass, no string made per word (a line may hold hundreds of thousands of them).
CommandWords commandWords(const std::string& s) {
    // std::isspace in the C locale, inline: the call per byte is most of the cost.
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // "  buy  AAPL   100 " gives first "buy" and rest "AAPL 100"; blank text leaves both empty.
    CommandWords out;
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    out.first = s.substr(start, i - start);
    out.rest.reserve(s.size() - i);
    while (i < s.size()) {
        while (i < s.size() && blank(s[i])) ++i;
        const size_t from = i;
        while (i < s.size() && !blank(s[i])) ++i;
        // Only trailing blanks were left; stopping here keeps a space off the end.
        if (i == from) break;
        if (!out.rest.empty()) out.rest += ' ';
        out.rest.append(s, from, i - from);
    }
    return out;
}

constexpr size_t LOGGED_ARGS_BYTES = 4096;

std::string loggedArgs(std::string_view args) {
    if (args.size() <= LOGGED_ARGS_BYTES) return std::string(args);
    // args[cut] is the first byte dropped. If it continues a UTF-8 character, the cut moves back
    // to where that character starts: for one of three bytes beginning at 4095, from 4096 to 4095,
    // so no half character is logged.
    size_t cut = LOGGED_ARGS_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(args[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}… ({} bytes in all)", args.substr(0, cut), args.size());
}

}  // namespace kx::app::gateway

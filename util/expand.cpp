/*
 * Turns a text with brace groups into the full list of texts it stands for. The input is cut into
 * alternating literals and groups, each comma-separated item of a group becomes one or more
 * choices, and the cartesian product of all pieces is written out. Counts are checked before the
 * product is built, bytes while it grows.
 */
#include "util/expand.hpp"

#include <fmt/format.h>
#include <boost/multiprecision/cpp_int.hpp>

namespace kx::util {
namespace {

using BigInt = boost::multiprecision::cpp_int;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Demands at least one digit after blanks and sign, so the open range "1.." is refused. `part` is
// the whole range, used only in the message.
BigInt parseInteger(std::string_view text, std::string_view part) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    std::string_view t = text.substr(b, e - b);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos)
        throw ExpandError(fmt::format("Invalid range: {}", part));
    BigInt v{std::string(t)};
    return negative ? BigInt(-v) : v;
}

[[noreturn]] void tooMany() {
    throw ExpandError(fmt::format("Expansion gives more than {} texts", MAX_EXPANSION));
}

[[noreturn]] void tooLong() {
    throw ExpandError(fmt::format("Expansion gives more than {} bytes", MAX_EXPANSION_BYTES));
}

}  // namespace

std::vector<std::string> expand_string_numeric(std::string_view part) {
    size_t dots = part.find("..");
    if (dots == std::string_view::npos) return {std::string(part)};
    std::string_view rest = part.substr(dots + 2);
    if (rest.find("..") != std::string_view::npos)
        throw ExpandError(fmt::format("Invalid range: {}", part));
    BigInt a = parseInteger(part.substr(0, dots), part);
    BigInt b = parseInteger(rest, part);
    // Both ends count: 3..1 gives 2 + 1 = 3. The limit check must precede the narrowing cast and
    // the reserve.
    BigInt count = (a > b ? a - b : b - a) + 1;
    if (count > MAX_EXPANSION) tooMany();
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(count));
    const int step = a > b ? -1 : 1;
    // Testing after the push includes `b`, so 5..5 gives one number.
    for (BigInt v = a;; v += step) {
        out.push_back(v.str());
        if (v == b) break;
    }
    return out;
}

std::vector<std::string> expand_string_curly_braces(std::string_view s) {
    // Choices per piece: literal texts and group contents alternate.
    std::vector<std::vector<std::string>> choices;
    size_t pos = 0, literalStart = 0;
    while (pos < s.size()) {
        size_t open = s.find('{', pos);
        if (open == std::string_view::npos) break;
        size_t next = s.find_first_of("{}", open + 1);
        if (next == std::string_view::npos) break;
        if (s[next] == '{') {  // not innermost: try from the inner brace
            // literalStart stays put, so the skipped brace joins the next literal: "{a{b,c}}"
            // gives "{ab}" and "{ac}".
            pos = next;
            continue;
        }
        choices.push_back({std::string(s.substr(literalStart, open - literalStart))});
        std::vector<std::string> group;
        std::string_view content = s.substr(open + 1, next - open - 1);
        size_t itemStart = 0;
        for (;;) {
            size_t comma = content.find(',', itemStart);
            std::string_view item =
                content.substr(itemStart, comma == std::string_view::npos ? std::string_view::npos
                                                                          : comma - itemStart);
            // An empty item yields one empty text, so no group lacks choices: "x{,y}" gives "x"
            // and "xy".
            auto numbers = expand_string_numeric(item);
            if (group.size() + numbers.size() > MAX_EXPANSION) tooMany();
            group.insert(group.end(), numbers.begin(), numbers.end());
            if (comma == std::string_view::npos) break;
            itemStart = comma + 1;
        }
        choices.push_back(std::move(group));
        pos = literalStart = next + 1;
    }
    choices.push_back({std::string(s.substr(literalStart))});

    size_t total = 1;
    for (const auto& c : choices) {
        // Dividing avoids overflow in the product; total stays within MAX_EXPANSION, so the
        // quotient is at least 1. Two groups of 200 fail: 200 > 10000 / 200 = 50.
        if (c.size() > MAX_EXPANSION / total) tooMany();
        total *= c.size();
    }
    if (total > MAX_EXPANSION) tooMany();

    std::vector<std::string> out;
    out.reserve(total);
    std::vector<size_t> at(choices.size(), 0);
    size_t bytes = 0;
    for (size_t n = 0; n < total; ++n) {
        std::string text;
        for (size_t i = 0; i < choices.size(); ++i) text += choices[i][at[i]];
        bytes += text.size();
        if (bytes > MAX_EXPANSION_BYTES) tooLong();
        out.push_back(std::move(text));
        // Works like an odometer: a literal has one choice, so it resets at once and carries left.
        // In "{a,b}{1..2}", after a2 the second group wraps to 1 and the first moves to b.
        for (size_t i = choices.size(); i-- > 0;) {  // rightmost varies fastest
            if (++at[i] < choices[i].size()) break;
            at[i] = 0;
        }
    }
    return out;
}

}  // namespace kx::util

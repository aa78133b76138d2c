/*
 * Translates a toolbar style text such as "bold fg:red" into the SGR parameters a terminal
 * understands. sgrForStyle() splits the text into words, looks each up as an attribute or a colour
 * and joins the resulting codes; parseColour() and sgrOf() do the colour part. ToolbarStyle keeps
 * the source text as a rule together with the finished codes, so the text is parsed when the style
 * is made and not at each redraw.
 */
#include "app/core/toolbarstyle.hpp"
#include "trading/ascii_case.hpp"

#include <array>
#include <cctype>
#include <map>
#include <optional>

#include <fmt/format.h>

namespace kx::app::core {

namespace {

// Each component is 0..255 and is written to the terminal as a decimal number.
struct Rgb {
    int r, g, b;
};

// A colour as SGR parameters for the foreground (base 38/39) or background (48/49).
struct Colour {
    std::optional<int> ansi;  // 0..15; none with rgb
    std::optional<Rgb> rgb;   // none with ansi; both none: default
};

const std::map<std::string, int, std::less<>>& ansiNames() {
    static const std::map<std::string, int, std::less<>> names = {
        {"ansiblack", 0},        {"ansired", 1},
        {"ansigreen", 2},        {"ansiyellow", 3},
        {"ansiblue", 4},         {"ansimagenta", 5},
        {"ansicyan", 6},         {"ansigray", 7},
        {"ansibrightblack", 8},  {"ansibrightred", 9},
        {"ansibrightgreen", 10}, {"ansibrightyellow", 11},
        {"ansibrightblue", 12},  {"ansibrightmagenta", 13},
        {"ansibrightcyan", 14},  {"ansiwhite", 15},
    };
    return names;
}

const std::map<std::string, Rgb, std::less<>>& colourNames() {
    static const std::map<std::string, Rgb, std::less<>> names = {
        {"black", {0, 0, 0}},           {"white", {255, 255, 255}},
        {"red", {255, 0, 0}},           {"green", {0, 128, 0}},
        {"lime", {0, 255, 0}},          {"blue", {0, 0, 255}},
        {"yellow", {255, 255, 0}},      {"cyan", {0, 255, 255}},
        {"aqua", {0, 255, 255}},        {"magenta", {255, 0, 255}},
        {"fuchsia", {255, 0, 255}},     {"gray", {128, 128, 128}},
        {"grey", {128, 128, 128}},      {"silver", {192, 192, 192}},
        {"maroon", {128, 0, 0}},        {"olive", {128, 128, 0}},
        {"navy", {0, 0, 128}},          {"purple", {128, 0, 128}},
        {"teal", {0, 128, 128}},        {"orange", {255, 165, 0}},
        {"pink", {255, 192, 203}},      {"brown", {165, 42, 42}},
        {"gold", {255, 215, 0}},        {"darkred", {139, 0, 0}},
        {"darkgreen", {0, 100, 0}},     {"darkblue", {0, 0, 139}},
        {"lightgray", {211, 211, 211}}, {"lightgrey", {211, 211, 211}},
        {"darkgray", {169, 169, 169}},  {"darkgrey", {169, 169, 169}},
    };
    return names;
}

// Gives -1 for a character that is no hex digit, which parseColour() turns into a rejected colour.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = trading::lowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<Colour> parseColour(std::string_view word) {
    // The empty word gets here from a bare "fg:" or "bg:" and means the terminal's default colour.
    // Unlike the names looked up further down, these words are matched in exact case.
    if (word == "default" || word == "ansidefault" || word.empty()) return Colour{};
    if (word.front() == '#') {
        std::string_view hex = word.substr(1);
        if (hex.size() != 3 && hex.size() != 6) return std::nullopt;
        std::array<int, 6> d{};
        for (size_t i = 0; i < hex.size(); ++i) {
            d[i] = hexDigit(hex[i]);
            if (d[i] < 0) return std::nullopt;
        }
        // In the short form each digit stands for itself doubled, which is a factor of 17: #f80
        // gives 255, 136, 0.
        if (hex.size() == 3) return Colour{{}, Rgb{d[0] * 17, d[1] * 17, d[2] * 17}};
        return Colour{{}, Rgb{d[0] * 16 + d[1], d[2] * 16 + d[3], d[4] * 16 + d[5]}};
    }
    std::string lower(word);
    trading::lowerInPlace(lower);
    if (auto it = ansiNames().find(lower); it != ansiNames().end()) return Colour{it->second, {}};
    if (auto it = colourNames().find(lower); it != colourNames().end())
        return Colour{{}, it->second};
    return std::nullopt;
}

std::string sgrOf(const Colour& c, bool background) {
    if (c.rgb)
        return fmt::format("{};2;{};{};{}", background ? 48 : 38, c.rgb->r, c.rgb->g, c.rgb->b);
    if (c.ansi) {
        // Colours 0..7 and the bright 8..15 have separate code ranges. Bright red is 9, so as a
        // background it becomes 100 + 9 % 8 = 101.
        int base = *c.ansi < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
        return std::to_string(base + *c.ansi % 8);
    }
    return background ? "49" : "39";
}

// Attribute word -> (SGR on, SGR off).
const std::map<std::string, std::pair<int, int>, std::less<>>& attributes() {
    static const std::map<std::string, std::pair<int, int>, std::less<>> attrs = {
        {"bold", {1, 22}},    {"italic", {3, 23}}, {"underline", {4, 24}}, {"blink", {5, 25}},
        {"reverse", {7, 27}}, {"hidden", {8, 28}}, {"strike", {9, 29}},
    };
    return attrs;
}

}  // namespace

std::string sgrForStyle(std::string_view styleText) {
    std::optional<Colour> fg, bg;
    std::vector<int> attrs;
    size_t at = 0;
    while (at < styleText.size()) {
        while (at < styleText.size() && std::isspace(static_cast<unsigned char>(styleText[at])))
            ++at;
        size_t end = at;
        while (end < styleText.size() && !std::isspace(static_cast<unsigned char>(styleText[end])))
            ++end;
        std::string_view word = styleText.substr(at, end - at);
        at = end;
        // Blanks at the end of the text leave an empty word; `at` has then reached the end and the
        // loop stops.
        if (word.empty()) continue;
        // Has to come before the "no" test, which would otherwise look for an attribute "inherit"
        // and end in the throw.
        if (word == "noinherit") continue;
        if (word.substr(0, 3) == "fg:" || word.substr(0, 3) == "bg:") {
            auto colour = parseColour(word.substr(3));
            if (!colour) throw ToolbarStyleError(fmt::format("Wrong color format {}", word));
            (word[0] == 'f' ? fg : bg) = colour;
            continue;
        }
        // "nobold" looks up "bold" and takes its off code, 22. When no attribute matches, the
        // whole word is still tried as a colour.
        bool negated = word.substr(0, 2) == "no";
        if (auto it = attributes().find(negated ? word.substr(2) : word);
            it != attributes().end()) {
            attrs.push_back(negated ? it->second.second : it->second.first);
            continue;
        }
        // A colour without a prefix sets the foreground.
        if (auto colour = parseColour(word)) {
            fg = colour;
            continue;
        }
        throw ToolbarStyleError(fmt::format("Wrong color format {}", word));
    }
    // The output order is fixed whatever the order of the words: attributes as typed, then
    // foreground, then background. "bg:ansiblue bold #f80" gives "1;38;2;255;136;0;44", and a text
    // without words gives an empty string.
    std::vector<std::string> parts;
    for (int a : attrs) parts.push_back(std::to_string(a));
    if (fg) parts.push_back(sgrOf(*fg, false));
    if (bg) parts.push_back(sgrOf(*bg, true));
    return fmt::format("{}", fmt::join(parts, ";"));
}

// The codes are written out by hand and must match what sgrForStyle() makes of the rule text: 39
// for the default foreground, 49 for the default background.
ToolbarStyle::ToolbarStyle() : rules_{{TOOLBAR_CLASS, "fg:default bg:default"}}, sgr_("39;49") {}

ToolbarStyle ToolbarStyle::fromText(std::string styleText) {
    ToolbarStyle s;
    // Must run before the next line moves styleText away; a wrong style throws here, so no
    // half-made ToolbarStyle is returned.
    s.sgr_ = sgrForStyle(styleText);
    s.rules_ = {{TOOLBAR_CLASS, std::move(styleText)}};
    return s;
}

std::string ToolbarStyle::text() const {
    for (const auto& [cls, text] : rules_) {
        if (cls == TOOLBAR_CLASS) return text;
    }
    return "";
}

}  // namespace kx::app::core

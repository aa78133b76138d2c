// The flow language parser and its transformer.
#include "trading/ifthen_dsl_grammar.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

namespace kx::trading {

// Turns flow text into syntax records by recursive descent, one method per grammar level, each
// moving a shared position forward. Parsing leaves predicate texts as quoted tokens; the
// transformer then decodes them, so parse must come before transform. Syntax failures carry the
// terminals admissible at that point and, unless the text has ended, the line and column. The
// Parser never reads this grammar text, so a change to the language has to be made in both places.
const std::string_view IFTHEN_GRAMMAR = R"grammar(
start: program
program: statement* start_statement
?statement: assignment | flow_def
assignment: IDENTIFIER "=" STRING
flow_def: "flow" IDENTIFIER ":" flow_expr
?flow_expr: peer_expr | tree_expr
tree_expr: peer_expr "->" flow_expr
?peer_expr: atom_expr ("|" atom_expr)+ | atom_expr
?atom_expr: IDENTIFIER -> identifier_ref
          | "@" -> self_ref
          | "(" flow_expr ")"
start_statement: "start" ":" IDENTIFIER (("," | "|")? IDENTIFIER)*

IDENTIFIER: /[a-zA-Z_][a-zA-Z0-9_]*/
STRING: /"(?:[^"\\]|\\.)*"/
COMMENT: /#[^\n]*/
%ignore /[ \t\f\r\n]+/
%ignore COMMENT
)grammar";

namespace {

// Terminal names as errors list them.
const std::string IDENTIFIER = "IDENTIFIER", STRING = "STRING", FLOW = "FLOW", START = "START",
                  EQUAL = "EQUAL", COLON = "COLON", ARROW = "ARROW", VBAR = "VBAR", COMMA = "COMMA",
                  AT = "AT", LPAR = "LPAR", RPAR = "RPAR";

std::string joinNames(const std::set<std::string>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

bool isContinuation(char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them lets one character of several
    // bytes count once.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The whole (UTF-8) character at `pos`.
std::string characterAt(std::string_view text, size_t pos) {
    size_t end = pos + 1;
    while (end < text.size() && isContinuation(text[end])) ++end;
    return std::string(text.substr(pos, end - pos));
}

size_t lineAt(std::string_view text, size_t pos) {
    size_t line = 1;
    for (size_t i = 0; i < pos; ++i) line += text[i] == '\n';
    return line;
}

size_t columnAt(std::string_view text, size_t pos) {
    // Searches only before pos, so a newline standing at pos still belongs to the line it ends.
    // For "ab\ncd" and pos 4 the line starts at 3 and the column is 2.
    size_t start = text.substr(0, pos).rfind('\n');
    start = start == std::string_view::npos ? 0 : start + 1;
    size_t column = 1;
    for (size_t i = start; i < pos; ++i) column += !isContinuation(text[i]);
    return column;
}

bool identStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool identPart(char c) {
    return identStart(c) || (c >= '0' && c <= '9');
}

class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Reads statements until a start line, which ends the program; a text without one fails. Each
    // round begins with a name and decides by what follows it whether the name was a keyword.
    FlowProgram program() {
        FlowProgram prog;
        bool afterExpr = false;
        for (;;) {
            skip();
            auto id = identifier();
            if (!id) {
                std::set<std::string> expected{IDENTIFIER, FLOW, START};
                // After a flow expression the text could also have gone on with another peer or an
                // arrow, so the error lists these too.
                if (afterExpr) expected.insert({VBAR, ARROW});
                fail(std::move(expected));
            }
            skip();
            afterExpr = false;
            // take consumes the colon only if it is there, so start = "..." still falls through to
            // a plain assignment.
            if (*id == "start" && take(':')) {
                startLine(prog.startNames);
                return prog;
            }
            // Tested before the flow keyword, so flow = "..." assigns a predicate named flow.
            if (take('=')) {
                skip();
                auto str = string();
                if (!str) fail({STRING});
                prog.statements.emplace_back(PredicateAssignment{*id, *str});
                continue;
            }
            if (*id == "flow") {
                if (auto name = identifier()) {
                    skip();
                    if (!take(':')) fail({COLON});
                    FlowASTP expr = flowExpr();
                    prog.statements.emplace_back(FlowDefinition{*name, std::move(expr)});
                    afterExpr = true;
                    continue;
                }
            }
            // Only "=" can follow an ordinary name; the two keywords had one more way to go on.
            std::set<std::string> expected{EQUAL};
            if (*id == "start") expected.insert(COLON);
            if (*id == "flow") expected.insert(IDENTIFIER);
            fail(std::move(expected));
        }
    }

  private:
    // Separators are optional, so "a b, c | d" gives a, b, c, d. After a comma or bar a name is
    // required, hence a trailing one fails.
    void startLine(std::vector<std::string>& names) {
        skip();
        auto first = identifier();
        if (!first) fail({IDENTIFIER});
        names.push_back(*first);
        for (;;) {
            skip();
            // Only the end of the text closes the start line, so no statement can follow it.
            if (p_ >= s_.size()) return;
            if (take(',') || take('|')) {
                skip();
                auto name = identifier();
                if (!name) fail({IDENTIFIER});
                names.push_back(*name);
            } else if (auto name = identifier()) {
                names.push_back(*name);
            } else {
                fail({COMMA, VBAR, IDENTIFIER});
            }
        }
    }

    FlowASTP flowExpr() {
        // Parentheses and the right side of an arrow both recurse through here, so this one
        // counter bounds the call depth. In a -> (b | c) the whole is level 1, the right side 2
        // and the parenthesis 3. Level 500 passes and 501 throws.
        if (++depth_ > kMaxFlowNesting)
            throw FlowTooComplex(
                fmt::format("Flow expression nests deeper than {} levels at line {}",
                            kMaxFlowNesting, lineAt(s_, p_)));
        FlowASTP left = peerExpr();
        skip();
        if (s_.substr(p_).starts_with("->")) {
            p_ += 2;
            // Recursing on the right makes arrows group to the right: a -> b -> c is a -> (b ->
            // c). Peers bind tighter, so a | b -> c waits on the whole group.
            FlowASTP right = flowExpr();
            left = std::make_unique<TreeExpr>(std::move(left), std::move(right));
        }
        // Leaving a level restores the count for the next expression. A throw skips this, but it
        // also ends the parse.
        --depth_;
        return left;
    }

    FlowASTP peerExpr() {
        std::vector<FlowASTP> members;
        members.push_back(atomExpr());
        while ((skip(), take('|'))) members.push_back(atomExpr());
        // A single member is returned bare, so a PeerExpr from the parser has at least two.
        if (members.size() == 1) return std::move(members.front());
        return std::make_unique<PeerExpr>(std::move(members));
    }

    FlowASTP atomExpr() {
        skip();
        if (take('@')) return std::make_unique<SelfRef>();
        if (take('(')) {
            FlowASTP inner = flowExpr();
            skip();
            // The inner expression stopped at something that continues nothing, so a bar or an
            // arrow would have been as welcome as the closing parenthesis.
            if (!take(')')) fail({RPAR, VBAR, ARROW});
            return inner;
        }
        if (auto name = identifier()) return std::make_unique<IdentifierRef>(*name);
        fail({IDENTIFIER, AT, LPAR});
    }

    // White space and comments.
    void skip() {
        while (p_ < s_.size()) {
            char c = s_[p_];
            if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n') {
                ++p_;
            } else if (c == '#') {
                while (p_ < s_.size() && s_[p_] != '\n') ++p_;
            } else {
                return;
            }
        }
    }

    // Does not skip white space itself; callers do so first wherever it may stand.
    bool take(char c) {
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }

    std::optional<std::string> identifier() {
        if (p_ >= s_.size() || !identStart(s_[p_])) return std::nullopt;
        size_t end = p_ + 1;
        while (end < s_.size() && identPart(s_[end])) ++end;
        std::string out(s_.substr(p_, end - p_));
        p_ = end;
        return out;
    }

    // The quoted token, quotes included; nullopt when no whole token starts here.
    std::optional<std::string> string() {
        if (p_ >= s_.size() || s_[p_] != '"') return std::nullopt;
        // A raw newline may stand inside the quotes. The position moves only once the closing
        // quote is found, so a failed try consumes nothing.
        for (size_t q = p_ + 1; q < s_.size(); ++q) {
            if (s_[q] == '"') {
                std::string out(s_.substr(p_, q + 1 - p_));
                p_ = q + 1;
                return out;
            }
            if (s_[q] == '\\') {
                // The grammar's "." does not match a newline, so a backslash before one spoils the
                // token.
                if (q + 1 >= s_.size() || s_[q + 1] == '\n') return std::nullopt;
                // Steps over the escaped character, so that \" does not close the string.
                ++q;
            }
        }
        return std::nullopt;
    }

    [[noreturn]] void fail(std::set<std::string> expected) {
        // Moves to the next real token, so the error points there and not at the blank or comment
        // before it. If nothing is left, the form without a position is thrown.
        skip();
        if (p_ >= s_.size()) throw FlowSyntaxError(std::move(expected));
        throw FlowSyntaxError(s_, p_, std::move(expected));
    }

    // Only a view: the caller's text must outlive the parser. Names and tokens are copied out, so
    // the result does not depend on it.
    std::string_view s_;
    size_t p_ = 0;
    size_t depth_ = 0;
};

// Appends the code point in one to four UTF-8 bytes, six payload bits in each trailing byte. For
// 0xE9 the lead is 0xC0 | 3 = 0xC3 and the trail 0x80 | 0x29 = 0xA9. The caller keeps cp at or
// below 0x10FFFF.
void appendCodepoint(std::string& out, uint32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t characterNamed(const std::string& name) {
    for (UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
        // Reset for each try, because ICU functions return at once when handed an error code that
        // already reports failure.
        UErrorCode err = U_ZERO_ERROR;
        UChar32 cp = u_charFromName(choice, name.c_str(), &err);
        if (U_SUCCESS(err) && cp >= 0) return static_cast<uint32_t>(cp);
    }
    throw FlowDecodeError("unknown Unicode character name");
}

}  // namespace

// The base message and both positions are built from exp and text before exp is moved into the
// last member; moving it earlier would empty the list in the message.
FlowSyntaxError::FlowSyntaxError(std::string_view text, size_t pos, std::set<std::string> exp)
    : ParseError(fmt::format(
          "No terminal matches '{}' in the current parser context, at line {} col {}; expected "
          "one of: {}",
          characterAt(text, pos), lineAt(text, pos), columnAt(text, pos), joinNames(exp))),
      line(lineAt(text, pos)),
      column(columnAt(text, pos)),
      expected(std::move(exp)) {}

FlowSyntaxError::FlowSyntaxError(std::set<std::string> exp)
    : ParseError("Unexpected end of input; expected one of: " + joinNames(exp)),
      expected(std::move(exp)) {}

FlowParseTree IfThenDSLParser::parse(std::string_view text) const {
    return {Parser(text).program()};
}

FlowProgram IfThenDSLTransformer::transform(FlowParseTree tree) const {
    for (auto& st : tree.program.statements)
        if (auto* a = std::get_if<PredicateAssignment>(&st))
            a->predicate = decodeFlowString(a->predicate);
    return std::move(tree.program);
}

std::string decodeFlowString(std::string_view token) {
    // A token too short to hold both quotes decodes to an empty text.
    std::string_view s = token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string_view();
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto byte = static_cast<unsigned char>(s[i]);
        if (byte != '\\') {
            // The byte's value is taken as a code point, so one from 0x80 up comes out as two
            // bytes.
            appendCodepoint(out, byte);
            continue;
        }
        if (++i >= s.size()) throw FlowDecodeError("\\ at end of string");
        char c = s[i];
        switch (c) {
            case '\n':
                break;
            case '\\':
            case '\'':
            case '"':
                out += c;
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'v':
                out += '\v';
                break;
            case 'f':
                out += '\f';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x':
            case 'u':
            case 'U': {
                // The digit count is fixed: \x41 reads two and gives A, and a further digit would
                // be plain text. Too few digits, or the end of the text among them, is an error.
                size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
                uint32_t cp = 0;
                for (size_t k = 1; k <= digits; ++k) {
                    int h = i + k < s.size() ? hexValue(s[i + k]) : -1;
                    if (h < 0)
                        throw FlowDecodeError(
                            fmt::format("truncated \\{}{} escape", c, std::string(digits, 'X')));
                    cp = cp * 16 + static_cast<uint32_t>(h);
                }
                // Eight hex digits just fill 32 bits, so cp cannot have wrapped before this test.
                if (cp > 0x10FFFF) throw FlowDecodeError("illegal Unicode character");
                appendCodepoint(out, cp);
                // i stood on the letter and now stands on the last digit; the loop's own step
                // moves past it.
                i += digits;
                break;
            }
            case 'N': {
                size_t close = i + 1 < s.size() && s[i + 1] == '{' ? s.find('}', i + 2)
                                                                   : std::string_view::npos;
                // Refuses a missing brace on either side and an empty name.
                if (close == std::string_view::npos || close == i + 2)
                    throw FlowDecodeError("malformed \\N character escape");
                appendCodepoint(out, characterNamed(std::string(s.substr(i + 2, close - i - 2))));
                i = close;
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    uint32_t cp = 0;
                    size_t k = 0;
                    // Takes up to three octal digits: \1012 reads 101, which is 65 or A, and
                    // leaves the 2 as text.
                    for (; k < 3 && i + k < s.size() && s[i + k] >= '0' && s[i + k] <= '7'; ++k)
                        cp = cp * 8 + static_cast<uint32_t>(s[i + k] - '0');
                    appendCodepoint(out, cp);
                    // The first digit is at i itself, so only k - 1 more are stepped over.
                    i += k - 1;
                } else {
                    // An unknown escape keeps its backslash, so \d stays \d.
                    out += '\\';
                    appendCodepoint(out, static_cast<unsigned char>(c));
                }
        }
    }
    return out;
}

}  // namespace kx::trading

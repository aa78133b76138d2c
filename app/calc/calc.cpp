/*
 * Evaluates calculator text by recursive descent, working straight on the characters with no token
 * list or tree. calc() runs two Parser passes over the same text: the first only checks syntax,
 * the second calls the transformer's rule methods as each rule is read. Within a pass, the methods
 * ending in At measure a token without moving, take() consumes it, and expr() calls itself for
 * arguments. Function symbols are matched against kFuncs while parsing and looked up again in
 * symbol_to_func(), so a new function needs an entry in both.
 */
#include "app/calc/calc.hpp"
#include "trading/ascii_case.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace kx::app {
namespace {

// Underscores count as digits so that "1_000" is one token. The cast matters because std::isdigit
// is undefined for a negative char, which a non-ASCII byte can be.
bool isDigitOrUnderscore(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '_';
}
bool isNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n';
}

// The order is free because funcAt() keeps the longest match, so "og" beats "o" wherever it
// stands. A symbol with no row in symbol_to_func() would parse but evaluate to nullopt.
const char* const kFuncs[] = {"+", "-", "*", "/", "gains", "grow", "og", "o", "r", "ac", "abs"};

// One pass over the text: each rule's value is computed as soon as the rule
// is read, innermost first and left to right. A pass that does not evaluate
// only checks the syntax.
class Parser {
  public:
    // Keeps a view of the text and a reference to the transformer, so both must outlive the
    // parser.
    Parser(std::string_view text, const CalculatorTransformer& t, bool evaluate)
        : s_(text), t_(t), evaluate_(evaluate) {}

    // One expression must fill the whole text: "1 2" fails at position 2, where the second number
    // begins.
    CalculatorTransformer::Value start() {
        auto value = expr();
        skipBlanks();
        if (pos_ != s_.size()) fail("end of input");
        return value;
    }

  private:
    using Value = CalculatorTransformer::Value;

    // Reports the byte at pos_, so a caller must leave pos_ on the offending character before
    // calling.
    [[noreturn]] void fail(const char* expected) const {
        std::string found = pos_ < s_.size() ? fmt::format("character '{}'", s_[pos_])
                                             : std::string("end of input");
        throw CalcSyntaxError(
            fmt::format("Unexpected {} at position {}; expected {}", found, pos_, expected), pos_);
    }

    void skipBlanks() {
        while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
    }

    // Length of a run of digits and underscores at i.
    size_t intAt(size_t i) const {
        size_t j = i;
        while (j < s_.size() && isDigitOrUnderscore(s_[j])) ++j;
        return j - i;
    }
    // Length of an exponent ("e", optional sign, digits) at i, or 0.
    size_t exponentAt(size_t i) const {
        // An "e" without digits after it is no exponent and is left for the next expression: "(+
        // 2e)" reads the number 2 and then the name "e".
        if (i >= s_.size() || (s_[i] != 'e' && s_[i] != 'E')) return 0;
        size_t j = i + 1;
        if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
        size_t digits = intAt(j);
        return digits ? j + digits - i : 0;
    }
    // Length of a decimal (INT "." [INT] | "." INT) at i, or 0.
    size_t decimalAt(size_t i) const {
        // Digits are optional after the point but required when none precede it: "5." has length
        // 2, ".5" has length 2, and "." alone gives 0.
        size_t a = intAt(i);
        if (a && i + a < s_.size() && s_[i + a] == '.') return a + 1 + intAt(i + a + 1);
        if (!a && i < s_.size() && s_[i] == '.') {
            size_t b = intAt(i + 1);
            if (b) return 1 + b;
        }
        return 0;
    }
    // Length of a NUMBER (FLOAT | INT) at i, or 0; alternatives in order.
    size_t numberAt(size_t i) const {
        // The integer with exponent is tried first, then the decimal, then the bare integer. For
        // "1.5e3" the first try fails at the point, and the decimal (3) plus its exponent (2)
        // gives 5.
        size_t a = intAt(i);
        if (a) {
            if (size_t e = exponentAt(i + a)) return a + e;
        }
        if (size_t d = decimalAt(i)) return d + exponentAt(i + d);
        return a;
    }
    // A sign belongs to the number only when the number follows at once: "-5" has length 2, "- 5"
    // gives 0.
    size_t signedNumberAt(size_t i) const {
        size_t sign = i < s_.size() && (s_[i] == '+' || s_[i] == '-') ? 1 : 0;
        size_t n = numberAt(i + sign);
        return n ? sign + n : 0;
    }
    size_t nameAt(size_t i) const {
        if (i >= s_.size() || !isNameStart(s_[i])) return 0;
        size_t j = i + 1;
        while (j < s_.size() && isNameChar(s_[j])) ++j;
        return j - i;
    }
    // Longest function symbol at i, matched in any letter case.
    size_t funcAt(size_t i) const {
        // No blank is needed after a symbol, so "(o5 2)" is "o" applied to 5 and 2, and "(round
        // 2)" is "r" followed by the name "ound".
        size_t best = 0;
        for (std::string_view f : kFuncs) {
            // The length test also keeps std::equal from reading past the end of the text.
            if (f.size() <= best || i + f.size() > s_.size()) continue;
            bool match = std::equal(f.begin(), f.end(), s_.begin() + i,
                                    [](char a, char b) { return a == trading::lowerAscii(b); });
            if (match) best = f.size();
        }
        return best;
    }

    std::string_view take(size_t len) {
        auto token = s_.substr(pos_, len);
        pos_ += len;
        return token;
    }

    Value expr() {
        skipBlanks();
        const char* expected = "one of '(', ':', SIGNED_NUMBER, CNAME";
        if (pos_ >= s_.size()) fail(expected);
        if (s_[pos_] == '(') {
            // Bounded so that hostile input cannot exhaust the stack.
            if (depth_ >= kMaxDepth) {
                throw CalcSyntaxError(
                    fmt::format("Expression nested deeper than {} levels at position {}", kMaxDepth,
                                pos_),
                    pos_);
            }
            ++depth_;
            ++pos_;
            skipBlanks();
            // The symbol is read before any number, so "(-5 3)" subtracts 3 from 5 instead of
            // starting with minus five.
            size_t f = funcAt(pos_);
            if (!f) fail("FUNC");
            std::string_view func = take(f);
            CalculatorTransformer::Args args;
            // The first argument is read without looking for ")", which makes "(+)" a syntax error
            // and means operation() gets at least one argument from the parser.
            args.push_back(expr());
            for (;;) {
                skipBlanks();
                if (pos_ < s_.size() && s_[pos_] == ')') {
                    ++pos_;
                    break;
                }
                // Tested here because expr() would report the same end of input without naming ")"
                // among the choices.
                if (pos_ >= s_.size()) fail("one of ')', '(', ':', SIGNED_NUMBER, CNAME");
                args.push_back(expr());
            }
            --depth_;
            // Arguments were evaluated in the loop above, so inner calls finish before outer ones.
            // In the syntax pass they are empty placeholders and must not reach the function
            // methods.
            return evaluate_ ? t_.operation(func, args) : Value();
        }
        if (s_[pos_] == ':') {
            ++pos_;
            skipBlanks();
            // The name is tried first, so ":_1" asks for an account value and not for a row.
            if (size_t n = nameAt(pos_)) return value(&T::portfoliovaluelookup, take(n));
            if (size_t n = intAt(pos_)) return value(&T::positionlookup, take(n));
            fail("one of CNAME, INT");
        }
        if (size_t n = signedNumberAt(pos_)) return value(&T::number, take(n));
        if (size_t n = nameAt(pos_)) return value(&T::stringlookup, take(n));
        fail(expected);
    }

    using T = CalculatorTransformer;
    // Both passes come through here, and only the evaluating one makes the call, so checking
    // syntax causes no lookups or log lines.
    Value value(Value (T::*rule)(std::string_view) const, std::string_view token) const {
        return evaluate_ ? (t_.*rule)(token) : Value();
    }

    // Limits parentheses open at the same time, not their total: the 201st nested one is refused,
    // while siblings are unlimited because depth_ drops at each ")".
    static constexpr int kMaxDepth = 200;

    std::string_view s_;
    size_t pos_ = 0;
    int depth_ = 0;
    const CalculatorTransformer& t_;
    bool evaluate_;
};

}  // namespace

// Built on the first call and shared by all transformers. Keys must be lower case, since
// operation() lowers the symbol before comparing.
const std::vector<std::pair<std::string, CalculatorTransformer::Method>>&
CalculatorTransformer::symbol_to_func() {
    static const std::vector<std::pair<std::string, Method>> table{
        {"+", &CalculatorTransformer::add},           {"-", &CalculatorTransformer::sub},
        {"*", &CalculatorTransformer::mul},           {"/", &CalculatorTransformer::div},
        {"gains", &CalculatorTransformer::gains},     {"o", &CalculatorTransformer::optgains},
        {"og", &CalculatorTransformer::optgainsdiff}, {"r", &CalculatorTransformer::round},
        {"abs", &CalculatorTransformer::abs},         {"grow", &CalculatorTransformer::grow},
        {"ac", &CalculatorTransformer::averagecost},
    };
    return table;
}

// Drops the underscores the parser let through and keeps sign, point and exponent: "-1_000.5"
// becomes "-1000.5".
CalculatorTransformer::Value CalculatorTransformer::number(std::string_view text) const {
    std::string digits;
    for (char c : text) {
        if (c != '_') digits.push_back(c);
    }
    return util::Decimal(digits);
}

CalculatorTransformer::Value CalculatorTransformer::operation(std::string_view func,
                                                              const Args& args) const {
    std::string symbol(func);
    trading::lowerInPlace(symbol);
    for (const auto& [name, method] : symbol_to_func()) {
        if (name == symbol) return (this->*method)(args);
    }
    return std::nullopt;
}

// The guard must stay alive through the second pass, because Decimal arithmetic rounds to the
// context in force: "(/ 2 3)" gives 0.6666666667.
std::optional<util::Decimal> Calculator::calc(std::string_view expression) const {
    util::DecimalContextGuard context({10, util::Rounding::HalfEven});
    // The whole text is checked before anything is evaluated: "(og 1)/" is a
    // syntax error at its "/", not a missing argument of og.
    Parser(expression, transformer_, false).start();
    return Parser(expression, transformer_, true).start();
}

}  // namespace kx::app

#include "trading/ifthen_grammar.hpp"

#include <functional>
#include <set>

#include "trading/buylang.hpp"
#include "trading/ifthen_errors.hpp"
#include "trading/orderlang_lex.hpp"

namespace kx::trading {

const std::string_view lang = R"grammar(
cmd: iif | wwhile
iif: "if" overspec runcmd
wwhile: "while" overspec runcmd
runcmd: (":" /[^\s+].+/)?
overspec: opspec
?opspec: logical
?logical: operation
        | logical "or"i operation -> junction_or
        | logical "and"i operation -> junction_and
?operation: opspec_lvalrval | "(" opspec ")"
?opspec_lvalrval: sum
?sum: product | sum "+" product -> add | sum "-" product -> sub
?product: valspec_final | product "*" valspec_final -> mul | product "/" valspec_final -> div
?valspec_final: opspec_lvalrval OP opspec_lvalrval -> opspec_lvalrval
              | "(" opspec_lvalrval ")" "exists" -> opspec_exists
              | "(" opspec_lvalrval ")" "for" time_duration -> opspec_duration
              | "(" opspec_lvalrval ")"
              | "(" opspec_lvalrval ")" "as"i CNAME -> resolvable_alias
              | symbol "{" opspec_nosymbol "}" -> resolvable_distribute_symbol
              | valspec
              | function
              | string -> resolvable_string
              | (valspec | function) "as"i CNAME -> resolvable_alias
?opspec_nosymbol: logical_nosymbol
?logical_nosymbol: operation_nosymbol
        | logical_nosymbol "or"i operation_nosymbol -> junction_or
        | logical_nosymbol "and"i operation_nosymbol -> junction_and
?operation_nosymbol: opspec_lvalrval_nosymbol | "(" opspec_nosymbol ")"
?opspec_lvalrval_nosymbol: sum_nosymbol
?sum_nosymbol: product_nosymbol
             | sum_nosymbol "+" product_nosymbol -> add
             | sum_nosymbol "-" product_nosymbol -> sub
?product_nosymbol: valspec_final_nosymbol
                 | product_nosymbol "*" valspec_final_nosymbol -> mul
                 | product_nosymbol "/" valspec_final_nosymbol -> div
?valspec_final_nosymbol: opspec_lvalrval_nosymbol OP opspec_lvalrval_nosymbol -> opspec_lvalrval
              | "(" opspec_lvalrval_nosymbol ")" "exists" -> opspec_exists
              | "(" opspec_lvalrval_nosymbol ")" "for" time_duration -> opspec_duration
              | "(" opspec_lvalrval_nosymbol ")"
              | "(" opspec_lvalrval_nosymbol ")" "as"i CNAME -> resolvable_alias
              | valspec_nosymbol
              | function
              | string -> resolvable_string
              | (valspec_nosymbol | function) "as"i CNAME -> resolvable_alias
symbol: /[:\/]?([_0-9A-Za-z-:]{1,32}[^-: ])/ | string
string: ESCAPED_STRING_DOUBLE | ESCAPED_STRING_SINGLE
time_duration: (FLOAT | INT) CNAME
function: CNAME "(" ((valspec | function) ("," (valspec | function))*)? ")"
valspec: valspec_direct | valspec_single | valspec_full
valspec_nosymbol: valspec_direct | valspec_single_nosymbol | valspec_full_nosymbol
valspec_single: symbol FIELD
valspec_single_nosymbol: FIELD
valspec_full: symbol FIELD INT
valspec_full_nosymbol: FIELD INT
valspec_direct: SIGNED_FLOAT | SIGNED_NUMBER | NUMBER | BOOLS | valspec_direct_percent
valspec_direct_percent: (SIGNED_FLOAT | SIGNED_NUMBER | NUMBER) "%"

OP: ">" | ">=" | "<=" | "<" | "=" | "==" | "over"i | "under"i | "is"i | "is not"i | "not"i | "!="
FIELD: /[A-Za-z0-9-:\.]+[A-Za-z0-9]+/ | /[A-Za-z]/
BOOLS: "true"i | "false"i | "none"i
CNAME: ("_" | LETTER) ("_" | LETTER | DIGIT)*
INT: DIGIT+
FLOAT: INT _EXP | DECIMAL _EXP?
NUMBER: FLOAT | INT
SIGNED_FLOAT: ["+"|"-"] FLOAT
SIGNED_NUMBER: ["+"|"-"] NUMBER
_STRING_INNER: /.*?/
_STRING_ESC_INNER: _STRING_INNER /(?<!\\)(\\\\)*?/
ESCAPED_STRING_DOUBLE: "\"" _STRING_ESC_INNER "\""
ESCAPED_STRING_SINGLE: "'" _STRING_ESC_INNER "'"
WHITESPACE: (" " | "\t" | "\n")+
COMMENT: /#[^\n]*/
%ignore WHITESPACE
%ignore COMMENT
)grammar";

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAlnum(char c) {
    return isDigit(c) || isAlpha(c);
}

// ---- terminals ------------------------------------------------------------------

size_t matchInt(std::string_view s, size_t p) {
    return matchDigits(s, p);
}

size_t matchExp(std::string_view s, size_t p) {  // [eE][+-]?[0-9]+
    if (p >= s.size() || (s[p] != 'e' && s[p] != 'E')) return 0;
    size_t q = p + 1;
    if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
    size_t d = matchDigits(s, q);
    return d == kNoMatch ? 0 : q + d - p;
}

size_t matchFloat(std::string_view s, size_t p) {
    size_t d = matchDigits(s, p);
    if (d != kNoMatch) {
        size_t e = matchExp(s, p + d);
        if (e > 0) return d + e;
        if (p + d < s.size() && s[p + d] == '.') {
            size_t q = p + d + 1;
            size_t frac = matchDigits(s, q);
            if (frac != kNoMatch) q += frac;
            return q + matchExp(s, q) - p;
        }
        return kNoMatch;
    }
    if (p < s.size() && s[p] == '.') {
        size_t frac = matchDigits(s, p + 1);
        if (frac == kNoMatch) return kNoMatch;
        size_t q = p + 1 + frac;
        return q + matchExp(s, q) - p;
    }
    return kNoMatch;
}

size_t matchNumber(std::string_view s, size_t p) {
    size_t f = matchFloat(s, p);
    return f != kNoMatch ? f : matchInt(s, p);
}

size_t withSign(std::string_view s, size_t p, size_t (*m)(std::string_view, size_t)) {
    size_t sign = p < s.size() && (s[p] == '+' || s[p] == '-') ? 1 : 0;
    size_t n = m(s, p + sign);
    return n == kNoMatch ? kNoMatch : sign + n;
}

size_t matchField(std::string_view s, size_t p) {
    auto inRun = [](char c) { return isAlnum(c) || c == '-' || c == ':' || c == '.'; };
    size_t q = p;
    while (q < s.size() && inRun(s[q])) ++q;
    // The longest prefix of the run that ends in a letter or digit, two or more long.
    while (q > p && !isAlnum(s[q - 1])) --q;
    if (q - p >= 2) return q - p;
    return p < s.size() && isAlpha(s[p]) ? 1 : kNoMatch;
}

size_t matchSymbolPattern(std::string_view s, size_t p) {
    auto inClass = [](char c) { return isAlnum(c) || c == '_' || c == '-' || c == ':'; };
    auto tryFrom = [&](size_t from) -> size_t {
        size_t run = 0;
        while (from + run < s.size() && run < 32 && inClass(s[from + run])) ++run;
        // A tab, line feed or carriage return right after the run is no symbol
        // character, and the run cannot end before it either: a syntax error.
        if (from + run < s.size() && (s[from + run] == '\t' || s[from + run] == '\n' ||
                                      s[from + run] == '\r'))
            return kNoMatch;
        for (size_t k = run; k >= 1; --k) {
            size_t last = from + k;
            if (last < s.size() && s[last] != '-' && s[last] != ':' && s[last] != ' ' &&
                s[last] != '#' && s[last] != '\t' && s[last] != '\n' && s[last] != '\r')
                return last + 1;
        }
        return kNoMatch;
    };
    if (p < s.size() && (s[p] == ':' || s[p] == '/')) {
        size_t end = tryFrom(p + 1);
        if (end != kNoMatch) return end - p;
    }
    size_t end = tryFrom(p);
    return end == kNoMatch ? kNoMatch : end - p;
}

size_t matchCName(std::string_view s, size_t p) {
    if (p >= s.size() || !(isAlpha(s[p]) || s[p] == '_')) return kNoMatch;
    size_t q = p + 1;
    while (q < s.size() && (isAlnum(s[q]) || s[q] == '_')) ++q;
    return q - p;
}

size_t matchOp(std::string_view s, size_t p) {
    static constexpr std::pair<std::string_view, bool> ops[] = {
        {"is not", true}, {"under", true}, {"over", true}, {"not", true},
        {">=", false},    {"<=", false},   {"==", false},  {"!=", false},
        {"is", true},     {">", false},    {"<", false},   {"=", false}};
    for (auto [text, ci] : ops) {
        size_t n = ci ? matchLiteralCI(s, p, text) : matchLiteral(s, p, text);
        if (n != kNoMatch) return n;
    }
    return kNoMatch;
}

size_t matchBools(std::string_view s, size_t p) {
    for (std::string_view w : {"false", "true", "none"}) {
        size_t n = matchLiteralCI(s, p, w);
        if (n != kNoMatch) return n;
    }
    return kNoMatch;
}

size_t matchCommand(std::string_view s, size_t p) {  // [^\s+].+
    if (p >= s.size()) return kNoMatch;
    char c = s[p];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '+')
        return kNoMatch;
    size_t q = p + 1;
    while (q < s.size() && s[q] != '\n') ++q;
    return q - p >= 2 ? q - p : kNoMatch;
}

// ---- the parser -----------------------------------------------------------------

using NodeP = IfThenNodeP;
using K = std::function<bool(NodeP, size_t)>;

NodeP rule(std::string name, std::vector<NodeP> kids) {
    auto n = std::make_shared<IfThenNode>();
    n->name = std::move(name);
    n->children = std::move(kids);
    return n;
}

class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    NodeP run() {
        NodeP result;
        bool ok = parseCmd([&](NodeP n, size_t q) {
            size_t r = ws(q);
            if (r != s_.size()) return fail(r, "$END");
            result = std::move(n);
            return true;
        });
        if (ok) return result;
        if (furthest_ >= s_.size()) throw UnexpectedEndOfInput(expected_);
        throw UnexpectedCharacters(s_, furthest_, expected_);
    }

  private:
    struct Guard {
        explicit Guard(Parser& p) : p_(p) {
            if (++p_.depth_ > kIfThenMaxDepth)
                throw PredicateTooComplex("Predicate text nests too deeply to parse");
            if (++p_.steps_ > kIfThenMaxSteps)
                throw PredicateTooComplex("Predicate text is too complex to parse");
        }
        ~Guard() { --p_.depth_; }
        Parser& p_;
    };

    size_t ws(size_t p) const { return skipIgnored(s_, p); }

    bool fail(size_t p, const char* what) {
        if (p > furthest_ || !anyFail_) {
            furthest_ = p;
            expected_.clear();
            anyFail_ = true;
        }
        if (p == furthest_) expected_.insert(what);
        return false;
    }

    // A terminal at p (after ignored text): its one match, or a failure.
    size_t term(size_t p, size_t n, const char* what) {
        if (n == kNoMatch) fail(p, what);
        return n;
    }

    bool sign(size_t p, char c, const char* what, size_t& after) {
        size_t r = ws(p);
        if (r < s_.size() && s_[r] == c) {
            after = r + 1;
            return true;
        }
        return fail(r, what);
    }

    NodeP tok(const char* kind, size_t p, size_t n) {
        auto t = std::make_shared<IfThenNode>();
        t->name = kind;
        t->text = std::string(s_.substr(p, n));
        t->token = true;
        return t;
    }

    bool parseCmd(const K& k) {
        Guard g(*this);
        size_t r = ws(0);
        for (auto [word, name] : {std::pair{"if", "iif"}, std::pair{"while", "wwhile"}}) {
            size_t n = matchLiteral(s_, r, word);
            if (n == kNoMatch) {
                fail(r, word[0] == 'i' ? "IF" : "WHILE");
                continue;
            }
            std::string nodeName = name;
            if (parseLogical(r + n, false, [&](NodeP cond, size_t q) {
                    return parseRuncmd(q, [&](NodeP runcmd, size_t q2) {
                        NodeP body = rule(nodeName, {rule("overspec", {cond}), runcmd});
                        return k(rule("cmd", {body}), q2);
                    });
                }))
                return true;
        }
        return false;
    }

    bool parseRuncmd(size_t p, const K& k) {
        Guard g(*this);
        size_t r = ws(p);
        if (r < s_.size() && s_[r] == ':') {
            // Only white space stands between the colon and the command: a "#"
            // there begins the command, it is not a comment.
            size_t c = r + 1;
            while (c < s_.size() && (s_[c] == ' ' || s_[c] == '\t' || s_[c] == '\n')) ++c;
            size_t n = term(c, matchCommand(s_, c), "COMMAND");
            if (n != kNoMatch && k(rule("runcmd", {tok("COMMAND", c, n)}), c + n)) return true;
        } else {
            fail(r, "COLON");
        }
        return k(rule("runcmd", {}), p);
    }

    bool parseLogical(size_t p, bool ns, const K& k) {
        Guard g(*this);
        return parseOperation(p, ns, [&](NodeP l, size_t q) { return logicalTail(l, q, ns, k); });
    }

    bool logicalTail(NodeP l, size_t q, bool ns, const K& k) {
        Guard g(*this);
        if (k(l, q)) return true;
        size_t r = ws(q);
        for (auto [word, name] :
             {std::pair{"or", "junction_or"}, std::pair{"and", "junction_and"}}) {
            size_t n = matchLiteralCI(s_, r, word);
            if (n == kNoMatch) {
                fail(r, word[0] == 'o' ? "OR" : "AND");
                continue;
            }
            std::string nodeName = name;
            if (parseOperation(r + n, ns, [&](NodeP rv, size_t q2) {
                    return logicalTail(rule(nodeName, {l, rv}), q2, ns, k);
                }))
                return true;
        }
        return false;
    }

    bool parseOperation(size_t p, bool ns, const K& k) {
        Guard g(*this);
        if (parseArith(p, ns, k)) return true;
        size_t after = 0;
        if (!sign(p, '(', "LPAR", after)) return false;
        return parseLogical(after, ns, [&](NodeP n, size_t q) {
            size_t close = 0;
            return sign(q, ')', "RPAR", close) && k(n, close);
        });
    }

    // Operands and signs: [operand, sign, operand, ...]; signs are tokens.
    using Run = std::vector<NodeP>;

    bool parseArith(size_t p, bool ns, const K& k) {
        Guard g(*this);
        return parsePrimary(p, ns, [&](NodeP n, size_t q) { return arithTail({n}, q, ns, k); });
    }

    bool arithTail(Run run, size_t q, bool ns, const K& k) {
        Guard g(*this);
        size_t r = ws(q);
        auto extend = [&](NodeP signTok, size_t after) {
            return parsePrimary(after, ns, [&](NodeP n, size_t q2) {
                Run longer = run;
                longer.push_back(signTok);
                longer.push_back(n);
                return arithTail(std::move(longer), q2, ns, k);
            });
        };
        if (r < s_.size() && (s_[r] == '+' || s_[r] == '-' || s_[r] == '*' || s_[r] == '/')) {
            if (extend(tok("SIGN", r, 1), r + 1)) return true;
        } else {
            fail(r, "SIGN");
        }
        size_t op = term(r, matchOp(s_, r), "OP");
        if (op != kNoMatch && extend(tok("OP", r, op), r + op)) return true;
        return k(group(run, 0, run.size()), q);
    }

    // Groups run[from, to): a comparison at the last OP, else a sum at the
    // last "+" or "-", else a product at the last "*" or "/".
    static NodeP group(const Run& run, size_t from, size_t to) {
        if (to - from == 1) return run[from];
        for (const char* level : {"OP", "+-", "*/"}) {
            for (auto i = static_cast<ptrdiff_t>(to) - 2; i > static_cast<ptrdiff_t>(from);
                 i -= 2) {
                const IfThenNode& t = *run[static_cast<size_t>(i)];
                bool hit = std::string_view(level) == "OP"
                               ? t.name == "OP"
                               : t.name == "SIGN" && std::string_view(level).find(t.text[0]) !=
                                                         std::string_view::npos;
                if (!hit) continue;
                auto at = static_cast<size_t>(i);
                NodeP left = group(run, from, at), right = group(run, at + 1, to);
                if (t.name == "OP") return rule("opspec_lvalrval", {left, run[at], right});
                static constexpr std::pair<char, const char*> names[] = {
                    {'+', "add"}, {'-', "sub"}, {'*', "mul"}, {'/', "div"}};
                for (auto [c, name] : names)
                    if (t.text[0] == c) return rule(name, {left, right});
            }
        }
        return run[from];
    }

    bool parsePrimary(size_t p, bool ns, const K& k) {
        Guard g(*this);
        size_t r = ws(p);
        // "(" sum ")" with exists, for, nothing or as.
        if (r < s_.size() && s_[r] == '(') {
            if (parseArith(r + 1, ns, [&](NodeP n, size_t q) {
                    size_t close = 0;
                    if (!sign(q, ')', "RPAR", close)) return false;
                    size_t t = ws(close);
                    size_t n2 = matchLiteral(s_, t, "exists");
                    if (n2 != kNoMatch && k(rule("opspec_exists", {n}), t + n2)) return true;
                    n2 = matchLiteral(s_, t, "for");
                    if (n2 != kNoMatch && parseDuration(t + n2, [&](NodeP d, size_t q2) {
                            return k(rule("opspec_duration", {n, d}), q2);
                        }))
                        return true;
                    if (k(n, close)) return true;
                    return aliasTail(n, close, k);
                }))
                return true;
        } else {
            fail(r, "LPAR");
        }
        if (!ns && parseSymbol(r, [&](NodeP sym, size_t q) {
                size_t open = 0;
                if (!sign(q, '{', "LBRACE", open)) return false;
                return parseLogical(open, true, [&](NodeP inner, size_t q2) {
                    size_t close = 0;
                    return sign(q2, '}', "RBRACE", close) &&
                           k(rule("resolvable_distribute_symbol", {sym, inner}), close);
                });
            }))
            return true;
        if (parseValspec(r, ns, k)) return true;
        if (parseFunction(r, k)) return true;
        if (parseString(r,
                        [&](NodeP st, size_t q) { return k(rule("resolvable_string", {st}), q); }))
            return true;
        auto alias = [&](NodeP v, size_t q) { return aliasTail(v, q, k); };
        return parseValspec(r, ns, alias) || parseFunction(r, alias);
    }

    bool aliasTail(NodeP v, size_t q, const K& k) {
        size_t t = ws(q);
        size_t n = matchLiteralCI(s_, t, "as");
        if (n == kNoMatch) return fail(t, "AS");
        size_t c = ws(t + n);
        size_t len = term(c, matchCName(s_, c), "CNAME");
        return len != kNoMatch && k(rule("resolvable_alias", {v, tok("CNAME", c, len)}), c + len);
    }

    bool parseDuration(size_t p, const K& k) {
        Guard g(*this);
        size_t r = ws(p);
        for (auto [m, kind] : {std::pair{&matchFloat, "FLOAT"}, std::pair{&matchInt, "INT"}}) {
            size_t n = term(r, m(s_, r), kind);
            if (n == kNoMatch) continue;
            size_t c = ws(r + n);
            size_t len = term(c, matchCName(s_, c), "CNAME");
            if (len != kNoMatch &&
                k(rule("time_duration", {tok(kind, r, n), tok("CNAME", c, len)}), c + len))
                return true;
        }
        return false;
    }

    bool parseString(size_t r, const K& k) {
        for (auto [q, kind] :
             {std::pair{'"', "ESCAPED_STRING_DOUBLE"}, std::pair{'\'', "ESCAPED_STRING_SINGLE"}}) {
            size_t n = term(r, matchQuoted(s_, r, q), kind);
            if (n != kNoMatch && k(rule("string", {tok(kind, r, n)}), r + n)) return true;
        }
        return false;
    }

    bool parseSymbol(size_t r, const K& k) {
        Guard g(*this);
        size_t n = term(r, matchSymbolPattern(s_, r), "SYMBOL");
        if (n != kNoMatch && k(rule("symbol", {tok("SYMBOL", r, n)}), r + n)) return true;
        return parseString(r, [&](NodeP st, size_t q) { return k(rule("symbol", {st}), q); });
    }

    bool parseField(size_t p, const K& k) {
        size_t r = ws(p);
        size_t n = matchField(s_, r);
        // The keyword of the existence test is not a field: "AAPL bid > 20 exists"
        // is no lookup of the field "exists" on the symbol 20.
        if (n != kNoMatch && s_.substr(r, n) == "exists") n = kNoMatch;
        n = term(r, n, "FIELD");
        return n != kNoMatch && k(tok("FIELD", r, n), r + n);
    }

    bool parseValspec(size_t r, bool ns, const K& k) {
        Guard g(*this);
        const char* name = ns ? "valspec_nosymbol" : "valspec";
        if (parseDirect(r, [&](NodeP d, size_t q) { return k(rule(name, {d}), q); })) return true;
        // single, then full: the symbol (unless inside a block), a field, an INT.
        auto withField = [&](std::vector<NodeP> head, size_t q) {
            return parseField(q, [&](NodeP field, size_t q2) {
                std::vector<NodeP> kids = head;
                kids.push_back(field);
                const char* single = ns ? "valspec_single_nosymbol" : "valspec_single";
                if (k(rule(name, {rule(single, kids)}), q2)) return true;
                size_t i = ws(q2);
                size_t n = term(i, matchInt(s_, i), "INT");
                if (n == kNoMatch) return false;
                kids.push_back(tok("INT", i, n));
                const char* full = ns ? "valspec_full_nosymbol" : "valspec_full";
                return k(rule(name, {rule(full, kids)}), i + n);
            });
        };
        if (ns) return withField({}, r);
        return parseSymbol(r, [&](NodeP sym, size_t q) { return withField({sym}, q); });
    }

    bool parseDirect(size_t r, const K& k) {
        Guard g(*this);
        size_t n = term(r, withSign(s_, r, &matchFloat), "SIGNED_FLOAT");
        const char* kind = "SIGNED_FLOAT";
        if (n == kNoMatch) {
            n = term(r, withSign(s_, r, &matchNumber), "SIGNED_NUMBER");
            kind = "SIGNED_NUMBER";
        }
        if (n != kNoMatch && k(rule("valspec_direct", {tok(kind, r, n)}), r + n)) return true;
        size_t b = term(r, matchBools(s_, r), "BOOLS");
        if (b != kNoMatch && k(rule("valspec_direct", {tok("BOOLS", r, b)}), r + b)) return true;
        if (n == kNoMatch) return false;
        size_t after = 0;
        if (!sign(r + n, '%', "PERCENT", after)) return false;
        NodeP pct = rule("valspec_direct_percent", {tok(kind, r, n)});
        return k(rule("valspec_direct", {pct}), after);
    }

    bool parseFunction(size_t r, const K& k) {
        Guard g(*this);
        size_t n = term(r, matchCName(s_, r), "CNAME");
        if (n == kNoMatch) return false;
        size_t open = 0;
        if (!sign(r + n, '(', "LPAR", open)) return false;
        std::vector<NodeP> head{tok("CNAME", r, n)};
        size_t close = 0;
        if (sign(open, ')', "RPAR", close) && k(rule("function", head), close)) return true;
        return functionArgs(std::move(head), open, k);
    }

    bool functionArgs(std::vector<NodeP> kids, size_t p, const K& k) {
        Guard g(*this);
        auto next = [&](NodeP arg, size_t q) {
            std::vector<NodeP> more = kids;
            more.push_back(arg);
            size_t after = 0;
            if (sign(q, ')', "RPAR", after) && k(rule("function", more), after)) return true;
            return sign(q, ',', "COMMA", after) && functionArgs(std::move(more), after, k);
        };
        size_t r = ws(p);
        return parseValspec(r, false, next) || parseFunction(r, next);
    }

    std::string_view s_;
    size_t depth_ = 0;
    size_t steps_ = 0;
    size_t furthest_ = 0;
    bool anyFail_ = false;
    std::set<std::string> expected_;
};

}  // namespace

std::string treeText(const IfThenNode& n) {
    if (n.token) return n.name + ":'" + n.text + "'";
    std::string out = n.name + "(";
    for (size_t i = 0; i < n.children.size(); ++i)
        out += (i ? ", " : "") + treeText(*n.children[i]);
    return out + ")";
}

IfThenNodeP parseIfThenTree(std::string_view text) {
    return Parser(text).run();
}

}  // namespace kx::trading

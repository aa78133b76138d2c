#include "trading/orderlang.hpp"

#include <memory>
#include <set>
#include <type_traits>
#include <vector>

#include "trading/orderlang_lex.hpp"

namespace kx::trading {

const std::string_view ORDERLANG_GRAMMAR = R"grammar(
cmd: symbol quantity orderalgo exchange? tail*
tail: preview? (scale_growth | scale_same | limit | config)? preview?

scale_growth: "scale" scale_steps scale_grow (scale_pts | scale_pct)
scale_same: "scale" scale_steps (scale_pts | scale_pct)
scale_grow: "grow" price
scale_steps: "steps" price
scale_pts: ("pt"i | "pts"i | "point"i | "points"i)? price
scale_pct: price "%"

symbol: /\/?[:A-Za-z0-9\/\._-]{1,22}/ | string
quantity: shares_short | shares_long | cash_amount_short | cash_amount_long | qty_all
shares_short: "-" price
shares_long: price
cash_amount_long: "$" price
cash_amount_short: ("-$" | "$-") price
qty_all: "all"i
orderalgo: /[A-Za-z_]+/
algo: /[A-Za-z_]+/
limit: "@" (price | "live"i | credit) (profit | loss | bracket)*
credit: "credit"i "-" price
exchange: "ON"i /[A-Za-z]+/
price: /-?[0-9][0-9_,]*\.?[0-9_,]*/ | calculation
calculation: "(" FUNC (/[^() ]+/ | calculation)+ ")"
is_percentage: "%"
profit: "+" price is_percentage? algo?
loss: "-" price is_percentage? algo?
bracket: "±" price (algo algo)?
preview: "preview"i | "prev"i | "pre"i | "pr"i | "p"i
config: ("config"i | "conf"i | "c"i) config_item+
config_item: config_truth | kvpair
kvpair: ALLOWED_KEY_CHARS "=" (string | price | ALLOWED_KEY_CHARS)
config_truth: ALLOWED_KEY_CHARS
string: ESCAPED_STRING_DOUBLE | ESCAPED_STRING_SINGLE

FUNC: "+" | "-" | "*" | "/"
ALLOWED_KEY_CHARS: /[^\s=0-9-"'][^\s=]*/
WHITESPACE: (" " | "\t" | "\n")+
COMMENT: /#[^\n]*/
_STRING_INNER: /.*?/
_STRING_ESC_INNER: _STRING_INNER /(?<!\\)(\\\\)*?/
ESCAPED_STRING_DOUBLE: "\"" _STRING_ESC_INNER "\""
ESCAPED_STRING_SINGLE: "'" _STRING_ESC_INNER "'"
%ignore WHITESPACE
%ignore COMMENT
)grammar";

namespace {

// ---- terminals that only this grammar has ---------------------------------------

bool isAsciiAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigitChar(char c) {
    return c >= '0' && c <= '9';
}
bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

size_t matchSymbol22(std::string_view s, size_t p) {
    return matchSymbol(s, p, 22);
}

size_t matchAlgoName(std::string_view s, size_t p) {  // /[A-Za-z_]+/
    size_t q = p;
    while (q < s.size() && (isAsciiAlpha(s[q]) || s[q] == '_')) ++q;
    return q > p ? q - p : kNoMatch;
}

size_t matchLetters(std::string_view s, size_t p) {  // /[A-Za-z]+/
    size_t q = p;
    while (q < s.size() && isAsciiAlpha(s[q])) ++q;
    return q > p ? q - p : kNoMatch;
}

size_t matchNumber(std::string_view s, size_t p) {  // /-?[0-9][0-9_,]*\.?[0-9_,]*/
    size_t q = p;
    if (q < s.size() && s[q] == '-') ++q;
    if (q >= s.size() || !isDigitChar(s[q])) return kNoMatch;
    auto grouped = [&](char c) { return isDigitChar(c) || c == '_' || c == ','; };
    while (q < s.size() && grouped(s[q])) ++q;
    if (q < s.size() && s[q] == '.') ++q;
    while (q < s.size() && grouped(s[q])) ++q;
    return q - p;
}

size_t matchFunc(std::string_view s, size_t p) {
    if (p < s.size() && (s[p] == '+' || s[p] == '-' || s[p] == '*' || s[p] == '/')) return 1;
    return kNoMatch;
}

size_t matchCalcWord(std::string_view s, size_t p) {  // /[^() ]+/
    size_t q = p;
    while (q < s.size() && s[q] != '(' && s[q] != ')' && s[q] != ' ') ++q;
    return q > p ? q - p : kNoMatch;
}

size_t matchKeyChars(std::string_view s, size_t p) {  // /[^\s=0-9-"'][^\s=]*/
    if (p >= s.size()) return kNoMatch;
    char c = s[p];
    if (isWhite(c) || c == '=' || isDigitChar(c) || c == '-' || c == '"' || c == '\'')
        return kNoMatch;
    size_t q = p + 1;
    while (q < s.size() && !isWhite(s[q]) && s[q] != '=') ++q;
    return q - p;
}

size_t matchDoubleQuoted(std::string_view s, size_t p) {
    return matchQuoted(s, p, '"');
}
size_t matchSingleQuoted(std::string_view s, size_t p) {
    return matchQuoted(s, p, '\'');
}

// ---- continuations ------------------------------------------------------------------

// A non-owning reference to "what comes next": called with the position after
// the text matched so far, true when the rest of the text parses.
class Cont {
  public:
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Cont>)
        Cont(F&& f)  // NOLINT: implicit on purpose, lambdas pass as continuations
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, size_t p) {
              return (*static_cast<std::remove_reference_t<F>*>(o))(p);
          }) {}
    bool operator()(size_t p) const { return call_(obj_, p); }

  private:
    void* obj_;
    bool (*call_)(void*, size_t);
};

using Matcher = size_t (*)(std::string_view, size_t);

// Every failed terminal attempt counts; a text that needs more is refused
// rather than left to run on the event loop.
constexpr size_t kMaxAttempts = 2'000'000;

class Engine {
  public:
    explicit Engine(std::string_view text) : s_(text) {}

    ParseNode run() {
        bool ok = cmd(0, [&](size_t p) {
            size_t q = skipIgnored(s_, p);
            if (q != s_.size()) {
                note(q, "$END");
                return false;
            }
            result_ = std::get<std::shared_ptr<const ParseNode>>(stack_.back());
            return true;
        });
        if (ok) return *result_;
        if (furthest_ >= s_.size()) throw UnexpectedEndOfInput(expectedNames());
        throw UnexpectedCharacters(s_, furthest_, expectedNames());
    }

  private:
    using Rule = bool (Engine::*)(size_t, Cont);

    // `name` must outlive the parse (terminal names and grammar literals do).
    void note(size_t p, std::string_view name, bool literal = false) {
        if (++attempts_ > kMaxAttempts)
            throw ParseError("The order text is too ambiguous to parse; please simplify it");
        if (p > furthest_) {
            furthest_ = p;
            expected_.clear();
        }
        if (p == furthest_) expected_.push_back({name, literal});
    }

    std::set<std::string> expectedNames() const {
        std::set<std::string> out;
        for (const auto& e : expected_)
            out.insert(e.literal ? "\"" + std::string(e.name) + "\"" : std::string(e.name));
        return out;
    }

    // A keyword or mark: matched and dropped.
    bool lit(size_t p, std::string_view text, bool anyCase, Cont k) {
        size_t q = skipIgnored(s_, p);
        size_t n = anyCase ? matchLiteralCI(s_, q, text) : matchLiteral(s_, q, text);
        if (n == kNoMatch) {
            note(q, text, true);
            return false;
        }
        return k(q + n);
    }

    // A kept terminal: its longest match reaches the rule's handler as text.
    bool term(size_t p, Matcher m, const char* name, Cont k) {
        return termAt(skipIgnored(s_, p), m, name, k);
    }

    // The same at exactly q, nothing skipped.
    bool termAt(size_t q, Matcher m, const char* name, Cont k) {
        size_t n = m(s_, q);
        if (n == kNoMatch) {
            note(q, name);
            return false;
        }
        stack_.emplace_back(std::string(s_.substr(q, n)));
        if (k(q + n)) return true;
        stack_.pop_back();
        return false;
    }

    // Runs `body`, then folds what it pushed into one node of `rule`.
    template <class Body>
    bool node(const char* rule, size_t p, Cont k, Body&& body) {
        size_t base = stack_.size();
        return body(p, Cont([&](size_t q) {
                        auto n = std::make_shared<ParseNode>();
                        n->rule = rule;
                        n->children.assign(stack_.begin() + static_cast<std::ptrdiff_t>(base),
                                           stack_.end());
                        stack_.resize(base);
                        stack_.emplace_back(std::shared_ptr<const ParseNode>(n));
                        if (k(q)) return true;
                        stack_.pop_back();
                        stack_.insert(stack_.end(), n->children.begin(), n->children.end());
                        return false;
                    }));
    }

    // item+ : one item before more.
    bool listOf(Rule item, size_t p, Cont k) {
        return (this->*item)(p, k) ||
               (this->*item)(p, [&](size_t q) { return listOf(item, q, k); });
    }

    // ---- rules, in grammar order ----

    bool cmd(size_t p, Cont k) {
        return node("cmd", p, k, [&](size_t p, Cont k) {
            return symbol(p, [&](size_t p) {
                return quantity(p, [&](size_t p) {
                    return orderalgo(p, [&](size_t p) {
                        auto rest = [&](size_t p) { return tails(p, k); };
                        return exchange(p, rest) || rest(p);
                    });
                });
            });
        });
    }

    // tail* : a list of non-empty tails (one before more), or nothing.
    bool tails(size_t p, Cont k) { return tailList(p, k) || k(p); }

    bool tailList(size_t p, Cont k) {
        auto nonEmptyThen = [&](Cont next) {
            return tail(p, [&](size_t q) { return q > skipIgnored(s_, p) && next(q); });
        };
        return nonEmptyThen(k) || nonEmptyThen([&](size_t q) { return tailList(q, k); });
    }

    bool tail(size_t p, Cont k) {
        static constexpr Rule items[] = {&Engine::scale_growth, &Engine::scale_same, &Engine::limit,
                                         &Engine::config};
        return node("tail", p, k, [&](size_t p, Cont k) {
            for (Rule item : items) {
                if (preview(p, [&](size_t q) {
                        return (this->*item)(q, [&](size_t r) { return preview(r, k); });
                    }))
                    return true;
                if (preview(p, [&](size_t q) { return (this->*item)(q, k); })) return true;
            }
            if (preview(p, [&](size_t q) { return preview(q, k); })) return true;
            if (preview(p, k)) return true;
            for (Rule item : items) {
                if ((this->*item)(p, [&](size_t r) { return preview(r, k); })) return true;
                if ((this->*item)(p, k)) return true;
            }
            return k(p);
        });
    }

    bool scaleAmount(size_t p, Cont k) { return scale_pts(p, k) || scale_pct(p, k); }

    bool scale_growth(size_t p, Cont k) {
        return node("scale_growth", p, k, [&](size_t p, Cont k) {
            return lit(p, "scale", false, [&](size_t p) {
                return scale_steps(p, [&](size_t p) {
                    return scale_grow(p, [&](size_t p) { return scaleAmount(p, k); });
                });
            });
        });
    }

    bool scale_same(size_t p, Cont k) {
        return node("scale_same", p, k, [&](size_t p, Cont k) {
            return lit(p, "scale", false, [&](size_t p) {
                return scale_steps(p, [&](size_t p) { return scaleAmount(p, k); });
            });
        });
    }

    bool scale_grow(size_t p, Cont k) {
        return node("scale_grow", p, k, [&](size_t p, Cont k) {
            return lit(p, "grow", false, [&](size_t p) { return price(p, k); });
        });
    }

    bool scale_steps(size_t p, Cont k) {
        return node("scale_steps", p, k, [&](size_t p, Cont k) {
            return lit(p, "steps", false, [&](size_t p) { return price(p, k); });
        });
    }

    bool scale_pts(size_t p, Cont k) {
        return node("scale_pts", p, k, [&](size_t p, Cont k) {
            for (std::string_view unit : {"pt", "pts", "point", "points"})
                if (lit(p, unit, true, [&](size_t p) { return price(p, k); })) return true;
            return price(p, k);
        });
    }

    bool scale_pct(size_t p, Cont k) {
        return node("scale_pct", p, k, [&](size_t p, Cont k) {
            return price(p, [&](size_t p) { return lit(p, "%", false, k); });
        });
    }

    bool symbol(size_t p, Cont k) {
        return node("symbol", p, k, [&](size_t p, Cont k) {
            return term(p, matchSymbol22, "SYMBOL", k) || string(p, k);
        });
    }

    bool quantity(size_t p, Cont k) {
        return node("quantity", p, k, [&](size_t p, Cont k) {
            return shares_short(p, k) || shares_long(p, k) || cash_amount_short(p, k) ||
                   cash_amount_long(p, k) || qty_all(p, k);
        });
    }

    bool shares_short(size_t p, Cont k) {
        return node("shares_short", p, k, [&](size_t p, Cont k) {
            return lit(p, "-", false, [&](size_t p) { return price(p, k); });
        });
    }

    bool shares_long(size_t p, Cont k) {
        return node("shares_long", p, k, [&](size_t p, Cont k) { return price(p, k); });
    }

    bool cash_amount_long(size_t p, Cont k) {
        return node("cash_amount_long", p, k, [&](size_t p, Cont k) {
            return lit(p, "$", false, [&](size_t p) { return price(p, k); });
        });
    }

    bool cash_amount_short(size_t p, Cont k) {
        return node("cash_amount_short", p, k, [&](size_t p, Cont k) {
            auto then = [&](size_t p) { return price(p, k); };
            return lit(p, "-$", false, then) || lit(p, "$-", false, then);
        });
    }

    bool qty_all(size_t p, Cont k) {
        return node("qty_all", p, k, [&](size_t p, Cont k) { return lit(p, "all", true, k); });
    }

    bool orderalgo(size_t p, Cont k) {
        return node("orderalgo", p, k,
                    [&](size_t p, Cont k) { return term(p, matchAlgoName, "ORDERALGO", k); });
    }

    bool algo(size_t p, Cont k) {
        return node("algo", p, k,
                    [&](size_t p, Cont k) { return term(p, matchAlgoName, "ALGO", k); });
    }

    bool brackets(size_t p, Cont k) {  // (profit | loss | bracket)*
        return listOf(&Engine::oneBracket, p, k) || k(p);
    }

    bool oneBracket(size_t p, Cont k) { return profit(p, k) || loss(p, k) || bracket(p, k); }

    bool limit(size_t p, Cont k) {
        return node("limit", p, k, [&](size_t p, Cont k) {
            return lit(p, "@", false, [&](size_t p) {
                auto then = [&](size_t p) { return brackets(p, k); };
                return price(p, then) || lit(p, "live", true, then) || credit(p, then);
            });
        });
    }

    bool credit(size_t p, Cont k) {
        return node("credit", p, k, [&](size_t p, Cont k) {
            return lit(p, "credit", true, [&](size_t p) {
                return lit(p, "-", false, [&](size_t p) { return price(p, k); });
            });
        });
    }

    bool exchange(size_t p, Cont k) {
        return node("exchange", p, k, [&](size_t p, Cont k) {
            return lit(p, "ON", true,
                       [&](size_t p) { return term(p, matchLetters, "EXCHANGE", k); });
        });
    }

    bool price(size_t p, Cont k) {
        return node("price", p, k, [&](size_t p, Cont k) {
            return term(p, matchNumber, "NUMBER", k) || calculation(p, k);
        });
    }

    // Inside a calculation a word may begin with "#": it is part of the command,
    // not a comment. Only when no such reading parses is the "#" a comment.
    bool calcArg(size_t p, Cont k) {
        size_t q = p;
        while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t' || s_[q] == '\n')) ++q;
        if (q < s_.size() && s_[q] == '#' && termAt(q, matchCalcWord, "WORD", k)) return true;
        return term(p, matchCalcWord, "WORD", k) || calculation(p, k);
    }

    bool calculation(size_t p, Cont k) {
        return node("calculation", p, k, [&](size_t p, Cont k) {
            return lit(p, "(", false, [&](size_t p) {
                return term(p, matchFunc, "FUNC", [&](size_t p) {
                    return listOf(&Engine::calcArg, p,
                                  [&](size_t p) { return lit(p, ")", false, k); });
                });
            });
        });
    }

    bool is_percentage(size_t p, Cont k) {
        return node("is_percentage", p, k, [&](size_t p, Cont k) { return lit(p, "%", false, k); });
    }

    // sign price is_percentage? algo?
    bool signedBracket(const char* rule, std::string_view sign, size_t p, Cont k) {
        return node(rule, p, k, [&](size_t p, Cont k) {
            return lit(p, sign, false, [&](size_t p) {
                return price(p, [&](size_t p) {
                    auto afterPct = [&](size_t p) { return algo(p, k) || k(p); };
                    return is_percentage(p, afterPct) || afterPct(p);
                });
            });
        });
    }

    bool profit(size_t p, Cont k) { return signedBracket("profit", "+", p, k); }
    bool loss(size_t p, Cont k) { return signedBracket("loss", "-", p, k); }

    bool bracket(size_t p, Cont k) {
        return node("bracket", p, k, [&](size_t p, Cont k) {
            return lit(p, "\xC2\xB1", false, [&](size_t p) {
                return price(p, [&](size_t p) {
                    return algo(p, [&](size_t p) { return algo(p, k); }) || k(p);
                });
            });
        });
    }

    bool preview(size_t p, Cont k) {
        return node("preview", p, k, [&](size_t p, Cont k) {
            for (std::string_view word : {"preview", "prev", "pre", "pr", "p"})
                if (lit(p, word, true, k)) return true;
            return false;
        });
    }

    bool config(size_t p, Cont k) {
        return node("config", p, k, [&](size_t p, Cont k) {
            for (std::string_view word : {"config", "conf", "c"})
                if (lit(p, word, true,
                        [&](size_t p) { return listOf(&Engine::config_item, p, k); }))
                    return true;
            return false;
        });
    }

    bool config_item(size_t p, Cont k) {
        return node("config_item", p, k,
                    [&](size_t p, Cont k) { return config_truth(p, k) || kvpair(p, k); });
    }

    bool kvpair(size_t p, Cont k) {
        return node("kvpair", p, k, [&](size_t p, Cont k) {
            return term(p, matchKeyChars, "ALLOWED_KEY_CHARS", [&](size_t p) {
                return lit(p, "=", false, [&](size_t p) {
                    return string(p, k) || price(p, k) ||
                           term(p, matchKeyChars, "ALLOWED_KEY_CHARS", k);
                });
            });
        });
    }

    bool config_truth(size_t p, Cont k) {
        return node("config_truth", p, k, [&](size_t p, Cont k) {
            return term(p, matchKeyChars, "ALLOWED_KEY_CHARS", k);
        });
    }

    bool string(size_t p, Cont k) {
        return node("string", p, k, [&](size_t p, Cont k) {
            return term(p, matchDoubleQuoted, "ESCAPED_STRING_DOUBLE", k) ||
                   term(p, matchSingleQuoted, "ESCAPED_STRING_SINGLE", k);
        });
    }

    std::string_view s_;
    std::vector<ParseItem> stack_;  // kept terminals and finished nodes of the reading so far
    std::shared_ptr<const ParseNode> result_;
    size_t furthest_ = 0;  // furthest position where a terminal failed
    struct Expected {
        std::string_view name;
        bool literal;
    };
    std::vector<Expected> expected_;  // the terminals tried there
    size_t attempts_ = 0;
};

}  // namespace

ParseNode parseOrderTree(std::string_view text) {
    return Engine(text).run();
}

OrderIntent OrderLang::parse(std::string_view text) {
    ParseNode tree = parseOrderTree(stripView(text));
    return transformer_.transform(tree);
}

}  // namespace kx::trading

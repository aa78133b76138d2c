#include "trading/orderlang.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "trading/orderlang_lex.hpp"
#include "trading/parse_memo.hpp"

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

using Cont = ParseCont;

using Matcher = size_t (*)(std::string_view, size_t);

// The rules that make tree nodes, in grammar order; a rule's id indexes its name.
enum Rule : uint8_t {
    kCmd,
    kTail,
    kScaleGrowth,
    kScaleSame,
    kScaleGrow,
    kScaleSteps,
    kScalePts,
    kScalePct,
    kSymbol,
    kQuantity,
    kSharesShort,
    kSharesLong,
    kCashAmountLong,
    kCashAmountShort,
    kQtyAll,
    kOrderAlgo,
    kAlgo,
    kLimit,
    kCredit,
    kExchange,
    kPrice,
    kCalculation,
    kIsPercentage,
    kProfit,
    kLoss,
    kBracket,
    kPreview,
    kConfig,
    kConfigItem,
    kKvPair,
    kConfigTruth,
    kString,
    kRuleCount
};
constexpr std::string_view kRuleNames[kRuleCount] = {
    "cmd",
    "tail",
    "scale_growth",
    "scale_same",
    "scale_grow",
    "scale_steps",
    "scale_pts",
    "scale_pct",
    "symbol",
    "quantity",
    "shares_short",
    "shares_long",
    "cash_amount_long",
    "cash_amount_short",
    "qty_all",
    "orderalgo",
    "algo",
    "limit",
    "credit",
    "exchange",
    "price",
    "calculation",
    "is_percentage",
    "profit",
    "loss",
    "bracket",
    "preview",
    "config",
    "config_item",
    "kvpair",
    "config_truth",
    "string",
};
constexpr auto kOneTerminal = [] {
    std::array<bool, kRuleCount> one{};
    for (Rule r : {kQtyAll, kOrderAlgo, kAlgo, kExchange, kIsPercentage, kConfigTruth, kString})
        one[r] = true;
    return one;
}();
constexpr uint32_t kTermCell = kRuleCount;
static_assert(kTermCell <= ParseMemo::kMaxRule);

// Every failed terminal attempt counts; a text that needs more is refused
// rather than left to run on the event loop.
constexpr size_t kMaxAttempts = 2'000'000;
// The reading so far lives on the call stack; a text that needs more stack
// than this is refused before the stack runs out.
constexpr size_t kMaxStackBytes = size_t{4} << 20;

class Engine {
  public:
    Engine(std::string_view text, ParseMemo& scratch) : s_(text), x_(scratch) {
        char here = 0;
        stackBase_ = reinterpret_cast<uintptr_t>(&here);
        x_.reset();
    }

    ParseNode run() {
        uint32_t root = 0;
        bool ok = cmd(0, [&](size_t p) {
            size_t q = skipIgnored(s_, p);
            if (q != s_.size()) {
                note(q, "$END");
                return false;
            }
            root = top_;
            return true;
        });
        if (ok) {
            ParseNode tree;
            fill(tree, x_.cells[root]);
            return tree;
        }
        if (furthest_ >= s_.size()) throw UnexpectedEndOfInput(expectedNames());
        throw UnexpectedCharacters(s_, furthest_, expectedNames());
    }

  private:
    using RuleFn = bool (Engine::*)(size_t, Cont);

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

    uint32_t push(ParseMemo::Cell c) {
        x_.cells.push_back(c);
        return top_ = static_cast<uint32_t>(x_.cells.size() - 1);
    }

    void fill(ParseNode& out, ParseMemo::Cell node) const {
        out.rule = kRuleNames[node.rule];
        size_t count = 0;
        for (uint32_t i = node.a; i != node.b; i = x_.cells[i].prev) ++count;
        out.children.resize(count);
        for (uint32_t i = node.a; i != node.b; i = x_.cells[i].prev) {
            const ParseMemo::Cell& c = x_.cells[i];
            auto& slot = out.children[--count];
            if (c.rule == kTermCell) {
                slot = std::string(s_.substr(c.a, c.b));
            } else {
                auto child = std::make_shared<ParseNode>();
                fill(*child, c);
                slot = std::shared_ptr<const ParseNode>(std::move(child));
            }
        }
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
        uint32_t saved = top_;
        push({saved, kTermCell, static_cast<uint32_t>(q), static_cast<uint32_t>(n)});
        if (k(q + n)) return true;
        top_ = saved;
        return false;
    }

    // Runs `body`, then folds what it pushed into one node of `rule`. What a
    // rule reads at a position does not depend on what follows it, so its
    // readings are kept on the first call and handed to every later caller
    // in the same order, without reading the text again.
    template <class Body>
    bool node(Rule rule, size_t p, Cont k, Body&& body) {
        char here = 0;
        if (stackBase_ - reinterpret_cast<uintptr_t>(&here) > kMaxStackBytes)
            throw ParseError("The order text is too long to parse; please shorten it");
        // A rule of one terminal costs less to read again than to look up.
        bool remember = !kOneTerminal[rule];
        uint32_t mi = 0;
        if (remember) {
            bool fresh = false;
            mi = x_.memoOf(rule, p, fresh);
            if (!fresh && x_.memos[mi].state == ParseMemo::Memo::kDone)
                return x_.replay(mi, top_, k);
            // A rule reached again at its own position before its first
            // reading ends is read afresh, unremembered.
            remember = fresh;
        }
        uint32_t base = top_;
        bool ok = body(p, Cont([&](size_t q) {
                           uint32_t childTop = top_;
                           uint32_t n = push({base, rule, childTop, base});
                           // An end found before has failed already.
                           if ((!remember || x_.record(mi, q, n)) && k(q)) return true;
                           top_ = childTop;
                           return false;
                       }));
        if (!ok && remember) x_.memos[mi].state = ParseMemo::Memo::kDone;
        return ok;
    }

    // item+ : one item before more.
    bool listOf(RuleFn item, size_t p, Cont k) { return listFrom(item, p, k, x_.newList()); }

    bool listFrom(RuleFn item, size_t p, Cont k, uint32_t fails) {
        if (x_.failedFrom(fails, p)) return false;
        if ((this->*item)(p, k) ||
            (this->*item)(p, [&](size_t q) { return listFrom(item, q, k, fails); }))
            return true;
        x_.markFailed(fails, p);
        return false;
    }

    // ---- rules, in grammar order ----

    bool cmd(size_t p, Cont k) {
        return node(kCmd, p, k, [&](size_t p, Cont k) {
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
    bool tails(size_t p, Cont k) { return tailList(p, k, x_.newList()) || k(p); }

    bool tailList(size_t p, Cont k, uint32_t fails) {
        if (x_.failedFrom(fails, p)) return false;
        auto nonEmptyThen = [&](Cont next) {
            return tail(p, [&](size_t q) { return q > skipIgnored(s_, p) && next(q); });
        };
        if (nonEmptyThen(k) || nonEmptyThen([&](size_t q) { return tailList(q, k, fails); }))
            return true;
        x_.markFailed(fails, p);
        return false;
    }

    bool tail(size_t p, Cont k) {
        static constexpr RuleFn items[] = {&Engine::scale_growth, &Engine::scale_same,
                                           &Engine::limit, &Engine::config};
        return node(kTail, p, k, [&](size_t p, Cont k) {
            for (RuleFn item : items) {
                if (preview(p, [&](size_t q) {
                        return (this->*item)(q, [&](size_t r) { return preview(r, k); });
                    }))
                    return true;
                if (preview(p, [&](size_t q) { return (this->*item)(q, k); })) return true;
            }
            if (preview(p, [&](size_t q) { return preview(q, k); })) return true;
            if (preview(p, k)) return true;
            for (RuleFn item : items) {
                if ((this->*item)(p, [&](size_t r) { return preview(r, k); })) return true;
                if ((this->*item)(p, k)) return true;
            }
            return k(p);
        });
    }

    bool scaleAmount(size_t p, Cont k) { return scale_pts(p, k) || scale_pct(p, k); }

    bool scale_growth(size_t p, Cont k) {
        return node(kScaleGrowth, p, k, [&](size_t p, Cont k) {
            return lit(p, "scale", false, [&](size_t p) {
                return scale_steps(p, [&](size_t p) {
                    return scale_grow(p, [&](size_t p) { return scaleAmount(p, k); });
                });
            });
        });
    }

    bool scale_same(size_t p, Cont k) {
        return node(kScaleSame, p, k, [&](size_t p, Cont k) {
            return lit(p, "scale", false, [&](size_t p) {
                return scale_steps(p, [&](size_t p) { return scaleAmount(p, k); });
            });
        });
    }

    bool scale_grow(size_t p, Cont k) {
        return node(kScaleGrow, p, k, [&](size_t p, Cont k) {
            return lit(p, "grow", false, [&](size_t p) { return price(p, k); });
        });
    }

    bool scale_steps(size_t p, Cont k) {
        return node(kScaleSteps, p, k, [&](size_t p, Cont k) {
            return lit(p, "steps", false, [&](size_t p) { return price(p, k); });
        });
    }

    bool scale_pts(size_t p, Cont k) {
        return node(kScalePts, p, k, [&](size_t p, Cont k) {
            for (std::string_view unit : {"pt", "pts", "point", "points"})
                if (lit(p, unit, true, [&](size_t p) { return price(p, k); })) return true;
            return price(p, k);
        });
    }

    bool scale_pct(size_t p, Cont k) {
        return node(kScalePct, p, k, [&](size_t p, Cont k) {
            return price(p, [&](size_t p) { return lit(p, "%", false, k); });
        });
    }

    bool symbol(size_t p, Cont k) {
        return node(kSymbol, p, k, [&](size_t p, Cont k) {
            return term(p, matchSymbol22, "SYMBOL", k) || string(p, k);
        });
    }

    bool quantity(size_t p, Cont k) {
        return node(kQuantity, p, k, [&](size_t p, Cont k) {
            return shares_short(p, k) || shares_long(p, k) || cash_amount_short(p, k) ||
                   cash_amount_long(p, k) || qty_all(p, k);
        });
    }

    bool shares_short(size_t p, Cont k) {
        return node(kSharesShort, p, k, [&](size_t p, Cont k) {
            return lit(p, "-", false, [&](size_t p) { return price(p, k); });
        });
    }

    bool shares_long(size_t p, Cont k) {
        return node(kSharesLong, p, k, [&](size_t p, Cont k) { return price(p, k); });
    }

    bool cash_amount_long(size_t p, Cont k) {
        return node(kCashAmountLong, p, k, [&](size_t p, Cont k) {
            return lit(p, "$", false, [&](size_t p) { return price(p, k); });
        });
    }

    bool cash_amount_short(size_t p, Cont k) {
        return node(kCashAmountShort, p, k, [&](size_t p, Cont k) {
            auto then = [&](size_t p) { return price(p, k); };
            return lit(p, "-$", false, then) || lit(p, "$-", false, then);
        });
    }

    bool qty_all(size_t p, Cont k) {
        return node(kQtyAll, p, k, [&](size_t p, Cont k) { return lit(p, "all", true, k); });
    }

    bool orderalgo(size_t p, Cont k) {
        return node(kOrderAlgo, p, k,
                    [&](size_t p, Cont k) { return term(p, matchAlgoName, "ORDERALGO", k); });
    }

    bool algo(size_t p, Cont k) {
        return node(kAlgo, p, k,
                    [&](size_t p, Cont k) { return term(p, matchAlgoName, "ALGO", k); });
    }

    bool brackets(size_t p, Cont k) {  // (profit | loss | bracket)*
        return listOf(&Engine::oneBracket, p, k) || k(p);
    }

    bool oneBracket(size_t p, Cont k) { return profit(p, k) || loss(p, k) || bracket(p, k); }

    bool limit(size_t p, Cont k) {
        return node(kLimit, p, k, [&](size_t p, Cont k) {
            return lit(p, "@", false, [&](size_t p) {
                auto then = [&](size_t p) { return brackets(p, k); };
                return price(p, then) || lit(p, "live", true, then) || credit(p, then);
            });
        });
    }

    bool credit(size_t p, Cont k) {
        return node(kCredit, p, k, [&](size_t p, Cont k) {
            return lit(p, "credit", true, [&](size_t p) {
                return lit(p, "-", false, [&](size_t p) { return price(p, k); });
            });
        });
    }

    bool exchange(size_t p, Cont k) {
        return node(kExchange, p, k, [&](size_t p, Cont k) {
            return lit(p, "ON", true,
                       [&](size_t p) { return term(p, matchLetters, "EXCHANGE", k); });
        });
    }

    bool price(size_t p, Cont k) {
        return node(kPrice, p, k, [&](size_t p, Cont k) {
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
        return node(kCalculation, p, k, [&](size_t p, Cont k) {
            return lit(p, "(", false, [&](size_t p) {
                return term(p, matchFunc, "FUNC", [&](size_t p) {
                    return listOf(&Engine::calcArg, p,
                                  [&](size_t p) { return lit(p, ")", false, k); });
                });
            });
        });
    }

    bool is_percentage(size_t p, Cont k) {
        return node(kIsPercentage, p, k, [&](size_t p, Cont k) { return lit(p, "%", false, k); });
    }

    // sign price is_percentage? algo?
    bool signedBracket(Rule rule, std::string_view sign, size_t p, Cont k) {
        return node(rule, p, k, [&](size_t p, Cont k) {
            return lit(p, sign, false, [&](size_t p) {
                return price(p, [&](size_t p) {
                    auto afterPct = [&](size_t p) { return algo(p, k) || k(p); };
                    return is_percentage(p, afterPct) || afterPct(p);
                });
            });
        });
    }

    bool profit(size_t p, Cont k) { return signedBracket(kProfit, "+", p, k); }
    bool loss(size_t p, Cont k) { return signedBracket(kLoss, "-", p, k); }

    bool bracket(size_t p, Cont k) {
        return node(kBracket, p, k, [&](size_t p, Cont k) {
            return lit(p, "\xC2\xB1", false, [&](size_t p) {
                return price(p, [&](size_t p) {
                    return algo(p, [&](size_t p) { return algo(p, k); }) || k(p);
                });
            });
        });
    }

    bool preview(size_t p, Cont k) {
        return node(kPreview, p, k, [&](size_t p, Cont k) {
            for (std::string_view word : {"preview", "prev", "pre", "pr", "p"})
                if (lit(p, word, true, k)) return true;
            return false;
        });
    }

    bool config(size_t p, Cont k) {
        return node(kConfig, p, k, [&](size_t p, Cont k) {
            for (std::string_view word : {"config", "conf", "c"})
                if (lit(p, word, true,
                        [&](size_t p) { return listOf(&Engine::config_item, p, k); }))
                    return true;
            return false;
        });
    }

    bool config_item(size_t p, Cont k) {
        return node(kConfigItem, p, k,
                    [&](size_t p, Cont k) { return config_truth(p, k) || kvpair(p, k); });
    }

    bool kvpair(size_t p, Cont k) {
        return node(kKvPair, p, k, [&](size_t p, Cont k) {
            return term(p, matchKeyChars, "ALLOWED_KEY_CHARS", [&](size_t p) {
                return lit(p, "=", false, [&](size_t p) {
                    return string(p, k) || price(p, k) ||
                           term(p, matchKeyChars, "ALLOWED_KEY_CHARS", k);
                });
            });
        });
    }

    bool config_truth(size_t p, Cont k) {
        return node(kConfigTruth, p, k, [&](size_t p, Cont k) {
            return term(p, matchKeyChars, "ALLOWED_KEY_CHARS", k);
        });
    }

    bool string(size_t p, Cont k) {
        return node(kString, p, k, [&](size_t p, Cont k) {
            return term(p, matchDoubleQuoted, "ESCAPED_STRING_DOUBLE", k) ||
                   term(p, matchSingleQuoted, "ESCAPED_STRING_SINGLE", k);
        });
    }

    std::string_view s_;
    ParseMemo& x_;
    uint32_t top_ = 0;     // the last cell of the reading so far
    uintptr_t stackBase_;  // the stack address where the parse began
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
    if (text.size() >= ParseMemo::kMaxTextSize)
        throw ParseError("The order text is too long to parse; please shorten it");
    thread_local ParseMemo scratch;
    return Engine(text, scratch).run();
}

OrderIntent OrderLang::parse(std::string_view text) {
    ParseNode tree = parseOrderTree(stripView(text));
    return transformer_.transform(tree);
}

}  // namespace kx::trading

/*
 * Parses the text of an order command into a tree, from which IntentBuilder makes the OrderIntent.
 * A quick reader gets the first try, and when it declines, Engine reads the text by backtracking.
 * Its rule methods take a position and a continuation that parses the rest of the command; when
 * the continuation answers false, the rule tries its next reading, so the first reading that
 * reaches the end of the text wins. The buffers are kept per thread, so one parse must finish
 * before the next begins there.
 */
#include "trading/orderlang.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "trading/ascii_case.hpp"
#include "trading/orderlang_builder.hpp"
#include "trading/orderlang_lex.hpp"
#include "trading/orderlang_nodes.hpp"
#include "trading/orderlang_quick.hpp"
#include "trading/orderlang_terms.hpp"
#include "trading/parse_memo.hpp"
#include "util/stack_budget.hpp"

namespace kx::trading {

// Engine does not read this text: its methods spell the same rules out by hand, so a change here
// needs the matching change there. Where the grammar is ambiguous, the order of the tries in those
// methods decides.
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

using namespace orderterms;

using Cont = ParseCont;

using Matcher = size_t (*)(std::string_view, size_t);

using Rule = OrderRule;
using enum OrderRule;

// Indexed by rule number. The rules marked here call no other rule, and node reads them afresh
// instead of remembering them.
constexpr auto kOneTerminal = [] {
    std::array<bool, kOrderRuleCount> one{};
    for (Rule r : {kQtyAll, kOrderAlgo, kAlgo, kExchange, kIsPercentage, kConfigTruth, kString})
        one[size_t(r)] = true;
    return one;
}();
// One past the last rule, so that the rule field of a cell can also say that the cell is a
// terminal.
constexpr uint32_t kTermCell = kOrderRuleCount;
static_assert(kTermCell <= ParseMemo::kMaxRule);

// Every failed terminal attempt counts; a text that needs more is refused
// rather than left to run on the event loop.
constexpr size_t kMaxAttempts = 2'000'000;
// The reading so far lives on the call stack; a text that needs more stack
// than this is refused before the stack runs out.
constexpr size_t kMaxStackBytes = size_t{4} << 20;

// A terminal tried at the furthest position; `name` outlives the parse
// (terminal names and grammar literals do).
struct Expected {
    std::string_view name;
    // Literals are shown in quotes in an error, terminals by their bare names.
    bool literal;
};

// The buffers of one parse, kept for the next.
struct Scratch {
    // Engine holds references to these buffers, so a Scratch must outlive the Engine working on
    // it.
    ParseMemo memo;
    std::vector<uint32_t> skips;
    std::vector<Expected> expected;
};

// A rule method answers true only when the rest of the command has been read too, so true passes
// up through the callers and ends the search. On false a method must leave top_ as it found it, or
// the next alternative would build on cells of a dead reading. Continuations capture by reference
// and are called before the method that made them returns; they must not be stored.
class Engine {
  public:
    Engine(std::string_view text, Scratch& scratch)
        : s_(text), x_(scratch.memo), skips_(scratch.skips), expected_(scratch.expected) {
        x_.reset(text.size(), kOrderRuleCount);
        expected_.clear();
        // Must run before the first rule, since ws only looks up this table.
        findSkips();
    }

    void run(OrderTree& out) {
        uint32_t root = 0;
        bool ok = cmd(0, [&](size_t p) {
            size_t q = ws(p);
            // Blanks and comments may follow the command. Answering false for leftover text does
            // not end the parse but sends the rules back for another reading.
            if (q != s_.size()) {
                note(q, "$END");
                return false;
            }
            // The cell of the cmd node has just been pushed, so the top is the root of the tree.
            root = top_;
            return true;
        });
        if (ok) {
            // Only a successful parse touches out; a failed one leaves it as it was.
            out.nodes.clear();
            out.items.clear();
            addNode(out, x_.cells[root]);
            return;
        }
        // The error points to the furthest failure and not to the last one, because backtracking
        // ends with failures near the start of the text.
        if (furthest_ >= s_.size()) throw UnexpectedEndOfInput(expectedNames());
        throw UnexpectedCharacters(s_, furthest_, expectedNames());
    }

  private:
    using RuleFn = bool (Engine::*)(size_t, Cont);

    // `name` must outlive the parse (terminal names and grammar literals do).
    void note(size_t p, std::string_view name, bool literal = false) {
        if (++attempts_ > kMaxAttempts)
            throw ParseError("The order text is too ambiguous to parse; please simplify it");
        // A failure further on drops the terminals noted before it. The same terminal may be noted
        // several times at one position; the set in expectedNames merges them.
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

    // Cells are only appended during the search; backtracking moves top_ back and leaves them in
    // place. The memo keeps cell indexes, which would point to the wrong cells if old ones were
    // removed.
    uint32_t push(ParseMemo::Cell c) {
        x_.cells.push_back(c);
        return top_ = static_cast<uint32_t>(x_.cells.size() - 1);
    }

    // The node of `node` and, after it, its children's; answers its index.
    // A node's children take one run of items; an inner node's item holds
    // its cell until that node is added.
    uint32_t addNode(OrderTree& out, const ParseMemo::Cell& node) const {
        auto index = static_cast<uint32_t>(out.nodes.size());
        auto first = static_cast<uint32_t>(out.items.size());
        // The chain runs from the newest child back to the cell that was on top before the node
        // began, where the walk stops.
        for (uint32_t i = node.a; i != node.b; i = x_.cells[i].prev) {
            const ParseMemo::Cell& c = x_.cells[i];
            if (c.rule == kTermCell)
                out.items.push_back({OrderTree::Item::kText, s_.substr(c.a, c.b)});
            else
                out.items.push_back({i, {}});
        }
        auto count = static_cast<uint32_t>(out.items.size()) - first;
        std::reverse(out.items.begin() + first, out.items.end());  // the cells run back
        out.nodes.push_back({Rule(node.rule), first, count});
        // The node is stored before its children, so the root gets index 0. Items are reached by
        // index and not by reference, because the recursion grows the vector.
        for (uint32_t k = first; k < first + count; ++k) {
            if (out.items[k].isText()) continue;
            uint32_t child = addNode(out, x_.cells[out.items[k].node]);
            out.items[k].node = child;
        }
        return index;
    }

    // Where the next terminal may start: past blanks and comments.
    size_t ws(size_t p) const { return skips_[p]; }

    // What skipIgnored answers, for every position at once.
    void findSkips() {
        // Filled from the end, so the answer for what follows is ready at each step. In "a #x", a
        // line feed and "b", the positions are 0 to 5: the line feed at 4 skips to 5, the "#" at 2
        // takes over that answer, and so does the blank at 1.
        size_t n = s_.size();
        skips_.resize(n + 1);
        // The extra entry lets a rule ask for the next terminal at the very end of the text.
        skips_[n] = static_cast<uint32_t>(n);
        size_t lineEnd = n;  // the first line feed at or after p
        for (size_t p = n; p-- > 0;) {
            char c = s_[p];
            if (c == '\n') lineEnd = p;
            if (c == ' ' || c == '\t' || c == '\n')
                skips_[p] = skips_[p + 1];
            else if (c == '#')  // a comment runs to the line feed
                skips_[p] = lineEnd == n ? static_cast<uint32_t>(n) : skips_[lineEnd];
            else
                skips_[p] = static_cast<uint32_t>(p);
        }
    }

    // A keyword or mark: matched and dropped.
    bool lit(size_t p, std::string_view text, bool anyCase, Cont k) {
        // No word boundary is needed after the keyword, so "pt" also matches the start of "pts"; a
        // wrong cut fails in the continuation. As no cell is pushed, the tree does not show which
        // keyword was read.
        size_t q = ws(p);
        if (!startsWith(q, text, anyCase)) {
            note(q, text, true);
            return false;
        }
        return k(q + text.size());
    }

    // Letter case folds in ASCII only, as in the "C" character classes.
    bool startsWith(size_t q, std::string_view text, bool anyCase) const {
        // q is at most the size of the text, so the subtraction cannot wrap around.
        if (text.size() > s_.size() - q) return false;
        auto fold = lowerAscii;
        for (size_t i = 0; i < text.size(); ++i) {
            char a = s_[q + i], b = text[i];
            if (anyCase ? fold(a) != fold(b) : a != b) return false;
        }
        return true;
    }

    // A kept terminal: its longest match reaches the rule's handler as text.
    bool term(size_t p, Matcher m, const char* name, Cont k) {
        return termAt(ws(p), m, name, k);
    }

    // The same at exactly q, nothing skipped.
    bool termAt(size_t q, Matcher m, const char* name, Cont k) {
        // The matcher answers a single length, and shorter matches are not tried. Other readings
        // come only from the alternatives of the rules.
        size_t n = m(s_, q);
        if (n == kNoMatch) {
            note(q, name);
            return false;
        }
        // The new cell links back to this top, and a failed continuation restores it, so the next
        // alternative starts from the same reading.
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
        // The rest of the command is parsed inside the continuations, so the stack grows with the
        // length of the text and not just with its nesting.
        if (stack_.exceeded())
            throw ParseError("The order text is too long to parse; please shorten it");
        // A rule of one terminal costs less to read again than to look up.
        bool remember = !kOneTerminal[size_t(rule)];
        uint32_t mi = 0;
        if (remember) {
            bool fresh = false;
            mi = x_.memoOf(uint32_t(rule), p, fresh);
            // All readings of this rule at this position are known, so the stored ends are offered
            // to the continuation without running the body.
            if (!fresh && x_.memos[mi].state == ParseMemo::Memo::kDone)
                return x_.replay(mi, top_, k);
            // A rule reached again at its own position before its first
            // reading ends is read afresh, unremembered.
            remember = fresh;
        }
        uint32_t base = top_;
        bool ok = body(p, Cont([&](size_t q) {
                           uint32_t childTop = top_;
                           // The node links to base, past its own children, so that its parent
                           // sees one child in their place.
                           uint32_t n = push({base, uint32_t(rule), childTop, base});
                           // An end found before has failed already.
                           if ((!remember || x_.record(mi, q, n)) && k(q)) return true;
                           // Drops the node but keeps its children on top, so the body can go on
                           // from them to another end.
                           top_ = childTop;
                           return false;
                       }));
        // On false the body has run out of readings, so the recorded ends are complete. After a
        // success the search is over and the memo is not asked again.
        if (!ok && remember) x_.memos[mi].state = ParseMemo::Memo::kDone;
        return ok;
    }

    // item+ : one item before more.
    bool listOf(RuleFn item, size_t p, Cont k) { return listFrom(item, p, k, x_.newList()); }

    // Tries the shortest list first: one item and then the rest of the command, and only if that
    // fails one item and a further list. Positions where both ways failed are marked, which keeps
    // the tries from multiplying with each item. The marks belong to one call of listOf, because a
    // failure also depends on the continuation that follows the list.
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
                        // The exchange is optional and is tried as present first. Both ways share
                        // the same continuation.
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
            // A tail may match nothing, and a list of empty tails would go on forever. A tail that
            // read something ends beyond the first non-blank position, so others are refused.
            return tail(p, [&](size_t q) { return q > ws(p) && next(q); });
        };
        if (nonEmptyThen(k) || nonEmptyThen([&](size_t q) { return tailList(q, k, fails); }))
            return true;
        x_.markFailed(fails, p);
        return false;
    }

    bool tail(size_t p, Cont k) {
        static constexpr RuleFn items[] = {&Engine::scale_growth, &Engine::scale_same,
                                           &Engine::limit, &Engine::config};
        // Optional parts are tried as present before absent: first an item with previews around
        // it, then with one in front, then previews alone, then an item without one in front, and
        // last nothing.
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
                // The order matters for "@ 100 +5 preview". The limit first takes "preview" as the
                // algo of the profit, which leaves nothing for the preview here, so it backs off
                // and the word is read as a preview. With the item alone tried first, it would
                // stay an algo.
                if ((this->*item)(p, [&](size_t r) { return preview(r, k); })) return true;
                if ((this->*item)(p, k)) return true;
            }
            // The empty tail; tailList turns it down.
            return k(p);
        });
    }

    // For "5%" the points reading takes the 5, but nothing that may follow starts with "%", so the
    // search comes back and reads a percentage.
    bool scaleAmount(size_t p, Cont k) { return scale_pts(p, k) || scale_pct(p, k); }

    bool scale_growth(size_t p, Cont k) {
        return node(kScaleGrowth, p, k, [&](size_t p, Cont k) {
            // The scale keywords must be in lower case, unlike units, preview and config words.
            return lit(p, "scale", false, [&](size_t p) {
                return scale_steps(p, [&](size_t p) {
                    return scale_grow(p, [&](size_t p) { return scaleAmount(p, k); });
                });
            });
        });
    }

    bool scale_same(size_t p, Cont k) {
        // Starts like scale_growth. When that one fails for want of "grow", the steps it read are
        // taken from the memo.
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
            // "pt" matches the start of "pts 2" as well, but no price begins at "s", so the loop
            // moves on to "pts". A bare price comes last.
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
            // An unquoted symbol is tried first; a quoted one is the way to write characters that
            // the pattern leaves out.
            return term(p, matchSymbol22, "SYMBOL", k) || string(p, k);
        });
    }

    bool quantity(size_t p, Cont k) {
        return node(kQuantity, p, k, [&](size_t p, Cont k) {
            // "-100" fits both of the first two rules, as a price may carry its own minus.
            // shares_short comes first, so the sign ends up in the rule and the price is 100. For
            // "-$100" both fail at "$" and the cash rule takes over.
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
            // The two spellings give the same node, since marks are not kept.
            return lit(p, "-$", false, then) || lit(p, "$-", false, then);
        });
    }

    bool qty_all(size_t p, Cont k) {
        // The node has no children; its rule alone carries the meaning.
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
        // The brackets are optional, and the reading without them is tried last.
        return listOf(&Engine::oneBracket, p, k) || k(p);
    }

    bool oneBracket(size_t p, Cont k) { return profit(p, k) || loss(p, k) || bracket(p, k); }

    bool limit(size_t p, Cont k) {
        return node(kLimit, p, k, [&](size_t p, Cont k) {
            return lit(p, "@", false, [&](size_t p) {
                // All three forms of the limit go on with the same list of brackets.
                auto then = [&](size_t p) { return brackets(p, k); };
                return price(p, then) || lit(p, "live", true, then) || credit(p, then);
            });
        });
    }

    bool credit(size_t p, Cont k) {
        return node(kCredit, p, k, [&](size_t p, Cont k) {
            return lit(p, "credit", true, [&](size_t p) {
                // The minus is a mark of its own, so blanks may stand around it and the price
                // below the credit holds only what follows.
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
            // Numbers and calculations both sit below a price node, so the rules that take a price
            // need not tell them apart.
            return term(p, matchNumber, "NUMBER", k) || calculation(p, k);
        });
    }

    // A word that may begin with "#" (in a calculation, a setting's key or bare
    // value) takes it as part of the command, not as a comment. Only when no
    // such reading parses is the "#" a comment.
    bool hashWord(size_t p, Matcher m, const char* name, Cont k) {
        // Steps over blanks only. ws would also jump over the "#" and what follows it.
        size_t q = p;
        while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t' || s_[q] == '\n')) ++q;
        // In "config #tag" the word "#tag" is read as a key. If that reading fails later on, the
        // text from "#" is skipped as a comment below.
        if (q < s_.size() && s_[q] == '#' && termAt(q, m, name, k)) return true;
        return term(p, m, name, k);
    }

    bool calcArg(size_t p, Cont k) {
        // A word cannot contain parentheses, so an opening one leads to a nested calculation.
        return hashWord(p, matchCalcWord, "WORD", k) || calculation(p, k);
    }

    bool calculation(size_t p, Cont k) {
        return node(kCalculation, p, k, [&](size_t p, Cont k) {
            return lit(p, "(", false, [&](size_t p) {
                return term(p, matchFunc, "FUNC", [&](size_t p) {
                    // In "(+ 1 (* 2 3))" the list first tries to close after 1, finds no ")"
                    // there, and goes on with the nested calculation as its second argument.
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
                    // The percent mark and the algo are both optional, which gives four readings,
                    // the fullest first. A word after the price therefore counts as the algo
                    // unless the rest of the command then fails.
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
            // These two bytes are the plus-minus sign in UTF-8; any other encoding of it does not
            // match.
            return lit(p, "\xC2\xB1", false, [&](size_t p) {
                return price(p, [&](size_t p) {
                    // Either two names or none. A single name is left unread here, and something
                    // after the bracket must take it.
                    return algo(p, [&](size_t p) { return algo(p, k); }) || k(p);
                });
            });
        });
    }

    bool preview(size_t p, Cont k) {
        return node(kPreview, p, k, [&](size_t p, Cont k) {
            // Longest word first, so that "preview" is not cut after "p" while a reading of the
            // whole word is possible.
            for (std::string_view word : {"preview", "prev", "pre", "pr", "p"})
                if (lit(p, word, true, k)) return true;
            return false;
        });
    }

    bool config(size_t p, Cont k) {
        return node(kConfig, p, k, [&](size_t p, Cont k) {
            // The order decides: with "conf" first, "config a" would be read as "conf" with the
            // keys "ig" and "a".
            for (std::string_view word : {"config", "conf", "c"})
                if (lit(p, word, true,
                        [&](size_t p) { return listOf(&Engine::config_item, p, k); }))
                    return true;
            return false;
        });
    }

    bool config_item(size_t p, Cont k) {
        // A key ends at "=", so for "a=1" config_truth reads "a" and then fails at the "=", after
        // which kvpair reads the whole pair.
        return node(kConfigItem, p, k,
                    [&](size_t p, Cont k) { return config_truth(p, k) || kvpair(p, k); });
    }

    bool kvpair(size_t p, Cont k) {
        return node(kKvPair, p, k, [&](size_t p, Cont k) {
            // Blanks may stand on both sides of the "=", because each terminal skips them for
            // itself.
            return hashWord(p, matchKeyChars, "ALLOWED_KEY_CHARS", [&](size_t p) {
                return lit(p, "=", false, [&](size_t p) {
                    // A number is tried before a bare word, and a bare value cannot begin with a
                    // digit, a minus or a quote.
                    return string(p, k) || price(p, k) ||
                           hashWord(p, matchKeyChars, "ALLOWED_KEY_CHARS", k);
                });
            });
        });
    }

    bool config_truth(size_t p, Cont k) {
        return node(kConfigTruth, p, k, [&](size_t p, Cont k) {
            return hashWord(p, matchKeyChars, "ALLOWED_KEY_CHARS", k);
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
    std::vector<uint32_t>& skips_;  // ws() of each position
    uint32_t top_ = 0;     // the last cell of the reading so far
    util::StackBudget stack_{kMaxStackBytes};  // from where the parse began
    size_t furthest_ = 0;  // furthest position where a terminal failed
    std::vector<Expected>& expected_;  // the terminals tried there
    // Counts failures over the whole parse and is not reset by backtracking, so it bounds the
    // total work.
    size_t attempts_ = 0;
};

}  // namespace

void parseOrderTreeInFull(std::string_view text, OrderTree& out) {
    // Checked before Engine stores positions as 32-bit numbers.
    if (text.size() >= ParseMemo::kMaxTextSize)
        throw ParseError("The order text is too long to parse; please shorten it");
    // The buffers keep their storage from one parse to the next. They serve one Engine at a time,
    // so nothing called during a parse may start another on this thread.
    thread_local Scratch scratch;
    Engine(text, scratch).run(out);
}

void parseOrderTree(std::string_view text, OrderTree& out) {
    // The full parser clears the tree before filling it, so nodes left behind by a declined quick
    // read do no harm.
    if (!readOrderTreeQuickly(text, out)) parseOrderTreeInFull(text, out);
}

OrderIntent OrderLang::parse(std::string_view text) {
    // The tree's buffers serve every parse on this thread.
    thread_local OrderTree tree;
    // Positions in errors count from the start of the stripped text, not of the text passed in.
    parseOrderTree(stripView(text), tree);
    // The intent is built before the next parse on this thread overwrites the tree, so transform
    // must not lead back into parse.
    return IntentBuilder(buylang_).transform(tree);
}

}  // namespace kx::trading

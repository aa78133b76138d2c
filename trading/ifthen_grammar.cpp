#include "trading/ifthen_grammar.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "trading/buylang.hpp"
#include "trading/ifthen_direct.hpp"
#include "trading/ifthen_errors.hpp"
#include "trading/ifthen_grouping.hpp"
#include "trading/ifthen_lex.hpp"
#include "trading/orderlang_lex.hpp"
#include "trading/parse_memo.hpp"
#include "util/stack_budget.hpp"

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

using namespace ifthen_lex;

// ---- the parser -----------------------------------------------------------------

using R = IfThenRule;

constexpr std::string_view kRuleNames[kIfThenRuleCount] = {
    "cmd",
    "iif",
    "wwhile",
    "runcmd",
    "overspec",
    "junction_or",
    "junction_and",
    "add",
    "sub",
    "mul",
    "div",
    "opspec_lvalrval",
    "opspec_exists",
    "opspec_duration",
    "resolvable_alias",
    "resolvable_distribute_symbol",
    "resolvable_string",
    "symbol",
    "string",
    "time_duration",
    "function",
    "valspec",
    "valspec_nosymbol",
    "valspec_single",
    "valspec_single_nosymbol",
    "valspec_full",
    "valspec_full_nosymbol",
    "valspec_direct",
    "valspec_direct_percent",
    "OP",
    "FIELD",
    "BOOLS",
    "CNAME",
    "INT",
    "FLOAT",
    "SIGNED_FLOAT",
    "SIGNED_NUMBER",
    "SYMBOL",
    "COMMAND",
    "ESCAPED_STRING_DOUBLE",
    "ESCAPED_STRING_SINGLE",
};

// The parser's own cells (trading/ifthen_direct.hpp).
constexpr R kArith = R(ifthen_cells::kArith), kLogical = R(ifthen_cells::kLogical),
            kSign = R(ifthen_cells::kSign), kOr = R(ifthen_cells::kOr),
            kAnd = R(ifthen_cells::kAnd);

bool isToken(uint32_t kind) {
    return kind >= uint32_t(R::OP) && kind < kIfThenRuleCount;
}

// The rules whose readings are remembered per position; the rules inside a
// symbol block have ids of their own.
enum Remembered : uint32_t { kLogicalRule, kArithRule, kPrimaryRule, kValspecRule, kFunctionRule };
uint32_t memoId(Remembered rule, bool ns) {
    return rule * 2 + (ns ? 1 : 0);
}

// The reading so far lives on the call stack; a text that needs more stack
// than this is refused before the stack runs out.
constexpr size_t kMaxStackBytes = size_t{4} << 20;

using NodeP = IfThenNodeP;
using Cont = ParseCont;

// A parse tree lives in one allocation: its nodes, their children, and a
// copy of the text, which its tokens view. Nodes need no destruction.
static_assert(std::is_trivially_destructible_v<IfThenNode> && alignof(IfThenNode) <= 8);
using Node = const IfThenNode*;

// Trees are mostly dropped soon after they are read (a predicate's records
// keep copies of what they need), so each thread keeps the block of its last
// tree, up to this size, and builds the next tree in it once nothing holds
// it any more.
constexpr size_t kKeptBlockWords = size_t{1} << 13;

// A block of at least `words` words for a new tree.
std::shared_ptr<uint64_t[]> treeBlock(size_t words) {
    struct Kept {
        std::shared_ptr<uint64_t[]> block;
        size_t words = 0;
    };
    thread_local Kept kept;
    if (kept.block && kept.words >= words && kept.block.use_count() == 1) {
        // The last tree may have been let go on another thread.
        std::atomic_thread_fence(std::memory_order_acquire);
        return kept.block;
    }
    auto block = std::make_shared_for_overwrite<uint64_t[]>(words);
    if (words <= kKeptBlockWords) kept = {block, words};
    return block;
}

// The scratch list of a tree build, kept per thread for its capacity.
std::vector<uint32_t>& orderScratch() {
    thread_local std::vector<uint32_t> order;
    order.clear();
    return order;
}

// The tree of one reading, from the cells it left in the memo.
class TreeBuilder {
  public:
    TreeBuilder(std::string_view s, const ParseMemo& x) : s_(s), x_(x) {}

    // The tree of the reading whose top cell is `root`, counting its nodes
    // first.
    NodeP tree(uint32_t root) { return tree(root, count(x_.cells[root])); }
    // The same when the tree has at most `nodes` nodes.
    NodeP tree(uint32_t root, size_t nodes) {
        size_t nodeBytes = nodes * sizeof(IfThenNode), kidBytes = nodes * sizeof(Node);
        size_t words = (nodeBytes + kidBytes + s_.size() + 7) / 8;  // 8-aligned for the nodes
        block_ = treeBlock(words);
        auto* bytes = reinterpret_cast<std::byte*>(block_.get());
        nodes_ = reinterpret_cast<IfThenNode*>(bytes);
        kids_ = reinterpret_cast<Node*>(bytes + nodeBytes);
        char* text = reinterpret_cast<char*>(bytes + nodeBytes + kidBytes);
        std::copy(s_.begin(), s_.end(), text);
        text_ = std::string_view(text, s_.size());
        capacity_ = nodes;          // every node but the root is one node's child
        order_.reserve(2 * nodes);  // a reading has at most two cells per node
        Node top = build(x_.cells[root]);
        return NodeP(std::move(block_), top);
    }

  private:
    using Cell = ParseMemo::Cell;

    // The nodes of the tree under `c`, counted the way build() makes them.
    size_t count(const Cell& c) const {
        if (isToken(c.rule)) return 1;
        size_t n = c.rule == uint32_t(kArith) || c.rule == uint32_t(kLogical) ? 0 : 1;
        for (uint32_t i = c.a; i != c.b; i = x_.cells[i].prev) {
            const Cell& kid = x_.cells[i];
            // a sign joins two operands in one node, a comparison's sign stays
            if (kid.rule == uint32_t(kSign) || kid.rule == uint32_t(kOr) ||
                kid.rule == uint32_t(kAnd))
                n += 1;
            else if (kid.rule == uint32_t(R::OP))
                n += 2;
            else
                n += count(kid);
        }
        return n;
    }

    IfThenNode& make(R r) {
        // The block was sized beforehand: the nodes made so far never move.
        if (made_ == capacity_) throw util::Error("predicate tree miscounted");
        return *new (nodes_ + made_++) IfThenNode{r, kRuleNames[size_t(r)], {}, false, {}};
    }

    // The next n child slots of the block, for one node.
    Node* slots(size_t n) {
        if (capacity_ - kidsUsed_ < n) throw util::Error("predicate tree miscounted");
        Node* first = kids_ + kidsUsed_;
        kidsUsed_ += n;
        return first;
    }

    Node withChildren(IfThenNode& node, std::initializer_list<Node> kids) {
        Node* first = slots(kids.size());
        std::copy(kids.begin(), kids.end(), first);
        node.children = {first, kids.size()};
        return &node;
    }

    Node join(R r, Node left, Node right) { return withChildren(make(r), {left, right}); }

    Node token(const Cell& c) {
        IfThenNode& t = make(R(c.rule));
        t.text = text_.substr(c.a, c.b);
        t.token = true;
        return &t;
    }

    Node build(const Cell& c) {
        if (isToken(c.rule)) return token(c);
        if (c.rule != uint32_t(kArith) && c.rule != uint32_t(kLogical)) {
            // The children's cells run from the last back to the first.
            size_t k = 0;
            for (uint32_t i = c.a; i != c.b; i = x_.cells[i].prev) ++k;
            IfThenNode& node = make(R(c.rule));
            Node* first = slots(k);
            node.children = {first, k};
            for (uint32_t i = c.a; i != c.b; i = x_.cells[i].prev) {
                const Cell& kid = x_.cells[i];  // most children are tokens: no call for them
                first[--k] = isToken(kid.rule) ? token(kid) : build(kid);
            }
            return &node;
        }
        // The children's cells in text order at order_[from, to); what deeper
        // calls add past `to` is gone again when they return.
        size_t from = order_.size();
        for (uint32_t i = c.a; i != c.b; i = x_.cells[i].prev) order_.push_back(i);
        std::reverse(order_.begin() + static_cast<std::ptrdiff_t>(from), order_.end());
        size_t to = order_.size();
        Node n = nullptr;
        if (c.rule == uint32_t(kArith)) {
            n = group(from, to);
        } else {
            n = build(kid(from));
            for (size_t i = from + 1; i + 1 < to; i += 2) {
                R r = kid(i).rule == uint32_t(kOr) ? R::junction_or : R::junction_and;
                n = join(r, n, build(kid(i + 1)));
            }
        }
        order_.resize(from);
        return n;
    }

    const Cell& kid(size_t i) const { return x_.cells[order_[i]]; }

    // The run of operands and signs at order_[from, to), grouped.
    Node group(size_t from, size_t to) {
        return ifthen_cells::groupRun<Node>(
            s_, to - from, [&](size_t i) -> const Cell& { return kid(from + i); },
            [&](const Cell& c) { return build(c); },
            [&](R r, Node left, Node right) { return join(r, left, right); },
            [&](Node left, const Cell& op, Node right) {
                return withChildren(make(R::opspec_lvalrval), {left, token(op), right});
            });
    }

    std::string_view s_;
    const ParseMemo& x_;
    std::shared_ptr<uint64_t[]> block_;  // of the tree being built
    IfThenNode* nodes_ = nullptr;        // in block_, capacity_ of them
    Node* kids_ = nullptr;               // in block_, capacity_ of them
    std::string_view text_;              // the copy in block_
    size_t capacity_ = 0;
    size_t made_ = 0;                                // of nodes_
    size_t kidsUsed_ = 0;                            // of kids_
    std::vector<uint32_t>& order_ = orderScratch();  // children of the nodes being built
};

// Continuation-passing backtracking: each rule calls its continuation with
// every end it can reach, in the grammar's order, and the first reading of
// the whole text wins. What a rule reads at a position does not depend on
// what follows, so the readings of the rules that nest (logical, arith,
// primary, valspec, function) are found once per position and handed to
// every later caller in the same order; a list (the run of an arithmetic,
// a chain of junctions, function arguments) marks the positions it failed
// from. The reading so far is a persistent stack of cells (ParseMemo); the
// tree is built once, for the chosen reading.
class Parser {
  public:
    // With `noteFailures`, what each failed terminal expected is kept for the
    // syntax error; a first reading leaves it out, as most texts parse.
    Parser(std::string_view s, ParseMemo& scratch, bool noteFailures)
        : s_(s), x_(scratch), noteFailures_(noteFailures) {
        x_.reset();
    }

    NodeP run() {
        uint32_t root = 0;
        bool ok = cmd([&](size_t q) {
            size_t r = ws(q);
            if (r != s_.size()) return fail(r, "$END");
            root = top_;
            return true;
        });
        if (ok) return TreeBuilder(s_, x_).tree(root);
        if (!noteFailures_) return nullptr;
        std::set<std::string> expected;
        for (std::string_view name : expected_) expected.emplace(name);
        if (furthest_ >= s_.size()) throw UnexpectedEndOfInput(std::move(expected));
        throw UnexpectedCharacters(s_, furthest_, std::move(expected));
    }

  private:
    struct Guard {
        explicit Guard(Parser& p) : p_(p) {
            if (++p_.depth_ > kIfThenMaxDepth || p_.stack_.exceeded())
                throw PredicateTooComplex("Predicate text nests too deeply to parse");
            if (++p_.steps_ > kIfThenMaxSteps)
                throw PredicateTooComplex("Predicate text is too complex to parse");
        }
        ~Guard() { --p_.depth_; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Parser& p_;
    };

    size_t ws(size_t p) const {
        // Most positions hold no white space or comment: no call then.
        if (p < s_.size() && s_[p] != ' ' && s_[p] != '\t' && s_[p] != '\n' && s_[p] != '#')
            return p;
        return skipIgnored(s_, p);
    }

    // A lower-case word in any letter case at r, its first letter checked
    // here before the call.
    size_t wordCI(size_t r, std::string_view w) const {
        if (r >= s_.size() || static_cast<char>(s_[r] | 0x20) != w[0]) return kNoMatch;
        return matchLiteralCI(s_, r, w);
    }

    // Whether a comparison word or sign can start at r.
    bool mayStartOp(size_t r) const {
        if (r >= s_.size()) return false;
        char c = static_cast<char>(s_[r] | 0x20);
        return c == 'i' || c == 'u' || c == 'o' || c == 'n' || c == '>' || c == '<' || c == '=' ||
               c == '!';
    }

    // `what` is a literal: it outlives the parse.
    bool fail(size_t p, std::string_view what) {
        if (noteFailures_) note(p, what);
        return false;
    }

    void note(size_t p, std::string_view what) {
        if (p > furthest_ || !anyFail_) {
            furthest_ = p;
            expected_.clear();
            anyFail_ = true;
        }
        if (p == furthest_) expected_.push_back(what);
    }

    // A terminal at p (after ignored text): its one match, or a failure.
    size_t term(size_t p, size_t n, std::string_view what) {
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

    // ---- the reading so far ----

    void push(ParseMemo::Cell c) {
        x_.cells.push_back(c);
        top_ = static_cast<uint32_t>(x_.cells.size() - 1);
    }

    // The terminal of `n` characters at `at` on top, then k after it.
    bool tok(R kind, size_t at, size_t n, Cont k) {
        uint32_t saved = top_;
        push({saved, uint32_t(kind), static_cast<uint32_t>(at), static_cast<uint32_t>(n)});
        if (k(at + n)) return true;
        top_ = saved;
        return false;
    }

    // The cells above `base` folded into one node of `kind`, then k at q.
    bool wrap(R kind, uint32_t base, size_t q, Cont k) {
        uint32_t childTop = top_;
        push({base, uint32_t(kind), childTop, base});
        if (k(q)) return true;
        top_ = childTop;
        return false;
    }

    // Runs `body`, each of whose readings leaves one cell on top, once per
    // (rule, position): the readings are kept and later callers get them in
    // the same order, the first per end only (a later one with the same end
    // would fail where the first did).
    template <class Body>
    bool remembered(uint32_t id, size_t p, Cont k, Body&& body) {
        Guard g(*this);
        bool fresh = false;
        uint32_t mi = x_.memoOf(id, p, fresh);
        if (!fresh && x_.memos[mi].state == ParseMemo::Memo::kDone) return x_.replay(mi, top_, k);
        // Reached again at its own position before its first reading ends:
        // read afresh, unremembered.
        bool remember = fresh;
        bool ok =
            body(Cont([&](size_t q) { return (!remember || x_.record(mi, q, top_)) && k(q); }));
        if (!ok && remember) x_.memos[mi].state = ParseMemo::Memo::kDone;
        return ok;
    }

    // ---- rules ----

    bool cmd(Cont k) {
        Guard g(*this);
        uint32_t base = top_;
        size_t r = ws(0);
        static constexpr struct {
            const char* word;
            const char* name;
            R kind;
        } starts[] = {{"if", "IF", R::iif}, {"while", "WHILE", R::wwhile}};
        for (const auto& start : starts) {
            size_t n = matchLiteral(s_, r, start.word);
            if (n == kNoMatch) {
                fail(r, start.name);
                continue;
            }
            if (logical(r + n, false, [&](size_t q) {
                    return wrap(R::overspec, base, q, [&](size_t q) {
                        return runcmd(q, [&](size_t q) {
                            return wrap(start.kind, base, q,
                                        [&](size_t q) { return wrap(R::cmd, base, q, k); });
                        });
                    });
                }))
                return true;
        }
        return false;
    }

    bool runcmd(size_t p, Cont k) {
        Guard g(*this);
        uint32_t base = top_;
        auto done = [&](size_t q) { return wrap(R::runcmd, base, q, k); };
        size_t r = ws(p);
        if (r < s_.size() && s_[r] == ':') {
            // Only white space stands between the colon and the command: a "#"
            // there begins the command, it is not a comment.
            size_t c = r + 1;
            while (c < s_.size() && (s_[c] == ' ' || s_[c] == '\t' || s_[c] == '\n')) ++c;
            size_t n = term(c, matchCommand(s_, c), "COMMAND");
            if (n != kNoMatch && tok(R::COMMAND, c, n, done)) return true;
        } else {
            fail(r, "COLON");
        }
        return done(p);
    }

    using Item = bool (Parser::*)(size_t, bool, Cont);
    using Tail = bool (Parser::*)(size_t, bool, uint32_t, uint32_t, Cont);

    // A remembered list: one `first`, then `tail` after it, given the cell
    // below the list and the list's failure marks.
    bool chain(Remembered rule, Item first, Tail tail, size_t p, bool ns, Cont k) {
        return remembered(memoId(rule, ns), ws(p), k, [&](Cont k) {
            uint32_t base = top_;
            uint32_t marks = x_.newList();
            return (this->*first)(p, ns,
                                  [&](size_t q) { return (this->*tail)(q, ns, base, marks, k); });
        });
    }

    // Operations joined by "or" and "and", shortest chain first.
    bool logical(size_t p, bool ns, Cont k) {
        return chain(kLogicalRule, &Parser::operation, &Parser::logicalTail, p, ns, k);
    }

    bool logicalTail(size_t q, bool ns, uint32_t base, uint32_t list, Cont k) {
        if (x_.failedFrom(list, q)) return false;
        Guard g(*this);
        if (wrap(kLogical, base, q, k)) return true;
        size_t r = ws(q);
        static constexpr struct {
            const char* word;
            const char* name;
            R kind;
        } junctions[] = {{"or", "OR", kOr}, {"and", "AND", kAnd}};
        for (const auto& j : junctions) {
            size_t n = wordCI(r, j.word);
            if (n == kNoMatch) {
                fail(r, j.name);
                continue;
            }
            if (tok(j.kind, r, n, [&](size_t a) {
                    return operation(a, ns,
                                     [&](size_t q2) { return logicalTail(q2, ns, base, list, k); });
                }))
                return true;
        }
        x_.markFailed(list, q);
        return false;
    }

    bool operation(size_t p, bool ns, Cont k) {
        Guard g(*this);
        if (arith(p, ns, k)) return true;
        size_t after = 0;
        if (!sign(p, '(', "LPAR", after)) return false;
        return logical(after, ns, [&](size_t q) {
            size_t close = 0;
            return sign(q, ')', "RPAR", close) && k(close);
        });
    }

    // Operands and signs, longest run first: [operand, sign, operand, ...].
    bool arith(size_t p, bool ns, Cont k) {
        return chain(kArithRule, &Parser::primary, &Parser::arithTail, p, ns, k);
    }

    bool arithTail(size_t q, bool ns, uint32_t base, uint32_t list, Cont k) {
        if (x_.failedFrom(list, q)) return false;
        Guard g(*this);
        size_t r = ws(q);
        auto more = [&](size_t a) {
            return primary(a, ns, [&](size_t q2) { return arithTail(q2, ns, base, list, k); });
        };
        if (r < s_.size() && (s_[r] == '+' || s_[r] == '-' || s_[r] == '*' || s_[r] == '/')) {
            if (tok(kSign, r, 1, more)) return true;
        } else {
            fail(r, "SIGN");
        }
        size_t op = term(r, mayStartOp(r) ? matchOp(s_, r) : kNoMatch, "OP");
        if (op != kNoMatch && tok(R::OP, r, op, more)) return true;
        if (wrap(kArith, base, q, k)) return true;
        x_.markFailed(list, q);
        return false;
    }

    bool primary(size_t p, bool ns, Cont k) {
        size_t r = ws(p);
        return remembered(memoId(kPrimaryRule, ns), r, k, [&](Cont k) {
            uint32_t base = top_;
            auto alias = [&](size_t q) { return aliasTail(base, q, k); };
            // "(" sum ")" with exists, for, nothing or as.
            if (r < s_.size() && s_[r] == '(') {
                if (arith(r + 1, ns, [&](size_t q) {
                        size_t close = 0;
                        if (!sign(q, ')', "RPAR", close)) return false;
                        size_t t = ws(close);
                        size_t n = matchLiteral(s_, t, "exists");
                        if (n != kNoMatch && wrap(R::opspec_exists, base, t + n, k)) return true;
                        n = matchLiteral(s_, t, "for");
                        if (n != kNoMatch && duration(t + n, [&](size_t q2) {
                                return wrap(R::opspec_duration, base, q2, k);
                            }))
                            return true;
                        return k(close) || alias(close);
                    }))
                    return true;
            } else {
                fail(r, "LPAR");
            }
            if (!ns && symbol(r, [&](size_t q) {
                    size_t open = 0;
                    if (!sign(q, '{', "LBRACE", open)) return false;
                    return logical(open, true, [&](size_t q2) {
                        size_t close = 0;
                        return sign(q2, '}', "RBRACE", close) &&
                               wrap(R::resolvable_distribute_symbol, base, close, k);
                    });
                }))
                return true;
            if (valspec(r, ns, k) || function(r, k)) return true;
            if (string(r, [&](size_t q) { return wrap(R::resolvable_string, base, q, k); }))
                return true;
            return valspec(r, ns, alias) || function(r, alias);
        });
    }

    // After the value on top: "as" and a name.
    bool aliasTail(uint32_t base, size_t q, Cont k) {
        size_t t = ws(q);
        size_t n = wordCI(t, "as");
        if (n == kNoMatch) return fail(t, "AS");
        size_t c = ws(t + n);
        size_t len = term(c, matchCName(s_, c), "CNAME");
        return len != kNoMatch && tok(R::CNAME, c, len, [&](size_t e) {
                   return wrap(R::resolvable_alias, base, e, k);
               });
    }

    bool duration(size_t p, Cont k) {
        Guard g(*this);
        uint32_t base = top_;
        size_t r = ws(p);
        static constexpr struct {
            size_t (*match)(std::string_view, size_t);
            R kind;
        } counts[] = {{&matchFloat, R::FLOAT}, {&matchInt, R::INT}};
        for (const auto& count : counts) {
            size_t n = term(r, count.match(s_, r), kRuleNames[size_t(count.kind)]);
            if (n == kNoMatch) continue;
            size_t c = ws(r + n);
            size_t len = term(c, matchCName(s_, c), "CNAME");
            if (len != kNoMatch && tok(count.kind, r, n, [&](size_t) {
                    return tok(R::CNAME, c, len,
                               [&](size_t e) { return wrap(R::time_duration, base, e, k); });
                }))
                return true;
        }
        return false;
    }

    bool string(size_t r, Cont k) {
        uint32_t base = top_;
        static constexpr struct {
            char quote;
            R kind;
        } quotes[] = {{'"', R::ESCAPED_STRING_DOUBLE}, {'\'', R::ESCAPED_STRING_SINGLE}};
        for (const auto& q : quotes) {
            size_t n = term(r, matchQuoted(s_, r, q.quote), kRuleNames[size_t(q.kind)]);
            if (n != kNoMatch &&
                tok(q.kind, r, n, [&](size_t e) { return wrap(R::string, base, e, k); }))
                return true;
        }
        return false;
    }

    bool symbol(size_t r, Cont k) {
        Guard g(*this);
        uint32_t base = top_;
        auto done = [&](size_t e) { return wrap(R::symbol, base, e, k); };
        // Several alternatives start with a symbol at the same place.
        if (symbolAt_ != r) {
            symbolAt_ = r;
            symbolLength_ = matchSymbolPattern(s_, r);
        }
        size_t n = term(r, symbolLength_, "SYMBOL");
        if (n != kNoMatch && tok(R::SYMBOL, r, n, done)) return true;
        return string(r, done);
    }

    bool field(size_t p, Cont k) {
        size_t r = ws(p);
        size_t n = matchField(s_, r);
        // The keyword of the existence test is not a field: "AAPL bid > 20 exists"
        // is no lookup of the field "exists" on the symbol 20.
        if (n != kNoMatch && s_.substr(r, n) == "exists") n = kNoMatch;
        n = term(r, n, "FIELD");
        return n != kNoMatch && tok(R::FIELD, r, n, k);
    }

    bool valspec(size_t r, bool ns, Cont k) {
        return remembered(memoId(kValspecRule, ns), r, k, [&](Cont k) {
            uint32_t base = top_;
            R name = ns ? R::valspec_nosymbol : R::valspec;
            auto done = [&](size_t q) { return wrap(name, base, q, k); };
            if (direct(r, done)) return true;
            // single, then full: the symbol (unless inside a block), a field, an INT.
            auto withField = [&](size_t q) {
                return field(q, [&](size_t q2) {
                    if (wrap(ns ? R::valspec_single_nosymbol : R::valspec_single, base, q2, done))
                        return true;
                    size_t i = ws(q2);
                    size_t n = term(i, matchInt(s_, i), "INT");
                    return n != kNoMatch && tok(R::INT, i, n, [&](size_t q3) {
                               return wrap(ns ? R::valspec_full_nosymbol : R::valspec_full, base,
                                           q3, done);
                           });
                });
            };
            if (ns) return withField(r);
            return symbol(r, withField);
        });
    }

    bool direct(size_t r, Cont k) {
        Guard g(*this);
        uint32_t base = top_;
        auto done = [&](size_t q) { return wrap(R::valspec_direct, base, q, k); };
        // A number starts with a sign, a digit or a point; a constant with f, t or n.
        char c = r < s_.size() ? s_[r] : '\0';
        bool numeric = c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
        char lower = static_cast<char>(c | 0x20);
        bool word = lower == 'f' || lower == 't' || lower == 'n';
        R kind = R::SIGNED_FLOAT;
        size_t n = term(r, numeric ? withSign(s_, r, &matchFloat) : kNoMatch, "SIGNED_FLOAT");
        if (n == kNoMatch) {
            kind = R::SIGNED_NUMBER;
            n = term(r, numeric ? withSign(s_, r, &matchNumber) : kNoMatch, "SIGNED_NUMBER");
        }
        if (n != kNoMatch && tok(kind, r, n, done)) return true;
        size_t b = term(r, word ? matchBools(s_, r) : kNoMatch, "BOOLS");
        if (b != kNoMatch && tok(R::BOOLS, r, b, done)) return true;
        if (n == kNoMatch) return false;
        size_t after = 0;
        if (!sign(r + n, '%', "PERCENT", after)) return false;
        return tok(kind, r, n,
                   [&](size_t) { return wrap(R::valspec_direct_percent, base, after, done); });
    }

    bool function(size_t r, Cont k) {
        return remembered(memoId(kFunctionRule, false), r, k, [&](Cont k) {
            size_t n = term(r, matchCName(s_, r), "CNAME");
            if (n == kNoMatch) return false;
            size_t open = 0;
            if (!sign(r + n, '(', "LPAR", open)) return false;
            uint32_t base = top_;
            return tok(R::CNAME, r, n, [&](size_t) {
                size_t close = 0;
                if (sign(open, ')', "RPAR", close) && wrap(R::function, base, close, k))
                    return true;
                return functionArgs(open, base, x_.newList(), k);
            });
        });
    }

    bool functionArgs(size_t p, uint32_t base, uint32_t list, Cont k) {
        if (x_.failedFrom(list, p)) return false;
        Guard g(*this);
        auto next = [&](size_t q) {
            size_t after = 0;
            if (sign(q, ')', "RPAR", after) && wrap(R::function, base, after, k)) return true;
            return sign(q, ',', "COMMA", after) && functionArgs(after, base, list, k);
        };
        size_t r = ws(p);
        if (valspec(r, false, next) || function(r, next)) return true;
        x_.markFailed(list, p);
        return false;
    }

    std::string_view s_;
    ParseMemo& x_;
    uint32_t top_ = 0;     // the last cell of the reading so far
    util::StackBudget stack_{kMaxStackBytes};  // from where the parse began
    size_t depth_ = 0;
    size_t steps_ = 0;
    bool noteFailures_;
    size_t furthest_ = 0;
    bool anyFail_ = false;
    std::vector<std::string_view> expected_;  // at furthest_, repeats allowed
    size_t symbolAt_ = kNoMatch;              // where symbolLength_ was matched
    size_t symbolLength_ = kNoMatch;
};

}  // namespace

std::string_view ruleName(IfThenRule rule) {
    return kRuleNames[size_t(rule)];
}

std::string treeText(const IfThenNode& n) {
    std::string out(n.name);
    if (n.token) return out.append(":'").append(n.text).append("'");
    out += "(";
    for (size_t i = 0; i < n.children.size(); ++i)
        out += (i ? ", " : "") + treeText(*n.children[i]);
    return out + ")";
}

namespace {

NodeP search(std::string_view text, ParseMemo& scratch) {
    if (NodeP tree = Parser(text, scratch, false).run()) return tree;
    // Outside the language: read again, noting what each failure expected.
    return Parser(text, scratch, true).run();
}

}  // namespace

IfThenNodeP parseIfThenTree(std::string_view text) {
    if (text.size() >= ParseMemo::kMaxTextSize)
        throw PredicateTooComplex("Predicate text is too complex to parse");
    thread_local ParseMemo scratch;
    uint32_t root = 0;
    if (ifthen_cells::readDirect(text, scratch, root)) {
        // Each cell of a reading makes one node, a comparison's sign two.
        return TreeBuilder(text, scratch).tree(root, 2 * scratch.cells.size());
    }
    return search(text, scratch);
}

IfThenNodeP ifthen_cells::searchOnly(std::string_view text) {
    if (text.size() >= ParseMemo::kMaxTextSize)
        throw PredicateTooComplex("Predicate text is too complex to parse");
    thread_local ParseMemo scratch;
    return search(text, scratch);
}

}  // namespace kx::trading

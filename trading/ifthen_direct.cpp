#include "trading/ifthen_direct.hpp"

#include <algorithm>
#include <vector>

#include "trading/ifthen_lex.hpp"
#include "trading/orderlang_lex.hpp"

namespace kx::trading::ifthen_cells {

namespace {

using namespace ifthen_lex;
using R = IfThenRule;
using Cell = ParseMemo::Cell;

constexpr uint32_t id(R r) {
    return static_cast<uint32_t>(r);
}

// The most levels the parser's reading adds for each rule read here (each
// guarded rule it enters and has not left when the whole text is read), with
// a margin per parenthesis for the sum it tries there first and drops. Its
// limit on stack bytes lies past its limit on levels (about 500 bytes a
// level in an optimised build); tests check that it reads every text this
// reader takes, up to the longest.
constexpr size_t kRunLevels = 16;      // cmd, runcmd and the end of the text
constexpr size_t kChainLevels = 4;     // a chain's memo, its first operation, sum and tail
constexpr size_t kJunctionLevels = 3;  // each further operation, its sum and tail
constexpr size_t kOperandLevels = 4;   // an operand's memo, its value's, its leaf, a sum's tail
constexpr size_t kParenLevels = 2;     // the sum inside and a margin
constexpr size_t kCallLevels = 1;      // a call's memo
constexpr size_t kArgumentLevels = 3;  // each argument's list tail, value and leaf
constexpr size_t kBlockLevels = 4;     // the symbol, the chain inside and a margin
constexpr size_t kAliasLevels = 2;
constexpr size_t kDurationLevels = 2;
// The parser's steps per cell of a reading this reader takes, with room:
// under 3 on every text tried.
constexpr size_t kStepsPerCell = 16;

// Each rule answers the end of its reading with its cells pushed, or
// kNoMatch to give the text up. A choice between alternatives passes over
// an earlier one only when what follows it (after ignored text) can stand
// after none of its uses:
//   after an operand of a sum:      a sign, a comparison, "or", "and", ")",
//                                   "}", ":" or the end;
//   after a lookup or a call:       the same, "as", or ",";
//   after a chain of operations:    ")", "}", ":" or the end.
class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) { push(Cell{}); }

    bool run(uint32_t& root) {
        size_t r = ws(0);
        R kind = R::iif;
        size_t n = literalAt(s_, r, "if");
        if (n == kNoMatch) {
            kind = R::wwhile;
            n = literalAt(s_, r, "while");
            if (n == kNoMatch) return false;
        }
        uint32_t base = top_;
        size_t q = logical(r + n, false, nullptr);
        if (q == kNoMatch) return false;
        wrap(id(R::overspec), base);
        q = runcmd(q);
        if (q == kNoMatch || ws(q) != s_.size()) return false;
        if (levels_ > kIfThenMaxDepth || used_ * kStepsPerCell > kIfThenMaxSteps) return false;
        wrap(id(kind), base);
        wrap(id(R::cmd), base);
        root = top_;
        return true;
    }

  private:
    // Counts one level of nesting while alive.
    struct Nest {
        explicit Nest(Reader& r) : r_(r) { ++r_.nesting_; }
        ~Nest() { --r_.nesting_; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;
        bool tooDeep() const { return r_.nesting_ > kDirectMaxNesting; }
        Reader& r_;
    };

    char at(size_t p) const { return p < s_.size() ? s_[p] : '\0'; }

    static bool ignored(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '#'; }

    size_t ws(size_t p) const {
        // Most positions hold no blank, or one blank before a token: no call then.
        if (p < s_.size() && !ignored(s_[p])) return p;
        if (p + 1 < s_.size() && s_[p] == ' ' && !ignored(s_[p + 1])) return p + 1;
        return skipIgnored(s_, p);
    }

    size_t wordCI(size_t r, std::string_view w) const {
        if (r >= s_.size() || static_cast<char>(s_[r] | 0x20) != w[0]) return kNoMatch;
        return literalAtCI(s_, r, w);
    }

    size_t op(size_t r) const {
        char c = static_cast<char>(at(r) | 0x20);
        bool may = c == 'i' || c == 'u' || c == 'o' || c == 'n' || c == '>' || c == '<' ||
                   c == '=' || c == '!';
        if (!may) return kNoMatch;
        // The check after an operand and the sum that reads on ask for the same one.
        if (r != opAt_) {
            opAt_ = r;
            opLength_ = matchOp(s_, r);
        }
        return opLength_;
    }

    static bool isSign(char c) { return c == '+' || c == '-' || c == '*' || c == '/'; }

    // What may follow a chain of operations or an operand of a sum.
    bool mayEndChain(size_t r) const {
        return r >= s_.size() || s_[r] == ')' || s_[r] == '}' || s_[r] == ':';
    }
    bool mayFollowOperand(size_t q) const { return mayFollowOperandAt(ws(q)); }
    // The same at r, past the ignored text.
    bool mayFollowOperandAt(size_t r) const {
        return mayEndChain(r) || isSign(s_[r]) || op(r) != kNoMatch ||
               wordCI(r, "or") != kNoMatch || wordCI(r, "and") != kNoMatch;
    }
    bool mayFollowArgument(size_t q) const { return mayFollowArgumentAt(ws(q)); }
    bool mayFollowArgumentAt(size_t r) const {
        return r < s_.size() && (s_[r] == ',' || s_[r] == ')');
    }
    bool followedByAs(size_t q) const { return wordCI(ws(q), "as") != kNoMatch; }

    // ---- cells ----

    // The cells are written to a buffer kept per thread at the size of the
    // longest reading so far, and copied to the memo when the reading ends
    // (finish()).
    [[gnu::always_inline]] void push(Cell c) {
        if (used_ == room_) [[unlikely]]
            grow();
        top_ = static_cast<uint32_t>(used_);
        cells_[used_++] = c;
    }
    [[gnu::noinline]] void grow() {
        buffer_.resize(std::max<size_t>(64, 2 * buffer_.size()));
        cells_ = buffer_.data();
        room_ = buffer_.size();
    }
    static std::vector<Cell>& keptBuffer() {
        thread_local std::vector<Cell> kept;
        return kept;
    }
    void tok(uint32_t kind, size_t at, size_t n) {
        push({top_, kind, static_cast<uint32_t>(at), static_cast<uint32_t>(n)});
    }
    void wrap(uint32_t kind, uint32_t base) { push({base, kind, top_, base}); }

    // ---- rules ----

    size_t runcmd(size_t p) {
        uint32_t base = top_;
        size_t r = ws(p);
        if (at(r) != ':') {
            wrap(id(R::runcmd), base);
            return p;
        }
        // A "#" after the colon begins the command.
        size_t c = r + 1;
        while (c < s_.size() && (s_[c] == ' ' || s_[c] == '\t' || s_[c] == '\n')) ++c;
        size_t n = matchCommand(s_, c);
        if (n == kNoMatch) return kNoMatch;
        tok(id(R::COMMAND), c, n);
        wrap(id(R::runcmd), base);
        return c + n;
    }

    // Operations joined by "or" and "and"; `single` tells whether it is one
    // operation that is a sum (not a parenthesised chain).
    size_t logical(size_t p, bool ns, bool* single) {
        levels_ += kChainLevels;
        uint32_t base = top_;
        bool paren = false;
        size_t q = arith(p, ns, paren);
        if (q == kNoMatch) return kNoMatch;
        bool one = true;
        for (;;) {
            size_t r = ws(q);
            uint32_t kind = kOr;
            size_t n = wordCI(r, "or");
            if (n == kNoMatch) {
                kind = kAnd;
                n = wordCI(r, "and");
                if (n == kNoMatch) break;
            }
            tok(kind, r, n);
            levels_ += kJunctionLevels;
            bool innerParen = false;
            q = arith(r + n, ns, innerParen);
            if (q == kNoMatch) return kNoMatch;
            one = false;
        }
        wrap(kLogical, base);
        if (single) *single = one && !paren;
        return q;
    }

    // Operands and signs, as long as a sign or comparison follows. When the
    // first operand is a parenthesised chain, that chain is the operation:
    // `paren` is set and no sum is made.
    size_t arith(size_t p, bool ns, bool& paren) {
        uint32_t base = top_;
        size_t q = primary(p, ns, &paren);
        if (q == kNoMatch || paren) return q;
        for (;;) {
            size_t r = ws(q);
            size_t n = 0;
            uint32_t kind = kSign;
            if (r < s_.size() && isSign(s_[r])) {
                n = 1;
            } else if ((n = op(r)) != kNoMatch) {
                kind = id(R::OP);
            } else {
                break;
            }
            tok(kind, r, n);
            q = primary(r + n, ns, nullptr);
            if (q == kNoMatch) return kNoMatch;
        }
        wrap(kArith, base);
        return q;
    }

    // One operand. `paren`, when given, may be set for a parenthesised chain
    // that is no sum; elsewhere that gives the text up.
    size_t primary(size_t p, bool ns, bool* paren) {
        Nest nest(*this);
        levels_ += kOperandLevels;
        if (nest.tooDeep() || levels_ > kIfThenMaxDepth) return kNoMatch;
        size_t r = ws(p);
        uint32_t base = top_;
        if (at(r) == '(') return parenthesised(r, ns, base, paren);
        Lookups v = readings(r, ns);
        bool quoted = at(r) == '"' || at(r) == '\'';
        if (!ns && v.sym != kNoMatch && at(v.afterSym) == '{') {
            ++guesses_;
            return block(r, v.sym, base);
        }
        for (int i = 0; i < kLookups; ++i) {
            if (v.end[i] != kNoMatch && mayFollowOperandAt(v.after(i, *this))) {
                if (watching_ && (found(v) > 1 || quoted || callMayStart(r))) ++guesses_;
                return lookup(v, i, base);
            }
        }
        if (callMayStart(r)) {
            // One reading of the call that cannot go on as an operand leaves
            // the others untried: the text is given up.
            size_t e = call(r);
            if (e == kNoMatch || !mayFollowOperand(e)) return kNoMatch;
            if (found(v) > 0) ++guesses_;
            return e;
        }
        if (quoted) {
            size_t e = string(r);
            if (e == kNoMatch || !mayFollowOperand(e)) return kNoMatch;
            if (found(v) > 0) ++guesses_;
            wrap(id(R::resolvable_string), base);
            return e;
        }
        for (int i = 0; i < kLookups; ++i) {
            if (v.end[i] != kNoMatch && followedByAs(v.end[i])) {
                if (found(v) > 1) ++guesses_;
                lookup(v, i, base);
                return alias(base, v.end[i]);
            }
        }
        return kNoMatch;
    }

    // "(" at r: a sum in parentheses, with "exists", "for", "as" or nothing
    // after it, or (as the first operand of an operation) a chain.
    size_t parenthesised(size_t r, bool ns, uint32_t base, bool* paren) {
        levels_ += kParenLevels;
        bool single = false;
        size_t guessed = guesses_;
        ++watching_;
        size_t q = logical(r + 1, ns, &single);
        --watching_;
        if (q == kNoMatch) return kNoMatch;
        size_t close = ws(q);
        if (at(close) != ')') return kNoMatch;
        ++close;
        if (!single) {
            // A chain is read here only when the sum in parentheses, tried
            // first, surely fails: every choice inside had one way on.
            if (!paren || guesses_ != guessed) return kNoMatch;
            *paren = true;
            return close;
        }
        top_ = cells_[top_].a;  // the sum, not the chain of one operation around it
        size_t t = ws(close);
        size_t n = literalAt(s_, t, "exists");
        if (n != kNoMatch) {
            wrap(id(R::opspec_exists), base);
            return t + n;
        }
        n = literalAt(s_, t, "for");
        if (n != kNoMatch) {
            size_t e = duration(t + n);
            if (e != kNoMatch) wrap(id(R::opspec_duration), base);
            return e;
        }
        if (followedByAs(close)) return alias(base, close);
        return close;
    }

    size_t block(size_t r, size_t sym, uint32_t base) {
        levels_ += kBlockLevels;
        pushSymbol(r, sym);
        size_t q = logical(ws(r + sym) + 1, true, nullptr);
        if (q == kNoMatch) return kNoMatch;
        size_t close = ws(q);
        if (at(close) != '}') return kNoMatch;
        wrap(id(R::resolvable_distribute_symbol), base);
        return close + 1;
    }

    // After the value on top: "as" and a name.
    size_t alias(uint32_t base, size_t q) {
        levels_ += kAliasLevels;
        size_t t = ws(q);
        size_t n = wordCI(t, "as");
        if (n == kNoMatch) return kNoMatch;
        size_t c = ws(t + n);
        size_t len = matchCName(s_, c);
        if (len == kNoMatch) return kNoMatch;
        tok(id(R::CNAME), c, len);
        wrap(id(R::resolvable_alias), base);
        return c + len;
    }

    size_t duration(size_t p) {
        levels_ += kDurationLevels;
        uint32_t base = top_;
        size_t r = ws(p);
        for (R kind : {R::FLOAT, R::INT}) {
            size_t n = kind == R::FLOAT ? matchFloat(s_, r) : matchInt(s_, r);
            if (n == kNoMatch) continue;
            size_t c = ws(r + n);
            size_t len = matchCName(s_, c);
            if (len == kNoMatch) continue;
            if (kind == R::FLOAT && matchInt(s_, r) != kNoMatch) ++guesses_;
            tok(id(kind), r, n);
            tok(id(R::CNAME), c, len);
            wrap(id(R::time_duration), base);
            return c + len;
        }
        return kNoMatch;
    }

    // ---- lookups: the readings of a value, each of terminals only ----

    // In the order they are tried: a number, a constant, a percent, a field
    // (after the symbol), a field and a timeframe.
    enum { kNumber, kBools, kPercent, kSingle, kFull, kLookups };
    struct Lookups {
        size_t end[kLookups] = {kNoMatch, kNoMatch, kNoMatch, kNoMatch, kNoMatch};
        size_t r = 0, num = kNoMatch, sym = kNoMatch, field = 0, fieldLen = 0, tf = 0, tfLen = 0;
        R numKind = R::SIGNED_FLOAT;
        bool ns = false;
        // Past the ignored text after the symbol, the number and the field.
        size_t afterSym = 0, afterNum = 0, afterField = 0;

        // Past the ignored text after reading i.
        size_t after(int i, const Reader& reader) const {
            if (i == kNumber) return afterNum;
            if (i == kSingle) return afterField;
            return reader.ws(end[i]);
        }
    };

    // How many readings v found.
    static int found(const Lookups& v) {
        return (v.end[kNumber] != kNoMatch) + (v.end[kBools] != kNoMatch) +
               (v.end[kPercent] != kNoMatch) + (v.end[kSingle] != kNoMatch) +
               (v.end[kFull] != kNoMatch);
    }

    Lookups readings(size_t r, bool ns) const {
        Lookups v;
        v.r = r;
        v.ns = ns;
        char c = at(r);
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            bool isFloat = false;
            v.num = matchSignedFloatOrInt(s_, r, isFloat);
            if (!isFloat) v.numKind = R::SIGNED_NUMBER;  // a FLOAT failed: the INT
            if (v.num != kNoMatch) {
                v.end[kNumber] = r + v.num;
                size_t pct = ws(r + v.num);
                v.afterNum = pct;
                if (at(pct) == '%') v.end[kPercent] = pct + 1;
            }
        }
        char lower = static_cast<char>(c | 0x20);
        if (lower == 'f' || lower == 't' || lower == 'n') {
            size_t b = matchBools(s_, r);
            if (b != kNoMatch) v.end[kBools] = r + b;
        }
        size_t f = r;
        if (!ns) {
            v.sym = symbolLength(r);
            if (v.sym == kNoMatch) return v;
            f = ws(r + v.sym);
            v.afterSym = f;
        }
        size_t n = matchField(s_, f);
        if (n == kNoMatch || s_.substr(f, n) == "exists") return v;
        v.field = f;
        v.fieldLen = n;
        v.end[kSingle] = f + n;
        size_t i = ws(f + n);
        v.afterField = i;
        size_t d = matchInt(s_, i);
        if (d != kNoMatch) {
            v.tf = i;
            v.tfLen = d;
            v.end[kFull] = i + d;
        }
        return v;
    }

    // Pushes reading i of v, as a value node on `base`.
    size_t lookup(const Lookups& v, int i, uint32_t base) {
        if (i <= kPercent) {
            if (i == kBools) {
                tok(id(R::BOOLS), v.r, v.end[i] - v.r);
            } else {
                tok(id(v.numKind), v.r, v.num);
                if (i == kPercent) wrap(id(R::valspec_direct_percent), base);
            }
            wrap(id(R::valspec_direct), base);
        } else {
            if (!v.ns) pushSymbol(v.r, v.sym);
            tok(id(R::FIELD), v.field, v.fieldLen);
            if (i == kFull) tok(id(R::INT), v.tf, v.tfLen);
            R kind = i == kFull ? (v.ns ? R::valspec_full_nosymbol : R::valspec_full)
                                : (v.ns ? R::valspec_single_nosymbol : R::valspec_single);
            wrap(id(kind), base);
        }
        wrap(id(v.ns ? R::valspec_nosymbol : R::valspec), base);
        return v.end[i];
    }

    // A bare symbol, else a quoted one.
    size_t symbolLength(size_t r) const {
        size_t n = matchSymbolPattern(s_, r);
        if (n != kNoMatch) return n;
        char c = at(r);
        return c == '"' || c == '\'' ? matchQuoted(s_, r, c) : kNoMatch;
    }

    void pushSymbol(size_t r, size_t n) {
        uint32_t base = top_;
        if (at(r) == '"' || at(r) == '\'') {
            string(r);
        } else {
            tok(id(R::SYMBOL), r, n);
        }
        wrap(id(R::symbol), base);
    }

    size_t string(size_t r) {
        uint32_t base = top_;
        char q = at(r);
        size_t n = matchQuoted(s_, r, q);
        if (n == kNoMatch) return kNoMatch;
        tok(id(q == '"' ? R::ESCAPED_STRING_DOUBLE : R::ESCAPED_STRING_SINGLE), r, n);
        wrap(id(R::string), base);
        return r + n;
    }

    // ---- calls ----

    bool callMayStart(size_t r) const {
        size_t n = matchCName(s_, r);
        return n != kNoMatch && at(ws(r + n)) == '(';
    }

    size_t call(size_t r) {
        Nest nest(*this);
        levels_ += kCallLevels;
        if (nest.tooDeep()) return kNoMatch;
        uint32_t base = top_;
        size_t n = matchCName(s_, r);
        size_t open = ws(r + n) + 1;
        tok(id(R::CNAME), r, n);
        size_t q = ws(open);
        if (at(q) == ')') {
            wrap(id(R::function), base);
            return q + 1;
        }
        for (;;) {
            levels_ += kArgumentLevels;
            size_t a = ws(q);
            Lookups v = readings(a, false);
            size_t e = kNoMatch;
            for (int i = 0; i < kLookups && e == kNoMatch; ++i) {
                if (v.end[i] != kNoMatch && mayFollowArgumentAt(v.after(i, *this))) {
                    if (watching_ && (found(v) > 1 || callMayStart(a))) ++guesses_;
                    e = lookup(v, i, top_);
                }
            }
            if (e == kNoMatch) {
                if (!callMayStart(a)) return kNoMatch;
                e = call(a);
                if (e == kNoMatch) return kNoMatch;
            }
            size_t r2 = ws(e);
            if (at(r2) == ')') {
                wrap(id(R::function), base);
                return r2 + 1;
            }
            if (at(r2) != ',') return kNoMatch;
            q = r2 + 1;
        }
    }

  public:
    const Cell* cells() const { return cells_; }
    size_t used() const { return used_; }

  private:
    std::string_view s_;
    uint32_t top_ = 0;
    std::vector<Cell>& buffer_ = keptBuffer();
    Cell* cells_ = buffer_.data();  // room_ of them, used_ written
    size_t room_ = buffer_.size();
    size_t used_ = 0;
    size_t nesting_ = 0;
    mutable size_t opAt_ = kNoMatch;  // where opLength_ was matched
    mutable size_t opLength_ = kNoMatch;
    // Of the parser's reading of the text so far, at most (see above).
    size_t levels_ = kRunLevels;
    // Choices taken while a later alternative could still have gone on,
    // counted inside parentheses (watching_ deep), where they matter.
    size_t guesses_ = 0;
    size_t watching_ = 0;
};

}  // namespace

bool readDirect(std::string_view s, ParseMemo& memo, uint32_t& root) {
    memo.reset();
    Reader reader(s);
    bool read = reader.run(root);
    memo.cells.assign(reader.cells(), reader.cells() + reader.used());
    return read;
}

const ParseMemo::Cell* readDirect(std::string_view s, uint32_t& root) {
    Reader reader(s);
    return reader.run(root) ? reader.cells() : nullptr;
}

}  // namespace kx::trading::ifthen_cells

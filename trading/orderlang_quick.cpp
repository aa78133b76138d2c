#include "trading/orderlang_quick.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "trading/ascii_case.hpp"
#include "trading/orderlang_terms.hpp"

namespace kx::trading {

namespace {

using namespace orderterms;
using namespace std::string_view_literals;
using Rule = OrderRule;
using enum OrderRule;

// Longer texts go to the general parser, which also refuses the ones too long
// or too ambiguous to read.
constexpr size_t kMaxQuickText = 512;
// Steps (lists and tails begun) allowed per character before giving up.
constexpr size_t kStepsPerChar = 8;

constexpr size_t kNone = SIZE_MAX;
// No text position (texts are at most kMaxQuickText long).
constexpr uint16_t kUnknownSkip = UINT16_MAX;
static_assert(kMaxQuickText < kUnknownSkip);
// Events kept for later continuations before giving up (a text with very many readings).
constexpr size_t kMaxKeptEvents = size_t(1) << 16;

// The tree so far in reading order: a node opens, holds its children, closes.
// A node holding just one terminal is one event, kTerm.
struct Event {
    enum Kind : uint8_t { kOpen, kClose, kText, kTerm } kind;
    Rule rule;
    uint16_t at, length;  // a terminal's text
};
static_assert(kMaxQuickText <= UINT16_MAX);

// A node being laid out: its index, and the item its next child takes.
struct OpenNode {
    uint32_t node, slot;
};

// A reading kept to go to a later continuation: where it ends, its events
// (in Scratch::keptEvents) and the next reading of the same read.
struct Kept {
    static constexpr uint32_t kNoNext = UINT32_MAX;
    size_t end;
    uint32_t from, count;
    uint32_t next = kNoNext;
};

// The buffers of one reading, kept for the next.
struct Scratch {
    std::vector<Event> events;
    std::vector<Event> keptEvents;
    std::vector<Kept> kept;
    std::vector<uint8_t> tailsFail;  // per position: no tails from there reach the end
    std::vector<uint16_t> skips;     // per position: ws() of it, once known
    // laying out: the nodes, then the nodes not yet closed and where each one's next child goes
    std::vector<OrderTree::Node> nodes;
    std::vector<OpenNode> open;
};

// Every choice the general parser makes, made in its order: alternatives in
// grammar order, optional items present first, lists tried shortest first.
// Where the general parser would try an alternative that cannot start at the
// next character, this reader does not. Rules with a single reading answer
// their end (kNone when they fail); the rest take "what comes next" and
// answer whether the whole text then parses.
class QuickReader {
  public:
    QuickReader(std::string_view text, Scratch& scratch)
        : s_(text), n_(text.size()), ev_(scratch.events), keptEvents_(scratch.keptEvents),
          kept_(scratch.kept), tailsFail_(scratch.tailsFail), nodes_(scratch.nodes),
          open_(scratch.open), budget_(kStepsPerChar * (text.size() + 8)) {
        reserveEvents(64);
        kept_.clear();
        tailsFail_.assign(n_ + 1, 0);
        scratch.skips.assign(n_, kUnknownSkip);
        skips_ = scratch.skips.data();
        findLastPreview();
    }

    bool read(OrderTree& out) {
        open(kCmd);
        size_t p = symbol(0);
        if (p != kNone) p = quantity(p);
        if (p != kNone) p = orderalgo(p);
        if (p == kNone) return false;
        p = exchange(p);
        if (!(tailList(p) || atEnd(p)) || gaveUp_) return false;
        close();
        layOut(out);
        return true;
    }

  private:
    // ---- the tree ----

    // Room for n events.
    void reserveEvents(size_t n) {
        if (n <= evCap_) return;
        if (ev_.size() < n) ev_.resize(2 * n);
        evAt_ = ev_.data();
        evCap_ = ev_.size();
    }

    size_t mark() const { return top_; }
    void undo(size_t m) { top_ = m; }
    void push(Event e) {
        if (top_ == evCap_) reserveEvents(top_ + 1);
        evAt_[top_++] = e;
    }
    void open(Rule r) { push({Event::kOpen, r, 0, 0}); }
    void close() { push({Event::kClose, kCmd, 0, 0}); }
    void text(size_t at, size_t length) {
        push({Event::kText, kCmd, uint16_t(at), uint16_t(length)});
    }
    void termNode(Rule r, size_t at, size_t length) {
        push({Event::kTerm, r, uint16_t(at), uint16_t(length)});
    }
    // The events of a reading that began at m, kept after `last` (kNoNext
    // for the first); answers the new one, or kNoNext when too much is kept.
    uint32_t keep(size_t m, size_t end, uint32_t last) {
        size_t count = top_ - m;
        if (keptTop_ + count > kMaxKeptEvents) {
            gaveUp_ = true;
            return Kept::kNoNext;
        }
        if (keptEvents_.size() < keptTop_ + count) keptEvents_.resize(2 * (keptTop_ + count));
        std::copy_n(evAt_ + m, count, keptEvents_.data() + keptTop_);
        auto at = uint32_t(kept_.size());
        kept_.push_back({end, uint32_t(keptTop_), uint32_t(count)});
        keptTop_ += count;
        if (last != Kept::kNoNext) kept_[last].next = at;
        return at;
    }

    // The events since m replaced by a kept reading's.
    void restore(size_t m, const Kept& r) {
        reserveEvents(m + r.count);
        std::copy_n(keptEvents_.data() + r.from, r.count, evAt_ + m);
        top_ = m + r.count;
    }

    // A node of `r` with no children.
    void leaf(Rule r) {
        open(r);
        close();
    }

    // Nodes in reading order; each node's children in one run of items, the
    // runs in the order of their nodes. The first pass finds the nodes and
    // their child counts, the second puts each child in its parent's run.
    // The node being filled stays in locals; its parents wait in `open`.
    void layOut(OrderTree& out) {
        std::span<const Event> events(evAt_, top_);
        if (nodes_.size() < top_) nodes_.resize(top_);
        if (open_.size() < top_ + 1) open_.resize(top_ + 1);
        OrderTree::Node* nodes = nodes_.data();
        OpenNode* open = open_.data();
        // first pass: `node` has `count` children so far; the root's parent
        // is a node of its own that never closes
        uint32_t nodeCount = 0, depth = 0, node = 0, count = 0;
        for (const Event& e : events) {
            if (e.kind == Event::kClose) {
                nodes[node].count = count;
                --depth;
                node = open[depth].node;
                count = open[depth].slot;
                continue;
            }
            ++count;
            if (e.kind == Event::kOpen) {
                open[depth++] = {node, count};
                node = nodeCount++;
                nodes[node].rule = e.rule;
                count = 0;
            } else if (e.kind == Event::kTerm) {
                nodes[nodeCount].rule = e.rule;
                nodes[nodeCount++].count = 1;
            }
        }
        uint32_t items = 0;
        for (uint32_t i = 0; i < nodeCount; ++i) {
            nodes[i].first = items;
            items += nodes[i].count;
        }
        out.nodes.assign(nodes, nodes + nodeCount);
        // second pass: the next child of the open node goes to slots[slot]
        out.items.resize(items + 1);  // the last item takes the root's own
        OrderTree::Item* slots = out.items.data();
        uint32_t slot = items, next = 0;
        for (const Event& e : events) {
            switch (e.kind) {
                case Event::kClose:
                    slot = open[--depth].slot;
                    break;
                case Event::kText:
                    slots[slot++] = {OrderTree::Item::kText, {s_.data() + e.at, e.length}};
                    break;
                case Event::kOpen:
                    slots[slot++] = {next, {}};
                    open[depth++].slot = slot;
                    slot = nodes[next++].first;
                    break;
                case Event::kTerm:
                    slots[slot++] = {next, {}};
                    slots[nodes[next++].first] = {OrderTree::Item::kText, {s_.data() + e.at, e.length}};
                    break;
            }
        }
        out.items.pop_back();
    }

    // ---- text ----

    // Where the next terminal may start: past blanks and "#" comments. Each
    // position is asked many times over, so its answer is kept.
    size_t ws(size_t p) const {
        if (p >= n_) return p;
        uint16_t& known = skips_[p];
        if (known == kUnknownSkip) known = uint16_t(skipFrom(p));
        return known;
    }

    size_t skipFrom(size_t p) const {
        while (p < n_) {
            char c = s_[p];
            if (static_cast<unsigned char>(c) > ' ' && c != '#') break;  // the usual case
            if (c == ' ' || c == '\t' || c == '\n') {
                ++p;
            } else if (c == '#') {
                while (p < n_ && s_[p] != '\n') ++p;
            } else {
                break;
            }
        }
        return p;
    }

    char at(size_t q) const { return q < n_ ? s_[q] : '\0'; }

    // A "#" after the blanks at p, where a word may begin with it: a word or a
    // comment, which the general parser decides.
    bool hashAhead(size_t p) {
        while (p < n_ && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\n')) ++p;
        if (at(p) != '#') return false;
        gaveUp_ = true;
        return true;
    }

    bool startsWith(size_t q, std::string_view word, bool anyCase) const {
        if (word.size() > n_ - q) return false;
        auto fold = lowerAscii;
        for (size_t i = 0; i < word.size(); ++i) {
            char a = s_[q + i], b = word[i];
            if (anyCase ? fold(a) != fold(b) : a != b) return false;
        }
        return true;
    }

    // A kept terminal at exactly q: its end, or kNone.
    size_t termAt(size_t q, size_t (*match)(std::string_view, size_t)) {
        size_t length = match(s_, q);
        if (length == kNoMatch) return kNone;
        text(q, length);
        return q + length;
    }

    // A node of `r` holding only a kept terminal at exactly q: its end, or kNone.
    size_t termNodeAt(Rule r, size_t q, size_t (*match)(std::string_view, size_t)) {
        size_t length = match(s_, q);
        if (length == kNoMatch) return kNone;
        termNode(r, q, length);
        return q + length;
    }

    bool atEnd(size_t p) const { return !gaveUp_ && ws(p) == n_; }

    // Counts a step; false from the first step past the budget on, and then
    // no reading can succeed.
    bool step() {
        if (++steps_ > budget_) gaveUp_ = true;
        return !gaveUp_;
    }

    // Closes the node opened last, then `k`.
    template <class K>
    bool closeThen(size_t p, K& k) {
        size_t m = mark();
        close();
        if (k(p)) return true;
        undo(m);
        return false;
    }

    // The open node closed, ending at e; with no end, everything since m taken back.
    size_t closeOrUndo(size_t m, size_t e) {
        if (e == kNone) {
            undo(m);
            return kNone;
        }
        close();
        return e;
    }

    // ---- rules with one reading ----

    size_t symbol(size_t p) {
        size_t q = ws(p);
        if (size_t e = termNodeAt(kSymbol, q, matchSymbol22); e != kNone) return e;
        size_t m = mark();
        open(kSymbol);
        return closeOrUndo(m, string(q));
    }

    size_t string(size_t q) {
        if (at(q) != '"' && at(q) != '\'') return kNone;
        size_t e = termNodeAt(kString, q, matchDoubleQuoted);
        return e != kNone ? e : termNodeAt(kString, q, matchSingleQuoted);
    }

    // Every quantity that matches here ends at the same place, so the first
    // one is the reading.
    size_t quantity(size_t p) {
        size_t q = ws(p);
        open(kQuantity);
        size_t e = kNone;
        if (at(q) == '-') e = wrappedPrice(kSharesShort, q + 1);
        if (e == kNone) e = wrappedPrice(kSharesLong, q);
        if (e == kNone && (startsWith(q, "-$"sv, false) || startsWith(q, "$-"sv, false)))
            e = wrappedPrice(kCashAmountShort, q + 2);
        if (e == kNone && at(q) == '$') e = wrappedPrice(kCashAmountLong, q + 1);
        if (e == kNone && startsWith(q, "all"sv, true)) {
            leaf(kQtyAll);
            e = q + 3;
        }
        if (e != kNone) close();
        return e;
    }

    // A node of `rule` holding only a price read from p.
    size_t wrappedPrice(Rule rule, size_t p) {
        size_t m = mark();
        open(rule);
        size_t e = price(p);
        return closeOrUndo(m, e);
    }

    size_t orderalgo(size_t p) { return termNodeAt(kOrderAlgo, ws(p), matchAlgoName); }

    // Present when it matches: without it the text would go on at "ON",
    // where nothing after the order type can begin.
    size_t exchange(size_t p) {
        size_t q = ws(p);
        if (!startsWith(q, "ON"sv, true)) return p;
        size_t e = termNodeAt(kExchange, ws(q + 2), matchLetters);
        return e != kNone ? e : p;
    }

    size_t price(size_t p) {
        size_t q = ws(p);
        char c = at(q);
        if (!isDigitChar(c) && c != '-' && c != '(') return kNone;
        if (size_t e = termNodeAt(kPrice, q, matchNumber); e != kNone) return e;
        size_t m = mark();
        open(kPrice);
        return closeOrUndo(m, calculation(q));
    }

    // Words and calculations up to the closing parenthesis. A "#" that may be
    // a word or a comment has two readings: the general parser decides it.
    size_t calculation(size_t q) {
        if (at(q) != '(') return kNone;
        size_t m = mark();
        open(kCalculation);
        size_t p = termAt(ws(q + 1), matchFunc);
        for (bool first = true; p != kNone; first = false) {
            size_t b = p;
            while (b < n_ && (s_[b] == ' ' || s_[b] == '\t' || s_[b] == '\n')) ++b;
            if (at(b) == '#') {
                gaveUp_ = true;
                p = kNone;
                break;
            }
            if (at(b) == ')' && !first) {
                close();
                return b + 1;
            }
            p = at(b) == '(' ? calculation(b) : termAt(b, matchCalcWord);
        }
        undo(m);
        return kNone;
    }

    // "preview" and its shorter forms: only the longest that matches can
    // be followed by anything, as the rest of a longer one starts nothing.
    // The forms are the first 7, 4, 3, 2 and 1 letters of "preview".
    size_t previewEnd(size_t q) const {
        if (at(q) != 'p' && at(q) != 'P') return kNone;
        constexpr std::string_view kWord = "preview"sv;
        size_t k = 1;
        while (k < kWord.size() && q + k < n_ && (s_[q + k] | 0x20) == kWord[k]) ++k;
        return q + (k == kWord.size() ? k : std::min<size_t>(k, 4));
    }

    // An item ends after a blank, a key, a name, a number, "%", a quote, a
    // parenthesis or "live"; a name or a key would take a letter after it, so
    // a preview after an item starts past a character other than a letter,
    // or right after "live". lastPreview_ is the last such "p", 0 for none.
    void findLastPreview() {
        size_t lower = lastBefore('p', n_), upper = lastBefore('P', n_);
        while (size_t j = std::max(lower, upper)) {
            if (!isAsciiAlpha(s_[j - 1]) || (j >= 4 && startsWith(j - 4, "live"sv, true))) {
                lastPreview_ = j;
                return;
            }
            if (j == lower)
                lower = lastBefore('p', j);
            else
                upper = lastBefore('P', j);
        }
    }

    // The last c in s_[1, end), 0 for none.
    size_t lastBefore(char c, size_t end) const {
        if (end <= 1) return 0;
        const void* at = memrchr(s_.data() + 1, c, end - 1);
        return at ? size_t(static_cast<const char*>(at) - s_.data()) : 0;
    }

    // ---- rules with several readings ----

    // read(first) || read(then), reading once: the readings `first` turns
    // down are kept and go to `then` in the order they came; those where
    // `mayTake` says `then` fails are left out.
    template <class Read, class K1, class K2, class May>
    bool eachThen(Read read, K1& first, K2& then, May mayTake) {
        size_t m = mark();
        uint32_t head = Kept::kNoNext, last = Kept::kNoNext;
        auto keepOrFirst = [&](size_t r) {
            if (first(r)) return true;
            if (!gaveUp_ && mayTake(r)) {
                last = keep(m, r, last);
                if (head == Kept::kNoNext) head = last;
            }
            return false;
        };
        if (read(keepOrFirst)) return true;
        for (uint32_t i = head; i != Kept::kNoNext && !gaveUp_; i = kept_[i].next) {
            restore(m, kept_[i]);
            if (then(kept_[i].end)) return true;
        }
        undo(m);
        return false;
    }

    // read(first) || read(then), or read(then) alone when `first` cannot take
    // any reading. `then` closes the tail, and after a tail comes the end or
    // another tail, so only readings ending there are kept for it.
    template <class Read, class K1, class K2>
    bool firstThen(bool tryFirst, Read read, K1& first, K2& then) {
        auto mayEndTail = [this](size_t r) { return atEnd(r) || mayStartTail(r); };
        return tryFirst ? eachThen(read, first, then, mayEndTail) : read(then);
    }

    // Whether a tail may start at p: a preview, scale, limit or config.
    bool mayStartTail(size_t p) const {
        switch (at(ws(p))) {
            case 'p':
            case 'P':
            case 's':
            case '@':
            case 'c':
            case 'C':
                return true;
            default:
                return false;
        }
    }

    // tail+ to the end: a single tail first, then a tail before more.
    bool tailList(size_t p) {
        if (tailsFail_[p] || !step()) return false;
        auto toEnd = [this](size_t r) { return atEnd(r); };
        auto more = [this](size_t r) { return tailList(r); };
        auto mayTake = [this](size_t r) { return mayStartTail(r); };
        if (eachThen([&](auto& k) { return tail(p, k); }, toEnd, more, mayTake)) return true;
        tailsFail_[p] = 1;
        return false;
    }

    // preview? (scale_growth | scale_same | limit | config)? preview?, never
    // empty. The items and "preview" begin with different characters.
    template <class K>
    bool tail(size_t p, K& k) {
        size_t q = ws(p);
        size_t m = mark();
        open(kTail);
        auto closed = [&](size_t r) { return closeThen(r, k); };
        auto previewed = [&](size_t r) { return preview(r, closed); };
        bool ok = false;
        if (size_t e = previewEnd(q); e != kNone) {
            leaf(kPreview);
            ok = item(e, previewed, closed) || previewed(e) || closed(e);
        } else {
            ok = item(q, previewed, closed);
        }
        if (!ok) undo(m);
        return ok;
    }

    template <class K>
    bool preview(size_t p, K& k) {
        size_t e = previewEnd(ws(p));
        if (e == kNone) return false;
        size_t m = mark();
        leaf(kPreview);
        if (k(e)) return true;
        undo(m);
        return false;
    }

    // The item at p, each of its kinds followed by a preview, then not.
    template <class K1, class K2>
    bool item(size_t p, K1& previewed, K2& closed) {
        size_t q = ws(p);
        bool mayPreview = lastPreview_ > q;
        switch (at(q)) {
            case 's':
                return firstThen(mayPreview, [&](auto& k) { return scale(kScaleGrowth, q, k); },
                                 previewed, closed) ||
                       firstThen(mayPreview, [&](auto& k) { return scale(kScaleSame, q, k); },
                                 previewed, closed);
            case '@':
                return firstThen(mayPreview, [&](auto& k) { return limit(q, k); }, previewed, closed);
            case 'c':
            case 'C':
                return firstThen(mayPreview, [&](auto& k) { return config(q, k); }, previewed, closed);
            default:
                return false;
        }
    }

    // "scale" steps [grow] amount, for scale_growth or scale_same.
    template <class K>
    bool scale(Rule rule, size_t q, K& k) {
        if (!startsWith(q, "scale"sv, false)) return false;
        size_t m = mark();
        open(rule);
        size_t e = keyedPrice(kScaleSteps, "steps"sv, q + 5);
        if (e != kNone && rule == kScaleGrowth) e = keyedPrice(kScaleGrow, "grow"sv, e);
        auto closed = [&](size_t r) { return closeThen(r, k); };
        if (e != kNone && amount(e, closed)) return true;
        undo(m);
        return false;
    }

    // A node of `rule`: `word` then a price.
    size_t keyedPrice(Rule rule, std::string_view word, size_t p) {
        size_t q = ws(p);
        if (!startsWith(q, word, false)) return kNone;
        return wrappedPrice(rule, q + word.size());
    }

    // scale_pts (a unit, then none) before scale_pct.
    template <class K>
    bool amount(size_t p, K& k) {
        size_t q = ws(p);
        auto tryEnd = [&](size_t m, size_t e) {
            if (e != kNone) {
                close();
                if (k(e)) return true;
            }
            undo(m);
            return false;
        };
        for (std::string_view unit : {"pt"sv, "pts"sv, "point"sv, "points"sv}) {
            if (!startsWith(q, unit, true)) continue;
            size_t m = mark();
            open(kScalePts);
            if (tryEnd(m, price(q + unit.size()))) return true;
        }
        size_t m = mark();
        open(kScalePts);
        if (tryEnd(m, price(q))) return true;
        open(kScalePct);
        size_t e = price(q);
        if (e != kNone) {
            size_t f = ws(e);
            e = at(f) == '%' ? f + 1 : kNone;
        }
        return tryEnd(m, e);
    }

    // "@" (price | "live" | credit) then its brackets.
    template <class K>
    bool limit(size_t q, K& k) {
        size_t m = mark();
        open(kLimit);
        size_t v = ws(q + 1);
        size_t e = price(v);
        if (e == kNone && startsWith(v, "live"sv, true)) e = v + 4;
        if (e == kNone && startsWith(v, "credit"sv, true)) {
            size_t d = ws(v + 6);
            if (at(d) == '-') e = wrappedPrice(kCredit, d + 1);
        }
        auto closed = [&](size_t r) { return closeThen(r, k); };
        if (e != kNone && (bracketList(e, closed) || closed(e))) return true;
        undo(m);
        return false;
    }

    // (profit | loss | bracket)+ : one before more. Each bracket is read
    // once; its readings (with its algorithm names, then without) go to `k`,
    // then each goes before more brackets. A "%" after the price is always
    // taken: nothing that may follow a bracket starts with one.
    template <class K>
    bool bracketList(size_t p, K& k) {
        if (!step()) return false;
        size_t q = ws(p);
        Rule rule = kBracket;
        size_t from = q + 2;  // the price
        if (at(q) == '+' || at(q) == '-') {
            rule = at(q) == '+' ? kProfit : kLoss;
            from = q + 1;
        } else if (at(q) != '\xC2' || at(q + 1) != '\xB1') {
            return false;
        }
        size_t m = mark();
        open(rule);
        size_t e = price(from);
        if (e == kNone) {
            undo(m);
            return false;
        }
        if (size_t f = ws(e); rule != kBracket && at(f) == '%') {
            leaf(kIsPercentage);
            e = f + 1;
        }
        // profit and loss take one name, bracket two or none
        Name first = nameAt(e), second = {};
        if (rule == kBracket && first.length) second = nameAt(first.end());
        bool named = rule == kBracket ? second.length != 0 : first.length != 0;
        size_t namedEnd = rule == kBracket ? second.end() : first.end();
        size_t base = mark();
        auto each = [&](auto& c) {
            if (named) {
                pushName(first);
                if (rule == kBracket) pushName(second);
                close();
                if (c(namedEnd)) return true;
                undo(base);
            }
            close();
            if (c(e)) return true;
            undo(base);
            return false;
        };
        auto more = [&](size_t r) { return bracketList(r, k); };
        if (each(k) || each(more)) return true;
        undo(m);
        return false;
    }

    // An algorithm name: where it starts and its length, 0 for none.
    struct Name {
        size_t at = 0, length = 0;
        size_t end() const { return at + length; }
    };

    Name nameAt(size_t p) const {
        size_t q = ws(p);
        size_t length = matchAlgoName(s_, q);
        return length == kNoMatch ? Name{} : Name{q, length};
    }

    void pushName(Name name) { termNode(kAlgo, name.at, name.length); }

    template <class K>
    bool config(size_t q, K& k) {
        auto closed = [&](size_t r) { return closeThen(r, k); };
        for (std::string_view word : {"config"sv, "conf"sv, "c"sv}) {
            if (!startsWith(q, word, true)) continue;
            size_t m = mark();
            open(kConfig);
            if (configList(q + word.size(), closed)) return true;
            undo(m);
        }
        return false;
    }

    // config_item+ : one before more. Each item is read once; its readings
    // (config_truth, then kvpair with each kind of value) go to `k`, then
    // each goes before more items.
    template <class K>
    bool configList(size_t p, K& k) {
        if (!step()) return false;
        if (hashAhead(p)) return false;
        size_t q = ws(p);
        size_t length = matchKeyChars(s_, q);
        if (length == kNoMatch) return false;
        auto more = [&](size_t r) { return configList(r, k); };
        size_t m = mark();
        open(kConfigItem);
        size_t eq = ws(q + length);
        if (at(eq) != '=') {  // else nothing could follow a config_truth
            termNode(kConfigTruth, q, length);
            if (closeThen(q + length, k) || closeThen(q + length, more)) return true;
            undo(m);
            return false;
        }
        open(kKvPair);
        text(q, length);
        if (hashAhead(eq + 1)) {
            undo(m);
            return false;
        }
        size_t v = ws(eq + 1);
        size_t base = mark();
        auto each = [&](auto& c) {
            auto then = [&](size_t e) {
                if (e != kNone) {
                    close();
                    close();
                    if (c(e)) return true;
                }
                undo(base);
                return false;
            };
            return then(string(v)) || then(price(v)) || then(termAt(v, matchKeyChars));
        };
        if (each(k) || each(more)) return true;
        undo(m);
        return false;
    }

    std::string_view s_;
    size_t n_;
    std::vector<Event>& ev_;
    std::vector<Event>& keptEvents_;
    std::vector<Kept>& kept_;
    std::vector<uint8_t>& tailsFail_;
    uint16_t* skips_ = nullptr;  // Scratch::skips
    std::vector<OrderTree::Node>& nodes_;
    std::vector<OpenNode>& open_;
    Event* evAt_ = nullptr;   // ev_'s events, evCap_ of them
    size_t evCap_ = 0;
    size_t top_ = 0;          // events in use
    size_t keptTop_ = 0;      // kept events in use
    size_t lastPreview_ = 0;  // see findLastPreview
    size_t steps_ = 0, budget_;
    bool gaveUp_ = false;  // the budget ran out or a choice was left undecided
};

}  // namespace

bool readOrderTreeQuickly(std::string_view text, OrderTree& out) {
    if (text.size() > kMaxQuickText) return false;
    thread_local Scratch scratch;
    return QuickReader(text, scratch).read(out);
}

}  // namespace kx::trading

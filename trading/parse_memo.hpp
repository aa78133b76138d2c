#pragma once
// The tables of a backtracking parser that remembers what each rule read at
// each position: a persistent stack of cells for the reading so far, the
// readings found per (rule, position), and marks of lists known to fail.
// One ParseMemo serves one parse at a time; reset() starts the next parse and
// keeps the buffers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace kx::trading {

// A non-owning reference to "what comes next": called with the position after
// the text matched so far, true when the rest of the text parses. It must not
// outlive the callable it refers to.
class ParseCont {
  public:
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, ParseCont>)
        ParseCont(F&& f)  // NOLINT: implicit on purpose, lambdas pass as continuations
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, size_t p) {
              return (*static_cast<std::remove_reference_t<F>*>(o))(p);
          }) {}
    bool operator()(size_t p) const { return call_(obj_, p); }

  private:
    void* obj_;
    bool (*call_)(void*, size_t);
};

struct ParseMemo {
    // Offsets are kept in 31 bits, rule ids in 22.
    static constexpr size_t kMaxTextSize = size_t{1} << 31;
    static constexpr uint32_t kMaxRule = (1u << 22) - 1;

    // A kept terminal, or a rule's node whose children are the cells from `a`
    // back to `b`. Cells are never freed during a parse, so a remembered node
    // stays valid after its reader backtracks and can be pushed again under
    // another reading.
    struct Cell {
        uint32_t prev;  // the cell below, 0 for none
        uint32_t rule;  // the parser's rule id or terminal mark
        uint32_t a;     // terminal: start offset; node: last child
        uint32_t b;     // terminal: length; node: the cell below the first child
    };

    // The readings of one rule at one position: end offsets in the order the
    // rule finds them (the first reading per end only), each with its node.
    struct Reading {
        uint32_t end, cell, next;  // next 0 for none
    };
    struct Memo {
        enum State : uint8_t { kRunning, kDone } state = kRunning;
        uint32_t head = 0, tail = 0;  // 0 for none
        uint32_t rule = 0;
        uint32_t nextHere = 0;  // the next memo at the same position, 0 for none
        uint32_t count = 0;     // of readings
    };

    std::vector<Cell> cells;  // cell 0 is the empty stack
    std::vector<Reading> readings;
    std::vector<Memo> memos;  // memo 0 stands for none

    void reset();
    // The same for a parse whose rule ids are below `rules`: when the text is
    // short enough, a rule's memo at a position is found in one step.
    void reset(size_t textSize, uint32_t rules);

    // The memo of (rule, p), made (kRunning, no readings) when new; `fresh`
    // tells which.
    uint32_t memoOf(uint32_t rule, size_t p, bool& fresh) {
        if (!rules_) return walkToMemo(rule, p, fresh);
        Here& cell = direct_[p * rules_ + rule];
        fresh = cell.gen != gen_;
        if (!fresh) return cell.last;
        cell = {gen_, static_cast<uint32_t>(memos.size())};
        memos.push_back({Memo::kRunning, 0, 0, rule, 0, 0});
        return cell.last;
    }

    // Adds a reading to the memo unless one with this end was found before;
    // false then.
    bool record(uint32_t memo, size_t end, uint32_t cell);

    // Hands the memo's readings to `k` in the order found, each one's cell
    // pushed on the reading that ends in `top`; true as soon as one parses
    // on, else false with `top` as it was.
    bool replay(uint32_t memo, uint32_t& top, ParseCont k);

    // A list invocation (one item rule, one continuation) and the positions
    // from which it is known to fail.
    uint32_t newList() { return ++lists_; }
    bool failedFrom(uint32_t list, size_t p) { return has(failKey(list, p)); }
    void markFailed(uint32_t list, size_t p) { mark(failKey(list, p)); }

  private:
    // A memo with this many readings or more finds a repeated end in the
    // table below; one with fewer walks its readings.
    static constexpr uint32_t kWalkedReadings = 8;
    // The most (position, rule) cells kept for finding memos in one step.
    static constexpr size_t kMaxDirect = size_t{1} << 16;

    // One open-addressing table for two kinds of keys: (memo, end) -> seen;
    // (list, position) -> failed. A slot belongs to the current parse when
    // its `gen` matches.
    struct Slot {
        uint64_t key = 0;
        uint32_t gen = 0, value = 0;
    };
    // Per position, the last memo made there, in the parse of `gen`.
    struct Here {
        uint32_t gen = 0, last = 0;
    };

    static uint64_t endKey(uint32_t memo, size_t end) {
        return (uint64_t{1} << 62) | (uint64_t{memo} << 31) | end;
    }
    static uint64_t failKey(uint32_t list, size_t p) {
        return (uint64_t{2} << 62) | (uint64_t{list} << 31) | p;
    }

    // The slot of `key`, or nullptr; with `insert`, made when missing
    // (`fresh` then true) holding `value`.
    Slot* find(uint64_t key, bool insert, uint32_t value, bool& fresh);
    bool has(uint64_t key) {
        bool fresh = false;
        return find(key, false, 0, fresh) != nullptr;
    }
    bool mark(uint64_t key) {  // true when the key is new
        bool fresh = false;
        find(key, true, 0, fresh);
        return fresh;
    }
    void grow();
    uint32_t walkToMemo(uint32_t rule, size_t p, bool& fresh);

    std::vector<Slot> slots_;
    std::vector<Here> here_;
    // With `rules_` set, the memo of (rule, p) is direct_[p * rules_ + rule];
    // otherwise here_ says where to walk.
    std::vector<Here> direct_;
    uint32_t rules_ = 0;
    size_t used_ = 0;
    uint32_t gen_ = 0;
    uint32_t lists_ = 0;
};

}  // namespace kx::trading

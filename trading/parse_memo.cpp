/*
 * Stores and finds the results of a backtracking parser in flat vectors that refer to each other
 * by index, with 0 meaning none. A parser calls reset first, takes a memo for a rule and position,
 * adds readings through record and hands them on with replay. Raising gen_ makes the table entries
 * of the last parse stale at once, so the buffers are reused without being cleared.
 */
#include "trading/parse_memo.hpp"

#include <algorithm>

namespace kx::trading {

namespace {

size_t slotOf(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

void ParseMemo::reset() {
    cells.assign(1, Cell{});
    readings.assign(1, Reading{});
    memos.assign(1, Memo{});
    used_ = 0;
    lists_ = 0;
    rules_ = 0;
    if (slots_.empty()) slots_.resize(1024);
    // A wrapped counter could match stamps left by old parses, so all stamps go back to 0, which
    // marks an unused entry, and counting restarts at 1.
    if (++gen_ == 0) {
        for (auto& sl : slots_) sl.gen = 0;
        for (auto& h : here_) h.gen = 0;
        for (auto& h : direct_) h.gen = 0;
        gen_ = 1;
    }
}

void ParseMemo::reset(size_t textSize, uint32_t rules) {
    reset();
    size_t need = (textSize + 1) * rules;
    if (need > kMaxDirect) return;
    if (direct_.size() < need) direct_.resize(need);
    rules_ = rules;
}

uint32_t ParseMemo::walkToMemo(uint32_t rule, size_t p, bool& fresh) {
    if (p >= here_.size()) here_.resize(std::max(p + 1, here_.size() * 2));
    Here& here = here_[p];
    if (here.gen != gen_) here = {gen_, 0};
    // The rules tried at one position are few: walked, not looked up.
    for (uint32_t m = here.last; m; m = memos[m].nextHere) {
        if (memos[m].rule == rule) {
            fresh = false;
            return m;
        }
    }
    fresh = true;
    auto made = static_cast<uint32_t>(memos.size());
    Memo memo;
    memo.rule = rule;
    memo.nextHere = here.last;
    memos.push_back(memo);
    here.last = made;
    return made;
}

bool ParseMemo::record(uint32_t memo, size_t end, uint32_t cell) {
    Memo& m = memos[memo];
    if (m.count < kWalkedReadings) {
        for (uint32_t r = m.head; r; r = readings[r].next)
            if (readings[r].end == end) return false;
        // The eighth reading moves the memo to table lookup: its seven earlier ends and this one
        // are marked, so mark alone can spot repeats from then on.
        if (m.count + 1 == kWalkedReadings) {  // later ends are looked up
            for (uint32_t r = m.head; r; r = readings[r].next) mark(endKey(memo, readings[r].end));
            mark(endKey(memo, end));
        }
    } else if (!mark(endKey(memo, end))) {
        return false;
    }
    auto r = static_cast<uint32_t>(readings.size());
    readings.push_back({static_cast<uint32_t>(end), cell, 0});
    if (m.tail)
        readings[m.tail].next = r;
    else
        m.head = r;
    m.tail = r;
    ++m.count;
    return true;
}

bool ParseMemo::replay(uint32_t memo, uint32_t& top, ParseCont k) {
    uint32_t saved = top;
    for (uint32_t r = memos[memo].head; r; r = readings[r].next) {
        // Copies, because push_back and the continuation may grow these vectors and leave
        // references dangling. The next index is read after k returns, so readings added meanwhile
        // are replayed too.
        Reading reading = readings[r];
        Cell c = cells[reading.cell];
        c.prev = saved;
        cells.push_back(c);
        top = static_cast<uint32_t>(cells.size() - 1);
        if (k(reading.end)) return true;
        top = saved;
    }
    return false;
}

ParseMemo::Slot* ParseMemo::find(uint64_t key, bool insert, uint32_t value, bool& fresh) {
    size_t mask = slots_.size() - 1;
    size_t h = slotOf(key, mask);
    while (slots_[h].gen == gen_) {
        if (slots_[h].key == key) {
            fresh = false;
            return &slots_[h];
        }
        h = (h + 1) & mask;
    }
    fresh = insert;
    if (!insert) return nullptr;
    slots_[h] = {key, gen_, value};
    // Keeping at most half the slots in use ensures that probing meets a free one. With 1024
    // slots, the 513th key doubles the table, and the key is looked up again because its slot has
    // moved.
    if (++used_ * 2 <= slots_.size()) return &slots_[h];
    grow();
    bool again = false;
    return find(key, false, 0, again);
}

void ParseMemo::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const Slot& sl : old) {
        if (sl.gen != gen_) continue;
        size_t h = slotOf(sl.key, mask);
        while (slots_[h].gen == gen_) h = (h + 1) & mask;
        slots_[h] = sl;
    }
}

}  // namespace kx::trading

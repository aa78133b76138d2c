#include "trading/parse_memo.hpp"

namespace kx::trading {

namespace {

size_t slotOf(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

void ParseMemo::reset() {
    cells.assign(1, Cell{});
    readings.assign(1, Reading{});
    memos.clear();
    used_ = 0;
    lists_ = 0;
    if (slots_.empty()) slots_.resize(1024);
    if (++gen_ == 0) {
        for (auto& sl : slots_) sl.gen = 0;
        gen_ = 1;
    }
}

uint32_t ParseMemo::memoOf(uint32_t rule, size_t p, bool& fresh) {
    auto next = static_cast<uint32_t>(memos.size());
    Slot* sl = find(memoKey(rule, p), true, next, fresh);
    if (!fresh) return sl->value;
    memos.emplace_back();
    return next;
}

bool ParseMemo::record(uint32_t memo, size_t end, uint32_t cell) {
    if (!mark(endKey(memo, end))) return false;
    auto r = static_cast<uint32_t>(readings.size());
    readings.push_back({static_cast<uint32_t>(end), cell, 0});
    Memo& m = memos[memo];
    if (m.tail)
        readings[m.tail].next = r;
    else
        m.head = r;
    m.tail = r;
    return true;
}

bool ParseMemo::replay(uint32_t memo, uint32_t& top, ParseCont k) {
    uint32_t saved = top;
    for (uint32_t r = memos[memo].head; r; r = readings[r].next) {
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

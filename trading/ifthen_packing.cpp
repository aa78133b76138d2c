// One allocation for the nodes of a condition tree.
#include "trading/ifthen_packing.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <typeindex>
#include <unordered_map>

namespace kx::trading {

namespace {

constexpr size_t kLine = 64;

// The nodes of one tree, built in place in `memory` and destroyed with it.
class Block {
  public:
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    // Room for `count` nodes in `bytes`; the node list never grows while copying,
    // so a node once built is always listed for destruction.
    Block(size_t bytes, size_t count)
        : nodes_(reserved(count)),
          memory_(static_cast<std::byte*>(::operator new(bytes, std::align_val_t{kLine}))) {}
    ~Block() {
        for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) (*it)->~Resolvable();
        ::operator delete(memory_, std::align_val_t{kLine});
    }

    // A copy of `node` (of exact type T) at `offset`.
    template <class T>
    Resolvable* copyAt(size_t offset, const Resolvable& node) {
        Resolvable* made = new (memory_ + offset) T(static_cast<const T&>(node));
        nodes_.push_back(made);
        return made;
    }

    // Empties every link between nodes, so that the block no longer holds itself.
    void unlink();
    const std::vector<Resolvable*>& nodes() const { return nodes_; }
    const std::byte* memory() const { return memory_; }

  private:
    static std::vector<Resolvable*> reserved(size_t count) {
        std::vector<Resolvable*> v;
        v.reserve(count);
        return v;
    }

    std::vector<Resolvable*> nodes_;  // in construction order
    std::byte* memory_;
};

// How to size, align and copy one node kind.
struct Kind {
    size_t size;
    size_t align;
    Resolvable* (*copy)(Block&, size_t, const Resolvable&);
};

template <class T>
Kind kindOf() {
    static_assert(alignof(T) <= kLine);
    return {sizeof(T), alignof(T),
            [](Block& b, size_t at, const Resolvable& n) { return b.copyAt<T>(at, n); }};
}

const std::unordered_map<std::type_index, Kind>& kinds() {
    static const std::unordered_map<std::type_index, Kind> table = {
        {typeid(DataString), kindOf<DataString>()},
        {typeid(DataExtractor), kindOf<DataExtractor>()},
        {typeid(DataFunction), kindOf<DataFunction>()},
        {typeid(DataCondition), kindOf<DataCondition>()},
        {typeid(DurationTrigger), kindOf<DurationTrigger>()},
        {typeid(OperationAddPercent), kindOf<OperationAddPercent>()},
        {typeid(OperationSubtractPercent), kindOf<OperationSubtractPercent>()},
        {typeid(OperationAdd), kindOf<OperationAdd>()},
        {typeid(OperationSub), kindOf<OperationSub>()},
        {typeid(OperationMul), kindOf<OperationMul>()},
        {typeid(OperationDiv), kindOf<OperationDiv>()},
        {typeid(LogicBindingAND), kindOf<LogicBindingAND>()},
        {typeid(LogicBindingOR), kindOf<LogicBindingOR>()},
    };
    return table;
}

// Calls `f` on every link a node holds to another node.
template <class F>
void forEachLink(Resolvable& n, F&& f) {
    if (auto* c = dynamic_cast<DataCondition*>(&n)) {
        f(c->lval);
        f(c->rval);
    } else if (auto* o = dynamic_cast<Operation*>(&n)) {
        f(o->lval);
        f(o->rval);
    } else if (auto* j = dynamic_cast<LogicBinding*>(&n)) {
        for (auto& l : j->conds) f(l);
    } else if (auto* fn = dynamic_cast<DataFunction*>(&n)) {
        for (auto& l : fn->args) f(l);
    }
}

void Block::unlink() {
    for (Resolvable* n : nodes_) forEachLink(*n, [](ResolvableP& l) { l.reset(); });
}

// A byte range of a node, from the node's start.
struct Range {
    size_t from, to;
};
// The ranges of a node that a resolve reads or writes; few, so kept inline.
using Ranges = std::array<Range, 5>;

// A node of the old tree, the ranges a resolve of it touches and where its
// copy goes.
struct Placed {
    Resolvable* node;
    const Kind* kind;
    Ranges hot{};
    size_t offset = 0;
};

// Lists the tree below `n` depth first, each node once; false when a node is
// of a kind not in the table.
bool layOut(Resolvable* n, std::vector<Placed>& out, std::unordered_map<Resolvable*, size_t>& seen) {
    if (!n || seen.count(n)) return true;
    auto found = kinds().find(typeid(*n));
    if (found == kinds().end()) return false;
    seen.emplace(n, out.size());
    out.push_back({n, &found->second});
    bool ok = true;
    forEachLink(*n, [&](ResolvableP& l) { ok = ok && layOut(l.get(), out, seen); });
    return ok;
}

// Which of `placed` every check of the tree reaches: all but the members of an
// "and" after its first, which run only when the ones before them hold.
std::vector<bool> alwaysReached(const std::vector<Placed>& placed,
                                const std::unordered_map<Resolvable*, size_t>& seen) {
    std::vector<bool> reached(placed.size(), false);
    auto visit = [&](auto& self, Resolvable* n) -> void {
        if (!n) return;
        size_t at = seen.at(n);
        if (reached[at]) return;
        reached[at] = true;
        if (auto* j = dynamic_cast<LogicBindingAND*>(n)) {
            if (!j->conds.empty()) self(self, j->conds.front().get());
            return;
        }
        forEachLink(*n, [&](ResolvableP& l) { self(self, l.get()); });
    };
    visit(visit, placed.front().node);
    return reached;
}

// The bytes of `n` a resolve reads or writes: its type and the fields of its
// kind that the resolve uses (the whole node for the kinds seldom checked).
// A name, a lookup's symbol and field and a comparison's count are left out.
Ranges hotRanges(const Resolvable& n, size_t size) {
    const char* start = static_cast<const char*>(dynamic_cast<const void*>(&n));
    auto at = [start](const auto& field) {
        return static_cast<size_t>(reinterpret_cast<const char*>(&field) - start);
    };
    auto whole = [&](const auto& field) { return Range{at(field), at(field) + sizeof(field)}; };
    const Range type{0, sizeof(void*)};
    if (dynamic_cast<const DurationTrigger*>(&n)) return {Range{0, size}};
    if (auto* e = dynamic_cast<const DataExtractor*>(&n)) {
        // A literal answers its value; a lookup also calls its reader, which
        // is handed the timeframe.
        if (!isNone(e->value)) return {type, whole(e->current), whole(e->value)};
        return {type, whole(e->current), whole(e->value), whole(e->datafetcher),
                whole(e->timeframe)};
    }
    if (auto* c = dynamic_cast<const DataCondition*>(&n)) {
        const Range condition{at(c->condition), at(c->condition.op) + sizeof(c->condition.op)};
        return {type, whole(c->lval), whole(c->rval), whole(c->passing), condition};
    }
    if (auto* o = dynamic_cast<const Operation*>(&n))
        return {type, whole(n.current), whole(o->lval), whole(o->rval)};
    if (auto* j = dynamic_cast<const LogicBinding*>(&n)) return {type, whole(j->conds)};
    return {Range{0, size}};
}

constexpr size_t kMaskLines = 64;

// The lines of the block's first 64 that `hot` takes at `offset`.
uint64_t linesAt(const Ranges& hot, size_t offset) {
    uint64_t mask = 0;
    for (const Range& r : hot) {
        if (r.to <= r.from) continue;
        for (size_t line = (offset + r.from) / kLine; line * kLine < offset + r.to; ++line)
            mask |= line < kMaskLines ? uint64_t{1} << line : 0;
    }
    return mask;
}

// Places the nodes in order, each at the offset within a line of the end of
// the one before that adds the fewest lines to those a check touches: first
// to the lines every check reaches (`sure`), then to all. Ties start a new
// line. Answers the block's size.
size_t placeAll(std::vector<Placed>& placed, const std::vector<bool>& sure) {
    uint64_t sureMask = 0, allMask = 0;
    size_t end = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        Placed& p = placed[i];
        p.hot = hotRanges(*p.node, p.kind->size);
        const size_t align = p.kind->align;
        const size_t first = (end + align - 1) / align * align;
        std::pair<int, int> best{kMaskLines + 1, kMaskLines + 1};
        size_t bestAt = first;
        for (size_t at = first; at < first + kLine; at += align) {
            uint64_t lines = linesAt(p.hot, at);
            std::pair<int, int> cost{sure[i] ? __builtin_popcountll(lines & ~sureMask) : 0,
                                     __builtin_popcountll(lines & ~allMask)};
            // A new line breaks a tie, since the node then shares no line at all.
            if (cost < best || (cost == best && at % kLine == 0 && bestAt % kLine != 0)) {
                best = cost;
                bestAt = at;
            }
        }
        p.offset = bestAt;
        const uint64_t lines = linesAt(p.hot, bestAt);
        if (sure[i]) sureMask |= lines;
        allMask |= lines;
        end = bestAt + p.kind->size;
    }
    return end;
}

// The mask of the block's first 64 lines that the nodes `keep` marks touch.
uint64_t hotLinesOf(const std::vector<Placed>& placed, const std::vector<bool>& keep) {
    uint64_t mask = 0;
    for (size_t i = 0; i < placed.size(); ++i)
        if (keep[i]) mask |= linesAt(placed[i].hot, placed[i].offset);
    return mask;
}

// The member lists of the first junctions and calls among the `nodes` that
// `keep` marks.
std::array<const void*, PackedLines::kOutside> outsideLists(const std::vector<Resolvable*>& nodes,
                                                            const std::vector<bool>& keep) {
    std::array<const void*, PackedLines::kOutside> out{};
    size_t n = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!keep[i]) continue;
        Resolvable* node = nodes[i];
        const void* list = nullptr;
        if (auto* j = dynamic_cast<LogicBinding*>(node))
            list = j->conds.data();
        else if (auto* f = dynamic_cast<DataFunction*>(node))
            list = f->args.data();
        if (list && n < out.size()) out[n++] = list;
    }
    return out;
}

// Clears the links of the block when the last outside handle to the root goes.
// Holds the block's read lines too, first, so that a check finds them on the
// line of the tree's count of owners.
struct ReleaseRoot {
    PackedLines lines;
    std::shared_ptr<Block> block;
    void operator()(Resolvable*) const { block->unlink(); }
};

}  // namespace

void packConditions(IfThenIntent& intent) {
    if (!intent.conditions || std::get_deleter<ReleaseRoot>(intent.conditions)) return;
    std::vector<Placed> placed;
    std::unordered_map<Resolvable*, size_t> seen;
    if (!layOut(intent.conditions.get(), placed, seen)) return;
    const std::vector<bool> all(placed.size(), true);
    const std::vector<bool> sure = alwaysReached(placed, seen);
    const size_t bytes = placeAll(placed, sure);

    auto block = std::make_shared<Block>(bytes, placed.size());
    std::vector<Resolvable*> copies;
    copies.reserve(placed.size());
    for (const Placed& p : placed) copies.push_back(p.kind->copy(*block, p.offset, *p.node));
    // The copies still link to the old nodes: point them at their copies, owned
    // by the block.
    for (Resolvable* copy : copies) {
        forEachLink(*copy, [&](ResolvableP& l) {
            if (l) l = ResolvableP(block, copies[seen.at(l.get())]);
        });
    }
    PackedLines lines{reinterpret_cast<const char*>(block->memory()), hotLinesOf(placed, all),
                      hotLinesOf(placed, sure), outsideLists(copies, sure)};
    intent.conditions = ResolvableP(copies.front(), ReleaseRoot{lines, block});
}

PackedLines packedLines(const IfThenIntent& intent) {
    const auto* release = std::get_deleter<ReleaseRoot>(intent.conditions);
    return release ? release->lines : PackedLines{};
}

}  // namespace kx::trading

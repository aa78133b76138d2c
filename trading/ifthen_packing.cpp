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

// How to size, copy and relink one node kind.
struct Kind {
    size_t size;
    Resolvable* (*copy)(Block&, size_t, const Resolvable&);
};

template <class T>
Kind kindOf() {
    static_assert(alignof(T) <= kLine);
    return {sizeof(T), [](Block& b, size_t at, const Resolvable& n) { return b.copyAt<T>(at, n); }};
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

// A node of the old tree and where its copy goes.
struct Placed {
    Resolvable* node;
    const Kind* kind;
    size_t offset;
};

// Lays out the tree below `n` depth first, each node once; false when a node
// is of a kind not in the table.
bool layOut(Resolvable* n, std::vector<Placed>& out, std::unordered_map<Resolvable*, size_t>& seen,
            size_t& bytes) {
    if (!n || seen.count(n)) return true;
    auto found = kinds().find(typeid(*n));
    if (found == kinds().end()) return false;
    const Kind& kind = found->second;
    // Each node starts a cache line, so that its first fields share as few
    // lines as they can.
    static_assert(kLine % alignof(std::max_align_t) == 0);
    bytes = (bytes + kLine - 1) / kLine * kLine;
    seen.emplace(n, out.size());
    out.push_back({n, &kind, bytes});
    bytes += kind.size;
    bool ok = true;
    forEachLink(*n, [&](ResolvableP& l) { ok = ok && layOut(l.get(), out, seen, bytes); });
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

// How many leading bytes of `n` a resolve reads: its type, the value it keeps,
// its links and its own fields up to the last one read.
size_t hotBytes(const Resolvable& n) {
    const char* start = static_cast<const char*>(dynamic_cast<const void*>(&n));
    auto upTo = [start](const auto& field) {
        return static_cast<size_t>(reinterpret_cast<const char*>(&field) + sizeof(field) - start);
    };
    if (dynamic_cast<const DurationTrigger*>(&n)) return 3 * kLine;
    if (auto* e = dynamic_cast<const DataExtractor*>(&n)) return upTo(e->datafetcher);
    if (auto* c = dynamic_cast<const DataCondition*>(&n)) return upTo(c->condition.op);
    if (auto* o = dynamic_cast<const Operation*>(&n)) return upTo(o->rval);
    if (auto* j = dynamic_cast<const LogicBinding*>(&n)) return upTo(j->conds);
    return 3 * kLine;
}

// The mask of the block's first 64 lines that hold the leading bytes of the
// nodes `keep` marks (see hotBytes). `placed` lies in the order of its offsets.
uint64_t hotLinesOf(const std::vector<Placed>& placed, size_t bytes,
                    const std::vector<bool>& keep) {
    constexpr size_t kMaskLines = 64;
    uint64_t mask = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        if (!keep[i]) continue;
        size_t start = placed[i].offset;
        size_t next = i + 1 < placed.size() ? placed[i + 1].offset : bytes;
        size_t end = std::min(start + hotBytes(*placed[i].node), next);
        for (size_t line = start / kLine; line * kLine < end && line < kMaskLines; ++line)
            mask |= uint64_t{1} << line;
    }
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
    size_t bytes = 0;
    if (!layOut(intent.conditions.get(), placed, seen, bytes)) return;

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
    const std::vector<bool> all(placed.size(), true);
    const std::vector<bool> sure = alwaysReached(placed, seen);
    PackedLines lines{reinterpret_cast<const char*>(block->memory()), hotLinesOf(placed, bytes, all),
                      hotLinesOf(placed, bytes, sure), outsideLists(copies, sure)};
    intent.conditions = ResolvableP(copies.front(), ReleaseRoot{lines, block});
}

PackedLines packedLines(const IfThenIntent& intent) {
    const auto* release = std::get_deleter<ReleaseRoot>(intent.conditions);
    return release ? release->lines : PackedLines{};
}

}  // namespace kx::trading

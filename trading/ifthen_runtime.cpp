// The predicate store, its symbol index and the check on every quote update.
#include "trading/ifthen_runtime.hpp"

#include <algorithm>
#include <map>
#include <typeinfo>
#include <utility>

#include "trading/ifthen_errors.hpp"
#include "trading/ifthen_packing.hpp"
#include "util/clock.hpp"

namespace kx::trading {

namespace {

const char* const kMissing = "Why didn't the predicate exist?";

// The longest list whose checks are prefetched together: their leading lines
// (two dozen or so per predicate) then still fit the first-level cache. A
// single check has nothing to overlap, and the lines of a longer list would
// evict each other before use, so both run without.
constexpr size_t kPrefetchedChecks = 16;

// Asks for the line of `p`. On x86 an instruction the optimizer keeps: it
// drops loops that hold nothing but __builtin_prefetch.
inline void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

void prefetchObject(const void* p) {
    prefetch(p);
    // The fields a check reads may reach into the object's second line.
    prefetch(static_cast<const char*>(p) + 56);
}

// Asks for what the checks of an update read before the first one runs, so
// that the cache misses of all entries overlap instead of following each other
// link by link: for a single predicate its intent (whose checked fields share
// its first line) and tree, all noted in the entry; for trees and peer groups
// their slots, then their wrappers.
template <class List>
void prefetchChecks(const List& ids) {
    for (const auto& entry : ids) {
        if (!entry.single) {
            prefetch(entry.slot.get());
            continue;
        }
        prefetch(entry.single);
        for (uint64_t lines = entry.sure; lines; lines &= lines - 1)
            prefetch(entry.start + 64 * __builtin_ctzll(lines));
        for (const void* list : entry.outside) {
            if (!list) break;
            prefetch(list);
        }
    }
    for (const auto& entry : ids)
        if (!entry.single && entry.slot->active() && entry.slot->wrapper)
            prefetchObject(entry.slot->wrapper.get());
}

}  // namespace

uint32_t IfThenRuntime::Flags::take() {
    if (unused.empty()) {
        live.push_back(0);
        return static_cast<uint32_t>(live.size() - 1);
    }
    uint32_t at = unused.back();
    unused.pop_back();
    return at;
}

IfThenRuntime::Slot::~Slot() {
    flags->live[flag] = 0;
    flags->unused.push_back(flag);
}

PredicateId IfThenRuntime::store(CheckableRuntimeP wrapper) {
    PredicateId pid = wrapper->id();
    if (predicates.emplace(pid, wrapper).second)
        slots_[pid] = std::make_shared<Slot>(std::move(wrapper), flags_);
    return pid;
}

IfThenRuntime::List& IfThenRuntime::writableList(const Symbol& symbol) {
    auto [entry, added] = lists_.try_emplace(symbol);
    if (added) ++listsGeneration_;
    auto& list = entry->second;
    if (!list)
        list = std::make_shared<List>();
    else if (list.use_count() > 1)
        list = std::make_shared<List>(*list);
    return *list;
}

void IfThenRuntime::listAdd(const Symbol& symbol, PredicateId pid,
                            const std::shared_ptr<Slot>& slot) {
    List& list = writableList(symbol);
    auto at = std::lower_bound(list.begin(), list.end(), pid,
                               [](const Listed& l, PredicateId p) { return l.pid < p; });
    if (at != list.end() && at->pid == pid) return;
    Listed entry{pid, slot, slot->wrapper.get()};
    entry.flag = slot->flag;
    // A single predicate's intent never changes; its check is the intent's.
    const CheckableRuntime* wrapper = entry.wrapper;
    if (wrapper && typeid(*wrapper) == typeid(IfThenSingle)) {
        entry.single = static_cast<const IfThenSingle*>(wrapper)->active.get();
        const PackedLines lines = packedLines(*entry.single);
        entry.start = lines.start;
        entry.sure = lines.sure;
        entry.outside = lines.outside;
    }
    list.insert(at, std::move(entry));
}

void IfThenRuntime::listRemove(const Symbol& symbol, PredicateId pid) {
    auto found = lists_.find(symbol);
    if (found == lists_.end()) return;
    const List& now = *found->second;
    auto at = std::lower_bound(now.begin(), now.end(), pid,
                               [](const Listed& l, PredicateId p) { return l.pid < p; });
    if (at == now.end() || at->pid != pid) return;
    auto offset = at - now.begin();
    List& list = writableList(symbol);
    list.erase(list.begin() + offset);
}

void IfThenRuntime::release(Slot& slot) {
    slot.setActive(false);
    if (updating_ > 0 && slot.wrapper) released_.push_back(std::move(slot.wrapper));
    slot.wrapper = nullptr;
}

CheckableRuntimeP IfThenRuntime::owner(const Slot& slot, const CheckableRuntime* pred) const {
    if (slot.wrapper.get() == pred) return slot.wrapper;
    for (const auto& w : released_)
        if (w.get() == pred) return w;
    return nullptr;
}

void IfThenRuntime::dropSlot(PredicateId pid) {
    auto found = slots_.find(pid);
    if (found == slots_.end()) return;
    release(*found->second);
    slots_.erase(found);
}

PredicateId IfThenRuntime::parse(std::string_view text) {
    return add(ifthen.parse(text));
}

PredicateId IfThenRuntime::add(IfThenIntentP intent) {
    packConditions(*intent);
    return store(std::make_shared<IfThenSingle>(std::move(intent)));
}

bool IfThenRuntime::activate(PredicateId pid, bool oneShot) {
    auto found = predicates.find(pid);
    if (found == predicates.end()) throw IfThenAssertion(kMissing);
    found->second->rebind();
    auto& slot = slots_[pid];
    if (!slot) slot = std::make_shared<Slot>(found->second, flags_);
    for (const auto& symbol : found->second->symbols()) {
        symbolPredicates[symbol].insert(pid);
        listAdd(symbol, pid, slot);
    }
    active.insert(pid);
    slot->setActive(true);
    if (oneShot) once.insert(pid);
    return true;
}

bool IfThenRuntime::deactivate(PredicateId pid) {
    auto found = predicates.find(pid);
    if (found == predicates.end()) return false;
    for (const auto& symbol : found->second->symbols()) {
        auto listed = symbolPredicates.find(symbol);
        if (listed != symbolPredicates.end()) listed->second.erase(pid);
        listRemove(symbol, pid);
    }
    active.erase(pid);
    if (auto slot = slots_.find(pid); slot != slots_.end()) slot->second->setActive(false);
    return true;
}

CheckableRuntimeP IfThenRuntime::remove(PredicateId pid) {
    auto found = predicates.find(pid);
    if (found == predicates.end()) return nullptr;
    CheckableRuntimeP wrapper = std::move(found->second);
    predicates.erase(found);
    active.erase(pid);
    for (auto& [symbol, ids] : symbolPredicates) ids.erase(pid);
    dropSlot(pid);
    for (const auto& entry : lists_) listRemove(entry.first, pid);
    return wrapper;
}

void IfThenRuntime::clearActive() {
    active.clear();
    for (auto& [pid, slot] : slots_) slot->setActive(false);
}

void IfThenRuntime::clear() {
    takeAll();
}

IfThenRuntime::Taken IfThenRuntime::takeAll() {
    Taken taken{std::exchange(predicates, {}), std::exchange(symbolPredicates, {}), {}};
    active.clear();
    for (auto& [pid, slot] : slots_) release(*slot);
    taken.slots = std::exchange(slots_, {});
    lists_.clear();
    ++listsGeneration_;
    return taken;
}

CheckableRuntimeP IfThenRuntime::operator[](PredicateId pid) const {
    auto found = predicates.find(pid);
    return found == predicates.end() ? nullptr : found->second;
}

std::optional<PredicateId> IfThenRuntime::tree(PredicateId parent,
                                               const std::vector<PredicateId>& children) {
    auto found = predicates.find(parent);
    if (found == predicates.end()) return std::nullopt;
    std::set<PredicateId> waiting(children.begin(), children.end());
    return store(std::make_shared<IfThenTree>(found->second, std::move(waiting)));
}

bool IfThenRuntime::treeReplaceChildren(PredicateId treeId,
                                        const std::vector<PredicateId>& children) {
    auto found = predicates.find(treeId);
    if (found == predicates.end()) return false;
    auto* tree = dynamic_cast<IfThenTree*>(found->second.get());
    if (!tree) throw IfThenAssertion();
    for (PredicateId child : children)
        if (!predicates.count(child)) return false;
    tree->waiting = std::set<PredicateId>(children.begin(), children.end());
    return true;
}

std::optional<PredicateId> IfThenRuntime::peers(const std::vector<PredicateId>& ids) {
    IfThenPeers::Members members;
    members.reserve(ids.size());
    for (PredicateId pid : ids) {
        auto found = predicates.find(pid);
        if (found == predicates.end()) return std::nullopt;
        members.push_back(found->second);
    }
    return store(std::make_shared<IfThenPeers>(std::move(members)));
}

IfThenRuntime::Listing IfThenRuntime::listing(const Symbol& symbol) const {
    Listing out;
    if (auto listed = lists_.find(symbol); listed != lists_.end()) out.at_ = &listed->second;
    return out;
}

void IfThenRuntime::prefetchListing(Listing listing) const {
    if (listing.at_) prefetch(listing.at_);
}

void IfThenRuntime::prefetchList(Listing listing) const {
    if (listing.at_ && *listing.at_) prefetch(listing.at_->get());
}

void IfThenRuntime::prefetchEntries(Listing listing) const {
    if (!listing.at_ || !*listing.at_) return;
    const List& ids = **listing.at_;
    if (ids.empty() || ids.size() > kPrefetchedChecks) return;
    const char* begin = reinterpret_cast<const char*>(ids.data());
    const char* end = reinterpret_cast<const char*>(ids.data() + ids.size());
    for (const char* at = begin; at < end; at += 64) prefetch(at);
    prefetch(end - 1);
    prefetch(&flags_.live[ids.front().flag]);
}

std::vector<IfThenRuntimeResult> IfThenRuntime::check(const Symbol& symbol) {
    return check(symbol, listing(symbol));
}

std::vector<IfThenRuntimeResult> IfThenRuntime::check(const Symbol& symbol, Listing listing) {
    std::vector<IfThenRuntimeResult> results;
    if (!listing.at_ || (*listing.at_)->empty()) return results;

    // The symbol's list is held for the loop, so that nothing a check calls out
    // to can change it underneath: a change copies it instead.
    std::shared_ptr<const List> ids = *listing.at_;
    // Wrappers that a check causes to be released stay alive until the
    // outermost update ends: the loop holds them by plain pointer.
    struct Updating {
        IfThenRuntime& rt;
        explicit Updating(IfThenRuntime& r) : rt(r) { ++rt.updating_; }
        ~Updating() {
            if (--rt.updating_ == 0) rt.released_.clear();
        }
    } updating(*this);
    if (ids->size() > 1 && ids->size() <= kPrefetchedChecks) prefetchChecks(*ids);
    const double now = util::defaultClock().nowSeconds();
    // Waiting ids to activate after the loop, each with the id that passed it on.
    std::map<PredicateId, PredicateId> toActivate;
    for (const Listed& entry : *ids) {
        // An active slot holds the wrapper it was listed with, so a check
        // reads nothing of the slot but its flag until it fires.
        if (!flags_.live[entry.flag]) continue;
        Slot& slot = *entry.slot;
        const PredicateId pid = entry.pid;
        CheckableRuntime* pred = entry.wrapper;
        try {
            auto got = entry.single ? IfThenSingle::checkIntent(*entry.single, now)
                                    : pred->check(symbol, now);
            if (!got) continue;
            results.push_back(IfThenRuntimeSuccess{pid, got->cmd, owner(slot, pred),
                                                   got->fired ? got->fired : pred});
            if (got->deactivate) {
                active.erase(pid);
                slot.setActive(false);
                if (once.erase(pid)) {
                    predicates.erase(pid);
                    dropSlot(pid);
                }
            }
            for (PredicateId next : got->activate) toActivate.emplace(next, pid);
        } catch (const std::exception& e) {
            results.push_back(IfThenRuntimeError{pid, std::current_exception(), e.what()});
        }
    }

    ids.reset();
    // After the loop, so a waiting id is first checked at the next update. A
    // waiting id that is gone fails alone: the commands that fired still return.
    for (const auto& [next, by] : toActivate) {
        try {
            activate(next);
        } catch (const std::exception& e) {
            results.push_back(IfThenRuntimeError{by, std::current_exception(), e.what()});
        }
    }
    return results;
}

IfThenRuntime::ExternalCheck IfThenRuntime::checkExternal(PredicateId pid, const Symbol& symbol) {
    auto found = predicates.find(pid);
    if (found == predicates.end()) return {};
    return {true, found->second->check(symbol)};
}

std::set<Symbol> IfThenRuntime::symbolsFor(PredicateId pid) const {
    auto found = predicates.find(pid);
    return found == predicates.end() ? std::set<Symbol>{} : found->second->symbols();
}

std::vector<DataExtractorP> IfThenRuntime::extractors() const {
    std::vector<DataExtractorP> out;
    for (const auto& [pid, wrapper] : predicates) {
        auto part = wrapper->extractors();
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<DataFunctionP> IfThenRuntime::functions() const {
    std::vector<DataFunctionP> out;
    for (const auto& [pid, wrapper] : predicates) {
        auto part = wrapper->functions();
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace kx::trading

#pragma once
// IfThenRuntime keeps the parsed predicates of the process under their ids,
// indexes the active ones by symbol and checks them on every quote update.
// The public store, index and sets are the view callers read; an update walks
// a private flat copy of the index (per symbol, ids in order with a shared
// active flag) that every change here keeps in step.
//
// Ids come from the wrappers (trading/ifthen_runtime_wrappers.hpp) and are
// never given twice in a process. Nothing here waits or locks: every call runs
// whole on the caller's (the event loop's) thread. Nothing is persisted.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "trading/ifthen.hpp"
#include "trading/ifthen_packing.hpp"
#include "trading/ifthen_runtime_wrappers.hpp"

namespace kx::trading {

class IfThenRuntime {
    struct Slot;  // one stored id as an update sees it (below)

  public:
    // Wrappers by id; ids grow with creation, so this iterates in creation order.
    using Store = std::map<PredicateId, CheckableRuntimeP>;
    using IdSet = std::unordered_set<PredicateId>;

    // What checkExternal answers: whether the id is stored, and the wrapper's
    // result when it fired.
    struct ExternalCheck {
        bool stored = false;
        std::optional<IfThenRuntimeResultInternal> result;
    };

    IfThenRuntime() = default;
    IfThenRuntime(const IfThenRuntime&) = delete;
    IfThenRuntime& operator=(const IfThenRuntime&) = delete;

    // Parses `text` into a new stored, inactive, unindexed single predicate.
    // Parse failures propagate and store nothing.
    PredicateId parse(std::string_view text);
    // Stores a predicate parsed beforehand (by this runtime's `ifthen` or another
    // IfThen, on any thread) as parse() stores its own; nothing else may hold it.
    PredicateId add(IfThenIntentP intent);
    // Stores a wrapper another runtime built and stored (on any thread), under its
    // own id; nothing is activated. The other runtime must not change it again.
    PredicateId adopt(CheckableRuntimeP wrapper) { return store(std::move(wrapper)); }

    // Indexes a stored id under the symbols its wrapper reports now and makes it
    // active; with `once` it is deleted when it fires. Throws IfThenAssertion
    // "Why didn't the predicate exist?" for an id that is not stored.
    bool activate(PredicateId pid, bool once = false);
    // Takes a stored id out of the index (under its current symbols) and out of
    // the active set; false for an id that is not stored.
    bool deactivate(PredicateId pid);
    // Deletes an id from the store, the active set and every set of the index;
    // the removed wrapper, or null. Trees that name the id keep it.
    CheckableRuntimeP remove(PredicateId pid);
    // Stops every id; the store, the index and the once marks stay.
    void clearActive();
    // Empties the store, the index and the active set.
    void clear();
    // What takeAll() takes out of a runtime: its store, its index and its ids' slots
    // (stopped already), which take long to free when they are large, so that a caller
    // can free them a part at a time. The slots must be freed before the runtime goes.
    struct Taken {
        Store predicates;
        std::unordered_map<Symbol, std::set<PredicateId>> symbolPredicates;
        std::unordered_map<PredicateId, std::shared_ptr<Slot>> slots;
    };
    // Empties the runtime at once, as clear() does, and hands back what it held.
    Taken takeAll();
    // The live store and active set (not copies).
    std::pair<const Store&, const IdSet&> report() const { return {predicates, active}; }
    // The stored wrapper, or null.
    CheckableRuntimeP operator[](PredicateId pid) const;

    // A new stored tree over the stored wrapper of `parent` waiting on `children`
    // (not looked up); nullopt when `parent` is not stored. Nothing is activated.
    std::optional<PredicateId> tree(PredicateId parent, const std::vector<PredicateId>& children);
    // Replaces the waiting set of a stored tree; false when the tree or any child
    // is not stored. Throws IfThenAssertion when `treeId` is not a tree.
    bool treeReplaceChildren(PredicateId treeId, const std::vector<PredicateId>& children);
    // A new stored peer group of the stored wrappers of `ids`, in order; nullopt
    // (nothing stored) when any id is not stored.
    std::optional<PredicateId> peers(const std::vector<PredicateId>& ids);

    // Checks the active ids indexed under `symbol`, applies what fired
    // (deactivation, deletion of one-shot ids, then activation of waiting ids)
    // and answers one record per id that fired or failed. A waiting id that is
    // no longer stored is answered as an error of the tree that named it; the
    // other records of the call are still returned.
    std::vector<IfThenRuntimeResult> check(const Symbol& symbol);

  private:
    struct Listed;
    using List = std::vector<Listed>;

  public:
    // Where the ids of one symbol are listed, found once for checks that come
    // often: valid while listsGeneration() stays the same. Empty for a symbol
    // that has no list (yet).
    class Listing {
        friend class IfThenRuntime;
        const std::shared_ptr<List>* at_ = nullptr;
    };
    Listing listing(const Symbol& symbol) const;
    uint64_t listsGeneration() const { return listsGeneration_; }
    // check(symbol) with the listing of `symbol`, found for the current listsGeneration().
    std::vector<IfThenRuntimeResult> check(const Symbol& symbol, Listing listing);
    // Hints the cache to load what check(symbol, listing) reads first, for an
    // update that checks many symbols in turn: each step reads what the one
    // before loaded, so they run a few checks apart, in this order.
    void prefetchListing(Listing listing) const;
    void prefetchList(Listing listing) const;
    void prefetchEntries(Listing listing) const;
    // Checks one stored wrapper without changing the runtime.
    ExternalCheck checkExternal(PredicateId pid, const Symbol& symbol);
    // The stored wrapper's symbols; empty when the id is not stored.
    std::set<Symbol> symbolsFor(PredicateId pid) const;
    // Every lookup, and every function call, of every stored wrapper in store order.
    std::vector<DataExtractorP> extractors() const;
    std::vector<DataFunctionP> functions() const;

    IfThen ifthen;  // the predicate parser; also used by the flow loader
    Store predicates;
    std::unordered_map<Symbol, std::set<PredicateId>> symbolPredicates;
    IdSet active;
    IdSet once;

  private:
    // Whether each slot's id is in the active set, a byte per slot side by
    // side, so that an update reads the flags of its ids from a few lines.
    struct Flags {
        std::vector<char> live;
        std::vector<uint32_t> unused;  // bytes of slots that are gone
        uint32_t take();
    };
    // One stored id as an update sees it: the wrapper (null once the id is
    // deleted) and its byte of `flags`, which it gives back when it goes.
    struct Slot {
        Slot(CheckableRuntimeP w, Flags& f) : wrapper(std::move(w)), flags(&f), flag(f.take()) {}
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        bool active() const { return flags->live[flag]; }
        void setActive(bool on) { flags->live[flag] = on; }

        CheckableRuntimeP wrapper;
        Flags* flags;
        uint32_t flag;
    };
    // For a single predicate, its intent and the lines its check reads are
    // noted when it is listed, so that an update reaches them without the
    // wrapper or the tree's owner count.
    struct Listed {
        PredicateId pid;
        std::shared_ptr<Slot> slot;
        CheckableRuntime* wrapper = nullptr;  // the slot's when listed
        IfThenIntent* single = nullptr;       // null for trees and peer groups
        uint32_t flag = 0;               // the slot's
        const char* start = nullptr;     // of packedLines(*single)
        uint64_t sure = 0;
        std::array<const void*, PackedLines::kOutside> outside{};
    };
    // A List holds ids in ascending order, as the set of symbolPredicates they
    // mirror. An update holds the list it walks; a change while one is held copies it.

    // Stores a new wrapper under its own id.
    PredicateId store(CheckableRuntimeP wrapper);
    // The list of `symbol` ready to change (created when missing).
    List& writableList(const Symbol& symbol);
    void listAdd(const Symbol& symbol, PredicateId pid, const std::shared_ptr<Slot>& slot);
    void listRemove(const Symbol& symbol, PredicateId pid);
    // Forgets the slot of a deleted id; lists that name it skip it from now on.
    void dropSlot(PredicateId pid);
    // Empties a slot. During an update the wrapper is kept until the update
    // ends, so that the check it may be in stays valid.
    void release(Slot& slot);
    // The owning pointer of `pred`, the wrapper of `slot` before the check.
    CheckableRuntimeP owner(const Slot& slot, const CheckableRuntime* pred) const;

    Flags flags_;  // before the slots and lists, which outlive no runtime
    std::unordered_map<PredicateId, std::shared_ptr<Slot>> slots_;  // one per stored id
    std::unordered_map<Symbol, std::shared_ptr<List>> lists_;       // entries go only in clear()
    uint64_t listsGeneration_ = 0;            // grows when lists_ gains or loses an entry
    int updating_ = 0;                        // updates running (a check may start one)
    std::vector<CheckableRuntimeP> released_;  // wrappers released during them
};

}  // namespace kx::trading

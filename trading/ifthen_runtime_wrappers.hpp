#pragma once
// The runtime's wrappers around parsed predicates: a single predicate, a tree
// (an active part whose firing makes waiting ids live) and a one-cancels-all
// peer group, with the records a check answers.
//
// A wrapper's check changes nothing in the runtime; it answers nullopt (not
// fired) or what the runtime is to do. Wrappers hold what they wrap by shared
// pointer: a tree's active part and a group's members are the very objects the
// runtime stores under their own ids.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "trading/ifthen_records.hpp"

namespace kx::trading {

// Trees and peer groups nest at most this deep (a single predicate is 1);
// deeper nesting is refused when the wrapper is built, so checks stay within
// the stack whatever a predicate file holds.
inline constexpr int kMaxPredicateNesting = 256;

// The answer of a wrapper that fired.
class CheckableRuntime;

// The wrappers a walk (a check, a printed form, a collection) has already met:
// a member shared by several groups is visited once per walk. A flat table of
// pointers: a check of a large group meets every member on each quote update,
// and a node-based set allocated and freed one node per member.
class Visited {
  public:
    // As a set's insert: `.second` is whether `p` was not met before.
    std::pair<const CheckableRuntime*, bool> insert(const CheckableRuntime* p);

  private:
    void grow();
    std::vector<const CheckableRuntime*> slots_;  // null for empty; the size a power of 2
    size_t count_ = 0;
};

struct IfThenRuntimeResultInternal {
    PredicateSuccessCmd cmd;
    std::set<PredicateId> activate;  // ids to activate after the check
    bool deactivate = false;         // take the fired id out of the live set
    // The single predicate that fired, owned by the checked wrapper; null when
    // the intent was checked without its wrapper.
    const CheckableRuntime* fired = nullptr;
    std::string text() const;
};

using CheckableRuntimeP = std::shared_ptr<CheckableRuntime>;

// One firing as the runtime reports it; `predicate` keeps the wrapper alive
// after a one-shot id was deleted.
struct IfThenRuntimeSuccess {
    PredicateId pid = 0;
    PredicateSuccessCmd cmd;
    CheckableRuntimeP predicate;
    // The single predicate inside `predicate` that fired (kept alive by it).
    const CheckableRuntime* fired = nullptr;
    std::string text() const;
};

// One failed check: the error raised while checking `pid` or applying its answer.
struct IfThenRuntimeError {
    PredicateId pid = 0;
    std::exception_ptr err;
    std::string message;  // err's what()
    std::string text() const;
};

using IfThenRuntimeResult = std::variant<IfThenRuntimeSuccess, IfThenRuntimeError>;

// The base of the three wrappers. Every wrapper takes a new id at construction
// that no other wrapper of the process ever has.
class CheckableRuntime {
  public:
    virtual ~CheckableRuntime() = default;
    CheckableRuntime(const CheckableRuntime&) = delete;
    CheckableRuntime& operator=(const CheckableRuntime&) = delete;

    // Whether the wrapper fired for an update of `symbol` at `now` (seconds
    // since the epoch, read once per update); failures of the wrapped checks
    // propagate. The base is not implemented. Without `now` the clock is read.
    // A member shared by several groups is checked once per call: `seen`
    // holds the members checked so far that did not fire.
    std::optional<IfThenRuntimeResultInternal> check(const Symbol& symbol);
    std::optional<IfThenRuntimeResultInternal> check(const Symbol& symbol, double now);
    virtual std::optional<IfThenRuntimeResultInternal> check(const Symbol& symbol, double now,
                                                             Visited& seen);
    // The symbols the runtime indexes the id under when it activates it.
    std::set<Symbol> symbols() const;
    // The live symbols of every intent checked (a lookup's actual, else its symbol).
    std::set<Symbol> actuals() const;
    // The printed form: type name and fields, "IfThenSingle(active=...)". A
    // wrapper that stands a second time in the same text is named by its id.
    std::string text() const;
    std::string text(Visited& seen) const;

    PredicateId id() const { return id_; }
    // How deep wrappers nest below and including this one.
    int depth() const { return depth_; }
    // Every intent checked, depth first (members in order); waiting ids are not visited.
    std::vector<IfThenIntentP> actives() const;
    // The lookups and function calls of every intent of actives(), in that order.
    std::vector<DataExtractorP> extractors() const;
    std::vector<DataFunctionP> functions() const;
    // Appends the intents this wrapper checks to `out`, in walk order, each
    // wrapper met once.
    void collectActives(std::vector<IfThenIntentP>& out, Visited& seen) const;
    // The steps of the walks for a wrapper met for the first time (the caller
    // has put it in `seen`); the base is not implemented.
    virtual void collectSymbols(std::set<Symbol>& out, Visited& seen) const;
    virtual void collectActuals(std::set<Symbol>& out, Visited& seen) const;
    virtual void walkActives(std::vector<IfThenIntentP>& out, Visited& seen) const;
    // Brings what the wrapper keeps of its members' symbols up to date: called
    // whenever the intents' symbols are bound (set-up, activation). A wrapper
    // met twice in the walk is rebound once.
    void rebind();
    virtual void rebind(std::unordered_set<const CheckableRuntime*>& seen);

  protected:
    explicit CheckableRuntime(int depth = 1);
    // The printed form of this wrapper, members through text(seen).
    virtual std::string describe(Visited& seen) const = 0;

  private:
    PredicateId id_;
    int depth_;
};

class IfThenSingle : public CheckableRuntime {
  public:
    explicit IfThenSingle(IfThenIntentP active);
    // Fires with the intent's command (then reopens the intent); an empty
    // command counts as not fired.
    using CheckableRuntime::check;
    std::optional<IfThenRuntimeResultInternal> check(const Symbol& symbol, double now,
                                                     Visited& seen) override;
    // The same check of `intent`, the `active` of a single predicate: for a
    // caller that holds the intent and not the wrapper.
    static std::optional<IfThenRuntimeResultInternal> checkIntent(IfThenIntent& intent, double now);

    const IfThenIntentP active;

  protected:
    void collectSymbols(std::set<Symbol>& out, Visited& seen) const override;
    void collectActuals(std::set<Symbol>& out, Visited& seen) const override;
    void walkActives(std::vector<IfThenIntentP>& out, Visited& seen) const override;
    std::string describe(Visited& seen) const override;
};

// Inline: an update checks every active single predicate through here, and
// most do not fire.
inline std::optional<IfThenRuntimeResultInternal> IfThenSingle::checkIntent(IfThenIntent& intent,
                                                                            double now) {
    CheckResult got = intent.check(now);
    if (!got.fired() || got.cmd.empty()) return std::nullopt;
    intent.complete = false;
    return IfThenRuntimeResultInternal{std::move(got.cmd), {}, true};
}

class IfThenTree : public CheckableRuntime {
  public:
    // Throws IfThenAssertion when `active` is null or nests too deep.
    IfThenTree(CheckableRuntimeP active, std::set<PredicateId> waiting);
    // Fires when the active part fires, passing on its waiting ids and the
    // active part's own.
    using CheckableRuntime::check;
    std::optional<IfThenRuntimeResultInternal> check(const Symbol& symbol, double now,
                                                     Visited& seen) override;
    using CheckableRuntime::rebind;
    void rebind(std::unordered_set<const CheckableRuntime*>& seen) override;

    const CheckableRuntimeP active;
    std::set<PredicateId> waiting;  // replaced whole, never looked up here

  protected:
    void collectSymbols(std::set<Symbol>& out, Visited& seen) const override;
    void collectActuals(std::set<Symbol>& out, Visited& seen) const override;
    void walkActives(std::vector<IfThenIntentP>& out, Visited& seen) const override;
    std::string describe(Visited& seen) const override;
};

class IfThenPeers : public CheckableRuntime {
  public:
    using Members = std::vector<CheckableRuntimeP>;
    // Files each member under its symbols as they stand; entries of `checkmap`
    // given here stay unless a computed key replaces them. Throws
    // IfThenAssertion for a null member or nesting too deep.
    explicit IfThenPeers(Members active, std::unordered_map<std::string, Members> checkmap = {});
    // Checks the members filed under `symbol` (as given) in order and answers
    // for the first that fires; a member already checked in this walk is passed over.
    using CheckableRuntime::check;
    std::optional<IfThenRuntimeResultInternal> check(const Symbol& symbol, double now,
                                                     Visited& seen) override;
    // Rebinds the members, then files them again under their symbols as now
    // bound: set-up rewrites "/ES" or ":2" to the quote key that updates carry.
    using CheckableRuntime::rebind;
    void rebind(std::unordered_set<const CheckableRuntime*>& seen) override;

    const Members active;
    // Read-only outside rebind(); replaced whole, never while a check runs.
    std::unordered_map<std::string, Members> checkmap;

  protected:
    void collectSymbols(std::set<Symbol>& out, Visited& seen) const override;
    void collectActuals(std::set<Symbol>& out, Visited& seen) const override;
    void walkActives(std::vector<IfThenIntentP>& out, Visited& seen) const override;
    std::string describe(Visited& seen) const override;

  private:
    std::unordered_map<std::string, Members> given_;
};

// An id from the wrappers' sequence that no wrapper will have: it stands for a
// reference that never resolves.
PredicateId reservePredicateId();

}  // namespace kx::trading

#pragma once
// The records of a parsed predicate: the condition tree (value lookups,
// function calls, strings, comparisons, arithmetic, junctions, duration
// holds) and the predicate itself, IfThenIntent. Nodes keep their
// evaluation state between checks and are shared by pointer, so what the
// application binds through the walks is seen by later resolves.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <date/date.h>
#include <boost/asio/awaitable.hpp>

#include "trading/ifthen_value.hpp"

namespace kx::trading {

enum class Operator : int {
    GT = 1,
    GTE = 2,
    LT = 3,
    LTE = 4,
    EQ = 5,
    NE = 6,
    BY = 7,
    TRUE = 8,
    FALSE = 9,
    EXISTS = 10,
    NONE = 11,
};

enum class Trigger : int { IF = 1, WHILE = 2 };

std::string operatorName(Operator op);  // "GT"
std::string triggerName(Trigger t);     // "IF"

// The key of an instrument: the upper-cased text of the predicate, later the
// application's quote key.
using Symbol = std::string;
// The id under which the runtime stores a predicate, tree or peer group.
using PredicateId = int64_t;
// The command line a predicate returns when it fires.
using PredicateSuccessCmd = std::string;

using LocalTime = date::local_time<std::chrono::microseconds>;
// The current local date and time of the process clock.
LocalTime localNow();

class Resolvable;
using ResolvableP = std::shared_ptr<Resolvable>;

// The optional name of a node ("... as name"), held out of line: few nodes
// carry one, and a check never reads it. Reads like an optional text.
class NodeName {
  public:
    NodeName() = default;
    NodeName(const NodeName& o) : text_(o.text_ ? std::make_unique<std::string>(*o.text_) : nullptr) {}
    NodeName(NodeName&&) noexcept = default;
    NodeName& operator=(const NodeName& o) { return *this = o.get(); }
    NodeName& operator=(NodeName&&) noexcept = default;
    NodeName& operator=(std::optional<std::string> v) {
        text_ = v ? std::make_unique<std::string>(std::move(*v)) : nullptr;
        return *this;
    }
    NodeName& operator=(std::string v) { return *this = std::optional<std::string>(std::move(v)); }

    bool has_value() const { return text_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *text_; }
    const std::string* operator->() const { return text_.get(); }
    std::optional<std::string> get() const {
        return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }
    void reset() { text_.reset(); }

    bool operator==(const NodeName& o) const { return get() == o.get(); }
    bool operator==(std::string_view v) const { return text_ && *text_ == v; }

  private:
    std::unique_ptr<std::string> text_;
};

// ---- bases ----------------------------------------------------------------------

class Resolvable {
  public:
    virtual ~Resolvable() = default;
    // The node's present value; the base fails as not implemented.
    virtual Value resolve();
    // Whether the value resolve() answers holds, with the same effects;
    // comparisons and junctions answer it without building the value.
    virtual bool resolveHolds();
    // Type name and declared fields in declaration order (handlers hidden).
    std::string text() const;
    // The same, appended to `out`: a tree's text is written into one string.
    virtual void appendText(std::string& out) const = 0;

    // Attributes any node may carry; set on kinds that do not declare them
    // only after construction (naming, the duration test), and then not part
    // of that kind's text form. The small name and the value come first,
    // so the node's own fields start early.
    NodeName alias;
    Value current;
};

// Two operands: the arithmetic kinds and the duration hold.
class Operation {
  public:
    virtual ~Operation() = default;
    ResolvableP lval;
    ResolvableP rval;

  protected:
    Operation(ResolvableP l, ResolvableP r) : lval(std::move(l)), rval(std::move(r)) {}
};

// A junction over conds.
class LogicBinding {
  public:
    virtual ~LogicBinding() = default;
    std::vector<ResolvableP> conds;

  protected:
    explicit LogicBinding(std::vector<ResolvableP> c) : conds(std::move(c)) {}
};

// ---- time window and comparisons ------------------------------------------------

struct DateAware {
    std::optional<LocalTime> before, after, notbefore, notafter;
    // Whether now lies inside the bounds that are set.
    bool canRun() const;
    void appendWindowText(std::string& out) const;
    bool operator==(const DateAware&) const = default;
};

struct Condition : DateAware {
    Condition() = default;
    explicit Condition(Operator o) : op(o) {}
    Operator op = Operator::NONE;
    int64_t checked = 0;

    bool execute(const Value& lval, const Value& rval = {}) const;
    std::string text() const;
    void appendText(std::string& out) const;
    bool operator==(const Condition&) const = default;
};

// An execution counter with a window; nothing in the system makes one.
struct ConditionExecution : DateAware {
    int64_t checked = 0;
    int64_t executed = 0;
    int64_t run = 1;
    std::optional<LocalTime> lastRun;
    double delay = 0.0;

    // False once `run` executions happened; else fails "Not completed yet...".
    bool execute(const Value& lval, const Value& rval = {});
};

// ---- leaves ---------------------------------------------------------------------

class DataString : public Resolvable {
  public:
    explicit DataString(std::string c) : content(std::move(c)) {}
    Value resolve() override;
    void appendText(std::string& out) const override;
    std::string content;
};

// Called with (symbol as written, datafield, timeframe).
using Reader = std::function<Value(const std::optional<Symbol>&, const std::optional<std::string>&,
                                   std::optional<int64_t>)>;

class DataExtractor : public Resolvable {
  public:
    DataExtractor() = default;
    DataExtractor(std::optional<Symbol> symbol, std::optional<Symbol> actual,
                  std::optional<std::string> alias, std::optional<std::string> datafield,
                  std::optional<int64_t> timeframe, Value value);
    Value resolve() override;
    void appendText(std::string& out) const override;
    // Field by field (a bound reader counts by presence).
    bool operator==(const DataExtractor& o) const;
    // Over (symbol, datafield, timeframe, value).
    size_t hash() const;

    // What a resolve reads comes first, so that it shares the node's first lines.
    Value value;
    Reader datafetcher;  // hidden
    std::optional<int64_t> timeframe;
    std::optional<Symbol> symbol;
    std::optional<std::string> datafield;
    std::optional<Symbol> actual;
};
using DataExtractorP = std::shared_ptr<DataExtractor>;

// Where an asynchronous handler leaves its value, under "result"; shared
// with the job by reference. Entries keep their insertion order.
using Mailbox = std::vector<std::pair<std::string, Value>>;
using MailboxP = std::shared_ptr<Mailbox>;
void mailboxSet(Mailbox& box, const std::string& key, Value v);
const Value* mailboxGet(const Mailbox& box, const std::string& key);

using AsyncJob = std::function<boost::asio::awaitable<void>()>;
using PlainHandler = std::function<Value(const std::vector<Value>&)>;
// Makes the job (not started) from the call's mailbox and the argument values.
using AsyncHandler = std::function<AsyncJob(MailboxP, const std::vector<Value>&)>;
using FunctionHandler = std::variant<std::monostate, PlainHandler, AsyncHandler>;
// Starts a job in the background; its answer is kept in `scheduled`.
using Scheduler = std::function<std::any(AsyncJob)>;

class DataFunction : public Resolvable {
  public:
    DataFunction(std::string datafield, std::vector<ResolvableP> args,
                 std::optional<std::string> alias = std::nullopt)
        : datafield(std::move(datafield)), args(std::move(args)) {
        this->alias = std::move(alias);
    }
    Value resolve() override;
    void appendText(std::string& out) const override;

    std::string datafield;
    std::vector<ResolvableP> args;
    FunctionHandler datafetcher;  // hidden
    MailboxP mailbox = std::make_shared<Mailbox>();
    Scheduler scheduler;  // hidden
    std::any scheduled;
};
using DataFunctionP = std::shared_ptr<DataFunction>;

class DataCondition : public Resolvable {
  public:
    DataCondition(Condition c, ResolvableP l, ResolvableP r = nullptr)
        : lval(std::move(l)), rval(std::move(r)), condition(c) {}
    Value resolve() override;
    bool resolveHolds() override;
    void appendText(std::string& out) const override;

    // The links first: with the window's flags and the operator they take
    // the node's first lines.
    ResolvableP lval;
    ResolvableP rval;
    std::optional<bool> passing;
    Condition condition;
};

// ---- combining nodes ------------------------------------------------------------

// Holds only after its operand has held for `duration` seconds of wall-clock
// time, checked at every resolve.
class DurationTrigger : public Resolvable, public Operation {
  public:
    explicit DurationTrigger(ResolvableP l, ResolvableP r = nullptr, double duration = 0.0)
        : Operation(std::move(l), std::move(r)), duration(duration) {}
    Value resolve() override;
    void appendText(std::string& out) const override;
    // Stores continuing - activated in `current`; whether it reached duration.
    bool success();

    double duration = 0.0;
    double activated = 0.0;
    double continuing = 0.0;
    std::optional<double> remaining;
};

#define KX_IFTHEN_OPERATION(Name)                                                     \
    class Name : public Resolvable, public Operation {                                \
      public:                                                                         \
        Name(ResolvableP l, ResolvableP r) : Operation(std::move(l), std::move(r)) {} \
        Value resolve() override;                                                     \
        void appendText(std::string& out) const override;                             \
    };
KX_IFTHEN_OPERATION(OperationAddPercent)
KX_IFTHEN_OPERATION(OperationSubtractPercent)
KX_IFTHEN_OPERATION(OperationAdd)
KX_IFTHEN_OPERATION(OperationSub)
KX_IFTHEN_OPERATION(OperationMul)
KX_IFTHEN_OPERATION(OperationDiv)
#undef KX_IFTHEN_OPERATION

class LogicBindingAND : public Resolvable, public LogicBinding {
  public:
    explicit LogicBindingAND(std::vector<ResolvableP> c) : LogicBinding(std::move(c)) {}
    Value resolve() override;
    bool resolveHolds() override;
    void appendText(std::string& out) const override;
};

class LogicBindingOR : public Resolvable, public LogicBinding {
  public:
    explicit LogicBindingOR(std::vector<ResolvableP> c) : LogicBinding(std::move(c)) {}
    Value resolve() override;
    bool resolveHolds() override;
    void appendText(std::string& out) const override;
};

// Every DataExtractor at or below `start`, depth first (operands left then
// right, junction members and call arguments in order).
std::vector<DataExtractorP> extract_dataextractor(const ResolvableP& start);
// Every DataFunction at or below `start`, a call before those in its arguments.
std::vector<DataFunctionP> extract_datafunction(const ResolvableP& start);

// ---- the predicate --------------------------------------------------------------

// The answer of a check: skipped (already complete), not met, or fired with
// the command line to run.
struct CheckResult {
    enum class Kind { Skipped, NotMet, Fired };
    Kind kind = Kind::NotMet;
    PredicateSuccessCmd cmd;
    bool fired() const { return kind == Kind::Fired; }
};

class Checkable {
  public:
    virtual ~Checkable() = default;
    virtual CheckResult check();  // not implemented
};

// Starts a cache line, so that what a check reads and writes (the fields
// from `conditions` to `complete`, after the type) takes one line.
class alignas(64) IfThenIntent : public Checkable {
  public:
    explicit IfThenIntent(std::string request);
    CheckResult check() override;
    // The same check with the time of the update given (seconds since the
    // epoch), so that one update reads the clock once.
    CheckResult check(double now);
    // Lookup key (alias or symbol, field, timeframe joined by ".") to the
    // text of its current value, in walk order; a repeated key keeps its
    // place and takes the later value.
    std::vector<std::pair<std::string, std::string>> buildResultsDict() const;
    std::vector<DataExtractorP> extractors() const;
    std::vector<DataFunctionP> functions() const;
    // Each lookup's actual symbol, else its symbol.
    std::set<Symbol> actuals() const;
    std::vector<std::string> operators() const { return {}; }
    std::string text() const;

    // What every check reads and writes comes first.
    ResolvableP conditions;
    int64_t checked = 0;
    std::optional<double> lastCheckedAt;
    bool complete = false;
    std::optional<Trigger> trigger;
    std::string request;
    std::set<Symbol> symbols;
    PredicateSuccessCmd cmd;
    double createdAt = 0.0;
    std::vector<double> completedAt;
};
using IfThenIntentP = std::shared_ptr<IfThenIntent>;

}  // namespace kx::trading

template <>
struct std::hash<kx::trading::DataExtractor> {
    size_t operator()(const kx::trading::DataExtractor& d) const { return d.hash(); }
};

#pragma once
// Commands with declared positional arguments (Op, DArg) and the prefix
// dispatch table that finds, explains and runs them (Dispatch).
//
// An Op is built with the shared state and the raw argument text; setup()
// splits the text into words (shell rules, util/shlex.hpp) and binds them,
// position by position, to the declarations of argmap(); run() does the work.
// Bound values are read back with arg(usename). Argument binding never throws
// for bad input: it logs one error line and returns false. Only a text that
// cannot be split throws (ShlexError).
//
// Dispatch is built once over a table of names (flat, or in named groups);
// a command is reached by its whole name or any prefix no other name has.
// Listings go to standard output (or the printer given), help and errors to the
// log (util/log.hpp).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "util/shlex.hpp"

namespace kx::util {

using json = nlohmann::ordered_json;

// An operation that leaves a step to its subclasses (the base run()).
class NotImplementedError : public Error {
  public:
    using Error::Error;
};

// A declaration named "state" (that name is the operation's own).
class DArgNameError : public Error {
  public:
    DArgNameError() : Error("") {}
};

// The shared state handed to every operation; the application record derives
// from it. Operations never own it.
struct OpState {
    virtual ~OpState() = default;
};

// A declared argument name; refuses "state" on construction.
class ArgName {
  public:
    ArgName(const char* text) : ArgName(std::string(text)) {}
    ArgName(std::string text);
    const std::string& str() const { return text_; }
    operator const std::string&() const { return text_; }
    bool operator==(const ArgName& o) const = default;

  private:
    std::string text_;
};

// One positional argument. A name beginning with "*" is a rest argument: it
// takes the list of all remaining words and binds under the name without "*".
// A null `default_` makes the argument required.
struct DArg {
    ArgName name;
    std::function<json(const json&)> convert = {};  // may throw: a failed validation
    std::function<bool(const json&)> verify = {};   // may throw: a failed validation
    std::optional<std::string> errmsg = {};
    json val = {};  // the bound value, written by validate()
    std::optional<std::string> desc = {};
    json default_ = {};

    bool isRest() const;
    std::string usename() const;
    // `x` is a word, the list of remaining words, or null (no word): null binds
    // `default_` unchanged. Otherwise convert, then verify; on failure `val`
    // keeps its previous value and the result is false. Without a conversion `x`
    // itself becomes the value (moved, never copied). Errors (std::runtime_error,
    // std::logic_error, JSON errors) count as failures; anything else, such as an
    // exit request, passes through.
    bool validate(json x);
};

class Op {
  public:
    explicit Op(OpState* state = nullptr, std::optional<std::string> oargs = std::nullopt);
    virtual ~Op() = default;
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;

    // The declarations, built anew on every call. The base declares "*margs".
    virtual std::vector<DArg> argmap();
    // Splits `oargs` into `args` and binds every declaration; true when all
    // bound, false after one logged failure. Throws ShlexError for an unclosed
    // quote or a trailing backslash.
    virtual bool setup();
    // The base throws NotImplementedError.
    virtual boost::asio::awaitable<json> run();

    // The value bound under a usable name; throws Error when none was bound.
    const json& arg(std::string_view usename) const;
    bool hasArg(std::string_view usename) const;

    OpState* state;                    // shared, never read by the base
    std::optional<std::string> oargs;  // the argument text as received
    std::vector<std::string> args;     // the words split from `oargs`

  protected:
    // Called for each bound declaration with its value to keep; a later binding
    // replaces an earlier one.
    virtual void bind(const std::string& usename, json value);

  private:
    std::map<std::string, json, std::less<>> bound_;
};

// How a table holds an operation class: a factory and the class's description
// text. An empty factory registers the name without an implementation.
using OpFactory = std::function<std::unique_ptr<Op>(OpState*, std::optional<std::string>)>;

struct OpClass {
    OpFactory make;
    std::string description;
    explicit operator bool() const { return static_cast<bool>(make); }
};

template <class T>
OpClass opClass(std::string description = {}) {
    return OpClass{[](OpState* state, std::optional<std::string> oargs) -> std::unique_ptr<Op> {
                       return std::make_unique<T>(state, std::move(oargs));
                   },
                   std::move(description)};
}

// A table entry: a flat command (name -> class) or a group (name -> commands).
using OpGroup = std::vector<std::pair<std::string, OpClass>>;
struct OpEntry {
    std::string name;
    std::variant<OpClass, OpGroup> value;
};
using OpTable = std::vector<OpEntry>;

// One element of the grouped listing: a flat command's name, or a group.
struct GroupNames {
    std::string group;
    std::set<std::string> names;
};
using GroupListing = std::variant<std::string, GroupNames>;

class Dispatch {
  public:
    using Completion = std::unordered_map<std::string, std::vector<std::string>>;

    // Builds every table at once; the tables never change afterwards. The
    // optional arguments are added to, not replaced.
    explicit Dispatch(OpTable opcodes, Completion cmdcompletion = {},
                      std::vector<std::string> cmds = {},
                      std::vector<GroupListing> cmdsByGroup = {});

    // Resolves `cmd` (a trailing "?" asks for help), builds the operation with
    // `state` and `oargs`, binds it and awaits its run(). Yields null for help,
    // no match, a shared prefix, a missing implementation or a failed binding.
    // Errors of construction, argmap(), setup() (but NotImplementedError) and
    // run() reach the caller. The Dispatch must outlive the awaitable.
    boost::asio::awaitable<json> runop(std::string cmd,
                                       std::optional<std::string> oargs = std::nullopt,
                                       OpState* state = nullptr) const;

    const OpTable& opcodes() const { return opcodes_; }
    const std::unordered_map<std::string, OpClass>& totalOps() const { return totalOps_; }
    const std::unordered_map<std::string, OpClass>& fullOps() const { return fullOps_; }
    const Completion& cmdcompletion() const { return cmdcompletion_; }
    const std::vector<std::string>& cmds() const { return cmds_; }
    const std::vector<GroupListing>& cmdsByGroup() const { return cmdsByGroup_; }

    // Where listings go, one text per call (default: a line of standard output).
    using Printer = std::function<void(const std::string&)>;
    void setPrinter(Printer print) { print_ = std::move(print); }

  private:
    void populateForKey(const std::string& name);
    void nonconflict(const std::string& name, const OpClass& op);
    void printListing(const std::string& cmd, bool help) const;

    OpTable opcodes_;
    std::unordered_map<std::string, OpClass> totalOps_;  // unique prefixes and whole names
    std::unordered_map<std::string, OpClass> fullOps_;   // whole names
    Completion cmdcompletion_;                           // prefix -> names, in table order
    std::vector<std::string> cmds_;                      // every name, sorted
    std::vector<GroupListing> cmdsByGroup_;
    std::unordered_map<std::string, int> allCmds_;  // prefix -> number of names having it
    Printer print_;
};

// The Python-like text form of a list of words: ['a', 'b'].
std::string reprWords(const std::vector<std::string>& words);

}  // namespace kx::util

/*
 * Turns a typed command and its argument text into a run of the matching operation. Dispatch
 * builds its name and prefix tables once, at construction; runop later looks a command up in them,
 * makes a fresh Op, lets setup split, check and bind the words against the op's argmap, and awaits
 * run. DArg converts and verifies one argument, and Op keeps the results under their names for run
 * to read. Bad input is logged or listed and gives a null json result instead of an exception.
 */
#include "util/dispatch.hpp"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/log.hpp"

namespace kx::util {
namespace {

std::string pyRepr(const std::string& s) {
    // Single quotes are used unless the text holds a single quote and no double quote: it's
    // becomes "it's", while a text with both kinds stays in single quotes with the inner ones
    // escaped.
    char quote =
        (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, quote);
    for (char c : s) {
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

// A default's text in help lines: text unchanged, other values as JSON.
std::string textOf(const json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump();
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::string argName(const DArg& d) {
    return d.isRest() ? "*" + d.usename() : d.name.str();
}

// Gives "[buy :: symbol qty]", or just "[buy]" when the op takes no arguments.
std::string prefixFor(const std::string& wholecmd, const std::vector<DArg>& amap) {
    std::vector<std::string> names;
    for (const auto& d : amap) names.push_back(argName(d));
    std::string params = fmt::format("{}", fmt::join(names, " "));
    return params.empty() ? "[" + wholecmd + "]" : "[" + wholecmd + " :: " + params + "]";
}

// The signature marks required arguments as <name>, optional ones with their default in square
// brackets, and the rest argument as [*name]. The short form stops after that line; runop uses it
// after a failed validation.
void printHelp(const std::string& wholecmd, const OpClass& op, const std::vector<DArg>& amap,
               bool longForm) {
    std::vector<std::string> sig;
    for (const auto& d : amap) {
        if (d.isRest())
            sig.push_back("[*" + d.usename() + "]");
        else if (!d.default_.is_null())
            sig.push_back("[" + d.name.str() + " default=\"" + textOf(d.default_) + "\"]");
        else
            sig.push_back("<" + d.name.str() + ">");
    }
    const std::string prefix = prefixFor(wholecmd, amap);
    log::info("{} Command: {} {}", prefix, wholecmd, fmt::join(sig, " "));
    if (!longForm) return;

    if (!op.description.empty() && op.description.find("state: Any = None") == std::string::npos)
        log::info("{} {}", prefix, trim(op.description));

    // A default alone does not open the argument section, since the signature line already shows
    // it; one description or error text is enough to list them all.
    bool anyText = std::any_of(amap.begin(), amap.end(), [](const DArg& d) {
        return (d.desc && !d.desc->empty()) || (d.errmsg && !d.errmsg->empty());
    });
    if (amap.empty() || !anyText) return;
    log::info("[{}] Arguments:", wholecmd);
    for (const auto& d : amap) {
        const std::string ap = "[" + wholecmd + " :: " + argName(d) + "]";
        if (d.desc && !d.desc->empty()) log::info("{}: {}", ap, *d.desc);
        if (!d.default_.is_null()) log::info("{} Default value: {}", ap, textOf(d.default_));
        if (d.errmsg && !d.errmsg->empty()) log::info("{} Error: {}", ap, *d.errmsg);
    }
}

}  // namespace

std::string reprWords(const std::vector<std::string>& words) {
    std::string out = "[";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ", ";
        out += pyRepr(words[i]);
    }
    return out + "]";
}

// ---- DArg ----

ArgName::ArgName(std::string text) : text_(std::move(text)) {
    // The name "state" is refused here, so no argument can be declared with it.
    if (text_ == "state") throw DArgNameError();
}

// A leading star marks an argument that takes all remaining words; usename drops the star, so
// "*margs" is bound and read as "margs".
bool DArg::isRest() const {
    return !name.str().empty() && name.str()[0] == '*';
}

std::string DArg::usename() const {
    return isRest() ? name.str().substr(1) : name.str();
}

// Null means that no word was given: the default is taken as it stands, without convert or verify,
// and the call succeeds. Otherwise val changes only once both steps have passed, so a failed call
// leaves it untouched.
bool DArg::validate(json x) {
    if (x.is_null()) {
        val = default_;
        return true;
    }
    json candidate;
    if (!convert) {
        candidate = std::move(x);
    } else {
        try {
            candidate = convert(x);
        } catch (const std::runtime_error&) {
            return false;
        } catch (const std::logic_error&) {
            // json::exception derives from neither runtime_error nor logic_error, so it needs its
            // own handler below. Exceptions outside these three families still reach the caller.
            return false;
        } catch (const json::exception&) {
            return false;
        }
    }
    if (verify) {
        try {
            if (!verify(candidate)) return false;
        } catch (const std::runtime_error&) {
            return false;
        } catch (const std::logic_error&) {
            return false;
        } catch (const json::exception&) {
            return false;
        }
    }
    val = std::move(candidate);
    return true;
}

// ---- Op ----

Op::Op(OpState* state, std::optional<std::string> oargs) : state(state), oargs(std::move(oargs)) {}

// An op that does not override this accepts any number of words, bound as one array under "margs".
std::vector<DArg> Op::argmap() {
    return {DArg{.name = "*margs"}};
}

boost::asio::awaitable<json> Op::run() {
    throw NotImplementedError("Please provide your own run method for each operation");
    // The co_return, though not reached, makes this a coroutine, so the exception surfaces when
    // the result is awaited and not at the call.
    co_return json();
}

void Op::bind(const std::string& usename, json value) {
    bound_[usename] = std::move(value);
}

// After a successful setup each argmap name is bound, defaults included, so hasArg is also true
// for an argument the user left out.
const json& Op::arg(std::string_view usename) const {
    auto it = bound_.find(usename);
    if (it == bound_.end()) throw Error(fmt::format("No argument '{}' was bound", usename));
    return it->second;
}

bool Op::hasArg(std::string_view usename) const {
    return bound_.find(usename) != bound_.end();
}

// Binds in argmap order and stops at the first failure, leaving earlier arguments bound, so run
// should follow only a true result.
bool Op::setup() {
    // Words from oargs go after those already in args. oargs is kept, so a second call would
    // append them again.
    if (oargs && !oargs->empty()) {
        auto words = shlexSplit(*oargs);
        if (args.empty())
            args = std::move(words);
        else
            args.insert(args.end(), std::make_move_iterator(words.begin()),
                        std::make_move_iterator(words.end()));
    }
    std::vector<DArg> amap = argmap();
    const size_t n = amap.size();
    const bool lastRest = n > 0 && amap.back().isRest();

    if (n > 0) {
        const size_t endIdx = lastRest ? n - 1 : n;
        // Words fill arguments strictly by position. With a default on the first and none on the
        // second, a single word would go to the first and leave the second empty, so that order is
        // refused.
        bool seenDefault = false;
        for (size_t i = 0; i < endIdx; ++i) {
            if (!amap[i].default_.is_null()) {
                seenDefault = true;
            } else if (seenDefault) {
                log::error(
                    "Invalid argument ordering: required argument '{}' follows an argument with a "
                    "default.",
                    amap[i].name.str());
                return false;
            }
        }
    }

    const size_t required = n - (lastRest ? 1 : 0);
    if (args.size() < required) {
        // Only the positions past the given words matter: with three arguments and two words, just
        // the third needs a default.
        for (size_t i = args.size(); i < required; ++i) {
            if (amap[i].default_.is_null()) {
                std::vector<std::string> names;
                for (const auto& d : amap) names.push_back(d.name.str());
                log::error("Not enough arguments provided! Expected: {}", fmt::join(names, " "));
                return false;
            }
        }
    }

    for (size_t idx = 0; idx < n; ++idx) {
        DArg& d = amap[idx];
        if (d.isRest()) {
            // The remaining words go into the value once; `args` keeps its own.
            json rest = json::array();
            // Defaults may have filled earlier positions, so idx can lie beyond args. The value is
            // then an empty array, not null, and still passes through convert and verify.
            if (idx < args.size()) {
                auto& words = rest.get_ref<json::array_t&>();
                words.reserve(args.size() - idx);
                for (size_t i = idx; i < args.size(); ++i) words.emplace_back(args[i]);
            }
            if (!d.validate(std::move(rest))) {
                std::vector<std::string> given;
                if (idx < args.size()) given.assign(args.begin() + idx, args.end());
                std::string suffix = (d.errmsg && !d.errmsg->empty()) ? ": " + *d.errmsg : "";
                log::error("Failed validation of argument {} ({}){}", idx, reprWords(given),
                           suffix);
                return false;
            }
        } else {
            // A missing word becomes null, which makes validate take the default.
            json input = idx < args.size() ? json(args[idx]) : json();
            if (!d.validate(input)) {
                // Only a given word can fail here, because validate accepts null, so args[idx]
                // exists.
                log::error("Failed validation of argument '{}' (position {}) ({}) because: {}",
                           d.name.str(), idx, args[idx], d.errmsg ? *d.errmsg : "None");
                return false;
            }
        }
        bind(d.usename(), std::move(d.val));
    }
    return true;
}

// ---- Dispatch ----

Dispatch::Dispatch(OpTable opcodes, Completion cmdcompletion, std::vector<std::string> cmds,
                   std::vector<GroupListing> cmdsByGroup)
    : opcodes_(std::move(opcodes)),
      cmdcompletion_(std::move(cmdcompletion)),
      cmds_(std::move(cmds)),
      cmdsByGroup_(std::move(cmdsByGroup)) {
    // This first pass registers every name and counts its prefixes. The second pass must wait for
    // it, since a prefix is known to be unique only when all names are counted.
    for (const auto& entry : opcodes_) {
        if (const auto* group = std::get_if<OpGroup>(&entry.value)) {
            GroupNames listing{entry.name, {}};
            for (const auto& [name, op] : *group) listing.names.insert(name);
            cmdsByGroup_.push_back(std::move(listing));
            for (const auto& [name, op] : *group) {
                fullOps_[name] = op;
                populateForKey(name);
                cmds_.push_back(name);
            }
        } else {
            fullOps_[entry.name] = std::get<OpClass>(entry.value);
            populateForKey(entry.name);
            cmds_.push_back(entry.name);
            cmdsByGroup_.push_back(entry.name);
        }
    }
    for (const auto& entry : opcodes_) {
        if (const auto* group = std::get_if<OpGroup>(&entry.value)) {
            for (const auto& [name, op] : *group) nonconflict(name, op);
        } else {
            nonconflict(entry.name, std::get<OpClass>(entry.value));
        }
    }
    std::sort(cmds_.begin(), cmds_.end());
}

// For "buy" this counts "b", "bu" and "buy" and adds the name to the completions of each, after
// entries the caller passed in.
void Dispatch::populateForKey(const std::string& name) {
    for (size_t len = 1; len <= name.size(); ++len) {
        std::string prefix = name.substr(0, len);
        ++allCmds_[prefix];
        cmdcompletion_[prefix].push_back(name);
    }
}

// With "buy" and "buyall", "b" and "bu" count two and stay unresolved, "buy" also counts two but
// is a whole name and maps to its own op, and "buya" counts one and maps to "buyall".
void Dispatch::nonconflict(const std::string& name, const OpClass& op) {
    for (size_t len = 1; len <= name.size(); ++len) {
        std::string prefix = name.substr(0, len);
        if (allCmds_[prefix] == 1) {
            totalOps_[prefix] = op;
        } else if (auto whole = fullOps_.find(prefix); whole != fullOps_.end()) {
            totalOps_[prefix] = whole->second;
        }
    }
}

void Dispatch::printListing(const std::string& cmd, bool help) const {
    auto print = [this](const std::string& text) {
        if (print_)
            print_(text);
        else
            std::cout << text << std::endl;
    };
    // A known prefix lists only its completions. The constructor adds no entry for the empty
    // prefix, so a bare "?" normally gets the full list with its groups.
    if (auto it = cmdcompletion_.find(cmd); it != cmdcompletion_.end() && !it->second.empty()) {
        print("Completion choices: " + fmt::format("{}", fmt::join(it->second, ", ")));
        return;
    }
    print("All commands: " + fmt::format("{}", fmt::join(cmds_, ", ")));
    if (!help) return;
    std::vector<std::string> other;
    for (const auto& element : cmdsByGroup_) {
        if (const auto* group = std::get_if<GroupNames>(&element)) {
            // std::set<std::string> already orders by character code.
            print(group->group + ":\n\t- " + fmt::format("{}", fmt::join(group->names, "\n\t- ")));
        } else {
            other.push_back(std::get<std::string>(element));
        }
    }
    if (!other.empty()) {
        std::sort(other.begin(), other.end());
        print("Other:\b\t- " + fmt::format("{}", fmt::join(other, "\n\t- ")));
    }
}

// The strings are taken by value so that they live in the coroutine frame. state is handed to the
// op as a plain pointer, so the caller must keep it alive until the awaitable finishes.
boost::asio::awaitable<json> Dispatch::runop(std::string cmd, std::optional<std::string> oargs,
                                             OpState* state) const {
    bool help = false;
    if (!cmd.empty() && cmd.back() == '?') {
        cmd.pop_back();
        help = true;
    }

    OpClass op;
    auto full = fullOps_.find(cmd);
    auto prefix = totalOps_.find(cmd);
    if (full != fullOps_.end() && full->second) {
        op = full->second;
    } else if (prefix != totalOps_.end()) {
        op = prefix->second;
    }

    std::string wholecmd = cmd;
    // A prefix found here without being a whole name was counted once, so the constructor added a
    // single completion for it; messages then show the full command.
    if (full == fullOps_.end() && prefix != totalOps_.end()) {
        auto names = cmdcompletion_.find(cmd);
        if (names != cmdcompletion_.end() && !names->second.empty())
            wholecmd = names->second.front();
    }

    // The name or prefix resolved, but to an empty OpClass. That is reported separately from an
    // unknown or ambiguous command, which gets the listing below.
    if (!op && prefix != totalOps_.end()) {
        std::string desc = cmd != wholecmd ? cmd + " :: " + wholecmd : wholecmd;
        std::string where =
            (oargs && !oargs->empty()) ? "[" + desc + " :: " + *oargs + "]" : "[" + desc + "]";
        log::error("{} Operation exists but has no implementation!", where);
        co_return json();
    }
    if (!op) {
        printListing(cmd, help);
        co_return json();
    }

    std::unique_ptr<Op> operation = op.make(state, oargs);
    std::vector<DArg> amap = operation->argmap();
    if (help) {
        printHelp(wholecmd, op, amap, true);
        co_return json();
    }

    bool bound;
    try {
        bound = operation->setup();
    } catch (const NotImplementedError&) {
        // A setup that throws NotImplementedError counts as bound, so run still goes ahead.
        bound = true;
    }
    // operation is owned by this coroutine's frame, so the Op outlives each suspension inside run.
    if (bound) co_return co_await operation->run();

    // setup has already logged the exact reason; this adds the raw argument text and the short
    // signature.
    log::error("{} Argument validation failed: {}", prefixFor(wholecmd, amap),
               oargs ? *oargs : std::string("None"));
    printHelp(wholecmd, op, amap, false);
    co_return json();
}

}  // namespace kx::util

// The flow loader: the load sequence, syntax-error reports and validation.
#include "trading/ifthen_dsl.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/readfile.hpp"

namespace kx::trading {

namespace {

// A final newline yields one last empty line: "a\nb\n" gives "a", "b" and "". So line n of a
// report is element n - 1, and even an empty text has one line.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string_view::npos; from = at + 1)
        lines.emplace_back(text.substr(from, at - from));
    lines.emplace_back(text.substr(from));
    return lines;
}

// Every reference of one flow expression names a defined name; peer groups
// have two members or more.
void checkRefs(const FlowAST& expr, const std::string& context,
               const std::set<std::string>& defined) {
    // The context grows on the way down, so an error names the place: an unknown X inside a peer
    // group on the active side of f reads "in flow 'f' (active) (peer)". A node of another kind
    // passes unchecked.
    if (auto* ref = dynamic_cast<const IdentifierRef*>(&expr)) {
        if (!defined.count(ref->name))
            throw DSLValidationError("Undefined reference '" + ref->name + "' in " + context);
    } else if (auto* tree = dynamic_cast<const TreeExpr*>(&expr)) {
        checkRefs(*tree->active, context + " (active)", defined);
        checkRefs(*tree->waiting, context + " (waiting)", defined);
    } else if (auto* group = dynamic_cast<const PeerExpr*>(&expr)) {
        if (group->peers.size() < 2)
            throw DSLValidationError("Peer group in " + context + " must have at least 2 members");
        for (const auto& member : group->peers) checkRefs(*member, context + " (peer)", defined);
    }
}

}  // namespace

FlowParseTree IfThenDSLLoader::parseText(std::string_view dsl_text) const {
    try {
        return parser.parse(dsl_text);
    } catch (const FlowSyntaxError& e) {
        if (e.line && *e.line > 0) {
            auto lines = splitLines(dsl_text);
            throw DSLValidationError(
                fmt::format("Syntax error at line {}:\n{}\n{}", *e.line,
                            _get_error_context(lines, static_cast<long>(*e.line),
                                               static_cast<long>(e.column.value_or(0))),
                            e.what()));
        }
        throw DSLValidationError(std::string("Syntax error: ") + e.what());
    } catch (const ParseError& e) {
        throw DSLValidationError(std::string("Syntax error: ") + e.what());
    }
}

IfThenLoadResult IfThenDSLLoader::load(std::string_view dsl_text, bool activateStart) {
    // The plan is complete before the first step, so a text that fails its checks throws here
    // while the runtime is still untouched.
    FlowStore stored = store(plan(dsl_text), activateStart);
    while (!stored.done()) stored.step();
    return stored.finish();
}

FlowPlan IfThenDSLLoader::plan(std::string_view dsl_text) const {
    FlowPlan plan;
    plan.program = transformer.transform(parseText(dsl_text));
    plan.predicates = _validate_dsl(plan.program.statements, plan.program.startNames);

    PredicateMap predicates;
    FlowMap flows;
    for (const auto& st : plan.program.statements) {
        if (auto* a = std::get_if<PredicateAssignment>(&st)) {
            predicates.insert_or_assign(a->name, a->predicate);
        } else {
            const auto& f = std::get<FlowDefinition>(st);
            // These are raw pointers to nodes that plan.program owns. The program has to travel
            // with them, as it does when the whole plan is moved into a FlowStore.
            flows.insert_or_assign(f.name, f.expr.get());
            plan.flows.emplace(f.name, f.expr.get());
        }
    }
    // Names a flow mentions come ahead of it in this order, so their ids are already in nameToId_
    // when step() builds the flow.
    plan.order = dependencyOrder(_build_dependencies(predicates, flows));
    return plan;
}

FlowStore IfThenDSLLoader::store(FlowPlan plan, bool activateStart) {
    // The store gets a copy of the loader, which shares the runtime through its shared_ptr. It can
    // therefore outlive the loader it came from.
    return FlowStore(*this, std::move(plan), activateStart);
}

void FlowStore::step() {
    // Call only while done() is false: the index is not checked here.
    const std::string& name = plan_.order[next_++];
    IfThenRuntime& runtime = *loader_.ifthenRuntime;
    if (auto p = plan_.predicates.find(name); p != plan_.predicates.end()) {
        // The parsed predicate is moved out of the plan, which works because validation refused
        // duplicate names and each is stored once.
        const PredicateId pid = runtime.add(std::move(p->second));
        nameToId_[name] = pid;
        result_.createdIds.insert(pid);
        ++result_.created;
    } else if (auto f = plan_.flows.find(name); f != plan_.flows.end()) {
        // Ids only grow: what this step stores lies above this one, and nothing
        // else stores while a step runs.
        const PredicateId floor = reservePredicateId();
        std::vector<PredicateId> selfTrees;
        // Trees written "X -> @" are built before the flow's top id exists. They are collected in
        // selfTrees and pointed at that id afterwards. Without an id the name stays out of
        // nameToId_.
        if (auto pid = loader_._create_flow(name, *f->second, nameToId_, selfTrees)) {
            nameToId_[name] = *pid;
            ++result_.created;
            loader_._fix_self_references(*pid, selfTrees);
        }
        // A flow counts once in created, yet each entry it stored goes into createdIds: with floor
        // 10 and new entries 11 and 12, both are added.
        for (auto it = runtime.predicates.upper_bound(floor); it != runtime.predicates.end(); ++it)
            result_.createdIds.insert(it->first);
    }
}

IfThenLoadResult FlowStore::finish() {
    for (const auto& name : plan_.program.startNames) {
        auto found = nameToId_.find(name);
        // A start name whose flow produced no id is skipped. The others are reported in startIds
        // even when activation was not asked for.
        if (found == nameToId_.end()) continue;
        if (activate_) loader_.ifthenRuntime->activate(found->second);
        result_.startIds.insert(found->second);
    }
    for (const auto& [name, pid] : nameToId_) result_.allIds.insert(pid);
    // The result is moved out, so finish() is good for one call.
    return std::move(result_);
}

void IfThenDSLLoader::activate(const std::set<PredicateId>& ids) {
    for (PredicateId pid : ids) ifthenRuntime->activate(pid);
}

std::string IfThenDSLLoader::_get_error_context(const std::vector<std::string>& lines, long line_no,
                                                long col_no) {
    if (line_no < 1 || line_no > static_cast<long>(lines.size())) return "";
    // A file that is no flow text at all may be one long line: show its start only.
    const std::string_view line = util::shownLine(lines[static_cast<size_t>(line_no - 1)]);
    // Column 5 gives four spaces and columns 0 and 1 give none. A column beyond the shown part is
    // held at its length, leaving the caret just after the last character.
    const size_t pad = std::min(col_no > 1 ? static_cast<size_t>(col_no - 1) : 0, line.size());
    return fmt::format("  {}\n  {}^", line, std::string(pad, ' '));
}

std::unordered_map<std::string, IfThenIntentP> IfThenDSLLoader::_validate_dsl(
    const std::vector<FlowStatement>& statements,
    const std::vector<std::string>& start_names) const {
    std::set<std::string> defined;
    PredicateMap predicates;
    FlowMap flows;
    for (const auto& st : statements) {
        const std::string& name =
            std::visit([](const auto& s) -> const std::string& { return s.name; }, st);
        // Predicates and flows share one set of names, so a flow may not reuse the name of a
        // predicate.
        if (!defined.insert(name).second)
            throw DSLValidationError("Duplicate definition: '" + name + "'");
        if (auto* a = std::get_if<PredicateAssignment>(&st)) {
            predicates.insert_or_assign(a->name, a->predicate);
        } else {
            flows.insert_or_assign(name, std::get<FlowDefinition>(st).expr.get());
        }
    }
    // This waits until all names are collected, so a flow may mention one defined further down.
    for (const auto& [name, expr] : flows) checkRefs(*expr, "flow '" + name + "'", defined);
    for (const auto& name : start_names)
        if (!defined.count(name))
            throw DSLValidationError("Start reference '" + name + "' is not defined");
    _check_circular_deps(flows);
    // The parses the store uses: the predicate parser holds no state, so this
    // one reads as the runtime's would.
    const IfThen ifthen;
    std::unordered_map<std::string, IfThenIntentP> parsed;
    for (const auto& [name, text] : predicates) {
        try {
            parsed.emplace(name, ifthen.parse(text));
        } catch (const std::exception& e) {
            throw DSLValidationError("Invalid predicate syntax in '" + name + "': " + e.what());
        }
    }
    return parsed;
}

}  // namespace kx::trading

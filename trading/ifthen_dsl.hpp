#pragma once
// IfThenDSLLoader turns one flow-language text (trading/ifthen_dsl_grammar.hpp)
// into entries of a predicate runtime: a single predicate per assignment and
// the trees and peer groups of each flow, then activates the start names.
//
// The whole text is checked first (grammar, names, references, start names,
// cycles, every predicate text); a rejected text leaves the runtime as it was.
// Names live only inside one load.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trading/ifthen_dsl_ast.hpp"
#include "trading/ifthen_dsl_grammar.hpp"
#include "trading/ifthen_loading.hpp"
#include "trading/ifthen_runtime.hpp"
#include "util/ordered_map.hpp"

namespace kx::trading {

// A flow text read and checked, its predicates parsed: all a load does before it
// stores. It holds nothing of a runtime, so it may be made on any thread.
struct FlowPlan {
    FlowProgram program;
    std::vector<std::string> order;  // the names in the order they are stored
    std::unordered_map<std::string, IfThenIntentP> predicates;  // by name
    std::unordered_map<std::string, const FlowAST*> flows;      // by name, into `program`
};

class FlowStore;

class IfThenDSLLoader {
  public:
    using PredicateMap = util::OrderedMap<std::string, std::string>;  // name -> predicate text
    using FlowMap = util::OrderedMap<std::string, const FlowAST*>;    // name -> expression
    using NameToId = std::unordered_map<std::string, PredicateId>;

    explicit IfThenDSLLoader(
        std::shared_ptr<IfThenRuntime> runtime = std::make_shared<IfThenRuntime>(),
        IfThenDSLTransformer transformer = {})
        : ifthenRuntime(std::move(runtime)), transformer(transformer) {}

    // Checks, creates (inactive) and, with `activate`, activates the start names:
    // store(plan(text)) run to its end.
    IfThenLoadResult load(std::string_view dsl_text, bool activate = true);
    // Reads, checks and parses the whole text; touches no runtime. Throws
    // DSLValidationError for a rejected text; FlowDecodeError for a bad escape and
    // IfThenCycleError for a flow that names itself pass unchanged.
    FlowPlan plan(std::string_view dsl_text) const;
    // The store of a plan into this loader's runtime, nothing stored yet. The
    // runtime's errors pass unchanged from its steps.
    FlowStore store(FlowPlan plan, bool activate);
    // Activates each id (without the once flag); throws for one not stored.
    void activate(const std::set<PredicateId>& ids);
    // The grammar's parse of the text, nothing checked beyond it or stored. Throws
    // DSLValidationError, which shows at most the one line at fault.
    FlowParseTree parseText(std::string_view dsl_text) const;

    // The line `line_no` (from 1), cut to util::kMaxShownLineChars, and a caret
    // under column `col_no`; empty for a line outside the text.
    static std::string _get_error_context(const std::vector<std::string>& lines, long line_no,
                                          long col_no);
    // Throws DSLValidationError at the first check that fails; the parsed
    // predicates by name.
    std::unordered_map<std::string, IfThenIntentP> _validate_dsl(
        const std::vector<FlowStatement>& statements,
        const std::vector<std::string>& start_names) const;
    // Throws DSLValidationError when a cycle of name references can be reached
    // from a flow.
    void _check_circular_deps(const FlowMap& flows) const;
    // Every predicate (depending on nothing), then every flow with the names it mentions.
    DependencyMap _build_dependencies(const PredicateMap& predicates, const FlowMap& flows) const;
    // Builds the flow's trees and groups; the id that stands for it, or nullopt.
    // Every tree written "X -> @", at any depth, is added to `selfTrees`.
    std::optional<PredicateId> _create_flow(const std::string& name, const FlowAST& expr,
                                            const NameToId& name_to_id,
                                            std::vector<PredicateId>& selfTrees);
    // Points every tree of a flow written "X -> @" at the flow's top id, so the
    // flow starts over once its last step fired.
    void _fix_self_references(PredicateId topId, const std::vector<PredicateId>& selfTrees);

    std::shared_ptr<IfThenRuntime> ifthenRuntime;
    IfThenDSLTransformer transformer;
    IfThenDSLParser parser;  // built once, used by every load
};

// Stores a plan into a loader's runtime a name at a time, so that a caller on the
// event loop can give the loop back between steps; other changes to the runtime
// may come between them.
class FlowStore {
  public:
    bool done() const { return next_ == plan_.order.size(); }
    // Stores the next name of the plan: a predicate, or a flow's trees and groups.
    void step();
    // Once done(): the load's answer, after activating the start names when asked to.
    IfThenLoadResult finish();

  private:
    friend class IfThenDSLLoader;
    FlowStore(IfThenDSLLoader loader, FlowPlan plan, bool activate)
        : loader_(std::move(loader)), plan_(std::move(plan)), activate_(activate) {}

    IfThenDSLLoader loader_;  // a copy: a loader keeps nothing between loads
    FlowPlan plan_;
    bool activate_;
    size_t next_ = 0;
    std::unordered_map<std::string, PredicateId> nameToId_;
    IfThenLoadResult result_;
};

}  // namespace kx::trading

#pragma once
// The syntax records of the flow language: predicate assignments, flow
// definitions over names, "@", trees ("->") and peer groups ("|"), and the
// start names. Every record owns its children.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace kx::trading {

// A flow text the loader rejects; the message says why.
class DSLValidationError : public util::Error, public util::InputFault {
  public:
    using util::Error::Error;
};

struct FlowAST;
using FlowASTP = std::unique_ptr<FlowAST>;

// The base of the four expression kinds.
struct FlowAST {
    virtual ~FlowAST() = default;
    // Same kind and equal fields.
    virtual bool equals(const FlowAST& o) const = 0;
    // "TreeExpr(active=IdentifierRef(name='a'), waiting=SelfRef())"
    virtual std::string text() const = 0;
    bool operator==(const FlowAST& o) const { return equals(o); }
};

// A predicate or flow named in an expression.
struct IdentifierRef : FlowAST {
    explicit IdentifierRef(std::string n) : name(std::move(n)) {}
    bool equals(const FlowAST& o) const override;
    std::string text() const override;
    std::string name;
};

// "@": the flow being defined.
struct SelfRef : FlowAST {
    bool equals(const FlowAST& o) const override;
    std::string text() const override;
};

// active -> waiting
struct TreeExpr : FlowAST {
    TreeExpr(FlowASTP a, FlowASTP w) : active(std::move(a)), waiting(std::move(w)) {}
    bool equals(const FlowAST& o) const override;
    std::string text() const override;
    FlowASTP active;
    FlowASTP waiting;
};

// a | b | c: a one-cancels-all group in text order.
struct PeerExpr : FlowAST {
    explicit PeerExpr(std::vector<FlowASTP> p) : peers(std::move(p)) {}
    bool equals(const FlowAST& o) const override;
    std::string text() const override;
    std::vector<FlowASTP> peers;
};

// name = "predicate text"
struct PredicateAssignment {
    std::string name;
    std::string predicate;  // quotes removed, escapes decoded
    bool operator==(const PredicateAssignment&) const = default;
};

// flow name: expr
struct FlowDefinition {
    std::string name;
    FlowASTP expr;
    bool operator==(const FlowDefinition& o) const {
        return name == o.name && (expr && o.expr ? *expr == *o.expr : expr == o.expr);
    }
};

using FlowStatement = std::variant<PredicateAssignment, FlowDefinition>;

// A whole flow text: its statements in text order, then the start names in
// text order (repeats kept).
struct FlowProgram {
    std::vector<FlowStatement> statements;
    std::vector<std::string> startNames;
};

}  // namespace kx::trading

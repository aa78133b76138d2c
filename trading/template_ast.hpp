#pragma once
// The parsed form of a template (trading/template_engine.hpp), shared by its
// parser and its renderer.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "trading/template_engine.hpp"

namespace kx::trading::tmpl {

struct Expr {
    enum class Kind { Literal, Name, Attr, Item, Call, Filter, Binary, Unary, Not, And, Or, Compare, List };
    Kind kind = Kind::Literal;
    Json value;        // Literal
    std::string name;  // Name, Attr (attribute), Filter (filter), Binary/Unary/Compare (operator)
    std::vector<std::unique_ptr<Expr>> kids;
    int line = 1;
};
using ExprP = std::unique_ptr<Expr>;

struct Node;
using Body = std::vector<std::unique_ptr<Node>>;

struct Node {
    enum class Kind { Text, Output, If, For, Set, SetBlock, Loader };
    Kind kind = Kind::Text;
    std::string text;                  // Text; Set/SetBlock target; Loader tag name
    ExprP expr;                        // Output, Set; For iterable
    std::vector<ExprP> conditions;     // If: one per branch
    std::vector<Body> branches;        // If: one per condition; For: the body
    Body otherwise;                    // If else; For else
    std::vector<std::string> targets;  // For loop variables
    int line = 1;
};

struct CompiledNodes {
    Body body;
    std::set<std::string> undeclared;
    Limits limits;
};

}  // namespace kx::trading::tmpl

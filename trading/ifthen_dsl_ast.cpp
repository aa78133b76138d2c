// Equality and printed forms of the flow syntax records.
#include "trading/ifthen_dsl_ast.hpp"

namespace kx::trading {

// Compares and prints expression trees by walking them recursively. An equals settles the kind
// with dynamic_cast first, then compares names or recurses into the children through operator==.
// Children are dereferenced unchecked, so a tree or group holding a null child must not reach
// either walk.
bool IdentifierRef::equals(const FlowAST& o) const {
    auto* other = dynamic_cast<const IdentifierRef*>(&o);
    return other && other->name == name;
}

std::string IdentifierRef::text() const {
    return "IdentifierRef(name='" + name + "')";
}

bool SelfRef::equals(const FlowAST& o) const {
    return dynamic_cast<const SelfRef*>(&o) != nullptr;
}

std::string SelfRef::text() const {
    return "SelfRef()";
}

bool TreeExpr::equals(const FlowAST& o) const {
    auto* other = dynamic_cast<const TreeExpr*>(&o);
    return other && *other->active == *active && *other->waiting == *waiting;
}

std::string TreeExpr::text() const {
    return "TreeExpr(active=" + active->text() + ", waiting=" + waiting->text() + ")";
}

bool PeerExpr::equals(const FlowAST& o) const {
    auto* other = dynamic_cast<const PeerExpr*>(&o);
    // The size test comes first because the loop indexes both lists by one counter. Order counts:
    // a | b differs from b | a.
    if (!other || other->peers.size() != peers.size()) return false;
    for (size_t i = 0; i < peers.size(); ++i)
        if (!(*other->peers[i] == *peers[i])) return false;
    return true;
}

std::string PeerExpr::text() const {
    std::string out;
    for (const auto& p : peers) out += (out.empty() ? "" : ", ") + p->text();
    return "PeerExpr(peers=[" + out + "])";
}

}  // namespace kx::trading

#pragma once
// IntentBuilder turns the parse tree of one order-language text into one
// OrderIntent: one handler per grammar rule, run from the leaves up in text
// order, each reading its children's values straight from the tree.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "trading/buylang.hpp"
#include "trading/orderlang_intent.hpp"
#include "trading/orderlang_nodes.hpp"

namespace kx::trading {

// The algorithm names of the entry and of both brackets as typed, in upper
// case ("stp_lmt" -> "STP_LMT"), so every spelling is an abbreviation key.
std::string normalizeAlgoName(std::string_view name);

class IntentBuilder {
  public:
    // `buylang` parses spread symbols; it must outlive the builder.
    explicit IntentBuilder(const OLang& buylang) : buylang_(buylang) {}
    IntentBuilder(const IntentBuilder&) = delete;
    IntentBuilder& operator=(const IntentBuilder&) = delete;

    // Runs the handlers over a tree rooted at "cmd"; a handler's error is
    // rethrown as RuleError naming its rule.
    OrderIntent transform(const OrderTree& tree);

  private:
    using Node = OrderTree::Node;

    // A rule's handler with its own errors named after the rule.
    template <class F>
    decltype(auto) handle(OrderRule rule, F&& body);

    // Handlers that act on the record.
    void clause(const Node& n);
    void symbol(const Node& n);
    void quantity(const Node& n);
    void scale(const Node& n);
    void limit(const Node& n);
    void credit(const Node& n);
    void oneBracket(const Node& n, std::optional<PriceValue>& amount, std::string& algo);
    void bracket(const Node& n);
    void config(const Node& n);

    // Handlers that give a value to the rule above.
    PriceValue price(const Node& n);
    Calculation calculation(const Node& n);
    void appendCalculation(const Node& n, std::string& out);
    OrderQty shares(const Node& n);
    PriceValue scalePart(const Node& n);
    std::pair<std::string, ConfigValue> setting(const Node& n);
    std::string algo(const Node& n);
    std::string_view string(const Node& n);

    const OLang& buylang_;
    const OrderTree* tree_ = nullptr;
    OrderIntent* b_ = nullptr;  // the record under construction, during transform
};

}  // namespace kx::trading

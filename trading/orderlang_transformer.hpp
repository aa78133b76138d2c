#pragma once
// TreeToBuy turns the parse tree of one order-language text into one
// OrderIntent: one handler per grammar rule, run from the leaves up in text
// order. It keeps the record under construction between handler calls, so one
// transformer runs one transformation at a time.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trading/buylang.hpp"
#include "trading/orderlang_intent.hpp"
#include "trading/orderlang_tree.hpp"

namespace kx::trading {

// The algorithm names of the entry and of both brackets as typed, in upper
// case ("stp_lmt" -> "STP_LMT"), so every spelling is an abbreviation key.
std::string normalizeAlgoName(std::string_view name);

class TreeToBuy {
  public:
    // What a handler returns: nothing, the percent mark, text, a number, a
    // calculation, a settings map or a scale component.
    struct Absent {
        bool operator==(const Absent&) const = default;
    };
    using Value =
        std::variant<Absent, bool, std::string, TypedDecimal, Calculation, ConfigMap, ScaleDesc>;
    using Args = std::vector<Value>;

    // `buylang` parses spread symbols; it must outlive the transformer.
    explicit TreeToBuy(const OLang& buylang) : buylang_(buylang) {}
    TreeToBuy(const TreeToBuy&) = delete;
    TreeToBuy& operator=(const TreeToBuy&) = delete;

    // Runs the handlers over a tree rooted at "cmd"; a handler's error is
    // rethrown as RuleError naming its rule.
    OrderIntent transform(const ParseNode& root);

  private:
    Value visit(const ParseNode& node);
    OrderIntent& b();

    Value cmd(Args a);
    Value scale_growth(Args a);
    Value scale_same(Args a);
    Value scale_grow(Args a);
    Value scale_steps(Args a);
    Value scale_pts(Args a);
    Value scale_pct(Args a);
    Value symbol(Args a);
    Value quantity(Args a);
    Value shares_short(Args a);
    Value shares_long(Args a);
    Value cash_amount_long(Args a);
    Value cash_amount_short(Args a);
    Value qty_all(Args a);
    Value orderalgo(Args a);
    Value algo(Args a);
    Value limit(Args a);
    Value credit(Args a);
    Value exchange(Args a);
    Value price(Args a);
    Value calculation(Args a);
    Value is_percentage(Args a);
    Value profit(Args a);
    Value loss(Args a);
    Value bracket(Args a);
    Value preview(Args a);
    Value config(Args a);
    Value config_item(Args a);
    Value kvpair(Args a);
    Value config_truth(Args a);
    Value string(Args a);

    const OLang& buylang_;
    std::optional<OrderIntent> b_;  // the record under construction
};

}  // namespace kx::trading

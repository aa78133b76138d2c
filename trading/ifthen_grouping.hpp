#pragma once
// How a flat run of operands and signs (a kArith cell, trading/ifthen_direct.hpp)
// groups into one value: a comparison binds loosest (a chain groups from the
// left), "*" and "/" bind tighter than "+" and "-", and each pair groups from
// the left. Shared by the tree builder and the transformer that builds the
// records straight from the cells, so that both group alike.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "trading/ifthen_grammar.hpp"
#include "trading/parse_memo.hpp"

namespace kx::trading::ifthen_cells {

// Groups a run of `n` cells ([operand, sign, operand, ...]) over the text `s`,
// `kid(i)` giving the i'th cell in text order. `operand(cell)` makes an
// operand's value, `join(rule, left, right)` the value of add, sub, mul or
// div, `compare(left, opCell, right)` a comparison's. Each value is made
// right after its last operand and before anything further right, as a walk
// from the leaves up in text order makes it. T is empty when default made.
template <class T, class Kid, class Operand, class Join, class Compare>
T groupRun(std::string_view s, size_t n, Kid&& kid, Operand&& operand, Join&& join,
           Compare&& compare) {
    using Cell = ParseMemo::Cell;
    struct Pending {
        T left{};
        IfThenRule name = IfThenRule::add;  // of the value that joins left to what follows
    };
    auto joined = [&](Pending& p, T right) -> T {
        if (!p.left) return right;
        return join(p.name, std::move(p.left), std::move(right));
    };
    // `product` is the product being read, `sum` the sum before it,
    // `comparison` the chain before that.
    Pending comparison, sum, product;
    const Cell* op = nullptr;  // the comparison's sign
    T last = operand(kid(0));
    auto segment = [&]() -> T {
        T seg = joined(sum, joined(product, std::move(last)));
        sum = {};
        product = {};
        if (!comparison.left) return seg;
        return compare(std::move(comparison.left), *op, std::move(seg));
    };
    for (size_t i = 1; i + 1 < n; i += 2) {
        const Cell& sign = kid(i);
        if (sign.rule == uint32_t(IfThenRule::OP)) {
            T left = segment();
            comparison.left = std::move(left);
            op = &sign;
        } else {
            char c = s[sign.a];
            if (c == '*' || c == '/') {
                T left = joined(product, std::move(last));
                product = {std::move(left), c == '*' ? IfThenRule::mul : IfThenRule::div};
            } else {
                T left = joined(sum, joined(product, std::move(last)));
                sum = {std::move(left), c == '+' ? IfThenRule::add : IfThenRule::sub};
                product = {};
            }
        }
        last = operand(kid(i + 1));
    }
    return segment();
}

}  // namespace kx::trading::ifthen_cells

#pragma once
// The fields of the straddle command's record that the record itself sets when
// it builds the command directly, without the argument binding (the vertical
// spread predicate functions). The command class derives from this struct.

#include <string>
#include <vector>

#include "broker/contract.hpp"

namespace kx::app {

struct StraddleQuoteFields {
    virtual ~StraddleQuoteFields() = default;

    std::string symbol;               // the underlying, used as given
    std::vector<std::string> widths;  // the width words
    double overrideATM = 0.0;         // the at-the-money price; 0: the live price
    // The contracts whose quotes the last run added, in the order of its result.
    std::vector<broker::Contract> added;
};

}  // namespace kx::app

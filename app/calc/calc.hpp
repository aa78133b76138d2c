#pragma once
// The prefix-notation decimal calculator: "(+ 1 (* 2 :0))", "(gains 3 6)",
// "(ac 10 3.33 4 2.22)", ":NL", "AAPL". Values are Decimals under a context
// of 10 significant digits, rounding half to even.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/calc/source.hpp"
#include "util/decimal.hpp"

namespace kx::app {

// An expression of the user's that cannot be evaluated.
class CalcError : public util::Error, public util::InputFault {
  public:
    using util::Error::Error;
};
// Text that is not one expression of the language; `position` counts bytes from 0.
class CalcSyntaxError : public CalcError {
  public:
    CalcSyntaxError(const std::string& what, size_t position)
        : CalcError(what), position(position) {}
    size_t position;
};
// Too few (or, for gains, too many) arguments.
class CalcArgumentError : public CalcError {
  public:
    using CalcError::CalcError;
};
// Arithmetic with nothing (a lookup that found no value).
class CalcTypeError : public CalcError {
  public:
    using CalcError::CalcError;
};
// A quote row past the end of the quote list.
class CalcIndexError : public CalcError {
  public:
    using CalcError::CalcError;
};
// An account value that the account does not hold.
class CalcKeyError : public CalcError {
  public:
    using CalcError::CalcError;
};
// A row number that is no valid integer ("1_", "1__0").
class CalcValueError : public CalcError {
  public:
    using CalcError::CalcError;
};

// The evaluator: one callback per grammar rule, and the function methods.
// Reads `state` only in the lookups; holds no per-call state.
class CalculatorTransformer {
  public:
    using Value = std::optional<util::Decimal>;  // nullopt: a lookup found nothing
    using Args = std::vector<Value>;
    using Method = Value (CalculatorTransformer::*)(const Args&) const;

    explicit CalculatorTransformer(const CalculatorSource& state) : state(state) {}

    // Function symbol (lower case) to method, in table order.
    static const std::vector<std::pair<std::string, Method>>& symbol_to_func();

    Value number(std::string_view text) const;
    Value operation(std::string_view func, const Args& args) const;
    Value positionlookup(std::string_view digits) const;
    Value portfoliovaluelookup(std::string_view name) const;
    Value stringlookup(std::string_view name) const;

    Value add(const Args& args) const;
    Value sub(const Args& args) const;
    Value mul(const Args& args) const;
    Value div(const Args& args) const;
    Value gains(const Args& args) const;
    Value grow(const Args& args) const;
    Value optgains(const Args& args) const;
    Value optgainsdiff(const Args& args) const;
    Value round(const Args& args) const;
    Value abs(const Args& args) const;
    Value averagecost(const Args& args) const;

    const CalculatorSource& state;  // not owned
};

class Calculator {
  public:
    // `state` must outlive the calculator.
    explicit Calculator(const CalculatorSource& state) : state(state), transformer_(state) {}

    // The value of one expression; nullopt when the whole expression is a
    // lookup that found nothing. Throws CalcError, util::DecimalError.
    std::optional<util::Decimal> calc(std::string_view expression) const;

    const CalculatorSource& state;

  private:
    CalculatorTransformer transformer_;
};

}  // namespace kx::app

// The calculator's arithmetic and financial functions. Every step rounds to
// the context on its own, in the order written, so the last digit matches
// the formulas as traders write them.
#include <fmt/format.h>

#include "app/calc/calc.hpp"

namespace kx::app {
namespace {

using util::Decimal;
using Value = CalculatorTransformer::Value;
using Args = CalculatorTransformer::Args;

// Call this before at(), so that a short list raises CalcArgumentError and not the
// std::out_of_range of args.at().
void needAtLeast(const Args& args, size_t count, const char* func) {
    if (args.size() < count) {
        throw CalcArgumentError(
            fmt::format("{} expected at least {} values, got {}", func, count, args.size()));
    }
}

// Turns the nullopt of a failed lookup into an error, so a missing price stops the calculation
// instead of counting as zero. The reference points into args, and the message counts arguments
// from 1.
const Decimal& at(const Args& args, size_t i) {
    if (!args.at(i)) {
        throw CalcTypeError("unsupported operand: argument " + std::to_string(i + 1) +
                            " has no value");
    }
    return *args[i];
}

// Adds from left to right, rounding each partial sum. A range with no elements gives 0.
Decimal sumFrom(const Args& args, size_t first) {
    Decimal total(0);
    for (size_t i = first; i < args.size(); ++i) total = total + at(args, i);
    return total;
}

}  // namespace

Value CalculatorTransformer::add(const Args& args) const {
    return sumFrom(args, 0);
}

// A single value is negated. Otherwise the rest is summed first and subtracted once: "(- 10 2 3)"
// is 10 - 5 = 5.
Value CalculatorTransformer::sub(const Args& args) const {
    needAtLeast(args, 1, "-");
    if (args.size() == 1) return -at(args, 0);
    return at(args, 0) - sumFrom(args, 1);
}

Value CalculatorTransformer::mul(const Args& args) const {
    Decimal product(1);
    for (size_t i = 0; i < args.size(); ++i) product = product * at(args, i);
    return product;
}

Value CalculatorTransformer::div(const Args& args) const {
    needAtLeast(args, 1, "/");
    // All divisors are scanned before any division, so a zero anywhere among them gives NaN, even
    // when another argument has no value. Missing and NaN divisors are passed over here and left
    // to the division loop.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] && !args[i]->isNaN() && args[i]->isZero()) return Decimal::nan();
    }
    Decimal quotient = at(args, 0);
    for (size_t i = 1; i < args.size(); ++i) quotient = quotient / at(args, i);
    return quotient;
}

// Percentage change from the first value to the second: "(gains 3 6)" is (6 - 3) / 3 * 100 = 100.
Value CalculatorTransformer::gains(const Args& args) const {
    if (args.size() != 2) {
        throw CalcArgumentError(
            fmt::format("gains expected exactly 2 values, got {}", args.size()));
    }
    const Decimal& start = at(args, 0);
    const Decimal& target = at(args, 1);
    return ((target - start) / start) * Decimal(100);
}

Value CalculatorTransformer::grow(const Args& args) const {
    needAtLeast(args, 2, "grow");
    // Compounds a percentage over a number of periods, one by default: "(grow 100 10 2)" has the
    // factor 1.1, squared to 1.21, and gives 121.
    Decimal duration = args.size() > 2 ? at(args, 2) : Decimal(1);
    Decimal factor = Decimal(1) + at(args, 1) / Decimal(100);
    return at(args, 0) * factor.pow(duration);
}

Value CalculatorTransformer::optgains(const Args& args) const {
    // The optional third value replaces the multiplier of 100: "(o 2 1.5)" is 2 * 100 * 1.5 = 300.
    needAtLeast(args, 2, "o");
    Decimal multiplier = args.size() > 2 ? at(args, 2) : Decimal(100);
    return (at(args, 0) * multiplier) * at(args, 1);
}

// The second value is subtracted from the third: "(og 2 1.5 2.5)" is 200 * (2.5 - 1.5) = 200. A
// fourth value replaces the multiplier of 100.
Value CalculatorTransformer::optgainsdiff(const Args& args) const {
    needAtLeast(args, 3, "og");
    Decimal multiplier = args.size() > 3 ? at(args, 3) : Decimal(100);
    Decimal contracts = at(args, 0) * multiplier;
    return contracts * (at(args, 2) - at(args, 1));
}

Value CalculatorTransformer::round(const Args& args) const {
    needAtLeast(args, 1, "r");
    long long places = args.size() > 1 ? at(args, 1).toInt64() : 0;
    const Decimal& value = at(args, 0);
    // NaN is returned before the range check and before quantize().
    if (value.isNaN()) return value;
    if (places > 1'000'000 || places < -1'000'000) {
        throw util::DecimalError("invalid operation: rounding to " + std::to_string(places) +
                                 " places");
    }
    // The quantum is 1 with the exponent -places, so 2 places means 0.01 and -2 means hundreds.
    // Ties go to the even digit: "(r 2.5)" is 2 and "(r 3.5)" is 4.
    Decimal quantum(Decimal::Coefficient(1), -places);
    return value.quantize(quantum, util::Rounding::HalfEven);
}

Value CalculatorTransformer::abs(const Args& args) const {
    needAtLeast(args, 1, "abs");
    return at(args, 0).abs().plus();
}

Value CalculatorTransformer::averagecost(const Args& args) const {
    needAtLeast(args, 1, "ac");
    Decimal cost(0);
    Decimal size(0);
    for (size_t i = 0; i + 1 < args.size(); i += 2) cost = cost + at(args, i) * at(args, i + 1);
    for (size_t i = 0; i < args.size(); i += 2) size = size + at(args, i);
    return cost / size;
}

}  // namespace kx::app

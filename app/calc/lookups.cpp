// Live values in calculations: ":N" (mark of quote row N), ":NAME" (an
// account value) and "NAME" (mark of the quote with that key).
#include <cctype>
#include <cmath>

#include "app/calc/calc.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app {
namespace {

using util::Decimal;
using Value = CalculatorTransformer::Value;

// Digits with single underscores between them; throws CalcValueError otherwise.
size_t rowNumber(std::string_view digits) {
    size_t row = 0;
    bool overflow = false;
    bool lastWasDigit = false;
    for (size_t i = 0; i < digits.size(); ++i) {
        char c = digits[i];
        if (c == '_') {
            // An underscore needs a digit before it and must not come last: "1_0" is row 10, while
            // "_1", "1__0" and "1_" throw.
            if (!lastWasDigit || i + 1 == digits.size()) {
                throw CalcValueError("invalid row number: " + std::string(digits));
            }
            lastWasDigit = false;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            throw CalcValueError("invalid row number: " + std::string(digits));
        }
        size_t next = row * 10 + static_cast<size_t>(c - '0');
        // Unsigned arithmetic wraps silently, but after a wrap dividing by 10 no longer gives back
        // the old row. The flag is only recorded here, so a malformed character later in the text
        // still raises CalcValueError.
        if (next / 10 != row) overflow = true;
        row = next;
        lastWasDigit = true;
    }
    if (digits.empty()) throw CalcValueError("invalid row number: empty");
    if (overflow) throw CalcIndexError("quote row " + std::string(digits) + " is out of range");
    return row;
}

// For log lines only; the value returned to the calculation does not pass through this formatting.
std::string sixDecimals(double v) {
    return util::formatNumber(v, ",.6f");
}

// Account value names to the account's keys, in the order tested.
const std::pair<const char*, const char*> kAccountNames[] = {
    {"AF", "AvailableFunds"},
    {"BP", "BuyingPower4"},
    {"BP4", "BuyingPower4"},
    {"BP3", "BuyingPower3"},
    {"BP2", "BuyingPower2"},
    {"TCV", "TotalCashValue"},
    {"DPL", "DailyPnL"},
    {"NL", "NetLiquidation"},
    {"UPL", "UnrealizedPnL"},
    {"OMV", "OptionMarketValue"},
    {"RPL", "RealizedPnL"},
    {"GPV", "GrossPositionValue"},
    {"MMR", "MaintMarginReq"},
    {"EL", "ExcessLiquidity"},
    {"SMA", "SMA"},
    {"ELV", "EquityWithLoanValue"},
    {"EWL", "EquityWithLoanValue"},
    {"EWLV", "EquityWithLoanValue"},
};

}  // namespace

// Every failure here throws, unlike in stringlookup(), which logs and returns nullopt.
Value CalculatorTransformer::positionlookup(std::string_view digits) const {
    size_t row = rowNumber(digits);
    auto quote = state.quoteAtRow(row);
    if (!quote) {
        throw CalcIndexError("quote row " + std::to_string(row) + " is past the end of the list");
    }
    std::optional<double> mark;
    // Both prices being present is enough for the midpoint; sizes are not consulted, as they are
    // in stringlookup().
    if (quote->bid && quote->ask) {
        mark = (*quote->bid + *quote->ask) / 2;
    } else {
        // Close is used only when last is absent. A last that was received as NaN is present, so
        // it is taken and the result is NaN.
        mark = quote->last ? quote->last : quote->close;
    }
    if (!mark) throw CalcTypeError("quote row " + std::to_string(row) + " has no price");
    util::log::info("[:{} -> {}] Using value: {}", row, quote->localSymbol, sixDecimals(*mark));
    return Decimal::fromDouble(*mark);
}

// Names match in any letter case. A known name that the account lacks throws CalcKeyError, while
// an unknown name is logged and gives nullopt, which becomes a CalcTypeError in at() if a function
// uses it.
Value CalculatorTransformer::portfoliovaluelookup(std::string_view name) const {
    std::string part = trading::upperText(name);
    // These two are day counts that the source computes by its own calls, so they are handled
    // before the account table.
    if (part == "DIM" || part == "DIY") {
        long long days = part == "DIM" ? state.dim() : state.diy();
        util::log::info("[{}] Using value: {}", part, sixDecimals(static_cast<double>(days)));
        return Decimal(days);
    }
    for (const auto& [key, accountKey] : kAccountNames) {
        // Compares text, since part is a std::string. Several names may share one account key: BP
        // and BP4 both read BuyingPower4.
        if (part != key) continue;
        auto value = state.accountValue(accountKey);
        if (!value) throw CalcKeyError(std::string("account value missing: ") + accountKey);
        util::log::info("[{}] Using value: {}", part, sixDecimals(*value));
        return Decimal::fromDouble(*value);
    }
    util::log::error("[{}] Invalid account variable requested! Calculation can't continue!", part);
    return std::nullopt;
}

// The name is upper-cased before the search, so "aapl" and "AAPL" find the same quote, and quotes
// must be stored under upper case keys to be found.
Value CalculatorTransformer::stringlookup(std::string_view name) const {
    std::string part = trading::upperText(name);
    std::optional<double> mark;
    if (auto quote = state.quoteByKey(part)) {
        // An absent size counts as zero; NaN counts as a size.
        bool sizes = quote->bidSize.value_or(0.0) != 0 && quote->askSize.value_or(0.0) != 0;
        if (sizes) {
            // Sizes on both sides choose the midpoint; without both prices there is none.
            if (quote->bid && quote->ask) mark = (*quote->bid + *quote->ask) / 2;
        } else if (quote->last && !std::isnan(*quote->last)) {
            mark = quote->last;
        } else {
            // Reached when last is absent or NaN: with a bid size of 0, last NaN and close 10, the
            // mark is 10.
            mark = quote->close;
        }
    }
    // Covers an unknown key, sizes on both sides without both prices, and a quote with neither
    // last nor close. As a whole expression this makes calc() return nullopt; as an argument it
    // raises CalcTypeError.
    if (!mark) {
        util::log::error("[{}] No value found! Calculation can't continue.", part);
        return std::nullopt;
    }
    util::log::info("[{}] Using value: {}", part, sixDecimals(*mark));
    return Decimal::fromDouble(*mark);
}

}  // namespace kx::app

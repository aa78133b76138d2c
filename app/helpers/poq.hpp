#pragma once
// One amount that is either a number of units or a sum of money, with a side:
// "$300" spends 300 dollars, "300" is 300 shares or contracts, a leading "-"
// is the short side.

#include <optional>
#include <string>
#include <variant>

#include "util/decimal.hpp"
#include "util/error.hpp"

namespace kx::app {

class PriceOrQuantityError : public util::Error, public util::InputFault {
  public:
    enum class Kind {
        Flags,       // a number without exactly one of is_quantity / is_money
        Empty,       // nothing left of the text after cleaning
        NotANumber,  // the text (after an optional "$") is no number
        NotFinite,   // infinite or not-a-number amount
    };
    PriceOrQuantityError(Kind kind, const std::string& what) : util::Error(what), kind(kind) {}
    Kind kind;
};

struct PriceOrQuantity {
    using Value = std::variant<std::string, long long, double, util::Decimal>;
    using Qty = std::variant<long long, double, util::Decimal>;

    // Text: cleaned of "_" and ","; its minus signs removed when short.
    // Numbers: kept as passed in.
    Value value;
    // Never negative; an integer when whole. Units when is_quantity, money
    // when is_money.
    Qty qty = 0LL;
    bool is_quantity = false;
    bool is_money = false;
    bool is_long = true;
    std::optional<std::string> exchange = "SMART";

    // Throws PriceOrQuantityError (see Kind) when the amount cannot be read.
    PriceOrQuantity(Value value, bool is_quantity = false, bool is_money = false,
                    bool is_long = true, std::optional<std::string> exchange = "SMART");
    PriceOrQuantity(const char* text, bool is_quantity = false, bool is_money = false,
                    bool is_long = true, std::optional<std::string> exchange = "SMART")
        : PriceOrQuantity(Value{std::string(text)}, is_quantity, is_money, is_long,
                          std::move(exchange)) {}
    PriceOrQuantity(int number, bool is_quantity = false, bool is_money = false,
                    bool is_long = true, std::optional<std::string> exchange = "SMART")
        : PriceOrQuantity(Value{static_cast<long long>(number)}, is_quantity, is_money, is_long,
                          std::move(exchange)) {}
    PriceOrQuantity(long long number, bool is_quantity = false, bool is_money = false,
                    bool is_long = true, std::optional<std::string> exchange = "SMART")
        : PriceOrQuantity(Value{number}, is_quantity, is_money, is_long, std::move(exchange)) {}
    PriceOrQuantity(double number, bool is_quantity = false, bool is_money = false,
                    bool is_long = true, std::optional<std::string> exchange = "SMART")
        : PriceOrQuantity(Value{number}, is_quantity, is_money, is_long, std::move(exchange)) {}
    PriceOrQuantity(const util::Decimal& number, bool is_quantity = false, bool is_money = false,
                    bool is_long = true, std::optional<std::string> exchange = "SMART")
        : PriceOrQuantity(Value{number}, is_quantity, is_money, is_long, std::move(exchange)) {}
    PriceOrQuantity(std::string text, bool is_quantity = false, bool is_money = false,
                    bool is_long = true, std::optional<std::string> exchange = "SMART")
        : PriceOrQuantity(Value{std::move(text)}, is_quantity, is_money, is_long,
                          std::move(exchange)) {}

    // "1,000.00" for units; the money text of qty otherwise (fmtmoney: the
    // locale's form, "$1,000.00" when the locale has none).
    std::string text() const;
    double qtyAsDouble() const;

    bool operator==(const PriceOrQuantity&) const = default;
};

// Reads a decimal floating-point text: optional sign, digits with an optional
// point and exponent, "inf"/"nan" words, white space around. nullopt otherwise.
std::optional<double> parseFloatText(std::string_view text);

}  // namespace kx::app

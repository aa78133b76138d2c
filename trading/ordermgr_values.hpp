#pragma once
// Value types of the position book: instrument keys and order ids (`BookId`),
// execution times that carry their UTC offset (`Timestamp`), the numeric
// aliases, the book's errors, and the plain text forms its messages and
// reports write values in.

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/decimal.hpp"
#include "util/dualcache.hpp"
#include "util/error.hpp"

namespace kx::trading {

using Price = util::Decimal;    // a price or money amount per unit
using Qty = util::Decimal;      // a signed quantity
using Percent = util::Decimal;  // a fraction: 0.1 is 10 %

// An invalid value (a negative trade price, a position without trades...).
class OrderMgrValueError : public util::Error {
  public:
    using util::Error::Error;
};

// A key or order id the book or a position does not hold.
class OrderMgrKeyError : public util::CacheKeyError {
  public:
    using util::CacheKeyError::CacheKeyError;
};

// A broken internal rule (a fractional leg ratio in a position group).
class OrderMgrAssertion : public util::Error {
  public:
    using util::Error::Error;
};

// An instrument key or an order id: an integer, a text, or a tuple of them.
// The application uses contract ids and (client id, broker order id) pairs.
// Compares and hashes by value; 5 and "5" are different ids.
class BookId {
  public:
    BookId() : value_(0) {}
    BookId(int v) : value_(static_cast<int64_t>(v)) {}
    BookId(long v) : value_(static_cast<int64_t>(v)) {}
    BookId(long long v) : value_(static_cast<int64_t>(v)) {}
    BookId(std::string v) : value_(std::move(v)) {}
    BookId(const char* v) : value_(std::string(v)) {}
    BookId(std::pair<int64_t, int64_t> v) : value_(nlohmann::ordered_json::array({v.first, v.second})) {}
    static BookId tuple(const std::vector<BookId>& parts);
    // Reads back the form json() gives; throws OrderMgrValueError otherwise.
    static BookId fromJson(const nlohmann::ordered_json& j);

    const nlohmann::ordered_json& json() const { return value_; }
    bool isInteger() const { return value_.is_number_integer(); }
    int64_t integer() const { return value_.get<int64_t>(); }
    // Empty as an order id: 0, an empty text or an empty tuple.
    bool empty() const;
    // Plain text form: 12345, ABC, (1, 234), ('a', 1).
    std::string text() const;

    bool operator==(const BookId& o) const { return value_ == o.value_; }
    bool operator<(const BookId& o) const { return value_ < o.value_; }
    size_t hash() const { return std::hash<nlohmann::ordered_json>{}(value_); }

  private:
    explicit BookId(nlohmann::ordered_json j) : value_(std::move(j)) {}
    nlohmann::ordered_json value_;
};

using Key = BookId;      // one instrument
using OrderId = BookId;  // one order; all legs of a multi-leg order share it

// A point in time with the UTC offset it is shown in (like an aware
// datetime). Equal and ordered by the instant alone.
struct Timestamp {
    using Micros = std::chrono::sys_time<std::chrono::microseconds>;

    Micros utc{};
    std::chrono::minutes offset{0};

    Timestamp() = default;
    explicit Timestamp(Micros t, std::chrono::minutes off = std::chrono::minutes(0))
        : utc(t), offset(off) {}
    // The current time of util::defaultClock(), in UTC.
    static Timestamp now();
    // "2024-03-05T14:07:00.250000+00:00"; throws OrderMgrValueError on
    // anything else.
    static Timestamp parse(std::string_view text);

    std::string iso() const;
    // strftime-like text in the carried offset: %Y %m %d %H %M %S only.
    std::string format(std::string_view pattern) const;

    bool operator==(const Timestamp& o) const { return utc == o.utc; }
    auto operator<=>(const Timestamp& o) const { return utc <=> o.utc; }
};

// A floating-point value's plain form: "100.0", "2.86", "5e-05", "1e+16", "nan".
std::string floatText(const util::Decimal& v);
// A quantity's plain form: an integer-typed quantity (no fractional
// exponent, as a whole number of shares is made) as "10"; any other as floatText.
std::string qtyText(const util::Decimal& v);
// True and False.
std::string boolText(bool v);
// A duration as "1 day, 2:03:04.500000", "0:05:00" or "-1 day, 23:59:00".
std::string durationText(std::chrono::microseconds d);

// The book's arithmetic context for a scope: 28 significant digits, ties to
// even, so sums of money keep their cents whatever the thread's context.
class BookArithmetic {
  public:
    BookArithmetic();

  private:
    util::DecimalContextGuard guard_;
};

// value rounded to `places` decimal places, ties to even.
util::Decimal roundPlaces(const util::Decimal& value, int places);

}  // namespace kx::trading

template <>
struct std::hash<kx::trading::BookId> {
    size_t operator()(const kx::trading::BookId& id) const { return id.hash(); }
};

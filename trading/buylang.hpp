#pragma once
// The buy language: one instrument symbol, or a spread of legs each written as
// a side, an optional quantity and a symbol ("bto 1 AAPL240119C00150000 sto 2 ...").
// OLang parses such a text into an OrderRequest of Order legs.
//
// The parse errors declared here are shared by both order-entry languages.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace kx::trading {

// ---- parse errors -------------------------------------------------------------

// Base of the errors of a text a language does not accept. Positions are
// 0-based offsets; line and column are 1-based.
class ParseError : public util::Error, public util::InputFault {
  public:
    using util::Error::Error;
};

// No terminal the grammar allows at this position matches the text there.
class UnexpectedCharacters : public ParseError {
  public:
    UnexpectedCharacters(std::string_view text, size_t pos, std::set<std::string> allowed);
    size_t pos = 0, line = 0, column = 0;
    std::set<std::string> allowed;  // names of the terminals the grammar allowed here
};

// A whole token was read but the grammar does not allow it here.
class UnexpectedToken : public ParseError {
  public:
    UnexpectedToken(std::string_view text, size_t pos, std::string token, std::string kind,
                    std::set<std::string> expected);
    std::string token, kind;
    size_t pos = 0, line = 0, column = 0;
    std::set<std::string> expected;
};

// The text ended before a command was complete.
class UnexpectedEndOfInput : public ParseError {
  public:
    explicit UnexpectedEndOfInput(std::set<std::string> expected);
    std::set<std::string> expected;
};

// A check inside a record failed (a leg symbol that is really an order command).
class AssertionError : public util::Error {
  public:
    using util::Error::Error;
};

// ---- sides ----------------------------------------------------------------------

enum class Side : uint8_t {
    BTO = 1,
    STO = 2,
    BTC = 4,
    STC = 8,
    BUY = 16,
    SELL = 32,
    UNSET = 64,
};

constexpr Side operator|(Side a, Side b) {
    return static_cast<Side>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool intersects(Side a, Side b) {
    return (static_cast<uint8_t>(a) & static_cast<uint8_t>(b)) != 0;
}
// "BTO", "SELL", ...; combined flags are joined with "|".
std::string sideName(Side s);

// Words that a single symbol may not hold when it has two or more blanks.
extern const std::set<std::string> FORBIDDEN_SYMBOL_PARTS;

// True when a whitespace-separated word of `text` is exactly "BUY" or "SELL".
bool looksLikeOrderCommand(std::string_view text);

// ---- records --------------------------------------------------------------------

// One leg of a buy-language request (not the broker's order record).
// The constructor upper-cases and trims `symbol` and throws AssertionError when
// the result has two or more blanks and looks like an order command.
struct Order {
    Order(Side side, int64_t multiplier, std::string symbol,
          std::optional<double> limit = std::nullopt);

    Side side;
    int64_t multiplier;  // the leg's quantity, or its ratio within the request
    std::string symbol;
    std::optional<double> limit;

    // Option symbols are read by position from the end (OCC form).
    std::string underlying() const;  // symbol without its last 15 characters
    bool isBuy() const;
    bool isSell() const;
    bool isOpen() const;
    bool isClose() const;
    bool isCall() const;
    bool isPut() const;
    std::optional<double> strike() const;  // throws util::Error on a non-numeric strike

    std::string repr() const;
    bool operator==(const Order&) const = default;
};

struct OrderRequest {
    using Time = std::chrono::system_clock::time_point;

    std::vector<Order> orders;
    int64_t size = 1;  // how many times the whole request is ordered
    std::optional<Time> start;
    std::optional<Time> end;

    bool isSpread() const { return orders.size() > 1; }
    std::vector<std::string> symbols() const;
    bool isSingle() const { return orders.size() == 1; }
    double totalQuantity() const;
    // Estimated regulatory option fees of the legs (see trading/fees.hpp).
    double fees() const;
    bool isButterfly() const;

    std::string repr() const;
    bool operator==(const OrderRequest&) const = default;
};

// ---- parser -----------------------------------------------------------------------

// The grammar as text, for reference and help output; the parser below
// implements it by hand.
extern const std::string_view BUYLANG_GRAMMAR;

// Turns each rule of the buy language into its value. Stateless.
class TreeToOrder {
  public:
    OrderRequest cmd(std::vector<Order> legs) const;
    std::vector<Order> single_order(const std::string& symbol) const;
    std::string stock(std::string_view text) const;
    std::string option(std::string_view text) const;
    std::string string(std::string_view quoted) const;
    std::string spread_symbol(const std::string& symbol) const;
    std::vector<Order> spread(std::vector<Order> legs) const;
    Order spread_leg(Side side, int64_t qty, const std::string& symbol) const;
    int64_t qty(std::optional<std::string_view> digits) const;
};

// Parser of the buy language: a contextual lexer feeding a recursive-descent
// parser whose handlers run as rules complete. Keeps no state between parses.
class OLang {
  public:
    OLang() = default;
    // Strips surrounding whitespace and parses; throws ParseError subclasses
    // or the leg record's AssertionError.
    OrderRequest parse(std::string_view text) const;
    // As parse, then prints the result to standard output.
    OrderRequest parseDebug(std::string_view text) const;

  private:
    TreeToOrder transformer_;
};

}  // namespace kx::trading

#pragma once
// Helpers shared by several commands: the order-type question of interactive order
// entry, the expansion of symbol lists, the protective limit-price buffer and whole
// numbers from words.

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/questions.hpp"
#include "broker/contract.hpp"
#include "broker/order.hpp"
#include "util/dispatch.hpp"
#include "util/error.hpp"

namespace kx::app::cmds {

// "Order Type": the 17 order types offered by interactive order entry, title then the
// order-type name the order model builds from. One shared object.
extern const Q ORDER_TYPE_Q;

// Every text each symbol's brace groups stand for ("X{1..3}" -> X1 X2 X3), once
// each; throws util::ExpandError for a malformed range. The argument conversion
// of the commands that take lists of symbols.
std::set<std::string> expand_symbols(const std::vector<std::string>& symbols);
// The argument conversion of such a list: the words (a JSON list of texts) expanded,
// each text once, sorted by character code, as a JSON list.
util::json expandedSymbolList(const util::json& words);

// A word of the user's that is not the number asked for: an invalid argument to an
// argument conversion, and the user's mistake wherever else it is read.
class WordError : public std::invalid_argument, public util::InputFault {
  public:
    using std::invalid_argument::invalid_argument;
};

// Argument conversions (DArg::convert) of one word: upper- or lower-cased, or read
// as a whole number (WordError for anything else).
util::json upperWord(const util::json& word);
util::json lowerWord(const util::json& word);
util::json wholeNumberWord(const util::json& word);

// The words joined by single blanks, for messages that name them.
std::string joinedWords(const std::vector<std::string>& words);

// The answer of a view that reads the broker while the broker is away, the same for
// every such view: an error naming what cannot be shown ("no orders to show").
util::json brokerAway(const std::string& what);

// The current year in US/Eastern (defaultClock()): the year of a month and day typed
// without one.
int currentYearEastern();

inline constexpr double EQUITY_BOUNDS = 1.0025;  // a quarter of a percent beyond the target
inline constexpr double OPTION_BOUNDS = 1.15;    // options and futures options: fifteen percent
inline constexpr double OPTIONS_BOOST = 1.333;   // further factor for options limited below 2

// A limit just beyond `price` (above for a buy, below for a sell) so that an order
// meant to meet the target does not slide out of the spread. Not rounded to the
// instrument's tick: a caller that places an order with it rounds it first.
double automaticLimitBuffer(const broker::Contract& contract, bool isBuying, double price);

// Each word as a whole decimal number, optionally signed, in order; throws
// WordError (a failed argument conversion) for any other word.
std::vector<long long> wholeNumbers(const std::vector<std::string>& words);

// The argument conversion of one word to a finite floating-point number; the
// whole word must be the number (WordError otherwise).
util::json wordToFloat(const util::json& word);

// The sort key of a live trade in the order lists of cancel and modify: its
// latest status, the date text of its contract, its symbol, its local symbol's
// first word (the symbol when it has none).
std::vector<std::string> tradeOrderCmp(const broker::Trade& trade);
// The live trades of this client (`clientId`) whose latest status is not
// "Inactive", sorted by tradeOrderCmp (equal keys keep the given order).
std::vector<std::shared_ptr<broker::Trade>> clientOpenTrades(
    const std::vector<std::shared_ptr<broker::Trade>>& trades, int clientId);
// The latest log status of a trade ("" without entries).
std::string lastStatus(const broker::Trade& trade);

}  // namespace kx::app::cmds

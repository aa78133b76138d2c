/*
 * Small helpers that commands share, in three groups. Conversions take the user's words and give
 * back JSON values, throwing WordError when a word is not the number expected. The limit buffer
 * moves a price outward by a factor chosen by contract kind. The trade helpers filter one client's
 * trades and sort them by a key of texts, with lastStatus feeding both the filter and the key.
 */
#include "app/cmds/utils.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "trading/ascii_case.hpp"
#include "util/clock.hpp"
#include "util/expand.hpp"
#include "util/usernumber.hpp"

namespace kx::app::cmds {

// A namespace-scope const is private to its unit by default; the extern declaration in the header
// is what makes this one object visible elsewhere.
const Q ORDER_TYPE_Q("Order Type", "",
                     std::vector<Q::ChoiceItem>{
                         Choice{"Limit", "LMT"},
                         Choice{"Adaptive Fast", "LMT + ADAPTIVE + FAST"},
                         Choice{"Adaptive Slow", "LMT + ADAPTIVE + SLOW"},
                         Choice{"Peg Primary (RELATIVE)", "REL"},
                         Choice{"MidPrice", "MIDPRICE"},
                         Choice{"Market", "MKT"},
                         Choice{"Stop", "STP"},
                         Choice{"Limit If Touched", "LIT"},
                         Choice{"Market If Touched", "MIT"},
                         Choice{"Adaptive Fast Market", "MKT + ADAPTIVE + FAST"},
                         Choice{"Adaptive Slow Market", "MKT + ADAPTIVE + SLOW"},
                         Choice{"Market on Open (MOO)", "MOO"},
                         Choice{"Market on Close (MOC)", "MOC"},
                         Choice{"Market to Limit", "MTL"},
                         Choice{"Market with Protection (Futures)", "MKT PRT"},
                         Choice{"Stop with Protection (Futures)", "STOP PRT"},
                         Choice{"Peg to Midpoint (IBKR Dark Pool Routing)", "PEG MID"},
                     });

// Buys multiply and sells divide by the same factors. An equity at 100 gives 100.25 for a buy and
// about 99.75 for a sell.
double automaticLimitBuffer(const broker::Contract& contract, bool isBuying, double price) {
    broker::ContractKind kind = broker::kindOf(contract);
    bool option =
        kind == broker::ContractKind::Option || kind == broker::ContractKind::FuturesOption;
    if (isBuying) {
        if (!option) return price * EQUITY_BOUNDS;
        // The threshold applies to the widened limit, not to the price. A buy at 1.70 becomes
        // 1.955 and is boosted to about 2.61, while one at 1.80 becomes 2.07 and stays there.
        double limit = price * OPTION_BOUNDS;
        return limit < 2 ? limit * OPTIONS_BOOST : limit;
    }
    if (!option) return price / EQUITY_BOUNDS;
    // Here the division comes before the test, so a price above 2 can still be boosted: 2.20
    // becomes about 1.91, then about 1.44.
    double limit = price / OPTION_BOUNDS;
    return limit < 2 ? limit / OPTIONS_BOOST : limit;
}

std::set<std::string> expand_symbols(const std::vector<std::string>& symbols) {
    std::set<std::string> out;
    for (const auto& s : symbols)
        for (auto& e : util::expand_string_curly_braces(s)) out.insert(std::move(e));
    return out;
}

// One bad word throws and drops the numbers read so far, so callers get the full list or none.
std::vector<long long> wholeNumbers(const std::vector<std::string>& words) {
    std::vector<long long> out;
    for (const auto& text : words) {
        size_t used = 0;
        long long n = 0;
        try {
            n = std::stoll(text, &used, 10);
        } catch (const std::logic_error&) {  // no digits, or too many
            used = 0;
        }
        // stoll stops at the first character it can't use, so "12a" leaves used at 2 of 3. The
        // zero test is needed for an empty word, where used and size are both 0. The throw stands
        // outside the try because WordError is itself a logic_error and would be caught there.
        if (used == 0 || used != text.size()) throw WordError("not a whole number: " + text);
        out.push_back(n);
    }
    return out;
}

util::json upperWord(const util::json& word) {
    return trading::upperText(word.get<std::string>());
}
util::json lowerWord(const util::json& word) {
    return trading::lowerText(word.get<std::string>());
}
util::json wholeNumberWord(const util::json& word) {
    // front() always has an element here, since one word either gives one number or throws.
    return wholeNumbers({word.get<std::string>()}).front();
}

std::string joinedWords(const std::vector<std::string>& words) {
    std::string out;
    // The blank depends on what has been gathered, so leading empty words add none.
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

util::json brokerAway(const std::string& what) {
    return util::json{{"error", "Not connected to the broker: " + what}};
}

int currentYearEastern() {
    const auto now = date::floor<std::chrono::seconds>(util::defaultClock().now());
    // The zone decides the year near New Year: 03:00 UTC on January 1 is still December 31 in the
    // east, so the old year is returned.
    const auto local = date::make_zoned("US/Eastern", now).get_local_time();
    return static_cast<int>(date::year_month_day(date::floor<date::days>(local)).year());
}

util::json expandedSymbolList(const util::json& words) {
    std::vector<std::string> texts;
    for (const auto& w : words) texts.push_back(w.get<std::string>());
    util::json out = util::json::array();
    // The set returned by expand_symbols supplies both the sorting and the removal of duplicates.
    for (const auto& s : expand_symbols(texts)) out.push_back(s);
    return out;
}

util::json wordToFloat(const util::json& word) {
    const std::string t = word.get<std::string>();
    // The whole word: "10abc" is no number, nor are "inf", "nan" and "1e400".
    if (auto v = util::finiteNumber(t)) return *v;
    throw WordError("not a finite number: " + t);
}

std::string lastStatus(const broker::Trade& trade) {
    return trade.log.empty() ? std::string() : trade.log.back().status;
}

std::vector<std::string> tradeOrderCmp(const broker::Trade& trade) {
    const broker::Contract& c = trade.contract;
    std::vector<std::string> words;
    std::istringstream in(c.localSymbol);
    for (std::string w; in >> w;) words.push_back(w);
    // With exactly two words the second is the date text. Otherwise the contract's date loses its
    // first two characters, so "20240119" becomes "240119". An empty local symbol gives "-1",
    // which sorts before any digit because the comparison is by character.
    std::string date;
    if (c.localSymbol.empty())
        date = "-1";
    else if (words.size() == 2)
        date = words[1];
    else
        date = c.lastTradeDateOrContractMonth.size() > 2 ? c.lastTradeDateOrContractMonth.substr(2)
                                                         : std::string();
    return {lastStatus(trade), date, c.symbol, words.empty() ? c.symbol : words[0]};
}

// Null entries are skipped. A trade with an empty log has status "" and is therefore kept. The
// result shares the trades with the input instead of copying them.
std::vector<std::shared_ptr<broker::Trade>> clientOpenTrades(
    const std::vector<std::shared_ptr<broker::Trade>>& trades, int clientId) {
    std::vector<std::shared_ptr<broker::Trade>> out;
    for (const auto& t : trades)
        if (t && t->orderStatus.clientId == clientId && lastStatus(*t) != "Inactive")
            out.push_back(t);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return tradeOrderCmp(*a) < tradeOrderCmp(*b);
    });
    return out;
}

}  // namespace kx::app::cmds

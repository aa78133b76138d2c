/*
 * Turns typed instrument texts into broker contracts, contracts back into texts, and contracts
 * into keys for live quotes. contractForName tests the upper-cased text in a fixed order (contract
 * id, futures marker, option by length, kind prefix, plain stock) and hands futures and prefixed
 * texts to helpers that fill in a contract or throw. The futures helpers consult FUTS_EXCHANGE,
 * and a future typed without a month takes it from the shared settings. lookupKey keeps
 * single-instrument keys in a process-wide map by contract id, so an earlier call decides what
 * later calls for that id get.
 */
#include "app/instruments/instruments.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <boost/container_hash/hash.hpp>

#include "app/helpers/settings.hpp"
#include "app/instruments/errors.hpp"
#include "app/instruments/futsexchanges.hpp"
#include "trading/ascii_case.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace kx::app {

using broker::Contract;
using broker::ContractKind;

namespace {

// The two-digit month of a futures month letter, or nullptr.
const std::string* monthForLetter(char letter) {
    const auto& months = FUTS_MONTH_MAPPING();
    auto it = months.find(std::string(1, letter));
    return it == months.end() ? nullptr : &it->second;
}

const std::string& FUT_EXP() {
    return sharedSettings().FUT_EXP;
}

// The local date of the process clock.
date::year_month_day today() {
    std::time_t now = std::chrono::system_clock::to_time_t(util::defaultClock().now());
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
    return date::year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday;
}

// Accepts the text only if from_chars consumes it whole, so blanks, a plus sign, trailing letters
// and values beyond 64 bits throw. A minus sign would parse, so it is refused separately.
int64_t parseInteger(std::string_view s) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || s[0] == '-') {
        throw InstrumentValueError(fmt::format("Not an integer: '{}'", s));
    }
    return v;
}

// Python-style slices: the text without its last n characters, its last n characters.
std::string_view dropLast(std::string_view s, size_t n) {
    // A text of n characters or fewer gives an empty view here, while lastN gives it back whole;
    // neither throws.
    return s.substr(0, s.size() > n ? s.size() - n : 0);
}
std::string_view lastN(std::string_view s, size_t n) {
    return s.size() > n ? s.substr(s.size() - n) : s;
}

// `text` split at '-' into the option part and the trading class: no hyphen
// gives no class; more than one is refused.
std::pair<std::string_view, std::string_view> splitTradingClass(std::string_view text) {
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) return {text, {}};
    if (text.find('-', dash + 1) != std::string_view::npos) {
        throw InstrumentValueError(
            fmt::format("Expected at most one '-' in futures option: {}", text));
    }
    // A trailing hyphen gives an empty class, which callers cannot tell from no hyphen.
    return {text.substr(0, dash), text.substr(dash + 1)};
}

struct OccTail {
    std::string expiry;
    std::string right;
    double strike;
};

// The last 15 characters of an option text: YYMMDD, right, strike in thousandths.
OccTail readOccTail(std::string_view tail, std::string_view whole) {
    // The right is read at index 6, so seven characters are the least that can be indexed.
    if (tail.size() < 7)
        throw InstrumentTextIndexError(fmt::format("Option text too short: {}", whole));
    std::string right(1, tail[6]);
    if (right != "C" && right != "P") {
        throw InstrumentValueError(
            fmt::format("Invalid option format right: {} in {}", right, whole));
    }
    // In a tail of 7 to 14 characters the last eight reach back over the right letter, so the
    // digit test also refuses a tail shorter than the full 15.
    std::string_view digits = lastN(tail, 8);
    if (!trading::allDigits(digits))
        throw InstrumentValueError(fmt::format("Not an integer strike: '{}'", digits));
    // 04200000 becomes 4200.0, and 00172500 becomes 172.5.
    double strike = static_cast<double>(parseInteger(digits)) / 1000.0;
    return {"20" + std::string(tail.substr(0, 6)), right, strike};
}

// /ESZ5C6000[-EW3]: the broker resolves it from local symbol, class and exchange.
Contract shortFuturesOption(std::string_view r) {
    auto [opt, givenClass] = splitTradingClass(r);
    // Search from the middle so a C or P of the product root is not the right.
    size_t start = opt.size() / 2 >= 1 ? opt.size() / 2 - 1 : 0;
    // For ESZ5C6000 (nine characters) the search starts at index 3 and finds the C at 4. For
    // ECESZ5C6000 it starts at 4, past the C of the root, and finds the one at 6. P is tried only
    // when no C follows the start.
    size_t pos = opt.find('C', start);
    if (pos == std::string_view::npos) pos = opt.find('P', start);
    if (pos == std::string_view::npos) {
        throw InstrumentValueError(
            fmt::format("No option right C or P in futures option: {}", opt));
    }
    std::string_view localRoot = opt.substr(0, pos), tail = opt.substr(pos);
    // Without a given class, the root less its two-character month code serves: ESZ5 gives ES.
    std::string tradingClass(givenClass.empty() ? dropLast(localRoot, 2) : givenClass);
    // The exchange table is searched without a leading EC: ECESZ5 is looked up as ES while its
    // trading class stays ECES.
    std::string key =
        localRoot.starts_with("EC") ? std::string(dropLast(localRoot.substr(2), 2)) : tradingClass;
    broker::FuturesOption c;
    const FutureSymbol* row = FUTS_EXCHANGE.find(key);
    // An unknown root falls back to CME here, whereas longFuturesOption throws for one.
    c.exchange = row ? row->exchange : "CME";
    c.localSymbol = fmt::format("{} {}", localRoot, tail);
    c.tradingClass = tradingClass;
    return c;
}

// /MES210604C04200000[-EW3]: root, then the OCC-style date, right and strike.
Contract longFuturesOption(std::string_view r, std::string_view currency) {
    auto [opt, tradingClass] = splitTradingClass(r);
    // The class is split off first because the root and the OCC tail are counted from the end of
    // the option part. Once the class is gone that part may have 15 characters or fewer, which
    // leaves no root.
    std::string_view root = dropLast(opt, 15);
    OccTail tail = readOccTail(lastN(opt, 15), opt);
    if (root.empty()) throw InstrumentTextIndexError(fmt::format("No futures root in: {}", opt));
    // A root ending in a digit is taken to carry a month code, which is dropped: ESM1 is looked up
    // as ES. The expiry comes from the date in the tail, so the code is not needed.
    if (std::isdigit(static_cast<unsigned char>(root.back()))) root = dropLast(root, 2);
    const FutureSymbol* found = FUTS_EXCHANGE.find(root);
    if (!found)
        throw InstrumentTextKeyError(
            fmt::format("Futures symbol not in the exchange table: '{}'", root));
    const FutureSymbol& row = *found;
    broker::FuturesOption c;
    c.currency = currency;
    c.symbol = row.symbol;
    c.exchange = row.exchange;
    c.strike = tail.strike;
    c.right = tail.right;
    c.lastTradeDateOrContractMonth = tail.expiry;
    c.tradingClass = tradingClass;
    return c;
}

// Starts from the configured month and replaces it only when the text ends in a month letter and a
// digit. ESZ5 splits into root ES and code Z5; a final digit without a month letter before it
// stays part of the root.
Contract future(std::string_view r, std::string_view currency) {
    if (r.empty()) throw InstrumentTextIndexError("Futures text without a symbol");
    std::string month = FUT_EXP();
    std::string_view root = r;
    if (std::isdigit(static_cast<unsigned char>(r.back()))) {
        if (r.size() < 2)
            throw InstrumentTextIndexError(fmt::format("Futures text too short: {}", r));
        if (monthForLetter(r[r.size() - 2])) {
            root = dropLast(r, 2);
            month = convert_futures_code(lastN(r, 2));
        }
    }
    const FutureSymbol* row = FUTS_EXCHANGE.find(root);
    if (!row) {
        util::log::error("[{}] Symbol not in our futures database mapping!", root);
        throw InstrumentValueError(fmt::format("Unknown future mapping requested: {}", root));
    }
    broker::Future c;
    c.currency = currency;
    c.symbol = row->symbol;
    c.exchange = row->exchange;
    c.lastTradeDateOrContractMonth = month;
    // Roots starting with VX are passed on as the trading class, as typed; for other roots the
    // class stays empty.
    c.tradingClass = root.starts_with("VX") ? std::string(root) : "";
    return c;
}

// The text after the futures marker.
Contract futuresText(std::string_view r, std::string_view currency) {
    // A product of the table, bare or with two more characters, is settled first so that its
    // length cannot make it look like an option. After that length decides, class suffix included:
    // ESZ5C6000-EW3 has 13 characters and is read by local symbol, MES210604C04200000 has 18 and
    // is read by date. Lengths below 9, and 14 or 15, go to future(), which throws for an unknown
    // root.
    bool namesProduct =
        FUTS_EXCHANGE.contains(r) || (r.size() >= 4 && FUTS_EXCHANGE.contains(dropLast(r, 2)));
    if (!namesProduct && r.size() >= 9 && r.size() <= 13) return shortFuturesOption(r);
    if (!namesProduct && r.size() > 15) return longFuturesOption(r, currency);
    return future(r, currency);
}

// Each kind takes only some of the arguments: warrants, bonds and stocks use exchange and
// currency, crypto uses the currency with a fixed exchange, and index, forex and contract id texts
// ignore both. An unknown prefix, an empty one included, is logged and throws.
Contract prefixed(std::string_view prefix, std::string_view symbol, std::string_view exchange,
                  std::string_view currency) {
    std::string sym(symbol);
    if (prefix == "W") {
        broker::Warrant c;
        c.symbol = sym;
        c.exchange = exchange;
        c.currency = currency;
        // The notation has no place for a warrant's right, so it is a call whatever the text.
        c.right = "C";
        return c;
    }
    if (prefix == "C") return broker::Crypto(sym, "PAXOS", std::string(currency));
    if (prefix == "B") {
        broker::Bond c;
        c.symbol = sym;
        c.exchange = exchange;
        c.currency = currency;
        return c;
    }
    if (prefix == "S") return broker::Stock(sym, std::string(exchange), std::string(currency));
    if (prefix == "I") {
        broker::Index c;
        c.symbol = sym;
        return c;
    }
    if (prefix == "F") {
        if (sym.size() != 6) {
            throw InstrumentValueError(
                fmt::format("A currency pair has six characters, not: {}", sym));
        }
        return broker::Forex(sym);
    }
    if (prefix == "CFD") {
        broker::CFD c;
        c.symbol = sym;
        // Cleared so that neither the record's defaults nor the caller's exchange and currency
        // narrow the contract.
        c.exchange.clear();
        c.currency.clear();
        return c;
    }
    if (prefix == "K") {
        Contract c;
        c.conId = parseInteger(sym);
        return c;
    }
    util::log::error("Invalid contract type: {}", prefix);
    throw InstrumentValueError(fmt::format("Invalid contract type requested: {}", prefix));
}

// The index under an option root that is a trading class of its own (the weekly
// SPXW options are SPX options of class SPXW); any other root is its own symbol.
std::string_view underlyingOfClass(std::string_view root) {
    static constexpr std::pair<std::string_view, std::string_view> classes[] = {
        {"SPXW", "SPX"}, {"NDXP", "NDX"}, {"RUTW", "RUT"}, {"VIXW", "VIX"}};
    for (const auto& [cls, index] : classes)
        if (root == cls) return index;
    return root;
}

std::string withoutBlanks(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != ' ') out += c;
    }
    return out;
}

// Created on first use and never trimmed; lookupKey is its one reader and writer.
std::unordered_map<int64_t, QuoteKey>& quoteKeyMemo() {
    static std::unordered_map<int64_t, QuoteKey> memo;
    return memo;
}

}  // namespace

Contract contractForName(std::string_view sym, std::string_view exchange,
                         std::string_view currency) {
    // The views passed to the helpers point into this copy, so it has to outlive those calls; the
    // contracts they return hold their own strings.
    std::string t = trading::upperText(sym);
    // Numbers of up to three digits are not taken as contract ids and end up as stock symbols.
    if (trading::allDigits(t) && t.size() > 3) {
        Contract c;
        c.conId = parseInteger(t);
        return c;
    }
    // Tested before the length, because a dated futures option is longer than 15 characters too.
    if (t.starts_with('/') || t.starts_with(','))
        return futuresText(std::string_view(t).substr(1), currency);
    if (t.size() > 15) {
        std::string_view root = dropLast(t, 15);
        OccTail tail = readOccTail(lastN(t, 15), t);
        // NVDA260501C00175000 gives symbol NVDA, expiry 20260501, right C and strike 175. A root
        // of SPXW gives symbol SPX, and the class set below keeps SPXW.
        broker::Option c(std::string(underlyingOfClass(root)), tail.expiry, tail.strike, tail.right,
                         std::string(exchange), "", std::string(currency));
        c.tradingClass = root;
        return c;
    }
    // Texts that get here have at most 15 characters, since longer ones were read as options
    // above.
    if (size_t colon = t.find(':'); colon != std::string::npos) {
        std::string_view rest = std::string_view(t).substr(colon + 1);
        if (rest.find(':') != std::string_view::npos) {
            throw InstrumentValueError(fmt::format("Expected one ':' in instrument text: {}", t));
        }
        return prefixed(std::string_view(t).substr(0, colon), rest, exchange, currency);
    }
    return broker::Stock(t, std::string(exchange), std::string(currency));
}

std::string convert_futures_code(std::string_view code) {
    date::year_month_day d = today();
    return convert_futures_code(code, d.year() / d.month());
}

std::string convert_futures_code(std::string_view code, date::year_month now) {
    if (code.size() != 2 || !std::isdigit(static_cast<unsigned char>(code[1]))) {
        throw InstrumentAssertionError(fmt::format(
            "Futures codes are two characters like F3 for January 2023, but we got: {}", code));
    }
    const std::string* month = monthForLetter(trading::upperAscii(code[0]));
    if (!month) throw InstrumentValueError("Invalid month code in futures contract");
    // The digit names a year of the current decade, past months included.
    int current = static_cast<int>(now.year());
    // In 2031 the code Z5 gives 2031 - 1 + 5 = 2035, hence 203512.
    int year = current - current % 10 + (code[1] - '0');
    return fmt::format("{}{}", year, *month);
}

std::optional<Contract> MapContractLookup::find(int64_t conId) const {
    auto it = contracts_.find(conId);
    if (it == contracts_.end()) return std::nullopt;
    return it->second;
}

// Options, futures options and event contracts are written so that contractForName can read them
// back. The other kinds put their marker before the local symbol, so they need a contract whose
// local symbol is filled in.
std::string nameForContract(const Contract& c, const ContractLookup* cdb) {
    ContractKind kind = broker::kindOf(c);
    if (kind == ContractKind::Option) return withoutBlanks(c.localSymbol);
    if (c.secType == "FOP" || c.secType == "EC") {
        std::string_view date = c.lastTradeDateOrContractMonth;
        // 20210604, C and 4200 with class EW3 on MES give /MES210604C04200000-EW3. The date loses
        // its century, with min guarding substr against an empty date, and the strike is cut to
        // whole thousandths and padded to eight digits. An empty class leaves a final hyphen,
        // which splitTradingClass reads as no class.
        return fmt::format("/{}{}{}{:08.0f}-{}", c.symbol,
                           date.substr(std::min<size_t>(2, date.size())), c.right,
                           std::trunc(c.strike * 1000), c.tradingClass);
    }
    switch (kind) {
        case ContractKind::Bag: {
            std::vector<std::string> words;
            bool useLookup = cdb && !cdb->empty();
            for (const auto& leg : c.comboLegs) {
                words.push_back(leg.action);
                words.push_back(std::to_string(leg.ratio));
                std::optional<Contract> legContract =
                    useLookup ? cdb->find(leg.conId) : std::nullopt;
                // Each leg adds action, ratio and name, as in BUY 1 AAPL SELL 1 200, where id 200
                // was not found. A leg that is found but has no text in the notation makes the
                // whole call throw.
                words.push_back(legContract ? nameForContract(*legContract)
                                            : std::to_string(leg.conId));
            }
            return fmt::format("{}", fmt::join(words, " "));
        }
        case ContractKind::Future:
        case ContractKind::ContFuture:  // a future's copy asked as its continuous history
            return "/" + c.localSymbol;
        case ContractKind::Stock:
            return c.localSymbol;
        case ContractKind::Index:
            return "I:" + c.localSymbol;
        case ContractKind::Forex:
            return "F:" + c.localSymbol;
        case ContractKind::Crypto:
            return "C:" + c.localSymbol;
        default:
            break;
    }
    throw InstrumentAssertionError("Unexpected contract for name creation? contract=" +
                                   broker::toString(c));
}

// Combining is order-dependent, so equal spreads hash alike only because lookupKey sorts the legs
// first. A key built elsewhere must be sorted the same way to be found.
size_t QuoteKeyHash::operator()(const QuoteKey& key) const {
    if (const auto* text = std::get_if<std::string>(&key)) return std::hash<std::string>{}(*text);
    size_t h = 0x51ed;
    for (const auto& leg : std::get<std::vector<LegKey>>(key)) {
        boost::hash_combine(h, leg.ratio);
        boost::hash_combine(h, leg.action);
        boost::hash_combine(h, leg.conId);
    }
    return h;
}

std::string toString(const QuoteKey& key) {
    if (const auto* text = std::get_if<std::string>(&key)) return *text;
    std::vector<std::string> legs;
    for (const auto& leg : std::get<std::vector<LegKey>>(key)) {
        legs.push_back(fmt::format("({}, {}, {})", leg.ratio, leg.action, leg.conId));
    }
    return fmt::format("({})", fmt::join(legs, ", "));
}

std::optional<QuoteKey> lookupKey(const Contract& c) {
    if (broker::kindOf(c) == ContractKind::Bag) {
        std::vector<LegKey> legs;
        for (const auto& leg : c.comboLegs) legs.push_back({leg.ratio, leg.action, leg.conId});
        // Orders by ratio, then action, then id, so the same legs listed in another order give one
        // key. Spreads return before the id check below and are not memoised.
        std::sort(legs.begin(), legs.end());
        return legs;
    }
    // The memo is keyed by contract id, so contracts without one would all share the entry for 0.
    if (c.conId == 0) {
        throw InstrumentTypeError("A contract without a contract id has no quote key: " +
                                  broker::toString(c));
    }
    auto& memo = quoteKeyMemo();
    if (auto it = memo.find(c.conId); it != memo.end()) return it->second;
    QuoteKey key;
    if (!c.localSymbol.empty()) {
        key = withoutBlanks(c.localSymbol);
    } else if (!c.symbol.empty()) {
        key = c.symbol;
    } else {
        // Not kept: the same id qualified later must still get its key.
        util::log::error("Your contract doesn't have a symbol? Bad contract: {}",
                         broker::toString(c));
        return std::nullopt;
    }
    memo.emplace(c.conId, key);
    return key;
}

}  // namespace kx::app

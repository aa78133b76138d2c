/*
 * Keeps the live quotes of the watchlist and turns typed text, row references and contracts into
 * entries of it. addQuotes rewrites each text through positionalQuoteRepopulate, parses it, lets
 * the resolver find the contracts and hands them to addQuoteFromContract, which requests market
 * data and stores the ticker. The quote map and the contract-number map are filled together there,
 * and complyITickersSharedState then rebuilds the links between spreads and their legs from both.
 * Row numbers such as ":3" refer to the sorted order, which is worked out afresh for each lookup,
 * so a number can mean another quote after an add.
 */
#include "app/watchlist/quotewatch.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <regex>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>

#include "app/instruments/descriptors.hpp"
#include "app/watchlist/sortorder.hpp"
#include "trading/ascii_case.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/whenall.hpp"

namespace kx::app::watchlist {

using broker::Contract;
using broker::ContractKind;
using quote::ITicker;

namespace {

std::string withoutBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

}  // namespace

// A contract without a number is keyed by its text, the local symbol without blanks before the
// plain symbol. Numbered contracts and bags go through lookupKey. The key of an instrument can
// therefore change once it receives its number.
QuoteKey quoteKeyFor(const Contract& c) {
    std::optional<QuoteKey> key;
    if (c.conId == 0 && !c.isBag()) {
        if (!c.localSymbol.empty())
            key = withoutBlanks(c.localSymbol);
        else if (!c.symbol.empty())
            key = c.symbol;
    } else {
        key = lookupKey(c);
    }
    if (!key) throw util::Error("A contract without a symbol has no quote key: " + toString(c));
    return *key;
}

namespace {

// Log lines of the coroutines below (kept out of them for g++ 12).
void logAddRequest(const std::string& sym) {
    util::log::info("Using add request: {}", sym);
}
void logCreationFailed(const std::exception& e) {
    util::log::error("Contract creation failed: {}", e.what());
}
// The contract a name stands for, or nothing (logged) when it names none.
std::optional<Contract> namedContract(const std::string& sym, const std::string& exchange) {
    // A name that cannot be read becomes an empty result here, so the callers treat it as
    // unresolved and need no handler of their own.
    try {
        return contractForName(sym, exchange);
    } catch (const std::exception& e) {
        logCreationFailed(e);
        return std::nullopt;
    }
}
// Contracts read from names, by name: a name always reads as the same contract,
// but for the futures texts (their months follow the date). One memo per thread:
// every service loop keeps its own.
struct NamedContract {
    // The memo is keyed by name alone, so the exchange is stored to detect a request for the same
    // name elsewhere; such a request replaces the entry.
    std::string exchange;
    Contract contract;
};
std::unordered_map<std::string, NamedContract>& namedMemo() {
    // Being thread-local, the memo needs no lock, but a pointer into it must stay on its own
    // thread.
    thread_local std::unordered_map<std::string, NamedContract> memo;
    return memo;
}
// namedContract()'s contract, kept for a name read before; null when the name
// names none. `fresh` holds a contract that is not kept.
const Contract* namedNow(const std::string& sym, const std::string& exchange,
                         std::optional<Contract>& fresh) {
    // The returned pointer leads into the memo or into `fresh`. It holds until the next call on
    // this thread, which may replace the entry or clear the memo, or until `fresh` changes, so
    // callers use it at once.
    auto& memo = namedMemo();
    if (auto it = memo.find(sym); it != memo.end() && it->second.exchange == exchange)
        return &it->second.contract;
    fresh = namedContract(sym, exchange);
    // Names starting with '/' or ',' are handed out through `fresh` and not stored, as their
    // meaning may move with the date.
    if (!fresh || sym[0] == '/' || sym[0] == ',') return fresh ? &*fresh : nullptr;
    // Typed names are few, but a long session may type many.
    constexpr size_t MAX_NAMED = 256;
    // Clears before inserting, so the entry returned below survives. Losing the others only costs
    // reading those names again.
    if (memo.size() >= MAX_NAMED) memo.clear();
    auto it = memo.insert_or_assign(sym, NamedContract{exchange, std::move(*fresh)}).first;
    fresh.reset();
    return &it->second.contract;
}
util::Error legNotQualified(const broker::ComboLeg& leg, const std::string& part) {
    return util::Error(fmt::format("Spread leg {} of {} did not qualify", leg.conId, part));
}
std::string joinWords(const std::vector<std::string>& words) {
    return fmt::format("{}", fmt::join(words, " "));
}

// Restores the resting market-data type however the request step ends.
struct DelayedType {
    MarketDataPort& market;
    bool active;
    // A destructor does this so that an exception from the data request still restores the type.
    ~DelayedType() {
        if (active) market.reqMarketDataType(2);
    }
};

}  // namespace

std::string symFromContract(const Contract& c) {
    // Futures options are written out from their fields: "/", symbol, date without its century,
    // right, and the strike times 1000 in eight digits. An expiry of 20240920 gives "240920" and a
    // strike of 5000 gives "05000000". The trading class follows after "-" when there is one.
    if (broker::kindOf(c) == ContractKind::FuturesOption) {
        std::string date = c.lastTradeDateOrContractMonth.size() > 2
                               ? c.lastTradeDateOrContractMonth.substr(2)
                               : std::string();
        auto strike = static_cast<int64_t>(c.strike * 1000);
        std::string text = fmt::format("/{}{}{}{:08d}", c.symbol, date, c.right, strike);
        if (!c.tradingClass.empty()) text += "-" + c.tradingClass;
        return text;
    }
    // Futures, indexes, currencies and coins carry their notation's marker, so the
    // text reads back as the same kind of instrument.
    switch (broker::kindOf(c)) {
        case ContractKind::Future:
        case ContractKind::Index:
        case ContractKind::Forex:
        case ContractKind::Crypto:
            // Without a local symbol the contract falls through to the plain return below, which
            // then gives an empty text.
            if (!c.localSymbol.empty()) return nameForContract(c);
            break;
        default:
            break;
    }
    return withoutBlanks(c.localSymbol);
}

QuoteWatch::QuoteWatch(MarketDataPort& market, ContractResolver& resolver, quote::Speaker& speaker,
                       const ContractLookup& conIdCache, const util::Clock& clock)
    : market_(market),
      resolver_(resolver),
      speaker_(speaker),
      conIdCache_(conIdCache),
      clock_(clock) {}

// Returns the key of the quote, new or already there. It may fill in the exchange of the caller's
// contract, which is why the parameter is not const.
QuoteKey QuoteWatch::addQuoteFromContract(Contract& contract) {
    // A bag is judged by its legs, each of which needs a contract number, since the legs are later
    // looked up by it. Another contract without a number passes only if it has an expiry.
    if (contract.isBag()) {
        for (const auto& leg : contract.comboLegs)
            if (leg.conId == 0)
                throw util::Error(
                    "Sorry, your bag doesn't have qualified contracts inside of it? Got: " +
                    toString(contract));
    } else if (contract.conId == 0 && contract.lastTradeDateOrContractMonth.empty()) {
        throw util::Error(
            "Sorry, we only accept qualified contracts for adding quotes, but we got: " +
            toString(contract));
    }

    QuoteKey symkey = quoteKeyFor(contract);
    // Checked before market data is requested, so adding the same contract twice makes no second
    // request.
    if (quoteState.contains(symkey)) return symkey;

    const std::string tickFields = tickFieldsForContract(contract);
    // Only futures whose trading class starts with "VX" are requested under the other market-data
    // type.
    const bool delayed = broker::kindOf(contract) == ContractKind::Future &&
                         contract.tradingClass.rfind("VX", 0) == 0;
    {
        if (delayed) market_.reqMarketDataType(3);
        // The guard lives to the end of this block, so the type is switched back before the links
        // are rebuilt, and also when a step in between throws.
        DelayedType restore{market_, delayed};
        if (contract.exchange.empty()) contract.exchange = "SMART";
        auto ticker = market_.reqMktData(contract, tickFields);
        std::string name;
        // The name is only passed to the new ticker, so a failure falls back to the key's text and
        // does not lose the quote.
        try {
            name = nameForContract(contract, &conIdCache_);
        } catch (const std::exception&) {
            name = toString(symkey);
        }
        quoteState.insert_or_assign(
            symkey, std::allocate_shared<ITicker>(util::HugePageAllocator<ITicker>{},
                                                  std::move(ticker), name, speaker_, clock_));
        // Lets idToTicker find this quote when a spread has it as a leg.
        contractIdsToQuoteKeysMappings.insert_or_assign(contract.conId, symkey);
    }
    // Runs after each add, because the new quote may be a leg of a spread already listed, or a
    // spread whose legs are.
    complyITickersSharedState();
    return symkey;
}

bool QuoteWatch::quoteExists(const Contract& contract) const {
    return quoteState.contains(quoteKeyFor(contract));
}

// The pointer is borrowed from the quote map, which keeps ownership; it is null for an unknown
// key.
ITicker* QuoteWatch::find(const QuoteKey& key) const {
    auto it = quoteState.find(key);
    return it == quoteState.end() ? nullptr : it->second.get();
}

// Goes through two maps, so it gives null both for an unknown number and for a number whose quote
// is no longer in the map.
ITicker* QuoteWatch::idToTicker(int64_t conId) const {
    auto it = contractIdsToQuoteKeysMappings.find(conId);
    return it == contractIdsToQuoteKeysMappings.end() ? nullptr : find(it->second);
}

// Rebuilds the links from nothing. Legs and bags are raw pointers between tickers, so this has to
// run whenever the set of quotes changes.
void QuoteWatch::complyITickersSharedState() {
    // Clearing is a pass of its own: the next loop writes into the bags of other tickers, and
    // clearing there would wipe links just made.
    for (auto& [key, q] : quoteState) {
        q->legs.clear();
        q->bags.clear();
    }
    for (auto& [symkey, iticker] : quoteState) {
        const Contract& c = iticker->contract();
        if (!c.isBag()) continue;
        // Signed sum of the strikes. Buying the 100 call and selling the 105 call gives -100 + 105
        // = 5, and buying the 105 put and selling the 100 put also gives 5; the opposite spreads
        // give -5.
        double width = 0.0;
        std::vector<std::pair<int, ITicker*>> legs;
        for (const auto& leg : c.comboLegs) {
            // Null when the leg has no quote of its own. The leg is still listed with its ratio,
            // but its strike is left out of the width.
            ITicker* legTicker = idToTicker(leg.conId);
            // Prevents a second entry when a bag names the same contract in two legs.
            if (legTicker && std::find(legTicker->bags.begin(), legTicker->bags.end(),
                                       iticker.get()) == legTicker->bags.end())
                legTicker->bags.push_back(iticker.get());
            auto strikeOf = [](const ITicker* t) {
                // A leg without a strike makes the whole width NaN, so no misleading number comes
                // out.
                double s = t->contract().strike;
                return s != 0 ? s : std::nan("");
            };
            if (leg.action == "BUY") {
                legs.emplace_back(leg.ratio, legTicker);
                if (legTicker)
                    width += leg.ratio * strikeOf(legTicker) *
                             (legTicker->contract().right == "C" ? -1.0 : 1.0);
            } else if (leg.action == "SELL") {
                // The sign of the ratio carries the side: bought legs are positive, sold ones
                // negative.
                legs.emplace_back(-leg.ratio, legTicker);
                if (legTicker)
                    width += leg.ratio * strikeOf(legTicker) *
                             (legTicker->contract().right == "P" ? -1.0 : 1.0);
            } else {
                // The leg is not added in this case, so the size check below throws.
                util::log::warning("Unexpected action? Got: {}", leg.action);
            }
        }
        if (legs.size() != c.comboLegs.size())
            throw util::Error(
                "Why didn't we populate all legs into the legs descriptors? Our math is invalid "
                "if this happens.");
        // Legs and width are stored before updateGreeks is called, so that call finds the values
        // of this pass.
        iticker->legs = std::move(legs);
        iticker->width = width;
        iticker->updateGreeks();
    }
}

// Sort keys are computed once per quote and not inside the comparison. The returned reference
// leads to quotesPositional, which the next call replaces, so callers must not hold it across
// another lookup.
const std::vector<QuoteRow>& QuoteWatch::quoteStateSorted() {
    std::vector<std::pair<QuoteSortKey, QuoteRow>> keyed;
    keyed.reserve(quoteState.size());
    for (const auto& [key, q] : quoteState)
        keyed.emplace_back(sortQuotes(key, q->contract(), &conIdCache_), QuoteRow{key, q});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QuoteRow> rows;
    rows.reserve(keyed.size());
    for (auto& [k, row] : keyed) rows.push_back(std::move(row));
    quotesPositional = std::move(rows);
    return quotesPositional;
}

namespace {

// A whole decimal integer with optional sign and surrounding white space.
std::optional<long long> wholeNumber(const std::string& text) {
    size_t a = text.find_first_not_of(" \t\n\r\f\v");
    if (a == std::string::npos) return std::nullopt;
    size_t b = text.find_last_not_of(" \t\n\r\f\v");
    std::string t = text.substr(a, b - a + 1);
    size_t i = 0;
    if (t[0] == '+' || t[0] == '-') i = 1;
    // Refuses a bare sign and more than 18 digits. Eighteen digits fit in a long long, so stoll
    // below cannot overflow. " -1 " gives -1 and "1.5" gives nothing.
    if (i == t.size() || t.size() - i > 18) return std::nullopt;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return std::stoll(t);
}

}  // namespace

// Negative numbers count from the end: with five rows -1 is the last and -5 the first, while 5 and
// -6 give nothing. The rows are sorted again on each call.
std::optional<QuoteRow> QuoteWatch::quoteRow(long long n) {
    const auto& rows = quoteStateSorted();
    const long long size = static_cast<long long>(rows.size());
    if (n >= size || n < -size) return std::nullopt;
    return rows[static_cast<size_t>(n < 0 ? size + n : n)];
}

// Reads a row reference such as ":3" and returns the symbol without blanks and the contract. The
// first character is skipped, not checked, so callers test for ':' themselves. Both parts are
// empty when the text is no number or the row does not exist.
std::pair<std::optional<std::string>, std::optional<Contract>> QuoteWatch::quoteResolve(
    const std::string& lookup) {
    if (lookup.size() < 2) return {std::nullopt, std::nullopt};
    auto n = wholeNumber(lookup.substr(1));
    if (!n) return {std::nullopt, std::nullopt};
    auto row = quoteRow(*n);
    if (!row) return {std::nullopt, std::nullopt};
    if (!row->second) throw util::Error("Quote row without a contract");
    const Contract& c = row->second->contract();
    return {withoutBlanks(c.localSymbol.empty() ? c.symbol : c.localSymbol), c};
}

// Tries to answer without waiting. An empty outer result means the coroutine has to do the work; a
// filled one holding two empty parts is a final "names nothing", so the two must not be mixed up.
std::optional<std::pair<std::optional<std::string>, std::optional<Contract>>>
QuoteWatch::positionalQuoteNow(const std::string& sym, const std::string& exchange) {
    if (sym.empty()) throw util::Error(std::string());
    if (sym[0] == ':') return quoteResolve(sym);
    // Several words describe an order or spread, which the coroutine handles.
    if (sym.find(' ') != std::string::npos) return std::nullopt;
    std::optional<Contract> fresh;
    const Contract* contract = namedNow(sym, exchange, fresh);
    if (!contract) return std::pair{std::optional<std::string>(), std::optional<Contract>()};
    std::optional<std::pair<std::optional<std::string>, std::optional<Contract>>> out(
        std::in_place, sym, resolver_.qualifiedNow(*contract));
    // The resolver has no numbered contract at hand yet, so the caller has to ask for it.
    if (!out->second || out->second->conId == 0) return std::nullopt;
    return out;
}

// The strings are taken by value because the coroutine may suspend, and references to the caller's
// texts could dangle by then.
boost::asio::awaitable<std::pair<std::optional<std::string>, std::optional<Contract>>>
QuoteWatch::positionalQuoteRepopulate(std::string sym, std::string exchange) {
    if (auto now = positionalQuoteNow(sym, exchange)) co_return std::move(*now);

    if (sym.find(' ') != std::string::npos) {
        std::vector<std::string> rebuild;
        std::istringstream words(sym);
        for (std::string part; words >> part;) {
            // Ordinary words of a request, such as the side and the ratio, are copied; only row
            // references are replaced.
            if (part[0] != ':') {
                rebuild.push_back(part);
                continue;
            }
            auto resolvedPart = quoteResolve(part);
            const auto& foundSymbol = resolvedPart.first;
            const auto& contract = resolvedPart.second;
            if (contract && contract->isBag()) {
                std::vector<broker::ComboLeg> legs = contract->comboLegs;
                std::vector<Contract> bare;
                // Only the contract number is known for a leg, so a contract holding just that is
                // qualified to obtain the fields symFromContract needs.
                for (const auto& leg : legs) {
                    Contract c;
                    c.conId = leg.conId;
                    bare.push_back(c);
                }
                auto contracts = co_await resolver_.qualify(bare);
                // Drops the two words before the reference, the side and the ratio, because each
                // leg brings its own. "BUY 1 :3" for a spread of two legs becomes "buy 1 X sell 1
                // Y". With fewer than two words before it, all are dropped.
                rebuild.resize(rebuild.size() >= 2 ? rebuild.size() - 2 : 0);
                for (size_t i = 0; i < legs.size(); ++i) {
                    // Results are matched to the legs by position. A leg without a result stops
                    // the request, since leaving it out would describe a different spread.
                    if (i >= contracts.size() || !contracts[i])
                        throw legNotQualified(legs[i], part);
                    rebuild.push_back(trading::lowerText(legs[i].action));
                    rebuild.push_back(std::to_string(legs[i].ratio));
                    rebuild.push_back(symFromContract(*contracts[i]));
                }
            } else {
                // A reference to a row that does not exist ends the whole request.
                if (!foundSymbol || foundSymbol->empty() || !contract)
                    throw util::Error(std::string());
                rebuild.push_back(symFromContract(*contract));
            }
        }
        sym = joinWords(rebuild);
        logAddRequest(sym);
        trading::OrderRequest orderReq = ol_.parse(sym);
        std::optional<Contract> bag = co_await resolver_.bagForSpread(std::move(orderReq));
        // The rewritten text is returned as well, because addQuotes parses it again. The bag may
        // be empty although the text is not.
        co_return std::pair{std::optional<std::string>(sym), std::move(bag)};
    }

    std::optional<Contract> contract = namedContract(sym, exchange);
    if (!contract) co_return std::pair{std::optional<std::string>(), std::optional<Contract>()};
    std::vector<Contract> one{std::move(*contract)};
    auto qualified = co_await resolver_.qualify(std::move(one));
    // A contract without a number counts as not found, the same test as in positionalQuoteNow.
    if (qualified.empty() || !qualified[0] || qualified[0]->conId == 0)
        co_return std::pair{std::optional<std::string>(), std::optional<Contract>()};
    co_return std::pair{std::optional<std::string>(sym), qualified[0]};
}

std::string QuoteWatch::scanStringReplacePositionsWithSymbols(const std::string& query) {
    // Static, so the expression is compiled once. It has no sign, so only rows counted from the
    // start are replaced.
    static const std::regex ref(":\\d+");
    std::string out;
    auto last = query.cbegin();
    for (std::sregex_iterator it(query.begin(), query.end(), ref), end; it != end; ++it) {
        // Copies the text between the previous reference and this one; the append after the loop
        // adds the rest.
        out.append(last, (*it)[0].first);
        auto found = quoteResolve(it->str()).first;
        // A row that does not exist leaves a visible word in the text instead of an exception.
        out += found && !found->empty() ? *found : "NOT_FOUND";
        last = (*it)[0].second;
    }
    out.append(last, query.cend());
    return out;
}

// The result holds the new contracts first, spread legs included, then those already listed, so it
// does not follow the order of `symbols`. Words that name nothing go to `unresolved` when the
// caller passes a list.
boost::asio::awaitable<std::vector<Contract>> QuoteWatch::addQuotes(
    std::vector<std::string> symbols, std::vector<std::string>* unresolved) {
    std::vector<Contract> result;
    if (symbols.empty()) co_return result;
    std::vector<trading::OrderRequest> ors;
    // The text of each request that stands for a typed word (a spread's legs stand for none).
    std::vector<std::optional<std::string>> wordOf;
    std::vector<Contract> alreadyAdded;
    auto failed = [&](const std::string& text) {
        // A word typed twice is reported once.
        if (unresolved &&
            std::find(unresolved->begin(), unresolved->end(), text) == unresolved->end())
            unresolved->push_back(text);
    };
    for (const auto& typed : symbols) {
        std::string text = trading::upperText(typed);
        // A text that is itself the key of a live quote needs no parsing or resolving.
        if (auto* q = find(QuoteKey(text))) {
            alreadyAdded.push_back(q->contract());
            continue;
        }
        // A row is on the list already: its own contract, never its name read again.
        if (text[0] == ':') {
            auto row = quoteResolve(text);
            if (row.second)
                alreadyAdded.push_back(*row.second);
            else
                failed(text);
            continue;
        }
        auto repopulated = co_await positionalQuoteRepopulate(text, std::string("SMART"));
        const std::optional<std::string>& resolved = repopulated.first;
        if (!resolved || resolved->empty()) {
            failed(text);
            continue;
        }
        trading::OrderRequest orderReq = ol_.parse(*resolved);
        ors.push_back(orderReq);
        wordOf.push_back(text);
        // The legs of a spread get quotes of their own, because complyITickersSharedState finds
        // leg tickers only among the listed quotes. They have no typed word, and the empty entry
        // keeps wordOf in step with ors.
        if (orderReq.isSpread())
            for (const auto& leg : orderReq.orders) {
                ors.push_back(ol_.parse(leg.symbol));
                wordOf.push_back(std::nullopt);
            }
    }

    // One slot per request, at the same index as in ors and wordOf. The vectors must not grow from
    // here on, since the jobs refer to their elements.
    std::vector<std::optional<Contract>> cs(ors.size());
    std::vector<std::function<boost::asio::awaitable<void>()>> jobs;
    for (size_t i = 0; i < ors.size(); ++i)
        jobs.push_back([this, &ors, &cs, i]() -> boost::asio::awaitable<void> {
            cs[i] = co_await resolver_.contractForOrderRequest(ors[i]);
        });
    // Waits for all the jobs before looking at errors. The jobs refer to locals of this coroutine,
    // so it must not leave while one is running.
    std::vector<std::exception_ptr> errors = co_await util::whenAll(std::move(jobs));
    // The first error in request order is thrown before a quote is added, so a failed lookup
    // leaves the watchlist as it was.
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
    for (size_t i = 0; i < cs.size(); ++i)
        if (!cs[i] && wordOf[i]) failed(*wordOf[i]);

    // A contract that turns up twice, for example as a leg and as a typed word, is harmless: the
    // second call finds the key and returns.
    for (auto& contract : cs)
        if (contract) addQuoteFromContract(*contract);
    resolver_.loadInstruments(cs);
    // Copied only after the adds, so the returned contracts carry the exchange
    // addQuoteFromContract may have filled in.
    for (auto& contract : cs)
        if (contract) result.push_back(*contract);
    for (auto& c : alreadyAdded) result.push_back(std::move(c));
    co_return result;
}

}  // namespace kx::app::watchlist

/*
 * Gives contracts their identity, their text form and their construction. Equality and hashing
 * both branch on `conId` first, and they have to agree so that contracts can serve as keys in
 * hashed containers. The text form takes its leading name from `secType` by way of `kindOf` and
 * `kindName`, then appends the fields that are set. The kind constructors only fill in fields of
 * the base record, so the other functions work on any kind without knowing its C++ type.
 */
#include "broker/contract.hpp"

#include <boost/container_hash/hash.hpp>

namespace kx::broker {

// Compares field by field, so a field added to `Contract` must be added here too, or unqualified
// contracts differing only in it would count as equal. `strike` is compared exactly, without a
// tolerance, and `comboLegs` in order: the same legs in another sequence are unequal.
bool Contract::sameFields(const Contract& o) const {
    return conId == o.conId && symbol == o.symbol && secType == o.secType &&
           lastTradeDateOrContractMonth == o.lastTradeDateOrContractMonth && strike == o.strike &&
           right == o.right && multiplier == o.multiplier && exchange == o.exchange &&
           primaryExchange == o.primaryExchange && currency == o.currency &&
           localSymbol == o.localSymbol && tradingClass == o.tradingClass &&
           includeExpired == o.includeExpired && secIdType == o.secIdType && secId == o.secId &&
           description == o.description && issuerId == o.issuerId &&
           comboLegsDescrip == o.comboLegsDescrip && comboLegs == o.comboLegs &&
           deltaNeutralContract == o.deltaNeutralContract;
}

bool Contract::operator==(const Contract& o) const {
    // One non-zero id is enough to decide. Ids 5 and 5 are equal even if the symbols differ, while
    // 5 and 0 are unequal even if all other fields match.
    if (conId != 0 || o.conId != 0) return conId == o.conId;
    return sameFields(o);
}

// Must return the same value for contracts that `operator==` calls equal, so each branch may mix
// in only what equality also compares in that case. Changing one of the two functions means
// checking the other.
size_t Contract::hash() const {
    size_t h = 0;
    if (conId != 0) {
        boost::hash_combine(h, conId);
        return h;
    }
    // Reached only with `conId` 0. Symbol, currency and leg exchange are left out, so bags
    // differing only there share a hash and equality tells them apart. The mixing depends on leg
    // order, as equality does, and a bag without legs hashes to 0.
    if (isBag()) {
        for (const auto& leg : comboLegs) {
            boost::hash_combine(h, leg.conId);
            boost::hash_combine(h, leg.ratio);
            boost::hash_combine(h, leg.action);
        }
        return h;
    }
    // A subset of the compared fields is enough: two contracts differing only in `multiplier` or
    // `tradingClass` collide, which costs a comparison but does not make them equal.
    boost::hash_combine(h, symbol);
    boost::hash_combine(h, secType);
    boost::hash_combine(h, lastTradeDateOrContractMonth);
    boost::hash_combine(h, strike);
    boost::hash_combine(h, right);
    boost::hash_combine(h, exchange);
    boost::hash_combine(h, currency);
    boost::hash_combine(h, localSymbol);
    return h;
}

std::string toString(const Contract& c) {
    std::string out{kindName(kindOf(c))};
    out.reserve(out.size() + 192);
    out += '(';
    bool first = true;
    // `first` is shared by the steps below, so the separator goes before every field but the first
    // one written, whichever that is.
    auto sep = [&] {
        if (!first) out += ", ";
        first = false;
    };
    // Empty values return before `sep` runs; otherwise a skipped field would leave a stray comma.
    auto add = [&](std::string_view name, const std::string& value) {
        if (value.empty()) return;
        sep();
        out += name;
        out += "='";
        out += value;
        out += '\'';
    };
    if (c.conId != 0) {
        out += "conId=";
        fmt::format_to(std::back_inserter(out), "{}", c.conId);
        first = false;
    }
    add("symbol", c.symbol);
    // For known kinds the leading name already conveys the type. A generic contract prints as
    // "Contract", so its raw `secType` is shown.
    if (kindOf(c) == ContractKind::Generic) add("secType", c.secType);
    add("lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth);
    if (c.strike != 0) {
        sep();
        out += "strike=";
        fmt::format_to(std::back_inserter(out), "{}", c.strike);
    }
    add("right", c.right);
    add("multiplier", c.multiplier);
    add("exchange", c.exchange);
    add("primaryExchange", c.primaryExchange);
    add("currency", c.currency);
    add("localSymbol", c.localSymbol);
    add("tradingClass", c.tradingClass);
    if (!c.comboLegs.empty()) {
        // Reads `first` without clearing it, which is enough while the legs are the last field. A
        // field added after them would need `first` set to false here.
        out += first ? "" : ", ";
        out += "comboLegs=[";
        for (size_t i = 0; i < c.comboLegs.size(); ++i) {
            const auto& l = c.comboLegs[i];
            fmt::format_to(std::back_inserter(out),
                           "{}ComboLeg(conId={}, ratio={}, action='{}', exchange='{}')",
                           i ? ", " : "", l.conId, l.ratio, l.action, l.exchange);
        }
        out += ']';
    }
    out += ')';
    return out;
}

// Matching is exact and case-sensitive: "stk" or an empty string gives `Generic`.
ContractKind kindOf(std::string_view t) {
    if (t == "STK") return ContractKind::Stock;
    if (t == "OPT") return ContractKind::Option;
    if (t == "FUT") return ContractKind::Future;
    if (t == "FOP") return ContractKind::FuturesOption;
    if (t == "IND") return ContractKind::Index;
    if (t == "CRYPTO") return ContractKind::Crypto;
    if (t == "BAG") return ContractKind::Bag;
    if (t == "CONTFUT") return ContractKind::ContFuture;
    if (t == "CASH") return ContractKind::Forex;
    if (t == "CFD") return ContractKind::CFD;
    if (t == "BOND") return ContractKind::Bond;
    if (t == "CMDTY") return ContractKind::Commodity;
    if (t == "FUND") return ContractKind::MutualFund;
    if (t == "WAR" || t == "IOPT") return ContractKind::Warrant;
    return ContractKind::Generic;
}

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default, which lets compilers warn when a new kind is not handled; `Generic` falls out to the
// final return.
std::string_view kindName(ContractKind kind) {
    switch (kind) {
        case ContractKind::Stock:
            return "Stock";
        case ContractKind::Option:
            return "Option";
        case ContractKind::Future:
            return "Future";
        case ContractKind::FuturesOption:
            return "FuturesOption";
        case ContractKind::Index:
            return "Index";
        case ContractKind::Crypto:
            return "Crypto";
        case ContractKind::Bag:
            return "Bag";
        case ContractKind::ContFuture:
            return "ContFuture";
        case ContractKind::Forex:
            return "Forex";
        case ContractKind::CFD:
            return "CFD";
        case ContractKind::Bond:
            return "Bond";
        case ContractKind::Commodity:
            return "Commodity";
        case ContractKind::MutualFund:
            return "MutualFund";
        case ContractKind::Warrant:
            return "Warrant";
        case ContractKind::Generic:
            break;
    }
    return "Contract";
}

// Delegates to the default constructor, which sets `secType`, and then assigns in the body,
// because a derived class cannot name inherited members in its initializer list. The constructors
// below follow the same pattern.
Stock::Stock(std::string sym, std::string exch, std::string cur) : Stock() {
    symbol = std::move(sym);
    exchange = std::move(exch);
    currency = std::move(cur);
}

// Exchange comes before multiplier, and both are strings, so swapped arguments still compile.
Option::Option(std::string sym, std::string date, double k, std::string r, std::string exch,
               std::string mult, std::string cur)
    : Option() {
    symbol = std::move(sym);
    lastTradeDateOrContractMonth = std::move(date);
    strike = k;
    right = std::move(r);
    exchange = std::move(exch);
    multiplier = std::move(mult);
    currency = std::move(cur);
}

Future::Future(std::string sym, std::string date, std::string exch, std::string mult,
               std::string cur)
    : Future() {
    symbol = std::move(sym);
    lastTradeDateOrContractMonth = std::move(date);
    exchange = std::move(exch);
    multiplier = std::move(mult);
    currency = std::move(cur);
}

// Takes no date, so `lastTradeDateOrContractMonth` stays empty and `toString` omits it.
ContFuture::ContFuture(std::string sym, std::string exch, std::string cur) : ContFuture() {
    symbol = std::move(sym);
    exchange = std::move(exch);
    currency = std::move(cur);
}

FuturesOption::FuturesOption(std::string sym, std::string date, double k, std::string r,
                             std::string exch, std::string mult, std::string cur)
    : FuturesOption() {
    symbol = std::move(sym);
    lastTradeDateOrContractMonth = std::move(date);
    strike = k;
    right = std::move(r);
    exchange = std::move(exch);
    multiplier = std::move(mult);
    currency = std::move(cur);
}

Index::Index(std::string sym, std::string exch, std::string cur) : Index() {
    symbol = std::move(sym);
    exchange = std::move(exch);
    currency = std::move(cur);
}

Crypto::Crypto(std::string sym, std::string exch, std::string cur) : Crypto() {
    symbol = std::move(sym);
    exchange = std::move(exch);
    currency = std::move(cur);
}

Forex::Forex(std::string pair, std::string exch) : Forex() {
    symbol = pair.substr(0, 3);
    // Everything after the third character becomes the currency. The size check matters for input
    // under three characters, where `substr(3)` would throw; "EUR" gives symbol EUR and an empty
    // currency.
    currency = pair.size() > 3 ? pair.substr(3) : "";
    exchange = std::move(exch);
}

CFD::CFD(std::string sym, std::string exch, std::string cur) : CFD() {
    symbol = std::move(sym);
    exchange = std::move(exch);
    currency = std::move(cur);
}

Commodity::Commodity(std::string sym, std::string exch, std::string cur) : Commodity() {
    symbol = std::move(sym);
    exchange = std::move(exch);
    currency = std::move(cur);
}

// The order of `legs` is kept and is part of the bag's identity, since both equality and the hash
// depend on it.
Bag::Bag(std::string sym, std::vector<ComboLeg> legs, std::string exch, std::string cur) : Bag() {
    symbol = std::move(sym);
    comboLegs = std::move(legs);
    exchange = std::move(exch);
    currency = std::move(cur);
}

}  // namespace kx::broker

/*
 * Turns a contract into a JSON value tagged with its kind, and back. Writing leaves the fields to
 * contractDict(); reading starts from a default contract and fills it field by field through
 * read(). The kind is tested twice on the way in: first against the known names, then against the
 * kind the decoded fields amount to.
 */
#include "app/placement/contract_json.hpp"

#include <string>

#include "app/orders/brokerdict.hpp"

namespace kx::app::placement {

using json = nlohmann::ordered_json;

namespace {

// The kinds accepted on reading. storedContract() does not consult this list, so a kind absent
// here could be written but would not read back.
constexpr broker::ContractKind KINDS[] = {
    broker::ContractKind::Generic,       broker::ContractKind::Stock,
    broker::ContractKind::Option,        broker::ContractKind::Future,
    broker::ContractKind::FuturesOption, broker::ContractKind::Index,
    broker::ContractKind::Crypto,        broker::ContractKind::Bag,
    broker::ContractKind::ContFuture,    broker::ContractKind::Forex,
    broker::ContractKind::CFD,           broker::ContractKind::Bond,
    broker::ContractKind::Commodity,     broker::ContractKind::MutualFund,
    broker::ContractKind::Warrant,
};

bool knownKind(const std::string& name) {
    for (auto k : KINDS)
        if (broker::kindName(k) == name) return true;
    return false;
}

// A missing or null field leaves the target at its default, so values stored without a field still
// load. A value of the wrong JSON type, such as text for a number, becomes a ContractDecodeError
// that names the field.
template <class T>
void read(const json& j, const char* name, T& into) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return;
    try {
        into = it->get<T>();
    } catch (const json::exception& e) {
        throw ContractDecodeError(std::string("stored contract field ") + name + ": " + e.what());
    }
}

broker::ComboLeg legFromJson(const json& j) {
    if (!j.is_object()) throw ContractDecodeError("stored combo leg is not an object");
    broker::ComboLeg l;
    read(j, "conId", l.conId);
    read(j, "ratio", l.ratio);
    read(j, "action", l.action);
    read(j, "exchange", l.exchange);
    read(j, "openClose", l.openClose);
    read(j, "shortSaleSlot", l.shortSaleSlot);
    read(j, "designatedLocation", l.designatedLocation);
    read(j, "exemptCode", l.exemptCode);
    return l;
}

}  // namespace

json storedContract(const broker::Contract& c) {
    // The JSON library reads a braced list of pairs that each start with a string as an object,
    // not as an array.
    return {{"kind", std::string(broker::kindName(broker::kindOf(c)))}, {"contract", contractDict(c)}};
}

broker::Contract contractFromStored(const json& stored) {
    if (!stored.is_object()) throw ContractDecodeError("stored contract is not an object");
    // The end() tests below come before the type tests, because a missing entry has no value to
    // inspect.
    auto kind = stored.find("kind");
    auto fields = stored.find("contract");
    if (kind == stored.end() || !kind->is_string() || fields == stored.end() ||
        !fields->is_object())
        throw ContractDecodeError("stored contract has no kind");
    // Kept for the final comparison too: a value tagged "Option" whose secType makes it a stock is
    // refused there.
    const std::string kindText = kind->get<std::string>();
    if (!knownKind(kindText))
        throw ContractDecodeError("stored contract of an unknown kind: " + kindText);
    const json& j = *fields;
    broker::Contract c;
    read(j, "conId", c.conId);
    read(j, "symbol", c.symbol);
    read(j, "secType", c.secType);
    read(j, "lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth);
    read(j, "strike", c.strike);
    read(j, "right", c.right);
    read(j, "multiplier", c.multiplier);
    read(j, "exchange", c.exchange);
    read(j, "primaryExchange", c.primaryExchange);
    read(j, "currency", c.currency);
    read(j, "localSymbol", c.localSymbol);
    read(j, "tradingClass", c.tradingClass);
    read(j, "includeExpired", c.includeExpired);
    read(j, "secIdType", c.secIdType);
    read(j, "secId", c.secId);
    read(j, "description", c.description);
    read(j, "issuerId", c.issuerId);
    read(j, "comboLegsDescrip", c.comboLegsDescrip);
    // Legs keep their stored order. An absent or non-array entry gives a contract without legs,
    // while one malformed leg fails the whole contract.
    if (auto legs = j.find("comboLegs"); legs != j.end() && legs->is_array())
        for (const auto& l : *legs) c.comboLegs.push_back(legFromJson(l));
    if (auto dn = j.find("deltaNeutralContract"); dn != j.end() && dn->is_object()) {
        broker::DeltaNeutralContract d;
        read(*dn, "conId", d.conId);
        read(*dn, "delta", d.delta);
        read(*dn, "price", d.price);
        c.deltaNeutralContract = d;
    }
    // The kind is the security type's: a stored kind that disagrees is not ours.
    if (broker::kindName(broker::kindOf(c)) != kindText)
        throw ContractDecodeError("stored contract kind " + kindText + " does not match " +
                                  c.secType);
    return c;
}

}  // namespace kx::app::placement

/*
 * Converts broker contracts to JSON objects and back, field by field under matching names. Writing
 * puts down the plain fields, then the legs, then the delta-neutral part if there is one. Reading
 * starts from a default contract and passes each plain field through one helper, which decides
 * what happens to missing, null and unreadable values. A new field has to be added to both
 * directions under the same key, or it is lost on a round trip.
 */
#include "app/watchlist/contractjson.hpp"

#include <fmt/format.h>

#include "util/error.hpp"

namespace kx::app::watchlist {

using broker::ComboLeg;
using broker::Contract;
using json = nlohmann::json;

namespace {

// Null counts as missing, which matters for numbers: the JSON library writes NaN as null in text,
// so such a value comes back as the field's default. The target is assigned only after the
// conversion succeeds, and a library exception becomes a util::Error that names the field.
template <typename T>
void read(const json& j, const char* name, T& into) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return;
    try {
        into = it->get<T>();
    } catch (const json::exception& e) {
        throw util::Error(fmt::format("Contract field {} is not readable: {}", name, e.what()));
    }
}

json legToJson(const ComboLeg& l) {
    // The braces make an object only because every entry is a pair that starts with a string; one
    // entry of another shape would turn the whole into an array.
    return json{{"conId", l.conId},
                {"ratio", l.ratio},
                {"action", l.action},
                {"exchange", l.exchange},
                {"openClose", l.openClose},
                {"shortSaleSlot", l.shortSaleSlot},
                {"designatedLocation", l.designatedLocation},
                {"exemptCode", l.exemptCode}};
}

ComboLeg legFromJson(const json& j) {
    if (!j.is_object()) throw util::Error("A combo leg is not an object");
    ComboLeg l;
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

json contractToJson(const Contract& c) {
    json j{{"conId", c.conId},
           {"symbol", c.symbol},
           {"secType", c.secType},
           {"lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth},
           {"strike", c.strike},
           {"right", c.right},
           {"multiplier", c.multiplier},
           {"exchange", c.exchange},
           {"primaryExchange", c.primaryExchange},
           {"currency", c.currency},
           {"localSymbol", c.localSymbol},
           {"tradingClass", c.tradingClass},
           {"includeExpired", c.includeExpired},
           {"secIdType", c.secIdType},
           {"secId", c.secId},
           {"description", c.description},
           {"issuerId", c.issuerId},
           {"comboLegsDescrip", c.comboLegsDescrip}};
    // Starting from an explicit array makes a contract without legs write [] instead of null.
    json legs = json::array();
    for (const auto& l : c.comboLegs) legs.push_back(legToJson(l));
    j["comboLegs"] = std::move(legs);
    // The key is left out when the part is absent, so its presence alone tells the reader to fill
    // it in.
    if (c.deltaNeutralContract)
        j["deltaNeutralContract"] = json{{"conId", c.deltaNeutralContract->conId},
                                         {"delta", c.deltaNeutralContract->delta},
                                         {"price", c.deltaNeutralContract->price}};
    return j;
}

Contract contractFromJson(const json& j) {
    if (!j.is_object()) throw util::Error("A contract is not an object: " + j.dump());
    Contract c;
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
    // A value that isn't an array is skipped, but inside an array each element must be an object
    // or legFromJson throws. Legs keep their order.
    if (auto it = j.find("comboLegs"); it != j.end() && it->is_array())
        for (const auto& l : *it) c.comboLegs.push_back(legFromJson(l));
    // Even an empty object sets the part, with default values; null or any other type leaves it
    // absent.
    if (auto it = j.find("deltaNeutralContract"); it != j.end() && it->is_object()) {
        broker::DeltaNeutralContract d;
        read(*it, "conId", d.conId);
        read(*it, "delta", d.delta);
        read(*it, "price", d.price);
        c.deltaNeutralContract = d;
    }
    return c;
}

}  // namespace kx::app::watchlist

/*
 * Turns contracts into stored text keys, builds nearly empty contracts from a kind name, and
 * derives the tick list, option columns and multiplier from a contract's fields. Two private
 * helpers carry most of it: one matches a kind name against a table and sets the security type,
 * the other reads a date in either of two spellings and rejects impossible days. The option
 * columns depend on the date reader through the expiration text, so both accept the same dates.
 * Nothing is kept between calls, and they can be made in any order.
 */
#include "app/instruments/descriptors.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include <date/date.h>
#include <fmt/format.h>

#include "app/instruments/errors.hpp"
#include "broker/unset.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app {

using broker::Contract;
using broker::ContractKind;

namespace {

// The record kinds by name, in the order they are matched.
constexpr std::array<std::pair<std::string_view, ContractKind>, 14> KIND_NAMES = {{
    {"Bag", ContractKind::Bag},
    {"Bond", ContractKind::Bond},
    {"CFD", ContractKind::CFD},
    {"Commodity", ContractKind::Commodity},
    {"ContFuture", ContractKind::ContFuture},
    {"Crypto", ContractKind::Crypto},
    {"Forex", ContractKind::Forex},
    {"Future", ContractKind::Future},
    {"FuturesOption", ContractKind::FuturesOption},
    {"Index", ContractKind::Index},
    {"MutualFund", ContractKind::MutualFund},
    {"Option", ContractKind::Option},
    {"Stock", ContractKind::Stock},
    {"Warrant", ContractKind::Warrant},
}};

// Generic, like a value outside the enumeration, ends in an empty text. The switch has no default,
// so a compiler can warn when a new kind is left out.
const char* securityType(ContractKind kind) {
    switch (kind) {
        case ContractKind::Bag:
            return "BAG";
        case ContractKind::Bond:
            return "BOND";
        case ContractKind::CFD:
            return "CFD";
        case ContractKind::Commodity:
            return "CMDTY";
        case ContractKind::ContFuture:
            return "CONTFUT";
        case ContractKind::Crypto:
            return "CRYPTO";
        case ContractKind::Forex:
            return "CASH";
        case ContractKind::Future:
            return "FUT";
        case ContractKind::FuturesOption:
            return "FOP";
        case ContractKind::Index:
            return "IND";
        case ContractKind::MutualFund:
            return "FUND";
        case ContractKind::Option:
            return "OPT";
        case ContractKind::Stock:
            return "STK";
        case ContractKind::Warrant:
            return "WAR";
        case ContractKind::Generic:
            break;
    }
    return "";
}

// The name must match exactly, including case: "Stock" gives STK, while "STK", "stock" and
// "Generic" are not in the table and throw.
Contract emptyOfKind(std::string_view contractType) {
    for (const auto& [name, kind] : KIND_NAMES) {
        if (name != contractType) continue;
        Contract c;
        c.secType = securityType(kind);
        // Forex is the one kind that starts with an exchange as well as a security type.
        if (kind == ContractKind::Forex) c.exchange = "IDEALPRO";
        return c;
    }
    throw InstrumentValueError(fmt::format("Unsupported contract type: {}", contractType));
}

// "YYYYMMDD" (optionally followed by a time) or "YYYY-MM-DD".
std::optional<date::year_month_day> readDate(std::string_view text) {
    // Reads exactly `len` digits at `at`. A text that ends too early or a stray character inside
    // the span gives none; a minus sign is accepted by from_chars, so "-1" comes back as a
    // negative number.
    auto number = [&](size_t at, size_t len) -> std::optional<int> {
        if (text.size() < at + len) return std::nullopt;
        int v = 0;
        auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + len, v);
        if (ec != std::errc() || end != text.data() + at + len) return std::nullopt;
        return v;
    };
    // A month alone stops here: "202703" yields year 2027 and month 3, but the day would need
    // eight characters, so it is none.
    std::optional<int> y = number(0, 4), m, d;
    size_t rest;
    // The length test comes first because it guards the two index reads.
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        m = number(5, 2), d = number(8, 2), rest = 10;
    } else {
        m = number(4, 2), d = number(6, 2), rest = 8;
    }
    // Must precede the casts to unsigned below, which would turn a negative month or day into a
    // large number.
    if (!y || !m || !d || *m < 1 || *d < 1) return std::nullopt;
    // "20270319 15:00" passes, since a blank follows the date; "202703190" fails, since a ninth
    // digit does.
    if (text.size() > rest && text[rest] != ' ' && text[rest] != 'T' && text[rest] != '-')
        return std::nullopt;
    date::year_month_day ymd{date::year{*y}, date::month{static_cast<unsigned>(*m)},
                             date::day{static_cast<unsigned>(*d)}};
    // Catches what the range test lets through, such as month 13 or 30 February.
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

}  // namespace

// A stock with local symbol and symbol ABC and trading class XYZ gives
// "STK-ABC-ABC-NoDate-NoRight-NoStrike-XYZ". Changing a placeholder, the order or the number
// format would stop keys already stored from matching.
std::string contractToSymbolDescriptor(const Contract& c) {
    // Zero and the broker's unset marker both mean no strike, so they must lead to the same key.
    double strike = c.strike == 0 || broker::isUnset(c.strike) ? 0.0 : c.strike;
    // Built on every contract-cache read of a named contract: appended, not formatted.
    std::string out;
    // The six dashes and four placeholders take 41 characters, so 48 covers them; longer real
    // values merely make the string grow.
    out.reserve(c.secType.size() + c.localSymbol.size() + c.symbol.size() + 48);
    auto part = [&out](std::string_view text, std::string_view none) {
        out += text.empty() ? none : text;
    };
    out += c.secType;
    out += '-';
    out += c.localSymbol;
    out += '-';
    out += c.symbol;
    out += '-';
    part(c.lastTradeDateOrContractMonth, "NoDate");
    out += '-';
    part(c.right, "NoRight");
    out += '-';
    out += strike == 0.0 ? std::string("NoStrike") : util::reprDouble(strike);
    out += '-';
    part(c.tradingClass, "NoTradingClass");
    return out;
}

Contract contractFromSymbolDescriptor(std::string_view contractType, std::string_view symbol) {
    Contract c = emptyOfKind(contractType);
    c.symbol = symbol;
    return c;
}

Contract contractFromTypeId(std::string_view contractType, int64_t conId) {
    Contract c = emptyOfKind(contractType);
    c.conId = conId;
    return c;
}

// The result depends on the kind alone: a stock gets "233,295,294,104,106,236,595", and a kind
// without its own case, such as Index or ContFuture, gets the three common ids.
std::string tickFieldsForContract(const Contract& c) {
    std::string ticks = "233,295,294";
    switch (broker::kindOf(c)) {
        case ContractKind::Stock:
            return ticks + ",104,106,236,595";
        case ContractKind::Option:
        case ContractKind::FuturesOption:
        case ContractKind::Warrant:
        case ContractKind::Future:
            return ticks + ",100,101";
        default:
            return ticks;
    }
}

std::optional<std::string> expirationDate(const Contract& c) {
    std::optional<date::year_month_day> day = readDate(c.lastTradeDateOrContractMonth);
    if (!day) return std::nullopt;
    return date::format("%F", *day);
}

void parseContractOptionFields(const Contract& c, nlohmann::ordered_json& row) {
    ContractKind kind = broker::kindOf(c);
    if (kind == ContractKind::Option || kind == ContractKind::FuturesOption ||
        kind == ContractKind::Warrant) {
        std::optional<std::string> day = expirationDate(c);
        if (!day) {
            util::log::error("Row didn't have a good date? {}", broker::toString(c));
            // Leaves before the first write, so a row never holds a strike and right without a
            // date.
            return;
        }
        row["date"] = *day;
        row["strike"] = c.strike;
        row["PC"] = c.right;
        return;
    }
    // The keys are written even without values, so a non-option row has the same three columns as
    // an option row.
    row["date"] = nullptr;
    row["strike"] = nullptr;
    row["PC"] = nullptr;
}

double contractMultiplier(const broker::Contract& contract) {
    const std::string& text = contract.multiplier;
    if (text.empty()) return 1.0;
    double value = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    // All three tests are needed: "100abc" converts but stops at the "a", and "inf" converts
    // completely but is not finite.
    if (ec == std::errc() && stop == end && std::isfinite(value)) return value;
    const std::string& name = contract.localSymbol.empty() ? contract.symbol : contract.localSymbol;
    throw MultiplierError(fmt::format("The multiplier of {} (conId {}) is not a number: '{}'", name,
                                      contract.conId, text));
}

}  // namespace kx::app

/*
 * Picks the implementation for each record type at compile time: a requires-expression tests
 * whether R offers the call, and the branch not taken is not instantiated. A record can therefore
 * gain a method and be used through it without a change to the callers. The fallbacks read the
 * record's database or quotes, or the contract itself, and end in missing() where a guess could
 * misprice an order.
 */
#pragma once
// Where order placement meets the record's tick-grid compliance, current quote,
// holdings and spread leg order. Each call goes to the record's method of that
// name; a record without it yet answers what can be read without it, and
// refuses (util::Error) anything that would send a price or a spread unchecked.

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "app/instruments/instruments.hpp"
#include "app/placement/comply.hpp"
#include "broker/contract.hpp"
#include "broker/order.hpp"
#include "util/decimal.hpp"
#include "util/error.hpp"
#include "util/numeric.hpp"

namespace kx::app::placement::links {

using util::Decimal;
using util::ROUND;

// Throws at run time instead of failing the build, so a record type lacking a part still compiles
// and just the calls that need that part fail.
[[noreturn]] inline void missing(const char* what) {
    throw util::Error(
        fmt::format("Order placement needs {}, which this build does not have", what));
}

// With no database, or a null one, the answer is a set holding just the contract's own exchange.
template <class R>
std::set<std::string> exchanges(R& r, const broker::Contract& c) {
    if constexpr (requires { r.idb->exchanges(c); }) {
        if (r.idb) {
            auto got = r.idb->exchanges(c);
            return std::set<std::string>(got.begin(), got.end());
        }
    }
    return {c.exchange};
}

template <class R>
boost::asio::awaitable<std::optional<Decimal>> comply(R& r, broker::Contract c, Decimal price,
                                                      ROUND dir) {
    if constexpr (requires { r.comply(c, price, dir); }) {
        co_return co_await r.comply(c, price, dir);
    } else if constexpr (requires { r.idb.get(); }) {
        // placement::comply() would answer none for a null database, which reads like an unknown
        // instrument; this check reports the real cause.
        if (!r.idb) missing("the instrument database for tick-grid compliance");
        co_return co_await placement::comply(r.idb.get(), std::move(c), price, dir);
    } else {
        missing("tick-grid compliance");
        // missing() has already thrown; the statement makes this branch a coroutine, so the error
        // surfaces when the result is awaited.
        co_return std::nullopt;
    }
}

template <class R>
int decimals(R& r, const broker::Contract& c) {
    if constexpr (requires { r.decimals(c); })
        return r.decimals(c);
    else if constexpr (requires { r.idb->decimals(c); })
        return displayDecimals(r.idb ? r.idb->decimals(c) : std::nullopt);
    else
        return 2;
}

// (bid, ask) of the live quote under `key`; either may be missing.
template <class R>
std::pair<std::optional<double>, std::optional<double>> currentQuote(R& r, const QuoteKey& key,
                                                                     bool show) {
    if constexpr (requires { r.currentQuote(key, show); }) {
        return r.currentQuote(key, show);
    } else {
        auto* q = r.quotes.find(key);
        // An unknown key is an error, unlike a known quote whose prices have not arrived, which
        // gives missing values.
        if (!q) throw util::Error("Why doesn't " + toString(key) + " exist in the quote state?");
        auto s = q->quote();
        auto opt = [](double x) { return std::isnan(x) ? std::nullopt : std::optional(x); };
        // The last price stands in for both sides when neither exists: a last of 101.5 alone gives
        // (101.5, 101.5). With a bid but no ask, the ask stays missing.
        if (std::isnan(s.bid) && std::isnan(s.ask) && !std::isnan(s.last)) return {s.last, s.last};
        return {opt(s.bid), opt(s.ask)};
    }
}

template <class R>
double multiplier(R& r, const broker::Contract& c) {
    if constexpr (requires { r.multiplier(c); }) {
        return r.multiplier(c);
    } else {
        if (c.isBag()) missing("spread multipliers");
        // An empty multiplier counts as 1, and "100" gives 100.0.
        return c.multiplier.empty() ? 1.0 : std::stod(c.multiplier);
    }
}

template <class R>
Decimal quantityForAmount(R& r, const broker::Contract& c, const Decimal& amount,
                          const Decimal& limit) {
    if constexpr (requires { r.quantityForAmount(c, amount, limit); }) {
        // Going through the shortest text keeps a quantity of 0.1 at exactly 0.1 instead of its
        // binary expansion.
        return Decimal::fromShortest(static_cast<double>(r.quantityForAmount(c, amount, limit)));
    } else {
        missing("money amounts turned into quantities");
    }
}

// The orders are edited through the pointers, so they and the contract must stay alive until the
// await has finished.
template <class R>
boost::asio::awaitable<void> addNonGuaranteeTags(R& r, const broker::Contract& c,
                                                 std::vector<broker::Order*> orders) {
    if constexpr (requires { r.addNonGuaranteeTagsIfRequired(c, orders); }) {
        co_await r.addNonGuaranteeTagsIfRequired(c, orders);
    } else {
        if (c.isBag()) missing("spread guarantee tags");
        co_return;
    }
}

template <class R>
boost::asio::awaitable<broker::Contract> contractForOrderSide(R& r, const broker::Order& o,
                                                              const broker::Contract& c) {
    if constexpr (requires { r.contractForOrderSide(o, c); }) {
        co_return co_await r.contractForOrderSide(o, c);
    } else {
        // A single contract has no legs to arrange and goes back unchanged.
        if (c.isBag()) missing("spread leg order");
        co_return c;
    }
}

}  // namespace kx::app::placement::links

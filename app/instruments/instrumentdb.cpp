/*
 * Turns prices into ones an instrument's exchange accepts and reports its decimals, exchanges and
 * order types, drawing on one record per instrument class held by iiCache_. The coroutine round
 * waits for iiCache_.fetch, which may go to the broker; the plain calls use what memory holds. On
 * a miss, roundOrNothing, decimals and load start the same fetch through fetchInBackground and
 * return at once, so a later call can find the record. Spreads have no record of their own: round
 * and roundOrNothing price them by their first leg, which one has qualified and the other takes
 * from the contract cache.
 */
#include "app/instruments/instrumentdb.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "app/instruments/errors.hpp"
#include "util/log.hpp"

namespace kx::app {

using broker::Contract;
using broker::ContractKind;
using util::Decimal;

namespace {

bool isBag(const Contract& c) {
    return broker::kindOf(c) == ContractKind::Bag;
}

// VIX spreads on CFE trade in cents whatever their legs' rules say.
const Decimal& VIX_SPREAD_INCREMENT() {
    static const Decimal cent("0.01");
    return cent;
}

}  // namespace

IInstrumentDatabase::IInstrumentDatabase(InstrumentDbState& state)
    : state_(state), ib_(state.instrumentBroker()), ridCache_(), iiCache_() {}

boost::asio::awaitable<std::optional<Decimal>> IInstrumentDatabase::round(Contract contract,
                                                                          PriceValue price,
                                                                          ROUND direction) {
    if (isBag(contract)) {
        if (contract.symbol == "VIX" && contract.exchange == "CFE") {
            Decimal cent = VIX_SPREAD_INCREMENT();
            // With NEAR, 1.234 becomes 1.23; the 2 is the number of decimals a 0.01 step needs.
            co_return util::roundnear(cent, price, direction, 2);
        }
        if (contract.comboLegs.empty()) {
            throw InstrumentAssertionError("A spread without legs has no price grid: " +
                                           broker::toString(contract));
        }
        Contract leg;
        leg.conId = contract.comboLegs.front().conId;
        std::vector<Contract> legs{leg};
        auto qualified = co_await state_.qualify(std::move(legs));
        if (qualified.size() != 1 || !qualified.front()) {
            throw InstrumentError(
                fmt::format("Spread leg {} did not qualify to one contract", leg.conId));
        }
        // From here on the leg stands in for the spread: its class key finds the record, and its
        // own exchange, not the spread's, picks the rule.
        contract = *qualified.front();
    }
    auto record = co_await iiCache_.fetch(*this, contract);
    if (record) co_return record->round(contract.exchange, price, direction);
    util::log::error("Failed to find or create instrument? Asked for: {} :: {}", contract.exchange,
                     broker::toString(contract));
    co_return std::nullopt;
}

std::optional<Decimal> IInstrumentDatabase::roundNow(const Contract& contract,
                                                     const PriceValue& price,
                                                     ROUND direction) const {
    if (isBag(contract)) return std::nullopt;
    // kept looks only at parsed records, so one that the store still holds as JSON gives nullopt
    // here, although roundOrNothing would find it.
    auto record = iiCache_.kept(contract);
    if (!record) return std::nullopt;
    return record->round(contract.exchange, price, direction);
}

std::optional<double> IInstrumentDatabase::roundOrNothing(const Contract& contract,
                                                          const PriceValue& price) {
    if (auto record = iiCache_.lookup(contract))
        return record->round(contract.exchange, price).toDouble();
    if (isBag(contract)) {
        if (contract.comboLegs.empty()) {
            throw InstrumentAssertionError("A spread without legs has no price grid: " +
                                           broker::toString(contract));
        }
        int64_t legId = contract.comboLegs.front().conId;
        std::optional<Contract> leg = state_.cachedContract(legId);
        if (!leg)
            throw InstrumentError(fmt::format("Spread leg {} is not in the contract cache", legId));
        // The leg runs through the whole method again, so an unknown leg starts a background fetch
        // for itself and the spread gets nullopt until that has succeeded.
        return roundOrNothing(*leg, price);
    }
    fetchInBackground(contract);
    return std::nullopt;
}

std::optional<int> IInstrumentDatabase::decimals(const Contract& contract) {
    if (auto record = iiCache_.lookup(contract)) return record->decimals(contract.exchange);
    fetchInBackground(contract);
    return std::nullopt;
}

std::set<std::string> IInstrumentDatabase::exchanges(const Contract& contract) const {
    auto record = iiCache_.lookup(contract);
    if (!record) return {contract.exchange};
    std::set<std::string> names;
    for (const auto& [name, rule] : record->exchanges) names.insert(name);
    return names;
}

std::set<std::string> IInstrumentDatabase::orderTypes(const Contract& contract) const {
    auto record = iiCache_.lookup(contract);
    return record ? record->orderTypes : std::set<std::string>{};
}

int IInstrumentDatabase::exchangesCount(const Contract& contract) const {
    auto record = iiCache_.lookup(contract);
    return record ? static_cast<int>(record->exchanges.size()) : 1;
}

void IInstrumentDatabase::load(const std::vector<std::optional<Contract>>& contracts) {
    for (const auto& c : contracts) {
        if (c && !iiCache_.lookup(*c)) fetchInBackground(*c);
    }
}

void IInstrumentDatabase::fetchInBackground(const Contract& contract) {
    // fetch takes the contract by value, so the coroutine keeps its own copy after the caller's
    // has gone, but it refers to this database, which must stay alive until it ends. The record is
    // ignored in the handler because fetch has already put it in iiCache_.
    boost::asio::co_spawn(state_.executor(), iiCache_.fetch(*this, contract),
                          [key = instrumentKey(contract).dump()](
                              std::exception_ptr e, const std::shared_ptr<const IInstrument>&) {
                              // Nobody awaits this fetch, so its failure ends here in the log; the
                              // next call that misses tries again.
                              if (!e) return;
                              try {
                                  std::rethrow_exception(e);
                              } catch (const std::exception& err) {
                                  util::log::debug("Background instrument fetch {} failed: {}", key,
                                                   err.what());
                              }
                          });
}

}  // namespace kx::app

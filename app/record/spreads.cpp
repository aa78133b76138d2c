// Spread contracts of the application record: buy-language requests to
// qualified contracts and bags, the guarantee rule, the not-guaranteed tags,
// and each order's leg order.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/record/record.hpp"
#include "app/instruments/instruments.hpp"
#include "app/orders/combotags.hpp"
#include "trading/buylang.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace asio = boost::asio;
namespace log = util::log;
using broker::ComboLeg;
using broker::Contract;

namespace {

// Options (and futures options) below every other leg: the larger option id first.
int64_t optionScoreFirst(int64_t conId, const std::string& secType) {
    // Contract ids are positive, so negating puts options first: options 500 and 300 and stock 200
    // score -500, -300 and 200, which sorts them 500, 300, 200.
    return secType == "OPT" || secType == "FOP" ? -conId : conId;
}

std::vector<Contract> byConIds(const std::vector<ComboLeg>& legs) {
    std::vector<Contract> out;
    // One contract per leg, in leg order and with only the id filled in, so that answer i of
    // qualify can be matched to leg i.
    for (const auto& leg : legs) {
        Contract c;
        c.conId = leg.conId;
        out.push_back(std::move(c));
    }
    return out;
}

// The secType of each answer; an unresolved answer has none.
std::vector<std::string> secTypesOf(const std::vector<std::optional<Contract>>& answers) {
    std::vector<std::string> out;
    // The empty string holds the place of an unresolved leg; skipping it would shift the later
    // types onto the wrong legs.
    for (const auto& a : answers) out.push_back(a ? a->secType : std::string());
    return out;
}

std::string answersText(const std::vector<Contract>& asked,
                        const std::vector<std::optional<Contract>>& answers) {
    std::string out = "[";
    for (size_t i = 0; i < answers.size(); ++i) {
        if (i) out += ", ";
        // The request stands in where there is no answer, so the log still names that leg.
        // value_or evaluates asked[i] each time, so asked must be at least as long as answers.
        out += broker::toString(answers[i].value_or(asked[i]));
    }
    return out + "]";
}

// The legs in ascending multiplier x option score, stable: options first by
// descending id for 1, the exact reverse for -1.
asio::awaitable<std::vector<ComboLeg>> sortLegsDirection(AppRecord& app,
                                                         std::vector<ComboLeg> legs,
                                                         int optionsFirstMultiplier = 1) {
    // The types are read by leg index below, which needs one answer per leg in the order asked.
    auto types = secTypesOf(co_await app.qualify(byConIds(legs)));
    std::vector<size_t> order(legs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indexes are sorted rather than legs, to keep legs and types paired. With multiplier -1,
    // options 500 and 300 and stock 200 score 500, 300 and -200, giving 200, 300, 500. An
    // unresolved leg sorts like a non-option.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return optionsFirstMultiplier * optionScoreFirst(legs[a].conId, types[a]) <
               optionsFirstMultiplier * optionScoreFirst(legs[b].conId, types[b]);
    });
    std::vector<ComboLeg> out;
    for (size_t i : order) out.push_back(legs[i]);
    co_return out;
}

}  // namespace

asio::awaitable<bool> AppRecord::isGuaranteedSpread(broker::Contract bag) {
    auto answers = co_await qualify(byConIds(bag.comboLegs));
    std::set<std::string> types;
    for (auto& t : secTypesOf(answers)) types.insert(std::move(t));
    if (types.empty()) co_return true;
    // A single type passes, and a mix passes only with both OPT and STK in it: {OPT, STK} is
    // guaranteed, {FUT, OPT} is not. An unresolved leg adds "" as a type, so {"", OPT} is not
    // guaranteed either.
    if (types.size() > 1 && (!types.count("OPT") || !types.count("STK"))) co_return false;
    co_return true;
}

// The orders are changed in place after a suspension, so the pointers must stay valid until this
// coroutine ends. Null entries are skipped.
asio::awaitable<void> AppRecord::addNonGuaranteeTagsIfRequired(
    broker::Contract contract, std::vector<broker::Order*> reqorders) {
    if (!contract.isBag()) co_return;
    if (co_await isGuaranteedSpread(contract)) co_return;
    for (broker::Order* order : reqorders)
        if (order) markOrderNotGuaranteed(*order);
}

asio::awaitable<broker::Contract> AppRecord::contractForOrderSide(broker::Order order,
                                                                       broker::Contract contract) {
    if (!contract.isBag()) co_return contract;
    // Only the order of the legs changes, on a copy: options first for BUY, last for SELL. Any
    // other action keeps the legs as they came.
    Contract copy = contract;
    if (order.action == "BUY") {
        copy.comboLegs = co_await sortLegsDirection(*this, copy.comboLegs, 1);
    } else if (order.action == "SELL") {
        copy.comboLegs = co_await sortLegsDirection(*this, copy.comboLegs, -1);
    }
    co_return copy;
}

asio::awaitable<std::optional<broker::Contract>> AppRecord::bagForSpread(
    trading::OrderRequest oreq) {
    std::vector<Contract> asked;
    for (const auto& leg : oreq.orders) asked.push_back(contractForName(leg.symbol));
    // asked is not moved away, because the single-leg fallback and the error text still read it.
    auto answers = co_await qualify(asked);
    // One leg needs no bag. This comes before the check below, so an unresolved contract is
    // returned as requested rather than as nullopt.
    if (answers.size() == 1) co_return answers[0].value_or(asked[0]);

    // One unresolved leg or zero id rejects the whole spread. The code after this loop
    // dereferences each answer without testing it again.
    for (const auto& a : answers) {
        if (!a || a->conId == 0) {
            log::error("Not all contracts qualified! Got: {}", answersText(asked, answers));
            co_return std::nullopt;
        }
    }

    // The set sorts the symbols and drops repeats: legs on B, A and A give "A,B", and legs on one
    // underlying give just its symbol.
    std::set<std::string> symbols;
    for (const auto& a : answers) symbols.insert(a->symbol);
    std::string symbol;
    for (const auto& s : symbols) symbol += (symbol.empty() ? "" : ",") + s;

    std::vector<size_t> order(answers.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return optionScoreFirst(answers[a]->conId, answers[a]->secType) <
               optionScoreFirst(answers[b]->conId, answers[b]->secType);
    });
    std::vector<ComboLeg> legs;
    std::string lastExchange;
    // i indexes both the answers and oreq.orders, so each leg takes its ratio and side from the
    // request that named it. After the loop lastExchange belongs to the last leg in sorted order,
    // not in request order.
    for (size_t i : order) {
        const Contract& q = *answers[i];
        lastExchange = q.exchange;
        legs.push_back({.conId = q.conId,
                        .ratio = static_cast<int>(oreq.orders[i].multiplier),
                        .action = oreq.orders[i].isBuy() ? "BUY" : "SELL",
                        .exchange = q.exchange,
                        .openClose = 0,
                        .shortSaleSlot = 0,
                        .designatedLocation = "",
                        .exemptCode = -1});
    }
    broker::Bag bag(symbol, std::move(legs), "SMART", "USD");
    // A bag that is not guaranteed stays on SMART; a guaranteed one goes to the exchange of its
    // last sorted leg.
    if (co_await isGuaranteedSpread(bag)) bag.exchange = lastExchange;
    co_return static_cast<Contract>(bag);
}

asio::awaitable<std::optional<broker::Contract>> AppRecord::contractForOrderRequest(
    trading::OrderRequest oreq) {
    if (oreq.isSpread()) co_return co_await bagForSpread(std::move(oreq));
    // A request that is neither a spread nor a single order has no contract, and front() below
    // needs at least one order.
    if (!oreq.isSingle()) co_return std::nullopt;
    std::vector<Contract> one{contractForName(oreq.orders.front().symbol)};
    auto answers = co_await qualify(std::move(one));
    // Stricter than the one-answer path of bagForSpread: an unresolved contract or a zero id gives
    // nullopt here.
    if (answers.size() != 1 || !answers[0] || answers[0]->conId == 0) co_return std::nullopt;
    co_return answers[0];
}

}  // namespace kx::app

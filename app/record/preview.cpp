// The what-if preview of a placement: every order sent as a what-if request,
// the answers logged beside their requests, and the report built on the entry.

#include <chrono>

#include <fmt/format.h>

#include "app/instruments/instruments.hpp"
#include "app/placement/placement.hpp"
#include "app/placement/preview.hpp"
#include "app/placement/records_json.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "broker/unset.hpp"
#include "util/log.hpp"
#include "util/whenall.hpp"

namespace kx::app {

namespace {

using placement::GreeksView;

// A what-if request is a standalone order: no parent, transmitted.
broker::Order* whatIfPrepare(const std::string&, broker::Order* o) {
    // Written through the pointer, so the order in the caller's list is changed as well as the
    // copy that is sent.
    o->parentId = 0;
    o->transmit = true;
    return o;
}

// A price can be absent in two ways, as NaN or as the broker's unset marker, and both become
// nullopt. NaN is tested before the conversion to double.
std::optional<double> priceOf(const util::Decimal& d) {
    if (d.isNaN()) return std::nullopt;
    double x = d.toDouble();
    if (broker::isUnset(x)) return std::nullopt;
    return x;
}

// Three outcomes: nullopt when there is no quote under the key, an empty view when the quote has
// no model greeks yet, and otherwise a present view with the delta.
std::optional<GreeksView> greeksOf(const watchlist::QuoteWatch& quotes, const QuoteKey& key) {
    const quote::ITicker* q = quotes.find(key);
    if (!q) return std::nullopt;
    const auto& mg = q->ticker().modelGreeks;
    if (!mg) return GreeksView{};
    return GreeksView{.present = true, .delta = mg->delta};
}

}  // namespace

// The entry must be the last order in the list: its price and quantity feed the report, and the
// loop over the answers leaves its status and fields in place. The orders are reached by pointer,
// so the changes made here stay on the caller's orders. Gives nullopt when the requests fail or
// time out, and throws RefusedError when an order comes back without an answer.
boost::asio::awaitable<std::optional<AppRecord::PreviewReport>>
AppRecord::generatePreviewReport(const broker::Contract& contract, std::optional<double> bid,
                                      std::optional<double> ask, std::vector<NamedOrder> orders,
                                      double multiplier) {
    // Needed before back() below, which is undefined on an empty list.
    if (orders.empty()) throw util::Error("A preview needs at least one order");
    PreviewReport report = placement::newPreviewReport(contract);
    broker::Order& entry = *orders.back().second;
    // Read before credits are turned positive further down, so a credit of -1.25 stays -1.25 here
    // even though the entry's own limit price becomes 1.25.
    std::optional<double> previewPrice = priceOf(entry.lmtPrice);
    std::string symname = contract.localSymbol.empty() ? contract.symbol : contract.localSymbol;
    // Spaces are removed because option local symbols are padded with them. The result serves both
    // the log texts and the quote lookup by name near the end.
    symname.erase(std::remove(symname.begin(), symname.end(), ' '), symname.end());
    std::string desc = symname + " :: QTY " + placement::groupedNumber(entry.totalQuantity);

    std::vector<broker::Order*> all;
    for (auto& [name, o] : orders) all.push_back(o);
    // Awaited before the requests are built, because each request is a copy of its order and would
    // miss tags added later.
    if (contract.isBag()) co_await addNonGuaranteeTagsIfRequired(contract, all);

    // All requests go out back to back and share one 2-second limit.
    std::vector<std::optional<broker::OrderState>> answers(orders.size());
    try {
        // One fixed end time for all requests. Each job works out what is left when it starts: 300
        // ms in, it may wait 1700 ms. The floor of 1 ms keeps a late job from passing a zero or
        // negative limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::vector<std::function<boost::asio::awaitable<void>()>> jobs;
        for (size_t i = 0; i < orders.size(); ++i) {
            broker::Order prepared = *whatIfPrepare(orders[i].first, orders[i].second);
            jobs.push_back([this, &answers, &contract, prepared, deadline,
                            i]() -> boost::asio::awaitable<void> {
                auto left = std::chrono::duration_cast<broker::Millis>(
                    deadline - std::chrono::steady_clock::now());
                // Each job writes to its own slot, so the answers line up with the orders
                // whichever reply comes first.
                answers[i] =
                    co_await ib.whatIfOrder(contract, prepared, std::max(left, broker::Millis(1)));
            });
        }
        // The first failure found is rethrown into the handler below, so one failed request drops
        // the whole preview and no partial report is given.
        for (const auto& e : co_await util::whenAll(std::move(jobs)))
            if (e) std::rethrow_exception(e);
    } catch (const std::exception&) {
        util::log::error(
            "Timeout while trying to run order preview (sometimes IBKR is slow or the order "
            "preview API could be offline)");
        co_return std::nullopt;
    }

    // Credits are shown as a positive price on a negative quantity.
    for (auto& [name, o] : orders) {
        // Done after the requests, so the broker got the signed price. A limit of -1.25 for 2
        // becomes 1.25 for -2 in the report and the log. The zero test leaves a negative zero
        // alone.
        if (!o->lmtPrice.isNaN() && o->lmtPrice.isNegative() && !o->lmtPrice.isZero()) {
            o->totalQuantity = -o->totalQuantity;
            o->lmtPrice = -o->lmtPrice;
        }
    }

    // Declared outside the loop because the value from the last pass, that of the entry, is needed
    // to complete the report.
    placement::WhatIfState status;
    for (size_t i = 0; i < orders.size(); ++i) {
        const auto& [name, o] = orders[i];
        // The broker refused the what-if request; its reason is logged above.
        if (!answers[i])
            throw util::RefusedError(fmt::format(
                "[{} :: {}] No preview status generated: the broker refused the preview request",
                desc, name));
        // The report's order and status are overwritten on each pass. The earlier orders are seen
        // only in the log, and the entry's values remain.
        status = placement::numericState(*answers[i]);
        report["order"] = placement::orderFields(*o);
        report["status"] = placement::stateFields(status);
        util::log::info("[{} :: {}] PREVIEW REQUEST {} via {}", desc, name, contract,
                        report["order"].dump(2));
        util::log::info("[{} :: {}] PREVIEW RESULT: {}", desc, name,
                        placement::formattedState(status).dump(2));
    }

    // The quantity is read after the credit change and the preview price before it, so a credit
    // entry has a negative quantity together with its original negative price.
    placement::PreviewInputs in{
        .contract = contract,
        .bid = bid,
        .ask = ask,
        .multiplier = multiplier,
        .desc = desc,
        .symname = symname,
        .digits = decimals(contract),
        .previewPrice = previewPrice,
        .quantity = entry.totalQuantity.toDouble(),
        .action = entry.action,
        .keyQuote = std::nullopt,
        .nameQuote = std::nullopt,
        .availableFunds = std::nullopt,
    };
    // The greeks are looked up twice, by the contract's key and by its name without spaces,
    // because a quote may be filed under either. A lookup that finds nothing leaves its field
    // empty.
    if (auto key = lookupKey(contract)) in.keyQuote = greeksOf(quotes, *key);
    in.nameQuote = greeksOf(quotes, QuoteKey{symname});
    // Without this account value the field stays empty, so unknown funds are not taken for zero
    // funds.
    if (auto it = accountStatus.find("AvailableFunds"); it != accountStatus.end())
        in.availableFunds = it->second;
    // A trade the broker's numbers make not viable answers why, under "error".
    placement::completePreviewReport(report, status, in);
    co_return report;
}

}  // namespace kx::app

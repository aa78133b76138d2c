// oadd: puts the instruments of open orders on the live quote list.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/cmds/base.hpp"
#include "app/cmds/lookups.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quotes {
namespace {

// Picks open trades, either all of them or those named by id, makes sure their contracts are
// known, and adds each one to the live quotes. The work in run goes in stages: choose the trades,
// collect the contract ids the cache lacks, look those up in one request, add the quotes, then run
// qsnapshot. The lookup has to finish before the first quote is added. Ids that match no open
// order stop the command only when none of them matches.
constexpr const char* HELP =
    R"(Add symbols from active orders to the live quotes view.

    Usage:
        oadd [order_id...]

    Arguments:
        * order_id: Specific order IDs to add quotes for (optional)

    Returns:
        Quotes added to live display. No return value.

    Examples:
        # All open orders
        oadd

        # Two orders by id
        oadd 123 456
    )";

// Turns each word into an integer and throws on the first that is not one: "12a" uses two of its
// three characters and is refused. No words give an empty array, which run takes to mean all open
// orders.
util::json wholeNumbers(const util::json& words) {
    util::json out = util::json::array();
    for (const auto& w : words) {
        const std::string text = w.get<std::string>();
        size_t used = 0;
        long long n = std::stoll(text, &used, 10);
        if (used != text.size()) throw util::Error("Not a whole number: " + text);
        out.push_back(n);
    }
    return out;
}

class IOpQuotesAddFromOrderId : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*orderIds", .convert = wholeNumbers}};
    }

    boost::asio::awaitable<util::json> run() override {
        const auto orderIds = arg("orderIds").get<std::vector<int64_t>>();
        // The list and the chosen trades hold shared pointers, so the trades stay alive across the
        // co_awaits below even if an order closes meanwhile.
        const auto trades = ib.openTrades();
        std::vector<std::shared_ptr<broker::Trade>> chosen;
        std::vector<int64_t> missing;
        if (orderIds.empty()) {
            chosen = trades;
        } else {
            // Each different id once: a repeat finds (or misses) the same order again.
            std::set<int64_t> seen;
            for (int64_t id : orderIds) {
                if (!seen.insert(id).second) continue;
                auto it = std::find_if(trades.begin(), trades.end(),
                                       [id](const auto& t) { return t->order.orderId == id; });
                if (it == trades.end())
                    missing.push_back(id);
                else
                    chosen.push_back(*it);
            }
        }
        // With ids 123 and 456 and only 123 open, the run continues, logs a warning and returns
        // 456 under "failed". If neither is open, it throws.
        if (chosen.empty() && !missing.empty())
            throw util::InputError(
                fmt::format("No open order found for id {}", fmt::join(missing, ", ")));
        // Reached with nothing chosen only when no ids were given and there are no open orders;
        // the result is null.
        if (chosen.empty()) co_return util::json();
        for (int64_t id : missing) util::log::warning("No order found for id {}", id);

        // The contracts (or spread legs) not in the contract cache, each looked up once,
        // together and within the request's lookup bounds.
        std::set<int64_t> uncached;
        for (const auto& trade : chosen) {
            const broker::Contract& contract = trade->contract;
            // A spread is checked by its legs, not by its own id. The set keeps one entry per id,
            // so two orders on the same instrument cause one lookup.
            if (!contract.comboLegs.empty()) {
                for (const auto& leg : contract.comboLegs)
                    if (!state->cachedContract(leg.conId)) uncached.insert(leg.conId);
            } else if (!state->cachedContract(contract.conId)) {
                uncached.insert(contract.conId);
            }
        }
        std::vector<broker::Contract> lookups(uncached.size());
        // Each lookup contract carries nothing but its id.
        std::transform(uncached.begin(), uncached.end(), lookups.begin(), [](int64_t conId) {
            broker::Contract c;
            c.conId = conId;
            return c;
        });
        // Skipped when the cache already has everything. The answer itself is not used here.
        if (!lookups.empty()) co_await qualifyWithinBounds(*state, "oadd", std::move(lookups));
        for (const auto& trade : chosen) {
            // A copy: the open trade's own contract stays as the broker sent it.
            broker::Contract contract = trade->contract;
            state->addQuoteFromContract(contract);
        }
        // Runs once, after the last quote is added, and also when some ids were missing.
        co_await runoplive("qsnapshot");
        if (!missing.empty()) co_return util::json{{"failed", missing}};
        co_return util::json();
    }
};

}  // namespace

void load_oadd() {
    commandModule<IOpQuotesAddFromOrderId>(command("oadd"), "IOpQuotesAddFromOrderId",
                                           "kestrelix.cmds.quotes.oadd", HELP);
}

}  // namespace kx::app::cmds::quotes

// evict: closes held positions that match a pattern through one buy run each,
// with a default algorithm per kind of instrument and an optional delta threshold.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/cmds/base.hpp"
#include "app/cmds/orders/buy.hpp"
#include "app/cmds/utils.hpp"
#include "app/cmds/utils/gather.hpp"
#include "app/instruments/instruments.hpp"
#include "app/placement/held.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::orders {
namespace {

// Closes matching positions in three passes. The first looks at each held match and either records
// a reason for leaving it open or prepares a buy command whose text carries the opposite quantity.
// Coroutines here start only when awaited, so no closing order goes out until that pass has
// finished. The second pass gathers the prepared runs, and the third sorts their answers into
// closed and not closed. The lists of runs, commands and order descriptions share one index, which
// ties each answer to its position.
constexpr const char* HELP =
    R"(Evict a position using automatic MIDPRICE closing order for equity, ADAPTIVE FAST for options and PRTMKT for futures.

    Usage:
        evict <symbol> [qty] [delta] [algo]
        evict *  (evict all positions)

    Arguments:
        * symbol: Symbol to evict (accepts wildcards like AAPL*). For futures, use MES* not MES.
        * qty: Quantity to evict. Default: -1 (entire position). Use -1 for full eviction.
        * algo: Order algo type. Default: MIDPRICE (equity), AF (options) or PRTMKT (futures).

    Returns:
        Nothing.

    Examples:
        # Evict entire AAPL position
        evict AAPL

        # Evict specific quantity
        evict AAPL 50

        # Evict all positions
        evict *

        # Evict futures (use wildcard)
        evict MES*
    )";

// How long a delta threshold waits for a quote's first model delta.
constexpr std::chrono::seconds DELTA_WAIT{10};

// A position the run could not close, and why.
util::json skipped(const std::string& name, const std::string& reason) {
    util::json out = util::json::object();
    out["symbol"] = name;
    out["reason"] = reason;
    return out;
}

// The instrument's notation for messages and for the buy line; the local symbol
// for a contract that has none.
std::string instrumentName(const broker::Contract& c) {
    try {
        return nameForContract(c);
    } catch (const std::exception&) {
        // The local symbol can be empty too; then the bare symbol is the last resort. The result
        // also goes into the buy line, not only into messages.
        return c.localSymbol.empty() ? c.symbol : c.localSymbol;
    }
}

// A price of zero counts as missing, so an option with a bid of 0 is left open and reported
// instead of being closed. Negative prices pass.
bool usable(const std::optional<double>& p) {
    return p && *p != 0;  // not-a-number counts as present
}

// One closing buy to its end; the command object outlives the run for its
// cancelled exits.
boost::asio::awaitable<util::json> runToEnd(std::shared_ptr<IOpOrder> closing) {
    // setup() has to succeed before run() may start. The null returned otherwise is neither an
    // order nor true, so the final sorting files the position under not closed.
    if (!closing->setup()) co_return nullptr;  // the binding logged why
    co_return co_await closing->run();
}

// Has no fields of its own: everything about one eviction lives in the locals of run(), which stay
// alive across its waits.
class IOpPositionEvict : public IOp {
  public:
    using IOp::IOp;

    // The quantity default of -1 means the whole position, and zero is refused. The delta
    // threshold is a fraction from 0 to 1 inclusive; its default of 0 turns the check off, so
    // instruments without greeks can be evicted. The last argument collects the remaining words as
    // a list, of which run() uses the first.
    std::vector<util::DArg> argmap() override {
        return {
            {.name = "sym"},
            {.name = "qty",
             .convert = wordToFloat,
             .verify = [](const util::json& v) { return v != 0.0 && v.get<double>() >= -1; },
             .desc = "qty is the exact quantity to evict (or -1 to evict entire position)",
             .default_ = -1},
            {.name = "delta",
             .convert = wordToFloat,
             .verify = [](const util::json& v) { return 0 <= v.get<double>() && v <= 1.0; },
             .desc = "only evict matching contracts with current delta >= X. deltas are positive "
                     "for all contracts in this case (so asking for 0.80 will evict calls with "
                     "delta >= 0.80 and puts with delta <= -0.80)",
             .default_ = 0},
            {.name = "*algo",
             .desc = "Optionally provide your own evict algo name to override the default "
                     "choice"},
        };
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string sym = arg("sym").get<std::string>();
        const double qty = arg("qty").get<double>();
        const double delta = arg("delta").get<double>();
        const auto algo = arg("algo").get<std::vector<std::string>>();

        // The -1 marker becomes an empty optional here, so the lookup never sees it as a quantity.
        // Any other value is passed on as given.
        auto held = state->contractsForPosition(
            sym, qty == -1 ? std::nullopt : std::optional<double>(qty));
        if (held.empty()) throw util::InputError("No contracts found for: " + sym);

        std::vector<boost::asio::awaitable<util::json>> runs;
        std::vector<std::shared_ptr<IOpOrder>> closings;  // per run
        std::vector<util::json> orders;  // per run: the position and its closing order
        util::json notClosed = util::json::array();
        for (auto& h : held) {
            // A copy, because qualification may replace it below. The original in h.contract stays
            // untouched for the position lookup and for the exits.
            broker::Contract contract = h.contract;
            auto key = lookupKey(contract);
            const std::string name = instrumentName(contract);
            // A position without a key or a quote is recorded and passed over, so the other
            // matches still get their turn.
            if (!key || !state->quotes.find(*key)) {
                util::log::error("[{}] No live quote to close the position from", name);
                notClosed.push_back(skipped(name, "no live quote"));
                continue;
            }
            const auto quote = state->currentQuote(*key);
            const auto bid = quote.first, ask = quote.second;
            // One position without a price must not keep the others open.
            if (!usable(bid) || !usable(ask)) {
                util::log::error("[{}] No usable bid and ask to close the position at", name);
                notClosed.push_back(skipped(name, "no usable bid and ask"));
                continue;
            }
            const double mid = (*bid + *ask) / 2;
            // Compares magnitudes, so one threshold serves calls and puts: with 0.80, a put at
            // -0.85 goes on to be closed, while a call at 0.30 is recorded as below the threshold.
            // An exception from modelDelta is not caught here and ends the whole command, before
            // any closing order has been sent.
            if (delta != 0) {
                double d = co_await modelDelta(*key, name);
                if (std::fabs(d) < delta) {
                    notClosed.push_back(
                        skipped(name, fmt::format("delta {} below {}", util::reprDouble(d),
                                                  util::reprDouble(delta))));
                    continue;
                }
            }
            // A contract id of zero marks a contract that is not yet resolved. Exactly one
            // non-empty answer is accepted; the kind and the name used below then come from the
            // resolved contract.
            if (contract.conId == 0) {
                std::vector<broker::Contract> one(1, contract);
                auto got = co_await state->qualify(std::move(one));
                if (got.size() != 1 || !got[0]) {
                    util::log::error("[{}] The position's contract does not qualify", name);
                    notClosed.push_back(skipped(name, "contract does not qualify"));
                    continue;
                }
                contract = *got[0];
            }
            std::string word;
            switch (broker::kindOf(contract)) {
                case broker::ContractKind::Option:
                case broker::ContractKind::FuturesOption:
                    word = "AF";
                    break;
                case broker::ContractKind::Future:
                    word = "PRTMKT";
                    break;
                default:
                    word = "MIDPRICE";
            }
            // A word given by the user replaces the default for every matched position, whatever
            // its kind.
            if (!algo.empty()) word = algo.front();
            util::log::info("[{}] [('{}', {}, {})] Submitting through spread tracking order "
                            "automation...",
                            sym, contract.localSymbol, util::reprDouble(h.qty),
                            util::reprDouble(mid));
            // The buy line names the instrument by its own notation ("/ESH7" for a
            // future), which resolves back to this contract.
            const std::string closer = instrumentName(contract);
            // The sign is flipped to close: a long 2 becomes an order for minus 2, a short of -3
            // an order for 3.
            const std::string text =
                fmt::format("{} {} {}", closer, util::reprDouble(-h.qty), word);
            util::json order = util::json::object();
            order["symbol"] = closer;
            order["order"] = text;
            orders.push_back(std::move(order));
            auto closing = std::make_shared<IOpOrder>(state->opstate, text);
            // A whole position's exits go once its closing order is placed.
            const double whole = state->quantityForContract(h.contract);
            // Compares sizes without sign, so shorts work as well. Evicting 50 of 100 leaves
            // closes unset, and evicting all 100 sets it. A position that now reads zero has
            // nothing to hand over.
            if (whole != 0 && std::fabs(h.qty) >= std::fabs(whole))
                closing->closes = HeldPosition{h.contract, whole, h.marketPrice};
            // This second owner keeps the command alive after its run has ended, because
            // cancelledExits is read from it later. A new skip must come before these pushes, or
            // the three lists lose their common index.
            closings.push_back(closing);
            runs.push_back(runToEnd(std::move(closing)));
        }
        util::json results = util::json::array();
        if (!runs.empty()) results = co_await gatherSettled(std::move(runs));

        util::json closed = util::json::array();
        for (size_t i = 0; i < orders.size(); ++i) {
            util::json& order = orders[i];
            const util::json& r = results.at(i);
            order["cancelled"] = closings[i]->cancelledExits;
            // Three outcomes: an object with an order counts as closed and passes on its id, or
            // null if it has none; a plain true counts as closed without an id; all else is a
            // failure. A failure uses its own error text if there is one, otherwise the raw
            // answer, such as "the closing order answered null" after a failed setup.
            if (r.is_object() && r.contains("order")) {
                order["orderId"] = r["order"].value("orderId", util::json(nullptr));
                closed.push_back(std::move(order));
            } else if (r == true) {
                closed.push_back(std::move(order));
            } else {
                std::string why = r.is_object() && r.contains("error") && r["error"].is_string()
                                      ? r["error"].get<std::string>()
                                      : "the closing order answered " + r.dump();
                util::log::error("[{}] Not closed: {}", order["symbol"].get<std::string>(), why);
                notClosed.push_back(skipped(order["symbol"].get<std::string>(), why));
            }
        }
        util::json answer = util::json::object();
        // Nothing closed for a reason other than a delta threshold is a failure.
        if (closed.empty() && !notClosed.empty() &&
            std::any_of(notClosed.begin(), notClosed.end(), [](const util::json& n) {
                // Depends on the wording of the threshold message above, which starts with "delta
                // ". If every position was skipped that way, the answer has an empty closed list
                // and no error; one missing quote among them is enough to add the error, which
                // then lists all the reasons.
                return !n["reason"].get<std::string>().starts_with("delta ");
            })) {
            std::string names;
            for (const auto& n : notClosed)
                names += (names.empty() ? "" : "; ") + n["symbol"].get<std::string>() + ": " +
                         n["reason"].get<std::string>();
            answer["error"] = "Nothing closed (" + names + ")";
        }
        answer["closed"] = std::move(closed);
        answer["not_closed"] = std::move(notClosed);
        co_return answer;
    }

  private:
    // The quote's model delta once it is there and not zero; a quote without
    // model greeks, or no delta within DELTA_WAIT, is an error.
    boost::asio::awaitable<double> modelDelta(const QuoteKey& key, const std::string& name) {
        auto ex = co_await boost::asio::this_coro::executor;
        boost::asio::steady_timer pause(ex);
        const auto until = std::chrono::steady_clock::now() + DELTA_WAIT;
        while (true) {
            // Looked up anew on each turn, because the quote may be removed while this coroutine
            // is suspended and an old pointer would then dangle.
            auto* q = state->quotes.find(key);
            if (!q) throw util::Error("[" + name + "] The live quote went away");
            const auto& greeks = q->ticker().modelGreeks;
            if (!greeks) throw util::Error("[" + name + "] The quote has no model greeks");
            // A delta of exactly 0 is treated as not yet computed and waited out; not-a-number
            // ends the wait and is returned. Missing greeks fail at once, without using up the
            // waiting time.
            if (greeks->delta && (std::isnan(*greeks->delta) || *greeks->delta != 0))
                co_return *greeks->delta;
            // Checked after the read, so a delta that is already there is returned without any
            // pause. The short timer wait below hands the event loop back between reads.
            if (std::chrono::steady_clock::now() >= until)
                throw util::Error(fmt::format("[{}] No model delta within {} seconds", name,
                                              DELTA_WAIT.count()));
            pause.expires_after(std::chrono::milliseconds(3));
            co_await pause.async_wait(boost::asio::use_awaitable);
        }
    }
};

}  // namespace

// The class name and the dotted path are plain strings, so renaming the class does not change
// them.
void load_evict() {
    commandModule<IOpPositionEvict>(command("evict"), "IOpPositionEvict",
                                    "kestrelix.cmds.orders.evict", HELP);
}

}  // namespace kx::app::cmds::orders

// report: the position book's groups with their trades, order-language texts, entry
// and exit suggestions, and a summary row per group priced at live midpoints.

#include <cmath>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/cmds/base.hpp"
#include "app/cmds/portfolio/services.hpp"
#include "app/cmds/portfolio/viewtable.hpp"
#include "app/cmds/utils.hpp"
#include "app/helpers/money.hpp"
#include "app/record/record.hpp"
#include "trading/ordermgr.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::portfolio {
namespace {

using broker::Contract;
using trading::Key;
using util::Decimal;
using util::json;

constexpr const char* HELP =
    R"(Show position details and trade history using OrderMgr logged records.

    Usage:
        report [stopPct]

    Arguments:
        * stopPct: Stop distance as a fraction of the price (optional, default 0.1)

    Returns:
        Logs the report and returns the summary rows of the position groups

    Examples:
        # Show position report
        report
    )";

// The record's current time when it keeps one, else the clock's.
template <class R>
util::Clock::WallTime recordNow(R& r) {
    // Decided at compile time, which is why this is a template: the branches not taken may name
    // members that the record's type lacks. `now` may be a zoned time or already a plain time
    // point.
    if constexpr (requires { r.now; }) {
        if constexpr (requires { r.now.get_sys_time(); })
            return r.now.get_sys_time();
        else
            return r.now;
    } else {
        (void)r;
        return util::defaultClock().now();
    }
}

double decimalNumber(const Decimal& d) {
    return d.isNaN() ? std::nan("") : d.toDouble();
}

json optionalNumber(const std::optional<Decimal>& d) {
    // Absent and NaN both become null, so a group without a live price shows empty cells for its
    // price and profit.
    if (!d || d->isNaN()) return nullptr;
    return d->toDouble();
}

std::string ageText(double seconds) {
    // A trade stamped later than the current time has a negative age; the sign is written apart
    // and as_duration gets a positive number.
    return seconds < 0 ? "-" + as_duration(-seconds) : as_duration(seconds);
}

// run() works in two passes. The first resolves each key of the book to a contract, the second
// reports each group whose members all resolved, so no group is printed with part of its legs.
class IOpOrderReport : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "stopPct",
                 .convert = wordToFloat,
                 .desc = "Use as stop calculation percentage. 10% == 0.10 for this input",
                 .default_ = 0.1}};
    }

    boost::asio::awaitable<json> run() override {
        const double stopPct = arg("stopPct").get<double>();
        trading::OrderMgr::Groups groups;
        // Without an order manager `groups` stays empty and the command ends with the same message
        // as for an empty book.
        if (state->ordermgr) groups = state->ordermgr->position_groups();
        if (groups.empty()) {
            util::log::info("No saved positions to report!");
            co_return nullptr;
        }

        // Filled together with `order`: a key is in both or in neither, so looking up a key from
        // `order` here cannot fail.
        std::map<Key, Contract> conIdMap;
        std::vector<Key> order;  // the keys that resolved, in book order
        std::vector<std::string> expired;
        for (const auto& [key, group] : groups) {
            // The try block sits inside the loop so that one failing contract costs only its own
            // key and the rest are still reported.
            try {
                // Thrown only to reach the handler below, which lists a key that is not a number
                // among the skipped ones.
                if (!key.isInteger()) throw util::Error("not a contract id");
                Contract byId;
                byId.conId = key.integer();
                Contract resolved = co_await qualifyOne(*state, byId);
                conIdMap[key] = std::move(resolved);
                order.push_back(key);
            } catch (const std::exception& e) {
                util::log::warning("Contract {} is expired or unresolvable, skipping: {}",
                                   key.text(), e.what());
                expired.push_back(key.text());
            }
        }
        if (conIdMap.empty()) {
            util::log::info("No valid contracts to report (all expired or unresolvable)!");
            co_return nullptr;
        }
        util::log::info("Skipped {} expired contracts: [{}]", expired.size(),
                        fmt::join(expired, ", "));

        // The first resolved contract sets the decimals for the average prices of the whole
        // report. `order` has an element because the empty case has returned above.
        const int digits = decimalsFor(*state, conIdMap.at(order.front()));
        // Read once, so the ages of all trades in the report are measured from the same moment.
        const auto now = recordNow(*state);
        const Decimal pct = Decimal::fromShortest(stopPct);
        // The book maps each member's key to its group, so a group with two legs comes up twice.
        // Marking the keys of all its members when it is first reported makes the second visit
        // skip it.
        std::set<Key> topLevelPresented;
        util::Frame table{{"qty", "average_price", "stop", "total_commission", "stopPct", "started",
                           "marketPrice", "profit", "stopPts", "age"},
                          {},
                          {}};
        json rows = json::array();
        for (const auto& key : order) {
            const auto& group = *groups.at(key);
            if (topLevelPresented.count(key)) continue;
            bool complete = true;
            // Has to be settled before the loop below, whose conIdMap.at would throw for a member
            // that did not resolve.
            for (const auto& p : group.positions) complete = complete && conIdMap.count(p->key);
            if (!complete) continue;  // a member did not resolve: the group is left out

            std::vector<std::string> components, details;
            // A group without a key is logged, and labelled in the table, with an empty text.
            const std::string gkey = group.key.value_or("");
            for (const auto& p : group.positions) {
                const Contract& c = conIdMap.at(p->key);
                components.push_back(fmt::format(
                    "[{} {}] [qty {}] [avg ${}]", c.secType, c.localSymbol,
                    trading::qtyText(p->qty()),
                    util::formatNumber(p->average_price(), fmt::format(",.{}f", digits))));
                if (!p->key.isInteger())
                    throw util::Error("Position key is not a contract id: " + p->key.text());
                topLevelPresented.insert(p->key);
                for (const auto& [orderid, trade] : p->trades) {
                    // Seconds with fractions, from the trade's UTC stamp to the shared `now`.
                    double age = std::chrono::duration<double>(now - trade.timestamp.utc).count();
                    details.push_back(fmt::format(
                        "\t[key {}] [{}] [ord {}] {} @ ${} ({} ago)", gkey, c.localSymbol,
                        orderid.text(), util::formatNumber(trade.qty, ","),
                        util::formatNumber(trade.average_price(), fmt::format(",.{}f", digits)),
                        ageText(age)));
                }
            }
            const std::string name = fmt::format("{}", fmt::join(components, " :: "));
            // The group asks for prices through this callback, one key at a time, so it needs no
            // knowledge of tickers. A member without a usable quote answers NaN.
            trading::PositionSummary s =
                group.summary(pct, [this](const Key& k) { return livePriceFetcher(k); });

            util::log::info("[key {}] [{}]", gkey, name);
            util::log::info("[key {}] [{}] :: TRADES\n{}", gkey, name, fmt::join(details, "\n"));
            util::log::info("[key {}] OPEN: {}", gkey, group.open());
            util::log::info("[key {}] CLOSE: {}", gkey, group.close());
            // The texts get `pct`, the Decimal form, while the heading shows the same fraction as
            // a percentage: 0.1 prints as 10.00, padded to six characters so the three lines
            // align.
            util::log::info("[key {}] ENTR ({} % max incr): {}", gkey,
                            util::formatNumber(stopPct * 100, ">6,.2f"), group.start(pct, "LIM"));
            util::log::info("[key {}] EXIT ({} % max loss): {}", gkey,
                            util::formatNumber(stopPct * 100, ">6,.2f"), group.stop(pct, "LIM"));
            // The same stop text with the fraction negated, which moves the exit to the winning
            // side; the heading then shows -10.00.
            util::log::info("[key {}] EXIT ({} % max wins): {}", gkey,
                            util::formatNumber(-stopPct * 100, ">6,.2f"), group.stop(-pct, "LIM"));
            util::log::info("---");

            // Decimals become plain numbers and times become texts, so the row can be returned as
            // JSON. Only the live price and profit are optional; the other figures do not depend
            // on a quote being there.
            json row = {{"qty", decimalNumber(s.qty)},
                        {"average_price", decimalNumber(s.average_price)},
                        {"stop", decimalNumber(s.stop)},
                        {"total_commission", decimalNumber(s.total_commission)},
                        {"stopPct", decimalNumber(s.stopPct)},
                        {"started", s.started.iso()},
                        {"marketPrice", optionalNumber(s.marketPrice)},
                        {"profit", optionalNumber(s.profit)},
                        {"stopPts", decimalNumber(s.stopPts)},
                        {"age", trading::durationText(s.age)}};
            // Cells are picked by column name, so the table's column list alone sets their order.
            // A new column needs an entry both there and in `row`. This also has to precede the
            // move of `row` below.
            std::vector<json> cells;
            for (const auto& col : table.columns) cells.push_back(row[col]);
            table.rows.push_back(std::move(cells));
            table.index.push_back(gkey);
            rows.push_back(std::move(row));
        }
        // Contracts may have resolved and still leave no row, when each group had a member that
        // did not.
        if (rows.empty()) {
            util::log::info("No valid position groups to report!");
            co_return nullptr;
        }
        util::printFrame(table, "Groups Summary");
        co_return json{{"result", {{"report", rows}}}};
    }

  private:
    // The live midpoint of a position's instrument; NaN without a quote with both sides.
    Decimal livePriceFetcher(const Key& key) {
        // Each failure answers NaN instead of throwing, so one missing quote does not end the
        // report.
        if (!key.isInteger()) return Decimal::nan();
        auto t = liveTickerForId(*state, key.integer());
        if (!t || std::isnan(t->bid) || std::isnan(t->ask)) return Decimal::nan();
        // A bid of 1.20 and an ask of 1.30 give 1.25.
        return Decimal::fromShortest((t->bid + t->ask) / 2);
    }
};

}  // namespace

void load_report() {
    commandModule<IOpOrderReport>(command("report"), "IOpOrderReport",
                                  "kestrelix.cmds.portfolio.report", HELP);
}

}  // namespace kx::app::cmds::portfolio

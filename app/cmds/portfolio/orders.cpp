// orders: the account's open orders with their terms, legs, fill state and the money
// each brings in or costs, then a "Total" row.

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/cmds/base.hpp"
#include "app/cmds/portfolio/orderrows.hpp"
#include "app/cmds/portfolio/viewtable.hpp"
#include "app/cmds/utils.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::portfolio {
namespace {

constexpr const char* HELP =
    R"(Show all currently active orders with status and fills.

    Usage:
        orders [symbol...]

    Arguments:
        * symbol: Filter to specific symbols (optional). Multiple symbols allowed.

    Returns:
        Logs the open orders as a table and returns one record per table row

    Examples:
        # Show all active orders
        orders

        # Show orders for specific symbol
        orders AAPL
    )";

// Builds a row per open trade with orderRow and hands them to ordersFrame; the returned records
// are read back from that finished table, so they carry its display texts and the "Total" row.
class IOpOrders : public IOp {
  public:
    using IOp::IOp;

    // The words become a set, so a symbol given twice counts once. Case is kept: a word must equal
    // the contract's symbol exactly.
    std::vector<util::DArg> argmap() override {
        return {{.name = "*symbols", .convert = [](const util::json& words) {
                     return util::json(words.get<std::set<std::string>>());
                 }}};
    }

    boost::asio::awaitable<util::json> run() override {
        // Without the broker the open orders are unknown, not none.
        if (!ib.isConnected()) co_return brokerAway("no orders to show");
        const auto trades = ib.openTrades();
        auto symbols = arg("symbols").get<std::set<std::string>>();
        // "show" is a switch, not a symbol. Erasing it leaves only symbols in the filter, so a
        // bare "orders show" still covers all symbols, now with inactive orders and a text per
        // trade.
        const bool showDetails = symbols.erase("show") > 0;

        std::vector<OrderRow> rows;
        for (const auto& trade : trades) {
            // The newest log entry decides; a trade with an empty log counts as active.
            const bool inactive = !trade->log.empty() && trade->log.back().status == "Inactive";
            if (inactive && !showDetails) continue;
            // Comes before the symbol filter, so "orders show AAPL" also logs the texts of trades
            // in other symbols.
            if (showDetails) util::log::info("{}", tradeText(*trade));
            if (!symbols.empty() && !symbols.count(trade->contract.symbol)) continue;
            OrderRow row = co_await orderRow(*state, *trade);
            rows.push_back(std::move(row));
        }

        // Open trades may exist and still lead here when the filters above dropped them; the
        // symbols asked for are then put in front, as "[AAPL, MSFT] ".
        if (rows.empty()) {
            std::string words =
                symbols.empty() ? "" : fmt::format("[{}] ", fmt::join(symbols, ", "));
            util::log::info("{}No open orders exist for client id {}!", words, state->clientId);
            co_return nullptr;
        }

        // Must run before ordersFrame, which takes the rows by move and leaves nothing here to
        // read.
        for (const auto& row : rows) {
            const std::string head = fmt::format("[{} :: {} :: {}]", row.id, row.sym, row.occ);
            util::log::info("{} EVENT LOG", head);
            for (const auto& e : row.logs)
                util::log::info("{} {}: {} \u2014\u00a0{}", head, logTime(e.time), e.status,
                                e.message);
        }
        util::Frame df = ordersFrame(std::move(rows));
        util::printFrame(df);
        co_return records(df);
    }
};

}  // namespace

void load_orders() {
    commandModule<IOpOrders>(command("orders"), "IOpOrders", "kestrelix.cmds.portfolio.orders",
                             HELP);
}

}  // namespace kx::app::cmds::portfolio

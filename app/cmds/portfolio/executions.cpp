// executions: the fills the broker connection holds, with commissions and realized
// profit, summarised by complete order, by trading day and by half hour.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/cmds/base.hpp"
#include "app/cmds/portfolio/execframe.hpp"
#include "app/cmds/portfolio/services.hpp"
#include "app/cmds/portfolio/viewtable.hpp"
#include "app/cmds/utils.hpp"
#include "app/helpers/settings.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "trading/ascii_case.hpp"
#include "trading/eastern.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::portfolio {
namespace {

constexpr const char* HELP =
    R"(Display all executions (fills) for the current day with commissions and PnL.

    Usage:
        executions [symbol...]

    Arguments:
        * symbol: Filter to specific symbols (optional). Multiple symbols allowed.

    Returns:
        Logs the execution tables and returns the rows of the execution table

    Examples:
        # Show all executions
        executions

        # Show executions for symbol
        executions AAPL
    )";

// Words that ask for a reload of the executions before showing them. They are in upper case
// because argmap raises the user's words before they are compared.
const std::set<std::string> REFRESH_CHECK = {":REF", ":UPDATE", ":R", ":REFRESH", ":U", ":UPD"};
// Words that limit the view to fills made under this session's client id.
const std::set<std::string> SELF_CHECK = {":SELF", ":M", ":MINE", ":S"};

// A zone name the time zone database doesn't know makes locate_zone throw; the view then falls
// back to US/Eastern instead of failing.
const date::time_zone* viewZone() {
    try {
        return date::locate_zone(sharedSettings().USE_TZ);
    } catch (const std::exception&) {
        return trading::USEastern();
    }
}

// Removes every word of `keywords` from `symbols`; true when one was there.
bool takeKeywords(std::set<std::string>& symbols, const std::set<std::string>& keywords) {
    bool found = false;
    // The erase has to stand left of ||. The other way round, a first hit would skip later erases,
    // and the leftover keyword would be taken for a symbol.
    for (const auto& k : keywords) found = symbols.erase(k) > 0 || found;
    return found;
}

class IOpExecutions : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*symbols",
                 .convert =
                     [](const util::json& words) {
                         // The set drops duplicates once the case is raised, so "aapl AAPL"
                         // filters for one symbol.
                         std::set<std::string> out;
                         for (std::string w : words.get<std::vector<std::string>>()) {
                             trading::upperInPlace(w);
                             out.insert(w);
                         }
                         return util::json(out);
                     },
                 .desc = "Optional symbols to filter for in result listings"}};
    }

    boost::asio::awaitable<util::json> run() override {
        // A word in both sets would be taken out by the refresh step and never reach the self
        // check, so an overlap stops the command.
        for (const auto& k : REFRESH_CHECK)
            if (SELF_CHECK.count(k))
                throw util::Error("There are conflicting keywords in REFRESH_CHECK vs SELF_CHECK?");
        // Without the broker the executions are unknown, not none.
        if (!ib.isConnected()) co_return brokerAway("no executions to show");
        auto symbols = arg("symbols").get<std::set<std::string>>();
        // The reload must finish before the fills are read below, or this view would miss what it
        // brings in.
        if (takeKeywords(symbols, REFRESH_CHECK)) co_await loadExecutions(*state);

        std::vector<broker::Fill> fills = ib.fills();
        if (fills.empty()) {
            for (const char* kind : {"Contracts", "Executions", "Commissions"})
                util::log::info("No {}", kind);
            co_return nullptr;
        }
        // The running profit depends on this order. Fills equal in time and client keep the order
        // the connection gave them.
        std::stable_sort(fills.begin(), fills.end(), [](const auto& a, const auto& b) {
            return std::tie(a.execution.time, a.execution.clientId) <
                   std::tie(b.execution.time, b.execution.clientId);
        });
        // After this step both kinds of keywords are gone, and whatever is left in `symbols` is a
        // real filter.
        if (takeKeywords(symbols, SELF_CHECK))
            std::erase_if(fills, [&](const broker::Fill& f) {
                return f.execution.clientId != state->clientId;
            });
        // Compares the contract's symbol, not its local symbol, so option fills are picked by the
        // symbol field too.
        if (!symbols.empty())
            std::erase_if(fills,
                          [&](const broker::Fill& f) { return !symbols.count(f.contract.symbol); });
        if (fills.empty()) {
            // No fills at all returned null above; false means that there were fills but the
            // filters removed them all. It also keeps executionTables from being called with an
            // empty list.
            util::log::info("[{}] No execution history found!", fmt::join(symbols, " "));
            co_return false;
        }

        ExecutionTables tables = executionTables(fills, viewZone());
        const std::string suffix =
            symbols.empty() ? "" : fmt::format(" Filtered for: {}", fmt::join(symbols, ", "));
        util::printFrame(tables.executions, "Execution Summary" + suffix);
        for (const auto& [day, frame] : tables.halfHours)
            util::printFrame(frame, "Profit by Half Hour for Trading Day " + day + suffix);
        util::printFrame(tables.byDay, "Profit by Trading Day" + suffix);
        util::printFrame(tables.byTrade, "Execution Summary by Complete Order" + suffix);
        // Only the execution table is returned, with its summary rows; the other tables are just
        // printed.
        co_return records(tables.executions);
    }
};

}  // namespace

void load_executions() {
    commandModule<IOpExecutions>(command("executions"), "IOpExecutions",
                                 "kestrelix.cmds.portfolio.executions", HELP);
}

}  // namespace kx::app::cmds::portfolio

/*
 * Draws the text toolbar: a header with time, margin warnings, counts and market close, then the
 * numbered quote rows, then the account balances. Each call to bottomToolbar() refreshes the time
 * and counters before render() reads them, and render() pulls the rest from the source, the quote
 * list and the calendar. Any standard exception on the way replaces the whole toolbar with a short
 * placeholder, so one missing required value hides every row. The account map's iteration order
 * decides the order of the balances.
 */
#include "app/watchlist/toolbar.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "app/helpers/money.hpp"
#include "app/watchlist/formatters.hpp"
#include "app/watchlist/quoterow.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::watchlist {

// Keep the size in step with the names: a shorter list would leave null pointers at the end, which
// liveAccountStatus() would turn into strings. render() throws without "SMA" and "MaintMarginReq",
// and shows day trades once it has met five "DayTrades" entries.
const char* const LIVE_ACCOUNT_STATUS[22] = {
    "AvailableFunds",
    "BuyingPower4",
    "BuyingPower3",
    "BuyingPower2",
    "Cushion",
    "DailyPnL",
    "DayTradesRemaining",
    "DayTradesRemainingT+1",
    "DayTradesRemainingT+2",
    "DayTradesRemainingT+3",
    "DayTradesRemainingT+4",
    "ExcessLiquidity",
    "FuturesPNL",
    "GrossPositionValue",
    "MaintMarginReq",
    "OptionMarketValue",
    "EquityWithLoanValue",
    "NetLiquidation",
    "RealizedPnL",
    "TotalCashValue",
    "UnrealizedPnL",
    "SMA",
};

// Starting every name at zero lets render() find its required entries before any account value has
// arrived.
util::OrderedMap<std::string, double> liveAccountStatus() {
    util::OrderedMap<std::string, double> status;
    for (const char* name : LIVE_ACCOUNT_STATUS) status[name] = 0.0;
    return status;
}

namespace {

using util::formatNumber;

EasternTime easternNow(const util::Clock& clock) {
    return EasternTime("US/Eastern",
                       std::chrono::time_point_cast<std::chrono::microseconds>(clock.now()));
}

// Unset, empty, "0", "False" and "false" mean off. Any other text means on, including "no".
bool truthy(const std::optional<std::string>& v) {
    return v && !v->empty() && *v != "0" && *v != "False" && *v != "false";
}

// Throws rather than inventing a zero, which could pass for a real balance; the exception ends up
// in bottomToolbar()'s handler.
double entry(const util::OrderedMap<std::string, double>& m, const std::string& name) {
    auto it = m.find(name);
    if (it == m.end()) throw util::Error("No account value " + name);
    return it->second;
}

}  // namespace

// The fraction is dropped when zero and otherwise loses its trailing zeros: 250000 microseconds
// print as ".25". The UTC offset follows, then the zone name in brackets.
std::string rfc9557(const EasternTime& t) {
    auto local = t.get_local_time();
    auto secs = date::floor<std::chrono::seconds>(local);
    auto micros = (local - secs).count();
    std::string text = date::format("%FT%T", secs);
    if (micros) {
        std::string frac = fmt::format("{:06d}", micros);
        while (frac.back() == '0') frac.pop_back();
        text += "." + frac;
    }
    auto offset = t.get_info().offset;
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
    // The sign is written apart from the absolute hours and minutes, so an offset of -240 minutes
    // gives "-04:00".
    text += fmt::format("{}{:02d}:{:02d}", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                        std::abs(minutes) % 60);
    return text + "[" + t.get_time_zone()->name() + "]";
}

BottomToolbar::BottomToolbar(ToolbarSource& source, QuoteWatch& watch,
                             const ContractLookup& conIdCache, MarketCal& cal, int clientId,
                             const util::Clock& clock)
    : now(easternNow(clock)),
      nowpy(clock.now()),
      source_(source),
      watch_(watch),
      conIdCache_(conIdCache),
      cal_(cal),
      clientId_(clientId),
      clock_(clock) {}

// Tries the explicit setting, then COLUMNS, then the terminal itself, then 80. A COLUMNS value
// without leading digits, or not above zero, is passed over, while "120x" counts as 120.
int BottomToolbar::terminalWidth() const {
    if (columns) return *columns;
    if (const char* env = std::getenv("COLUMNS")) {
        char* end = nullptr;
        long v = std::strtol(env, &end, 10);
        if (end != env && v > 0) return static_cast<int>(v);
    }
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::string BottomToolbar::bottomToolbar() {
    // Counted before the attempt, so failed draws are included.
    ++updates;
    ++updatesReconnect;
    now = easternNow(clock_);
    nowpy = clock_.now();
    try {
        return render();
    } catch (const std::exception& e) {
        util::log::error("qua? {}", e.what());
        return "No data yet...";
    }
}

std::string BottomToolbar::render() {
    RowContext ctx{[this](const broker::Contract& c) { return source_.decimals(c); },
                   conIdCache_,
                   cal_,
                   now,
                   nowpy,
                   truthy(source_.localvar("last")),
                   truthy(source_.localvar("hide")),
                   truthy(source_.localvar("hidemissing"))};
    const int rowlen = terminalWidth();
    const auto& status = source_.accountStatus();

    std::vector<std::vector<std::string>> rowvals(1);
    size_t currentrowlen = 0;
    std::vector<int64_t> DT;
    for (const auto& [name, value] : status) {
        std::string text;
        // Day-trade counts are gathered and printed as one cell when the fifth arrives. Entries of
        // -1 are skipped, so with five entries a single -1 suppresses the cell.
        if (name.rfind("DayTrades", 0) == 0) {
            if (value == -1) continue;
            DT.push_back(static_cast<int64_t>(value));
            if (DT.size() < 5) continue;
            // Five equal counts collapse to one number; 3, 3, 3, 3, 2 are listed in parentheses.
            if (std::all_of(DT.begin(), DT.end(), [&](int64_t d) { return d == DT[0]; }))
                text = fmt::format("{:<20} {:>14}", "DayTradesRemaining", DT[0]);
            else
                text = fmt::format("{:<20} ({:>14})", "DayTradesRemaining",
                                   fmt::format("{}", fmt::join(DT, ", ")));
        } else {
            text = fmt::format("{:<20} {:>14}", name, fmtPrice2(value));
        }
        // The 4 is the gap between cells. A usual cell is 35 characters, so at width 80 the first
        // two reach 39 and 78 and the third, at 117, starts a new line. Rows also stop short of
        // 271 characters on wider terminals.
        const size_t total = currentrowlen + text.size() + 4;
        // Clamping to 0 matters because a negative width cast to size_t would become huge and let
        // everything fit.
        if (total < static_cast<size_t>(std::max(rowlen, 0)) && total < 271) {
            rowvals.back().push_back(text);
            currentrowlen += text.size() + 4;
        } else {
            rowvals.push_back({text});
            currentrowlen = text.size();
        }
    }
    std::vector<std::string> balLines;
    for (const auto& row : rowvals) balLines.push_back(fmt::format("{}", fmt::join(row, "    ")));
    const std::string balrows = fmt::format("{}", fmt::join(balLines, "\n"));

    std::string onc;
    const double sma = entry(status, "SMA");
    if (sma < 0) onc += " (OVERNIGHT REG-T MARGIN CALL: $" + formatNumber(-sma, ",.2f") + ")";
    // This entry is optional and counts as 0 when absent, which gives no warning for a margin of
    // zero or more. With 12,000 against 10,000 the text shows $12,000.00 (+$2,000.00).
    auto full = status.find("FullMaintMarginReq");
    const double F = full == status.end() ? 0 : full->second;
    const double M = entry(status, "MaintMarginReq");
    if (F > M)
        onc += " (OVERNIGHT MARGIN LARGER THAN DAY: $" + formatNumber(F, ",.2f") + " (+$" +
               formatNumber(F - M, ",.2f") + "))";

    // Sorting here also stores the positional rows, so the numbers drawn below agree with that
    // order. The copy keeps its own shared hold on each quote while the rows are formatted.
    const std::vector<QuoteRow> qs = watch_.quoteStateSorted();

    std::string spxbreakers;
    if (auto* spx = watch_.find(QuoteKey(std::string("SPX")))) {
        const double P = spx->ticker().last, C = spx->ticker().close;
        // Without an SPX quote the section stays blank, but a subscribed SPX lacking either price
        // abandons the whole draw.
        if (std::isnan(P) || std::isnan(C)) throw util::Error("SPX without last or close");
        std::vector<std::string> levels;
        for (auto [label, divisor] : {std::pair{"7%: ", 1.07}, {"13%: ", 1.13}, {"20%: ", 1.2}}) {
            const double level = roundTo(C / divisor, 2);
            const double distance = roundTo(P - level, 2);
            if (level == 0) throw util::Error("SPX breaker level of 0");
            levels.push_back(label + formatNumber(level, ",.2f") + " (" +
                             formatNumber(distance, ",.2f") + "; " +
                             formatNumber(distance / level * 100, ".2f") + "%)");
        }
        spxbreakers = fmt::format("{}", fmt::join(levels, "   "));
    }

    const std::string openorders =
        "open orders: " + util::formatInteger(int64_t(source_.openTradesCount()), ",");
    const std::string openpositions =
        "positions: " + util::formatInteger(int64_t(source_.portfolioCount()), ",");
    const std::string todayexecutions =
        "executions: " + util::formatInteger(int64_t(source_.fillsCount()), ",");

    // The calendar is asked for the Eastern date, which can differ from the UTC date in the
    // evening.
    const auto local = date::year_month_day(date::floor<date::days>(now.get_local_time()));
    const auto close = cal_.fetchEndOfMarketDayAtDate(
        int(local.year()), int(unsigned(local.month())), int(unsigned(local.day())));
    // Subtracting system times gives real elapsed seconds, unaffected by the zone's offset.
    const double untilClose =
        std::chrono::duration<double>(close.get_sys_time() - now.get_sys_time()).count();
    // A close that has just passed counts as a negative time left.
    const std::string todayclose = "mktclose: " + (untilClose < 0 ? "-" + convert_time(-untilClose)
                                                                  : convert_time(untilClose));
    const std::string daysInMonth = fmt::format("dim: {}", cal_.tradingDaysRemainingInMonth());
    const std::string daysInYear = fmt::format("diy: {}", cal_.tradingDaysRemainingInYear());

    std::vector<std::string> rows;
    // Rows that format to nothing are left out, yet n still advances. The remaining numbers keep
    // gaps and go on matching ":N" references.
    for (size_t n = 0; n < qs.size(); ++n) {
        auto row = formatTicker(*qs[n].second, ctx);
        if (row && !row->empty()) rows.push_back(fmt::format("{:>2}) {}", n, *row));
    }

    // Equal counters print once, as "[1,250]"; otherwise both appear, as "[1,250; 40]", with
    // updates first.
    const std::string updatesFmt = updates == updatesReconnect
                                       ? "[" + util::formatInteger(updates, ",") + "]"
                                       : "[" + util::formatInteger(updates, ",") + "; " +
                                             util::formatInteger(updatesReconnect, ",") + "]";

    std::string header = fmt::format("[{}] {:<44}", clientId_, rfc9557(now)) + onc + " " +
                         updatesFmt + std::string(10, ' ') + spxbreakers + std::string(10, ' ') +
                         openorders + std::string(4, ' ') + openpositions + std::string(4, ' ') +
                         todayexecutions + std::string(6, ' ') + todayclose + std::string(3, ' ') +
                         "(" + daysInMonth + " :: " + daysInYear + ")\n";
    return header + fmt::format("{}", fmt::join(rows, "\n")) + "\n" + balrows;
}

}  // namespace kx::app::watchlist

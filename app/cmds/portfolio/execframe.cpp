/*
 * Turns broker fills into the display tables of the executions view. executionTables has fillRows
 * make one FillRow per fill, holding plain numbers and zone-local date and time texts, and every
 * table is then computed from those same rows. Prices and profits become text only when a cell is
 * written, through priceCell, so sums are taken on numbers and not on display texts. The order of
 * the fills matters, because the running profit of the execution table adds up in that order.
 * Dates and half hours follow the caller's zone, while the trading day is decided in US/Eastern
 * time.
 */
#include "app/cmds/portfolio/execframe.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "app/cmds/portfolio/viewtable.hpp"
#include "app/instruments/descriptors.hpp"
#include "trading/eastern.hpp"
#include "util/decimal.hpp"
#include "util/numeric.hpp"

namespace kx::app::cmds::portfolio {
namespace {

using util::Decimal;
using util::json;
// Marks a missing number: median and mean skip it, and priceCell shows it as a blank.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One fill with the derived columns of the execution table.
struct FillRow {
    std::string secType, symbol, conDate, right, exchange, tradingClass, localSymbol;
    int64_t conId = 0;
    double strike = 0, multiplier = 1;
    broker::TimePoint timestamp;
    std::string date, time, clientId, orderId, side;
    double shares = 0, cumQty = 0, price = 0, avgPrice = 0;
    double commission = 0, realizedPNL = 0;
    // The c_ fields are commission figures: c_each is per share, c_pct relates to the fill's
    // total, c_pct_RPNL to its realized profit. dayProfit is the running sum of realizedPNL up to
    // and including this fill.
    double c_each = 0, total = 0, dayProfit = 0, RPNL_each = 0, c_pct = 0, c_pct_RPNL = 0;
};

// Takes its own copy because it filters and sorts. NaN has to go before the sort, since it has no
// place in the ordering std::sort requires. With an even count the two middle values are averaged:
// {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> values) {
    std::erase_if(values, [](double v) { return std::isnan(v); });
    if (values.empty()) return NaN;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    size_t n = 0;
    // The comma keeps both updates under the one condition, so a NaN adds neither to the sum nor
    // to the count.
    for (double v : values)
        if (!std::isnan(v)) sum += v, ++n;
    return n ? sum / static_cast<double>(n) : NaN;
}

// A price text; an empty text for a missing value, "inf"/"-inf" for infinite ones.
json priceCell(double v) {
    if (std::isnan(v)) return "";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return util::fmtPrice(v);
}

// Ids stay text from here on, so tradeFrame groups and sorts them as text; an id of 0 becomes
// blank.
std::string idText(int64_t v) {
    return v == 0 ? "" : std::to_string(v);
}

// Reads the "%H:%M:%S" text made by fillRows, so "09:30:15" gives 32400 + 1800 + 15 = 34215. Parts
// that can't be read count as 0.
long secondsOfDay(const std::string& hms) {
    int h = 0, m = 0, s = 0;
    std::sscanf(hms.c_str(), "%d:%d:%d", &h, &m, &s);
    return h * 3600L + m * 60L + s;
}

// The total of a fill: shares x average price rounded to cents (ties to even), then
// times the multiplier.
double fillTotal(const broker::Execution& e, double multiplier) {
    // The wide precision lasts until the function returns, so the product isn't cut short before
    // the deliberate rounding to cents.
    util::DecimalContextGuard wide({.precision = 34});
    // Rounding comes before the multiplier: 3 shares at 10.005 make 30.015, a tie that goes to the
    // even cent 30.02, and a multiplier of 100 then gives 3002. Multiplying first would give
    // 3001.5.
    Decimal cents = (e.shares * Decimal::fromShortest(e.avgPrice))
                        .quantize(Decimal("0.01"), util::Rounding::HalfEven);
    return (cents * Decimal::fromShortest(multiplier)).toDouble();
}

// Keeps the order of `fills`: one row per fill, with the running profit accumulated along the way.
std::vector<FillRow> fillRows(const std::vector<broker::Fill>& fills, const date::time_zone* zone) {
    std::vector<FillRow> rows;
    double running = 0;
    for (const auto& f : fills) {
        const auto& c = f.contract;
        const auto& e = f.execution;
        FillRow r;
        r.secType = c.secType;
        r.conId = c.conId;
        r.symbol = c.symbol;
        r.conDate = c.lastTradeDateOrContractMonth;
        r.right = c.right;
        r.strike = c.strike;
        r.exchange = c.exchange;
        r.tradingClass = c.tradingClass;
        r.localSymbol = c.localSymbol;
        r.timestamp = e.time;
        // Cutting to whole seconds keeps fractions out of the "%H:%M:%S" text, whose fixed width
        // lets tradeFrame compare times as strings.
        auto local = date::make_zoned(zone, std::chrono::floor<std::chrono::seconds>(e.time));
        r.date = date::format("%Y-%m-%d", local);
        r.time = date::format("%H:%M:%S", local);
        r.clientId = idText(e.clientId);
        r.orderId = idText(e.orderId);
        r.side = e.side;
        r.shares = e.shares.toDouble();
        r.cumQty = e.cumQty.toDouble();
        r.price = e.price;
        r.avgPrice = e.avgPrice;
        r.commission = f.commissionReport.commission;
        r.realizedPNL = f.commissionReport.realizedPNL;
        r.multiplier = contractMultiplier(c);
        // These are floating-point divisions, so zero shares yield an infinity or NaN instead of
        // stopping; priceCell has a text for each.
        r.c_each = r.commission / r.shares;
        r.total = fillTotal(e, r.multiplier);
        // The sum runs over all fills passed in and doesn't restart at a new trading day, unlike
        // the dayProfit of the half-hour tables.
        running = exactSum({running, r.realizedPNL});
        r.dayProfit = running;
        r.RPNL_each = r.realizedPNL / r.shares;
        // The share of commission in total plus commission: a total of 1000 with a commission of 1
        // gives 1 / 1001, about 0.001.
        r.c_pct = r.commission / (r.total + r.commission);
        // Counts the commission twice and adds it back to the profit: realized 98 with commission
        // 1 gives 2 / 100 = 0.02. A fill with no realized profit but a commission gives 1.
        r.c_pct_RPNL = (2 * r.commission) / (r.realizedPNL + 2 * r.commission);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The keys must cover every name in executionColumns, because executionFrame fetches each one with
// at(), which throws when a key is absent.
json fillRecord(const FillRow& r) {
    return {{"clientId", r.clientId},
            {"secType", r.secType},
            {"conId", r.conId},
            {"symbol", r.symbol},
            {"conDate", r.conDate},
            {"right", r.right},
            {"strike", r.strike},
            {"date", r.date},
            {"exchange", r.exchange},
            {"tradingClass", r.tradingClass},
            {"localSymbol", r.localSymbol},
            {"time", r.time},
            {"orderId", r.orderId},
            {"side", r.side},
            {"shares", priceCell(r.shares)},
            {"cumQty", r.cumQty},
            {"price", priceCell(r.price)},
            {"total", priceCell(r.total)},
            {"realizedPNL", priceCell(r.realizedPNL)},
            {"RPNL_each", priceCell(r.RPNL_each)},
            {"commission", priceCell(r.commission)},
            {"c_each", priceCell(r.c_each)},
            {"c_pct", priceCell(r.c_pct)},
            {"c_pct_RPNL", priceCell(r.c_pct_RPNL)},
            {"dayProfit", priceCell(r.dayProfit)}};
}

// The summary rows, from the numbers of the fill rows.
std::vector<std::pair<std::string, std::map<std::string, double>>> summaryRows(
    const std::vector<FillRow>& rows) {
    // A null side takes all fills; otherwise only fills with that side text count.
    auto sums = [&](const char* side) {
        std::vector<double> shares, price, commission, total;
        for (const auto& r : rows) {
            if (side && r.side != side) continue;
            shares.push_back(r.shares);
            price.push_back(r.price);
            commission.push_back(r.commission);
            total.push_back(r.total);
        }
        return std::map<std::string, double>{{"shares", exactSum(shares)},
                                             {"price", exactSum(price)},
                                             {"commission", exactSum(commission)},
                                             {"total", exactSum(total)}};
    };
    std::vector<std::pair<std::string, std::map<std::string, double>>> out;
    out.emplace_back("sum", sums(nullptr));
    out.emplace_back("sum-buy", sums("BOT"));
    out.emplace_back("sum-sell", sums("SLD"));
    // These refer to elements inside `out`. The "profit" map is built from them before
    // emplace_back may move the elements, so they must not be used after that call.
    const auto& buy = out[1].second;
    const auto& sell = out[2].second;
    out.emplace_back("profit", std::map<std::string, double>{
                                   {"total", exactSum({sell.at("total"), -buy.at("total")})},
                                   {"price", exactSum({sell.at("price"), -buy.at("price")})}});

    // Median, then mean, over every row present at that moment, skipping missing cells.
    auto column = [&](const std::string& name) {
        // Collects one column from the fill rows and then from the summary rows already in `out`;
        // a summary row without that cell adds nothing.
        std::vector<double> values;
        for (const auto& r : rows) {
            if (name == "c_each") values.push_back(r.c_each);
            if (name == "shares") values.push_back(r.shares);
            if (name == "price") values.push_back(r.price);
        }
        for (const auto& [label, cells] : out)
            if (auto it = cells.find(name); it != cells.end()) values.push_back(it->second);
        return values;
    };
    // The order counts: "med" is stored before the means are taken, so it is part of them. A buy
    // of 100 and a sell of 50 give shares 100, 50, 150, 100, 50 with median 100; the mean is then
    // 550 / 6, about 91.67.
    std::map<std::string, double> med, avg;
    for (const char* name : {"c_each", "shares", "price"}) med[name] = median(column(name));
    out.emplace_back("med", med);
    for (const char* name : {"c_each", "shares", "price"}) avg[name] = mean(column(name));
    out.emplace_back("mean", avg);
    return out;
}

util::Frame executionFrame(const std::vector<FillRow>& rows) {
    util::Frame df{executionColumns(), {}, {}};
    for (size_t i = 0; i < rows.size(); ++i) {
        json rec = fillRecord(rows[i]);
        std::vector<json> cells;
        for (const auto& c : df.columns) cells.push_back(rec.at(c));
        df.rows.push_back(std::move(cells));
        df.index.push_back(std::to_string(i));
    }
    for (const auto& [label, values] : summaryRows(rows)) {
        json rec = json::object();
        for (const auto& c : df.columns) rec[c] = "";
        // Summary rows belong to no contract, so conId holds -1 to keep the column numeric; their
        // other unset cells stay blank.
        rec["conId"] = -1;
        for (const auto& [name, v] : values) rec[name] = priceCell(v);
        df = addRowSafe(df, label, rec);
    }
    return df;
}

// Gathers the fills that share order id, side and local symbol into one row each. Fills with a
// blank order id are therefore told apart by side and symbol alone.
util::Frame tradeFrame(const std::vector<FillRow>& rows) {
    struct Group {
        std::string date, start, finish;
        std::vector<double> price, shares, total, commission, c_each;
    };
    std::map<std::tuple<std::string, std::string, std::string>, Group> groups;
    for (const auto& r : rows) {
        Group& g = groups[{r.orderId, r.side, r.localSymbol}];
        // An empty price list means the group is new, so the first fill sets all three texts. The
        // pushes must stay below these lines, or the blank initial date and start would never be
        // replaced.
        if (g.price.empty() || r.date < g.date) g.date = r.date;
        if (g.price.empty() || r.time < g.start) g.start = r.time;
        if (g.price.empty() || r.time > g.finish) g.finish = r.time;
        g.price.push_back(r.price);
        g.shares.push_back(r.shares);
        g.total.push_back(r.total);
        g.commission.push_back(r.commission);
        g.c_each.push_back(r.c_each);
    }
    using Key = std::tuple<std::string, std::string, std::string>;
    std::vector<std::pair<Key, const Group*>> ordered;
    // The pointers stay valid because map nodes don't move and `groups` isn't changed again.
    for (const auto& [key, g] : groups) ordered.emplace_back(key, &g);
    // Side isn't part of the comparison; rows equal in the rest keep the map's order, which puts
    // "BOT" before "SLD".
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::tie(a.second->date, a.second->start, std::get<0>(a.first),
                        std::get<2>(a.first)) < std::tie(b.second->date, b.second->start,
                                                         std::get<0>(b.first),
                                                         std::get<2>(b.first));
    });
    util::Frame df{{"date/min", "time/start", "time/finish", "price/mean", "shares/sum",
                    "total/sum", "commission/sum", "c_each/mean", "duration", "c_pct"},
                   {},
                   {}};
    for (const auto& [key, g] : ordered) {
        double total = exactSum(g->total), commission = exactSum(g->commission);
        df.rows.push_back({g->date, g->start, g->finish, priceCell(mean(g->price)),
                           priceCell(exactSum(g->shares)), priceCell(total), priceCell(commission),
                           priceCell(mean(g->c_each)),
                           secondsOfDay(g->finish) - secondsOfDay(g->start),
                           commission / (total + commission)});
        df.index.push_back(std::get<0>(key) + " " + std::get<1>(key) + " " + std::get<2>(key));
    }
    return df;
}

// The profit aggregation of one trading day or one half hour.
struct ProfitBin {
    // Kept as single values, not a running sum, so the caller can add them in one exactSum.
    std::vector<double> realized;
    std::set<std::string> orders, opening, closing;
    long executions = 0, profit = 0, loss = 0;

    void add(const FillRow& r) {
        realized.push_back(r.realizedPNL);
        orders.insert(r.orderId);
        // Executions, profits and losses count fills, while the sets count distinct orders. An
        // order with both zero and nonzero realized fills is in both opening and closing.
        ++executions;
        profit += r.realizedPNL > 0;
        loss += r.realizedPNL < 0;
        (r.realizedPNL == 0 ? opening : closing).insert(r.orderId);
    }
};

// Must match the order of the cells from profitCells; halfHourFrame also relies on the realized
// sum being first and the rest being counts.
const std::vector<std::string> PROFIT_COLUMNS = {
    "realizedPNL/sum", "orderId/orders",  "orderId/executions", "profit/count",
    "loss/count",      "opening/nunique", "closing/nunique"};

// `realized` is passed in because the callers need the same sum for their own last column.
std::vector<json> profitCells(const ProfitBin& b, double realized) {
    return {priceCell(realized),
            static_cast<long>(b.orders.size()),
            b.executions,
            b.profit,
            b.loss,
            static_cast<long>(b.opening.size()),
            static_cast<long>(b.closing.size())};
}

// `day` must not be empty, since the first bin is read from its front element.
util::Frame halfHourFrame(const std::vector<const FillRow*>& day, const date::time_zone* zone) {
    using namespace std::chrono;
    // Rounds local time down to the half hour: 09:47:12 becomes 09:47, 47 % 30 is 17, and 09:47
    // less 17 minutes is 09:30.
    auto binOf = [&](const FillRow& r) {
        auto local = date::make_zoned(zone, floor<seconds>(r.timestamp)).get_local_time();
        return floor<minutes>(local) -
               minutes(floor<minutes>(local).time_since_epoch().count() % 30);
    };
    auto first = binOf(*day.front()), last = first;
    std::map<date::local_time<minutes>, ProfitBin> bins;
    for (const FillRow* r : day) {
        auto b = binOf(*r);
        first = std::min(first, b);
        last = std::max(last, b);
        bins[b].add(*r);
    }
    util::Frame df{PROFIT_COLUMNS, {}, {}};
    df.columns.push_back("dayProfit");
    std::vector<double> running;
    std::vector<long> totals(6, 0);
    // Steps through every half hour between the first and last fill. bins[b] creates an empty bin
    // where nothing traded, so quiet periods appear as rows with zero counts.
    for (auto b = first; b <= last; b += minutes(30)) {
        const ProfitBin& bin = bins[b];
        double realized = exactSum(bin.realized);
        running.push_back(realized);
        auto cells = profitCells(bin, realized);
        for (size_t i = 1; i < cells.size(); ++i) totals[i - 1] += cells[i].get<long>();
        // Adds up all bins so far again, so rounding errors don't build up from row to row.
        cells.push_back(priceCell(exactSum(running)));
        df.rows.push_back(std::move(cells));
        df.index.push_back(date::format("%Y-%m-%d %H:%M:%S", b));
    }
    json sum = json::object();
    // totals[0] belongs to the second column, hence the shift by one. The realized sum and
    // dayProfit get no value in this row.
    for (size_t i = 0; i < totals.size(); ++i) sum[PROFIT_COLUMNS[i + 1]] = totals[i];
    return addRowSafe(df, "sum", sum);
}

}  // namespace

const std::vector<std::string>& executionColumns() {
    static const std::vector<std::string> columns = {
        "clientId",    "secType", "conId",   "symbol",      "conDate",
        "right",       "strike",  "date",    "exchange",    "tradingClass",
        "localSymbol", "time",    "orderId", "side",        "shares",
        "cumQty",      "price",   "total",   "realizedPNL", "RPNL_each",
        "commission",  "c_each",  "c_pct",   "c_pct_RPNL",  "dayProfit"};
    return columns;
}

date::year_month_day assign_trading_day(broker::TimePoint timestamp) {
    auto local =
        date::make_zoned(trading::USEastern(), std::chrono::floor<std::chrono::seconds>(timestamp))
            .get_local_time();
    auto day = date::floor<date::days>(local);
    auto hour = std::chrono::duration_cast<std::chrono::hours>(local - day).count();
    // Only the date moves on: 17:59 on a Sunday stays Sunday, 18:00 becomes Monday. Weekends and
    // holidays get no special handling.
    if (hour >= 18) day += date::days(1);
    return date::year_month_day{day};
}

ExecutionTables executionTables(const std::vector<broker::Fill>& fills,
                                const date::time_zone* zone) {
    std::vector<FillRow> rows = fillRows(fills, zone);
    ExecutionTables out;
    out.executions = executionFrame(rows);
    out.byTrade = tradeFrame(rows);

    std::map<date::year_month_day, std::vector<const FillRow*>> days;
    // The days point into `rows`, which must not grow or be reordered from here on. A day is
    // created only together with its first fill, which meets halfHourFrame's need for a nonempty
    // list.
    for (const auto& r : rows) days[assign_trading_day(r.timestamp)].push_back(&r);
    out.byDay = util::Frame{PROFIT_COLUMNS, {}, {}};
    out.byDay.columns.push_back("totalProfit");
    for (const auto& [day, dayRows] : days) {
        std::string label = date::format("%Y-%m-%d", date::sys_days(day));
        out.halfHours.emplace_back(label, halfHourFrame(dayRows, zone));
        // The day is summed again from its fills, not from the half-hour texts, so display
        // rounding doesn't enter the result.
        ProfitBin bin;
        for (const FillRow* r : dayRows) bin.add(*r);
        double realized = exactSum(bin.realized);
        auto cells = profitCells(bin, realized);
        cells.push_back(priceCell(realized));
        out.byDay.rows.push_back(std::move(cells));
        out.byDay.index.push_back(label);
    }
    return out;
}

}  // namespace kx::app::cmds::portfolio

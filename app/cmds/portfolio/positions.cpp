// positions, ls: the held positions with profit and loss, greeks and the prices of
// the open orders that would close them; then the option spreads among them.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/cmds/base.hpp"
#include "app/cmds/portfolio/postable.hpp"
#include "app/cmds/portfolio/services.hpp"
#include "app/cmds/portfolio/viewtable.hpp"
#include "app/cmds/utils.hpp"
#include "app/core/questions.hpp"
#include "app/instruments/descriptors.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::portfolio {
namespace {

using broker::Contract;
using util::json;

constexpr const char* HELP =
    R"(Display a datatable of all positions with P&L and Greeks.

    Usage:
        positions [symbol...]

    Arguments:
        * symbol: Filter to specific symbols (optional). Multiple symbols allowed.

    Returns:
        Logs the positions table and returns its rows as records

    Examples:
        # Show all positions
        positions

        # Show specific symbols
        positions AAPL MSFT
    )";

// Covers options on shares and on futures. Warrants are not included: positionRow gives them a
// strike and a date, but they get no option greeks and never count as spread legs.
bool isOption(const std::string& kind) {
    return kind == "OPT" || kind == "FOP";
}

// Lets a user type an option's local symbol as one word although the stored one may be padded with
// blanks.
std::string noBlanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

std::string money(double v) {
    return util::formatNumber(v, ",.2f");
}

std::string itemText(const broker::PortfolioItem& item) {
    return fmt::format(
        "PortfolioItem(contract={}, position={}, marketPrice={}, marketValue={}, "
        "averageCost={}, unrealizedPNL={}, realizedPNL={}, account='{}')",
        broker::toString(item.contract), item.position, item.marketPrice, item.marketValue,
        item.averageCost, item.unrealizedPNL, item.realizedPNL, item.account);
}

// The answer holds either one price or a list of (quantity, price) pairs; a pair list is written
// like [(1, 2.5), (2, 2.75)].
std::string closingText(const ClosingOrders& answer) {
    if (const double* p = std::get_if<double>(&answer)) return util::reprDouble(*p);
    std::vector<std::string> parts;
    for (const auto& [q, p] : std::get<ClosingPairs>(answer))
        parts.push_back(fmt::format("({}, {})", q, util::reprDouble(p)));
    return fmt::format("[{}]", fmt::join(parts, ", "));
}

// The closing-order cells of a position of P contracts at average cost `cost`.
void fillClosing(json& row, const ClosingOrders& answer, double P, double M, double cost) {
    // One price covers the whole position. `cost` is per contract with the multiplier already in
    // it, so only the price is multiplied by M. Long example: P 2, M 100, cost 250, price -3 gives
    // a value of -600 and a profit of -(-600 + 500) = 100. Short example: P -2, cost 250, price 1
    // gives a profit of 500 - 200 = 300.
    if (const double* one = std::get_if<double>(&answer)) {
        double p = *one;
        row["closeOrder"] = p;
        row["closeOrderValue"] = money(p * P * M);
        // The size of a short, as in the pairs below: the signed one would flip its profit.
        row["closeOrderProfit"] = money(P > 0 ? -(p * P * M + cost * P) : cost * -P - p * -P * M);
        return;
    }
    // With several closing orders each cell becomes a blank-separated list, and the nth entry of
    // all three cells belongs to the same order. Each amount uses that order's own quantity, not
    // P.
    std::vector<std::string> orders, values, profits;
    for (const auto& [qty, p] : std::get<ClosingPairs>(answer)) {
        double q = static_cast<double>(qty);
        orders.push_back(fmt::format("({}, {})", qty, util::reprDouble(p)));
        values.push_back(money(q * p * M));
        profits.push_back(money(P > 0 ? -(q * p * M + cost * q) : q * cost - q * p * M));
    }
    row["closeOrder"] = fmt::format("{}", fmt::join(orders, " "));
    row["closeOrderValue"] = fmt::format("{}", fmt::join(values, " "));
    row["closeOrderProfit"] = fmt::format("{}", fmt::join(profits, " "));
}

// A model option value rounded to 4 places; 0 when absent or zero.
double greek(const std::optional<broker::OptionComputation>& model,
             std::optional<double> broker::OptionComputation::*field) {
    // An absent model, an absent field, NaN and zero all end as plain 0, so the products in
    // fillGreeks stay finite numbers.
    if (!model) return 0;
    const auto& v = (*model).*field;
    if (!v || std::isnan(*v) || *v == 0) return 0;
    return roundTo(*v, 4);
}

// A held contract as the portfolio gave it, kept beside the table rows because those hold only
// cell values and showSpreads needs whole contracts to look up closing orders.
struct BackRef {
    std::string kind, symbol;
    Contract contract;
};

// run() makes one row of raw numbers per position, positionFrame sorts them and totalFrame turns a
// copy into display texts. The raw sorted table then goes to showSpreads, which still has to
// calculate with it.
class IOpPositions : public IOp {
  public:
    using IOp::IOp;

    // Words are put in upper case so that "aapl" finds AAPL; each is taken by value because it is
    // changed in place. The set drops duplicates.
    std::vector<util::DArg> argmap() override {
        return {{.name = "*symbols", .convert = [](const json& words) {
                     std::set<std::string> out;
                     for (std::string w : words.get<std::vector<std::string>>()) {
                         trading::upperInPlace(w);
                         out.insert(w);
                     }
                     return json(out);
                 }}};
    }

    boost::asio::awaitable<json> run() override {
        const auto symbols = arg("symbols").get<std::set<std::string>>();
        // Without the broker the portfolio is unknown, not empty.
        if (!ib.isConnected()) co_return brokerAway("no positions to show");
        // The loop below suspends while contracts are qualified, so it walks its own list of
        // items.
        const std::vector<broker::PortfolioItem> items = ib.portfolio();
        std::vector<BackRef> backQuickRef;
        std::vector<json> rows;
        for (const auto& item : items) {
            const Contract& c = item.contract;
            // Recorded ahead of the symbol filter, so showSpreads can also draw on contracts whose
            // rows are not shown.
            backQuickRef.push_back({c.secType, c.symbol, c});
            Contract qualified = co_await qualifyOne(*state, c);
            const int D = decimalsFor(*state, qualified);
            // A word may name the symbol, the local symbol with or without its blanks, or the
            // trading class; one match is enough to keep the position.
            std::set<std::string> checkSymbols = {c.symbol, c.localSymbol, noBlanks(c.localSymbol),
                                                  c.tradingClass};
            if (!symbols.empty() && std::none_of(checkSymbols.begin(), checkSymbols.end(),
                                                 [&](const auto& s) { return symbols.count(s); }))
                continue;
            rows.push_back(positionRow(item, qualified, D));
        }

        std::optional<util::Frame> shown;
        util::Frame sorted = positionFrame(rows);
        // totalFrame takes its table by value, so `sorted` keeps its numbers for showSpreads. With
        // no rows `shown` stays empty, whether nothing is held or the filter matched nothing.
        if (!rows.empty()) shown = totalFrame(sorted);
        if (!shown) {
            util::log::info("No current positions found!");
            co_return nullptr;
        }
        std::string title = "All Positions";
        if (!symbols.empty()) title += fmt::format(" for {}", fmt::join(symbols, ", "));
        util::printFrame(*shown, title);
        showSpreads(sorted, backQuickRef);
        co_return records(*shown);
    }

  private:
    json positionRow(const broker::PortfolioItem& item, const Contract& qualified, int D) {
        const Contract& c = item.contract;
        const std::string kind = c.secType;
        const double P = item.position;
        const double M = contractMultiplier(c);
        const bool shortPos = P < 0;
        json row = {{"conId", c.conId}, {"type", kind}, {"sym", c.symbol}};
        // Tested by contract kind rather than by isOption so that warrants get these columns too.
        // Kinds outside both branches have no date, which sorts them last and keeps them out of
        // the spread search.
        auto k = broker::kindOf(c);
        if (k == broker::ContractKind::Option || k == broker::ContractKind::FuturesOption ||
            k == broker::ContractKind::Warrant) {
            json fields = json::object();
            parseContractOptionFields(c, fields);
            if (fields.contains("date")) row["date"] = fields["date"];
            row["strike"] = c.strike;
            row["PC"] = c.right;
        } else if (kind == "FUT") {
            // The portfolio may give the month alone; the qualified contract has the day.
            auto day = expirationDate(c);
            if (!day) day = expirationDate(qualified);
            if (day) row["date"] = *day;
        }
        row["exch"] = c.primaryExchange.substr(0, 3);
        row["position"] = P;
        // One decimal more than the instrument's own precision; averageCost below is rounded the
        // same way so the two can be compared.
        row["marketPrice"] = roundTo(item.marketPrice, D + 1);
        fillClosing(row, orderPriceForContract(*state, c, P), P, M, item.averageCost);
        row["marketValue"] = item.marketValue;
        // The average cost already includes the multiplier, so M must not be applied again: 2
        // contracts at 250 cost 500, and -2 give -500.
        row["totalCost"] = item.averageCost * P;
        // Divides by the size without its sign, so a losing short still shows a loss per contract.
        row["unrealizedPNLPer"] = item.unrealizedPNL / std::fabs(P);
        row["unrealizedPNL"] = item.unrealizedPNL;
        row["dailyPNL"] = dailyPNL(c);
        // A combination gets neither "%" nor "averageCost"; the item is logged instead, and the
        // sign change below has to check that a column exists.
        if (kind == "BAG") {
            util::log::info("available: {}", itemText(item));
        } else if (kind == "FUT" || isOption(kind)) {
            // The price is per unit and the cost per contract, so the price is scaled up before
            // comparing. Price 3, M 100 and cost 250 give (300 - 250) / 250 * 100 = 20, and the
            // cost shown is 250 / 100 = 2.5.
            row["%"] = (item.marketPrice * M - item.averageCost) / item.averageCost * 100;
            row["averageCost"] = roundTo(item.averageCost / M, D + 1);
        } else {
            row["%"] = (item.marketPrice - item.averageCost) / item.averageCost * 100;
            row["averageCost"] = roundTo(item.averageCost, D + 1);
        }
        // A short gains when the price falls. The 20 percent rise from the example above becomes
        // -20, and price and cost turn to -3 and -2.5, which lets a spread's "Total" row add its
        // legs up to a net price.
        if (shortPos)
            for (const char* col : {"%", "averageCost", "marketPrice"})
                if (row.contains(col)) row[col] = -row[col].get<double>();
        fillGreeks(row, item, qualified);
        return row;
    }

    json dailyPNL(const Contract& c) {
        auto it = state->pnlSingle.find(c.conId);
        // A subscription already made is read here. A value that is NaN or fails isset shows as
        // -1, unlike the empty cell of a position that has just been subscribed.
        if (it != state->pnlSingle.end() && it->second) {
            double v = it->second->dailyPnL;
            return std::isnan(v) || !isset(v) ? json(-1) : json(v);
        }
        util::log::warning("Subscribing to live PNL updates for: {}",
                           c.localSymbol.empty() ? c.symbol : c.localSymbol);
        // Storing the subscription under the contract id makes later runs read it instead of
        // asking again. This run has no figure yet, so the cell stays null and totalFrame leaves
        // it out of the sum.
        state->pnlSingle[c.conId] = ib.reqPnLSingle(state->accountId, "", c.conId);
        return nullptr;
    }

    void fillGreeks(json& row, const broker::PortfolioItem& item, const Contract& qualified) {
        const std::string kind = item.contract.secType;
        const double P = item.position;
        // Order: delta, gamma, theta, vega, matching `names` below. Kinds that no branch handles
        // keep zeros, and so a dollar value of 0.
        double g[4] = {0, 0, 0, 0};
        double Mg = contractMultiplier(item.contract), U = 0;
        if (isOption(kind)) {
            // An option without a multiplier counts the standard 100 shares here.
            if (item.contract.multiplier.empty()) Mg = 100;
            // The option's own price stands in until the model supplies a usable underlying price.
            U = item.marketPrice;
            std::shared_ptr<broker::Ticker> t;
            // Uses the live ticker when there is one, else adds a quote for the contract and looks
            // again under the key that returns. Without a key or model greeks the four values stay
            // 0, and the dollar value with them.
            if (auto key = lookupKey(qualified)) {
                t = liveTicker(*state, *key);
                if (!t) {
                    Contract subscribed = qualified;
                    t = liveTicker(*state, state->addQuoteFromContract(subscribed));
                }
            }
            if (t && t->modelGreeks) {
                using OC = broker::OptionComputation;
                g[0] = greek(t->modelGreeks, &OC::delta);
                g[1] = greek(t->modelGreeks, &OC::gamma);
                g[2] = greek(t->modelGreeks, &OC::theta);
                g[3] = greek(t->modelGreeks, &OC::vega);
                auto und = t->modelGreeks->undPrice;
                if (und && !std::isnan(*und) && *und != 0) U = *und;
            }
        } else if (kind == "STK" || kind == "FUT") {
            // A future moves one for one with its price, as a share does.
            g[0] = 1;
            U = item.marketPrice;
        }
        const char* names[4] = {"delta", "gamma", "theta", "vega"};
        // Per-unit greeks become those of the whole position: delta 0.5 on -2 contracts of 100
        // gives -100. With the underlying at 150 the dollar value is then -15000.
        for (int i = 0; i < 4; ++i) row[names[i]] = roundTo(g[i] * P * Mg, 4);
        row["dollarValue"] = roundTo(row["delta"].get<double>() * U, 2);
    }

    void showSpreads(const util::Frame& sorted, const std::vector<BackRef>& backQuickRef) {
        // A missing name would yield an index one past the last column. The four names looked up
        // here are all in positionColumns, which `sorted` was built from.
        auto col = [&](const std::string& name) {
            return static_cast<size_t>(
                std::find(sorted.columns.begin(), sorted.columns.end(), name) -
                sorted.columns.begin());
        };
        const size_t type = col("type"), sym = col("sym"), date = col("date"),
                     position = col("position");
        // Cells that are null or numbers read as empty text, so a position without a date is not
        // counted below.
        auto text = [](const json& v) { return v.is_string() ? v.get<std::string>() : ""; };
        std::map<std::tuple<std::string, std::string, std::string>, int> counts;
        for (const auto& row : sorted.rows)
            if (!text(row[date]).empty())
                ++counts[{text(row[type]), text(row[sym]), text(row[date])}];
        // Two or more rows of the same option type, symbol and date make a candidate. The type is
        // dropped from the key here, so a pair found for both OPT and FOP is shown once.
        std::set<std::pair<std::string, std::string>> spreadSyms;
        for (const auto& [key, n] : counts)
            if (isOption(std::get<0>(key)) && n > 1)
                spreadSyms.emplace(std::get<1>(key), std::get<2>(key));

        for (const auto& [symbol, expiry] : spreadSyms) {
            util::Frame legs{sorted.columns, {}, {}};
            for (size_t r = 0; r < sorted.rows.size(); ++r) {
                const auto& row = sorted.rows[r];
                if (isOption(text(row[type])) && text(row[sym]) == symbol &&
                    text(row[date]) == expiry) {
                    legs.rows.push_back(row);
                    legs.index.push_back(sorted.index[r]);
                }
            }
            // Passes a copy, so `legs` still has numeric positions for the sizes below. The extra
            // flag also sums cost and price, whose short legs are negative: 3 and -1 give a net
            // price of 2.
            if (auto shown = totalFrame(legs, true))
                util::printFrame(*shown, "[" + symbol + "] Potential Spread Identified");
            std::vector<Contract> matchingContracts;
            for (const auto& ref : backQuickRef)
                if (isOption(ref.kind) && ref.symbol == symbol)
                    matchingContracts.push_back(ref.contract);
            std::vector<double> sizes;
            for (const auto& row : legs.rows) sizes.push_back(num(row[position]));
            // Only legs that cancel out have a common size: 1, -2, 1 sum to 0 and give the first
            // leg's 1, while 2 and -1 give 0. front() has an element because a candidate has at
            // least two legs.
            double size = exactSum(sizes) == 0 ? sizes.front() : 0;
            util::log::info("Potential Closing Side: {}",
                            closingText(orderPriceForSpread(*state, matchingContracts, size)));
        }
    }
};

}  // namespace

void load_positions() {
    commandModule<IOpPositions>(command({"positions", "ls"}), "IOpPositions",
                                "kestrelix.cmds.portfolio.positions", HELP);
}

}  // namespace kx::app::cmds::portfolio

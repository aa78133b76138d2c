// info: a report of each instrument's live quote: contract, quote fields, volatility,
// tick directions, spread and halt; the score tables of its averages, quote flow,
// ATR, RSI and nine-count values and price statistics; a spread's legs, the linked
// spreads and legs, and the greeks tables. It reads the live quote and changes nothing.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/lookups.hpp"
#include "app/cmds/utils.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/frame.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::utilities {
namespace {

// Turns each symbol into a contract, finds the live quote held for it and reports that quote in
// two forms: readable log lines and tables, and one JSON item in the answer. The run resolves and
// qualifies all symbols first, then hands each quote to report, which fills the item by reference
// and passes it on to the parts for bag legs, statistics and greeks; the part for linked quotes
// writes to the log alone. Values that are missing are left out of the item or become null, and
// the small helpers at the top do that mapping and the number formatting.
constexpr const char* HELP =
    R"(Show the underlying IBKR contract details for a symbol.

    Usage:
        info <symbol...>

    Arguments:
        * symbol: One or more symbols to show details for

    Examples:
        info AAPL
        info AAPL MSFT
    )";

// Stands for a missing number inside the calculations. Any arithmetic on it gives NaN again, so a
// figure derived from a missing input is missing too, and number() turns it into null at the end.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Supplied by the broker and not zero.
bool present(double v) {
    // Zero counts as no value here, so a field at 0 gets no key in the item. The volatility
    // comparison in report leans on this as well: it divides by both volatilities, and neither can
    // be 0 once they have passed this test.
    return broker::isPresent(v) && v != 0;
}

// Builds the format from the contract's own number of decimals: digits of 2 gives ",.2f", so
// 1234.5 reads 1,234.50.
std::string money(double v, int digits) {
    return util::formatNumber(v, fmt::format(",.{}f", digits));
}

// A whole size without a decimal point, else as it is.
std::string sizeText(double v) {
    // The bound of 1e15 keeps the cast to long long well inside its range; a whole number beyond
    // it is printed as a double instead. 300.0 gives "300" and 0.5 stays "0.5".
    if (!broker::isPresent(v)) return "None";
    if (std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return util::reprDouble(v);
}

// JSON has no NaN or infinity, so both become null. Table cells go through here, which lets the
// calculations before it run on without checks of their own.
util::json number(double v) {
    return std::isfinite(v) ? util::json(v) : util::json(nullptr);
}

// The table of an average as {column: {duration: value}}.
util::json tableData(const quote::ScoreTable& t) {
    // The score table holds its cells by row, so this turns it round: the outer loop walks the
    // columns and reads cells[r][c] down the rows. Each row of cells must therefore be at least as
    // long as the list of columns.
    util::json out = util::json::object();
    for (size_t c = 0; c < t.columns.size(); ++c) {
        util::json col = util::json::object();
        for (size_t r = 0; r < t.rows.size(); ++r) col[std::to_string(t.rows[r])] = number(t.cells[r][c]);
        out[t.columns[c]] = col;
    }
    return out;
}

// Keeps the row order of the score table and puts the duration in the index, as the label of its
// row, where tableData uses the same text as the inner key.
util::Frame frameOf(const quote::ScoreTable& t) {
    util::Frame f;
    f.columns = t.columns;
    for (size_t r = 0; r < t.rows.size(); ++r) {
        std::vector<util::json> row;
        for (double v : t.cells[r]) row.push_back(number(v));
        f.rows.push_back(std::move(row));
        f.index.push_back(std::to_string(t.rows[r]));
    }
    return f;
}

class IOpInfo : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        // The star collects all the words given into one list, which run reads back under the name
        // "symbols" without the star. The conversion is applied to that list, so run sees the
        // symbols after expansion.
        return {{.name = "*symbols", .convert = expandedSymbolList}};
    }

    // Works in three passes: symbols to contracts, contracts to qualified contracts, and those to
    // items. The contracts part of the answer lists every qualified contract, while items can be
    // shorter, because a contract without a live quote is passed over.
    boost::asio::awaitable<util::json> run() override {
        std::vector<broker::Contract> contracts;
        std::vector<std::string> notFound;
        // Goes over the whole list before the loop starts, and so before the first await and the
        // first quote request.
        checkWordLookups(*state, "info", arg("symbols").get<std::vector<std::string>>());
        for (const auto& s : arg("symbols")) {
            auto [name, contract] = co_await state->positionalQuoteRepopulate(s.get<std::string>());
            if (contract)
                contracts.push_back(*contract);
            else
                notFound.push_back(s.get<std::string>());
        }
        // One symbol without a contract does not stop the others: if AAPL is found and XYZ is not,
        // the run goes on and XYZ is listed under "failed". It throws only when nothing was found,
        // and then the message names just the first symbol.
        if (contracts.empty() && !notFound.empty())
            throw util::InputError("No contract found for: " + notFound.front());
        util::log::info("Inbound Contracts:\n{}", listText(contracts));
        auto qualified = co_await state->qualify(contracts);
        // The qualified results are optionals. The empty ones are dropped here, so the loops below
        // can use each contract without a check.
        std::vector<broker::Contract> qcontracts;
        for (const auto& q : qualified)
            if (q) qcontracts.push_back(*q);
        util::log::info("Qualified Contracts:\n{}", listText(qcontracts));

        util::json summaries = util::json::array();
        for (const auto& c : qcontracts)
            summaries.push_back({{"symbol", c.symbol},
                                 {"secType", c.secType},
                                 {"conId", c.conId},
                                 {"primaryExchange", c.primaryExchange.empty()
                                                         ? util::json(nullptr)
                                                         : util::json(c.primaryExchange)}});
        util::json items = util::json::array();
        for (const auto& contract : qcontracts) {
            // A bag is defined by its legs and can have a conId of 0, so it is let through. Any
            // other contract needs an id to go on. A contract without a lookup key or without a
            // quote under that key is passed over in the same way, with no error.
            if (!contract.isBag() && contract.conId == 0) continue;
            const int digits = state->decimals(contract);
            auto key = lookupKey(contract);
            quote::ITicker* q = key ? state->quotes.find(*key) : nullptr;
            if (!q) continue;
            util::json item = {{"symbol", contract.symbol},
                               {"conId", contract.conId},
                               {"secType", contract.secType}};
            // The coroutine writes into item through a reference, so item has to stay in place
            // until the await is over; it is moved into the list only after that.
            co_await report(*q, digits, item);
            items.push_back(std::move(item));
        }
        util::json answer{{"contracts", std::move(summaries)}, {"items", std::move(items)}};
        if (!notFound.empty()) answer["failed"] = notFound;
        co_return answer;
    }

  private:
    // The separator ends in a line break and one space, so the second and later contracts line up
    // behind the opening bracket. An empty list gives "[]".
    static std::string listText(const std::vector<broker::Contract>& cs) {
        std::string out = "[";
        for (size_t i = 0; i < cs.size(); ++i) out += (i ? ",\n " : "") + broker::toString(cs[i]);
        return out + "]";
    }

    // The quote's broker fields that are present, as name=value pairs.
    static std::string tickerDump(const broker::Ticker& t) {
        std::string out = "Ticker(contract=" + broker::toString(t.contract);
        // Tests isPresent and not present(), so a supplied value of exactly 0 still shows in the
        // dump although report gives it no key in the item.
        auto field = [&](const char* name, double v) {
            if (broker::isPresent(v)) out += fmt::format(", {}={}", name, util::reprDouble(v));
        };
        field("bid", t.bid);
        field("bidSize", t.bidSize);
        field("ask", t.ask);
        field("askSize", t.askSize);
        field("last", t.last);
        field("lastSize", t.lastSize);
        field("prevBid", t.prevBid);
        field("prevAsk", t.prevAsk);
        field("prevLast", t.prevLast);
        field("volume", t.volume);
        field("open", t.open);
        field("high", t.high);
        field("low", t.low);
        field("close", t.close);
        field("vwap", t.vwap);
        field("histVolatility", t.histVolatility);
        field("impliedVolatility", t.impliedVolatility);
        field("openInterest", t.openInterest);
        field("halted", t.halted);
        if (!t.bidExchange.empty()) out += ", bidExchange='" + t.bidExchange + "'";
        if (!t.askExchange.empty()) out += ", askExchange='" + t.askExchange + "'";
        return out + ")";
    }

    // Fills item step by step and logs the same facts as it goes. A key is set only when its value
    // is there, so a reader of the answer must treat every quote field as optional. The bag legs
    // are the one part that has to be awaited; the rest runs straight through.
    boost::asio::awaitable<void> report(quote::ITicker& iticker, int digits, util::json& item) {
        const broker::Ticker& t = iticker.ticker();
        const std::string label = "[" + t.contract.localSymbol + "]";
        util::log::info("Ticker:\n{}", tickerDump(t));
        if (present(t.bid)) item["bid"] = t.bid;
        if (present(t.ask)) item["ask"] = t.ask;
        if (present(t.last)) item["last"] = t.last;
        // Needs both sides, since a missing one would make the difference meaningless. Bid 10.00
        // and ask 10.10 give 0.10, and the log line further down adds half of it, 0.05, as the
        // distance from the middle to either side.
        if (present(t.bid) && present(t.ask)) item["spread"] = t.ask - t.bid;
        // Drops the fraction towards zero, so 12.7 becomes 12. The values reaching it have passed
        // present(), which keeps missing ones away from the integer cast.
        auto whole = [](double v) { return static_cast<long long>(std::trunc(v)); };
        if (present(t.bidSize)) item["bidSize"] = whole(t.bidSize);
        if (present(t.askSize)) item["askSize"] = whole(t.askSize);
        if (present(t.lastSize)) item["lastSize"] = whole(t.lastSize);
        if (present(t.volume)) item["volume"] = whole(t.volume);
        if (present(t.openInterest)) item["openInterest"] = whole(t.openInterest);
        const double hv = t.histVolatility, iv = t.impliedVolatility;
        if (present(hv)) {
            util::log::info("{} Historical Volatility: {}", label, money(hv, digits));
            item["histVolatility"] = hv;
        }
        if (present(iv)) {
            util::log::info("{} Implied Volatility: {}", label, money(iv, digits));
            item["impliedVolatility"] = iv;
        }
        if (present(hv) && present(iv)) {
            // The larger volatility is divided by the smaller, so for positive values the change
            // is not negative and the word alone gives the direction. Historical 0.20 and implied
            // 0.25 give RISING with 100 * (1.25 - 1) = 25; swapped, they give FALLING, also with
            // 25.
            const bool rising = hv < iv;
            const double change = rising ? 100 * (iv / hv - 1) : 100 * (hv / iv - 1);
            util::log::info("{} Volatility: {} ({} %)", label, rising ? "RISING" : "FALLING",
                            money(change, digits));
            item["volatilityTrend"] = rising ? "RISING" : "FALLING";
            item["volatilityChange"] = change;
        }
        if (present(t.last))
            util::log::info("{} Last: ${} x {}", label, money(t.last, digits), sizeText(t.lastSize));
        if (t.contract.isBag()) co_await bagLegs(t, item);

        // Compares a price with the one before it and logs the direction; nothing goes into item.
        // From 10.00 to 10.05 it logs UP with 0.05, and an unchanged price is FLAT.
        auto tick = [&](double current, double prev, const char* name, const std::string& xchanges,
                        double xsize) {
            // A quote that has just started has no previous price yet, and then there is no
            // direction to report.
            if (!present(current) || !present(prev)) return;
            const double amt = current - prev;
            const char* udl = amt > 0 ? "UP" : amt < 0 ? "DOWN" : "FLAT";
            // The exchange text holds one letter for each exchange, so its length is the count:
            // "KPQ" reads as 3 exchanges. The LAST tick passes an empty text and gets no such
            // details.
            std::string details;
            if (!xchanges.empty())
                details = fmt::format(" @ ${} x {} on {} exchanges", money(current, digits),
                                      util::formatNumber(broker::isPresent(xsize) ? xsize : 0.0, ",.0f"),
                                      xchanges.size());
            util::log::info("{} {} tick {} (${}){}", label, name, udl, money(amt, digits), details);
        };
        tick(t.bid, t.prevBid, "BID", t.bidExchange, t.bidSize);
        tick(t.ask, t.prevAsk, "ASK", t.askExchange, t.askSize);
        tick(t.last, t.prevLast, "LAST", "", NaN);
        if (present(t.bid) && present(t.ask))
            util::log::info("{} Spread: ${} (± ${})", label, money(t.ask - t.bid, digits),
                            money((t.ask - t.bid) / 2, digits));
        // A halted field of 0 does not pass present(), so a quote that trades normally gets
        // neither the warning nor the key; the key is absent rather than false.
        if (present(t.halted)) {
            util::log::warning("{} IS HALTED!", label);
            item["halted"] = true;
        }
        statistics(iticker, digits, label, item);
        links(iticker, label);
        greeks(t, item);
    }

    // The legs of a bag carry only contract ids, so their names have to be looked up: one bare
    // contract is made for each leg, in leg order, and qualified in a single call. The results are
    // then matched to the legs by position.
    boost::asio::awaitable<void> bagLegs(const broker::Ticker& t, util::json& item) {
        const auto& legs = t.contract.comboLegs;
        util::log::info("Bag has {} legs:", legs.size());
        std::vector<broker::Contract> byId;
        for (const auto& leg : legs) {
            broker::Contract c;
            c.conId = leg.conId;
            byId.push_back(c);
        }
        auto got = co_await state->qualify(byId);
        util::json out = util::json::array();
        std::string syntax;
        for (size_t i = 0; i < legs.size(); ++i) {
            // A leg that could not be qualified keeps its row with an empty local symbol, so the
            // output has as many rows as the bag has legs.
            const std::string local = i < got.size() && got[i] ? got[i]->localSymbol : "";
            std::string bare = local;
            // Local symbols of options are padded with blanks inside; the log shows the symbol
            // both as it is and with the blanks taken out, so "AB  C1" also appears as "ABC1".
            bare.erase(std::remove(bare.begin(), bare.end(), ' '), bare.end());
            util::log::info("    {:>4} {:>3} {} ({})", legs[i].action, legs[i].ratio, local, bare);
            out.push_back({{"action", legs[i].action},
                           {"ratio", legs[i].ratio},
                           {"conId", legs[i].conId},
                           {"localSymbol", local}});
            // Joins action, ratio and contract id of all legs with single blanks. Two legs give,
            // for example, "BUY 1 111 SELL 2 222".
            syntax += fmt::format("{}{} {} {}", syntax.empty() ? "" : " ", legs[i].action,
                                  legs[i].ratio, legs[i].conId);
        }
        item["bagLegs"] = out;
        util::log::info("{}", syntax);
        item["bagQuoteSyntax"] = syntax;
    }

    // Runs without an await, so it can hold pointers into the quote for the whole call. Each block
    // covers one family of figures, and a family with no data leaves its key out of item.
    static void statistics(const quote::ITicker& q, int digits, const std::string& label,
                           util::json& item) {
        // One line of the list of averages to print. The pointer borrows the average from the
        // quote; decimals goes to the score table, while format applies to the two differences in
        // the title.
        struct Row {
            const quote::TWEMA* average;
            int decimals;
            const char* caption;
            const char* format;
            const char* key;
        };
        // Implied volatility and delta are tracked as averages of their own only where they have a
        // meaning, so those two tables are added for options, futures options and bags and left
        // out for the rest.
        const bool optionLike = q.kind() == broker::ContractKind::Option ||
                                q.kind() == broker::ContractKind::FuturesOption ||
                                q.kind() == broker::ContractKind::Bag;
        std::vector<Row> rows = {{&q.emaTradeRate, 0, "Trade Rate Stats", ".10f", "tradeRateStats"},
                                 {&q.emaVolumeRate, 2, "Volume Rate Stats", ".10f", "volumeRateStats"}};
        if (optionLike) {
            rows.push_back({&q.emaIV, 3, "IV Stats", ".10f", "ivStats"});
            rows.push_back({&q.emaDelta, 3, "Delta Stats", ".10f", "deltaStats"});
        }
        rows.push_back({&q.ema, digits, "Price Stats", ".22f", "priceStats"});
        for (const Row& r : rows) {
            const quote::ScoreTable table = r.average->logScoreFrame(r.decimals);
            util::printFrame(frameOf(table),
                             fmt::format("{} [scores [prev {}] [vwap {}]]", r.caption,
                                         util::formatNumber(r.average->diffPrevLogScore(), r.format),
                                         util::formatNumber(r.average->diffVWAPLogScore(), r.format)));
            // The frame above is printed even without rows, but the item gets the key only when
            // there is data behind it.
            if (!table.rows.empty())
                item[r.key] = {{"prevLogScore", r.average->diffPrevLogScore()},
                               {"vwapLogScore", r.average->diffVWAPLogScore()},
                               {"data", tableData(table)}};
        }

        const quote::QuoteFlowAnalysis flow = q.quoteflow.analyze();
        util::log::info("{} QuoteFlow Duration: {} s", label, util::formatNumber(flow.duration, ",.3f"));
        auto byStep = [](const auto& entries) {
            util::json out = util::json::object();
            // Uses the price step as the key, written as text because JSON keys are strings.
            for (const auto& [step, v] : entries) out[util::formatNumber(step, "")] = v;
            return out;
        };
        item["quoteFlow"] = {{"duration", flow.duration},
                             {"upSpeed", byStep(flow.upspeed)},
                             {"upLen", byStep(flow.uplen)},
                             {"downSpeed", byStep(flow.downspeed)},
                             {"downLen", byStep(flow.downlen)}};
        // Joins two lists that share the price step: the mean time from speeds and the count from
        // lens. The steps are compared for exact equality, and one without a partner shows a count
        // of 0. A step of 0.05 with a mean of 1.5 and a count of 4 reads "1.500 s (4)" under its
        // dollar key.
        auto moves = [](const auto& speeds, const auto& lens) {
            util::json out = util::json::object();
            for (const auto& [step, mean] : speeds) {
                int n = 0;
                for (const auto& [s, c] : lens)
                    if (s == step) n = c;
                out["$" + util::formatNumber(step, "")] =
                    fmt::format("{} s ({})", util::formatNumber(mean, ",.3f"), n);
            }
            return out.dump();
        };
        util::log::info("{} QuoteFlow UP Average Time: {}", label, moves(flow.upspeed, flow.uplen));
        util::log::info("{} QuoteFlow DOWN Average Time: {}", label, moves(flow.downspeed, flow.downlen));

        if (!q.atrs.empty()) {
            util::json atr = util::json::object();
            for (const auto& [w, a] : q.atrs) {
                atr[std::to_string(w)] = a.current();
                util::log::info("{} ATR [{}]: {}", label, w, money(a.current(), digits));
            }
            item["atr"] = atr;
        }
        if (!q.rsis.empty()) {
            util::json rsi = util::json::object();
            for (const auto& [w, r] : q.rsis) {
                // Rounds to two decimals for display and the answer. The status below tests the
                // unrounded value, so 69.996 is shown as 70.0 but gets no mark, while exactly 70
                // and exactly 30 do.
                const double v = std::nearbyint(r.current() * 100) / 100;
                rsi[std::to_string(w)] = v;
                const char* status = r.current() >= 70 ? " (超买)" : r.current() <= 30 ? " (超卖)" : "";
                util::log::info("{} RSI [{}]: {}{}", label, w, util::reprDouble(v), status);
            }
            item["rsi"] = rsi;
        }
        if (!q.nines.empty()) {
            util::json nine = util::json::object();
            for (const auto& [w, n] : q.nines) {
                const auto s = n.current();
                nine[std::to_string(w)] = {{"buy_count", s.buy_count},
                                           {"sell_count", s.sell_count},
                                           {"buy_signal", s.buy_signal},
                                           {"sell_signal", s.sell_signal}};
                util::log::info("{} Nine [{}]: buy={} sell={} buy_sig={} sell_sig={}", label, w,
                                s.buy_count, s.sell_count, s.buy_signal ? "True" : "False",
                                s.sell_signal ? "True" : "False");
            }
            item["nine"] = nine;
        }

        // At least two values are needed: the deviation divides by the size less one. The values
        // are copied out before sorting because the history must keep its order in time.
        if (q.history.size() >= 2) {
            std::vector<double> xs;
            for (size_t i = 0; i < q.history.size(); ++i) xs.push_back(q.history[i]);
            std::sort(xs.begin(), xs.end());
            const size_t m = xs.size() - 1;
            std::vector<double> cuts;
            // Finds the six cut points that split the sorted values into seven equal parts, in
            // integer steps so that the position is exact: j is the value below the cut and d the
            // sevenths of the way to the next. For 10, 20, 30, m is 2 and the first cut has p = 2,
            // j = 0, d = 2, so (10 * 5 + 20 * 2) / 7 = 12.86.
            for (size_t i = 1; i <= 6; ++i) {
                const size_t p = i * m, j = p / 7, d = p % 7;
                const double next = j + 1 < xs.size() ? xs[j + 1] : xs[j];
                cuts.push_back((xs[j] * static_cast<double>(7 - d) + next * static_cast<double>(d)) / 7);
            }
            const double current = q.ema[0];
            // Counts the cuts below the current average, which is the place where the marker goes
            // among them. With cuts 12.86, 15.71, 18.57, 21.43, 24.29, 27.14 and a current value
            // of 20 the count is 3, so [X] stands between 18.57 and 21.43. Above all six it comes
            // last.
            const size_t bpos = static_cast<size_t>(
                std::count_if(cuts.begin(), cuts.end(), [&](double c) { return c < current; }));
            std::vector<std::string> qss;
            for (double c : cuts) qss.push_back(money(c, digits));
            qss.insert(qss.begin() + static_cast<std::ptrdiff_t>(bpos), "[X]");
            const double low = xs.front(), high = xs.back();
            const double mean = std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
            double ss = 0;
            for (double x : xs) ss += (x - mean) * (x - mean);
            // The sample deviation, divided by the count less one, as the history is a sample of
            // the prices.
            const double sd = std::sqrt(ss / static_cast<double>(xs.size() - 1));
            util::log::info("{} stats (from {}): [range {}] [min {}] [max {}] [std {}]", label, xs.size(),
                            money(high - low, digits), money(low, digits), money(high, digits),
                            money(sd, digits));
            item["stats"] = {{"range", high - low}, {"min", low}, {"max", high}, {"std", sd},
                             {"count", xs.size()}};
            std::string joined;
            for (const auto& s : qss) joined += (joined.empty() ? "" : " :: ") + s;
            util::log::info("{} range: {}", label, joined);
        }
    }

    // Covers both directions of the link between a spread and its parts: the bags this quote
    // belongs to and, for a spread, the legs it is made of. Quotes without either log nothing.
    static void links(const quote::ITicker& q, const std::string& label) {
        if (!q.bags.empty()) {
            util::json bags = util::json::array();
            for (const quote::ITicker* b : q.bags) {
                util::json legs = util::json::array();
                for (const auto& leg : b->contract().comboLegs)
                    legs.push_back(fmt::format("ComboLeg(conId={}, ratio={}, action='{}')", leg.conId,
                                               leg.ratio, leg.action));
                bags.push_back(legs);
            }
            util::log::info("{} Bags ({}): {}", label, q.bags.size(), bags.dump());
        }
        if (!q.legs.empty()) {
            util::log::info("{} Tracking Legs ({}):", label, q.legs.size());
            for (const auto& [ratio, leg] : q.legs) {
                // A leg's place can be empty, with no quote behind it; that is logged as a warning
                // and the remaining legs are still listed.
                if (leg)
                    util::log::info("    [ratio {:>2}] {}", ratio, broker::toString(leg->contract()));
                else
                    util::log::warning("    LEG NOT PRESENT");
            }
        }
    }

    // Builds one row for each set of greeks the broker has sent, then a summary across the rows
    // when there are at least two. Contracts of other kinds return early and get no greeks key.
    static void greeks(const broker::Ticker& t, util::json& item) {
        const broker::ContractKind kind = broker::kindOf(t.contract);
        if (kind != broker::ContractKind::Option && kind != broker::ContractKind::FuturesOption &&
            kind != broker::ContractKind::Bag)
            return;
        std::vector<std::pair<std::string, const broker::OptionComputation*>> records;
        // Keeps the fixed order bid, ask, last, model and skips the sets that are empty. The
        // stored pointers lead into the ticker itself, which is fine for this call as it does not
        // suspend.
        for (const auto& [name, g] : {std::pair{"bid", &t.bidGreeks}, {"ask", &t.askGreeks},
                                      {"last", &t.lastGreeks}, {"model", &t.modelGreeks}})
            if (*g) records.emplace_back(name, &**g);
        if (records.empty()) return;
        const std::vector<std::string> columns = {"impliedVol", "delta", "optPrice", "gamma", "vega",
                                                  "theta", "undPrice", "theta%", "delta%", "Θ/Δ",
                                                  "day+1", "day+2", "day+3"};
        auto v = [](const std::optional<double>& x) { return x ? *x : NaN; };
        auto r2 = [](double x) { return std::nearbyint(x * 100) / 100; };
        // An option's price cannot fall below zero, so the projected prices stop there. NaN is
        // passed through first, so an unknown price stays unknown and does not turn into 0.
        auto floor0 = [](double x) { return std::isnan(x) ? x : std::max(x, 0.0); };
        std::vector<std::vector<double>> table;
        util::Frame frame;
        frame.columns = columns;
        util::json byName = util::json::object();
        for (const auto& [name, g] : records) {
            // The derived columns come from these three. With price 2.00, theta -0.30 and delta
            // 0.40, theta% is -0.15 and delta% 0.20, both plain ratios, and theta over delta with
            // its sign turned is 0.75. The next days take theta off once, twice and three times:
            // 1.70, 1.40, 1.10. The order of the cells must match the list of columns above.
            const double price = v(g->optPrice), theta = v(g->theta), delta = v(g->delta);
            std::vector<double> row = {v(g->impliedVol), delta, price, v(g->gamma), v(g->vega), theta,
                                       v(g->undPrice), r2(theta / price), r2(delta / price),
                                       r2(-theta / delta), floor0(r2(price + theta)),
                                       floor0(r2(price + 2 * theta)), floor0(r2(price + 3 * theta))};
            std::vector<util::json> cells;
            for (double x : row) cells.push_back(number(x));
            frame.rows.push_back(std::move(cells));
            frame.index.push_back(name);
            table.push_back(std::move(row));
            // In the answer a zero greek is given as null, like a missing one; the printed table
            // keeps the zero.
            auto nonZero = [](const std::optional<double>& x) {
                return x && *x != 0 ? util::json(*x) : util::json(nullptr);
            };
            byName[name] = {{"delta", nonZero(g->delta)},       {"gamma", nonZero(g->gamma)},
                            {"theta", nonZero(g->theta)},       {"vega", nonZero(g->vega)},
                            {"optPrice", nonZero(g->optPrice)}, {"impliedVol", nonZero(g->impliedVol)}};
        }
        util::printFrame(frame, "Greeks Table");
        item["greeks"] = byName;
        if (table.size() < 2) return;
        util::json summary = {{"min", util::json::object()}, {"max", util::json::object()},
                              {"mean", util::json::object()}};
        // The three rows start empty and are filled side by side, one column per turn of the loop,
        // so rows 0, 1 and 2 must stay in the order min, max, mean of the index.
        util::Frame sframe{.columns = columns, .rows = {{}, {}, {}}, .index = {"min", "max", "mean"}};
        for (size_t c = 0; c < columns.size(); ++c) {
            std::vector<double> xs;
            // Missing cells are left out column by column, so the mean divides by the values found
            // and not by the number of rows: 0.40, missing and 0.50 give 0.45. A column with no
            // values at all must not reach min_element, whose result could not be read, and
            // becomes null.
            for (const auto& row : table)
                if (!std::isnan(row[c])) xs.push_back(row[c]);
            const double lo = xs.empty() ? NaN : *std::min_element(xs.begin(), xs.end());
            const double hi = xs.empty() ? NaN : *std::max_element(xs.begin(), xs.end());
            const double mean = xs.empty() ? NaN
                                           : std::accumulate(xs.begin(), xs.end(), 0.0) /
                                                 static_cast<double>(xs.size());
            summary["min"][columns[c]] = number(lo);
            summary["max"][columns[c]] = number(hi);
            summary["mean"][columns[c]] = number(mean);
            sframe.rows[0].push_back(number(lo));
            sframe.rows[1].push_back(number(hi));
            sframe.rows[2].push_back(number(mean));
        }
        util::printFrame(sframe, "Summary Greeks Table");
        item["summaryGreeks"] = summary;
    }
};

}  // namespace

// Ties the class to its command word and help text. The dotted name ends in the folder and the
// file's base name, the shape that sourceFileOf in meta.cpp takes apart.
void load_info() {
    commandModule<IOpInfo>(command("info"), "IOpInfo", "kestrelix.cmds.utilities.info", HELP);
}

}  // namespace kx::app::cmds::utilities

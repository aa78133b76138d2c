// Tick-grid compliance and the current quote of the application record: the
// one front of every order path to the instrument database and the live quotes.

// g++ 12 reports a false mismatched-new-delete on Asio's coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <cmath>
#include <utility>

#include "app/helpers/money.hpp"
#include "app/placement/comply.hpp"
#include "app/placement/errors.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app {

using util::Decimal;

boost::asio::awaitable<std::optional<Decimal>> AppRecord::comply(broker::Contract contract,
                                                                 Decimal price,
                                                                 util::ROUND direction) {
    co_return co_await placement::comply(idb.get(), std::move(contract), price, direction);
}

boost::asio::awaitable<std::optional<Decimal>> AppRecord::complyNear(broker::Contract contract,
                                                                     Decimal price) {
    co_return co_await placement::comply(idb.get(), std::move(contract), price, util::ROUND::NEAR);
}

boost::asio::awaitable<std::optional<Decimal>> AppRecord::complyUp(broker::Contract contract,
                                                                   Decimal price) {
    co_return co_await placement::comply(idb.get(), std::move(contract), price, util::ROUND::UP);
}

boost::asio::awaitable<std::optional<Decimal>> AppRecord::complyDown(broker::Contract contract,
                                                                     Decimal price) {
    co_return co_await placement::comply(idb.get(), std::move(contract), price, util::ROUND::DOWN);
}

boost::asio::awaitable<std::optional<Decimal>> AppRecord::tickIncrement(broker::Contract contract) {
    co_return co_await complyUp(std::move(contract), placement::TICK_PROBE);
}

int AppRecord::decimals(const broker::Contract& contract) {
    return placement::displayDecimals(idb ? idb->decimals(contract) : std::nullopt);
}

namespace {

std::optional<double> value(double v) {
    return std::isnan(v) ? std::nullopt : std::optional(v);
}

std::string ageText(std::chrono::system_clock::time_point then,
                    std::chrono::system_clock::time_point now) {
    if (then >= now) return "now";
    return as_duration(std::chrono::duration<double>(now - then).count());
}

}  // namespace

std::pair<std::optional<double>, std::optional<double>> AppRecord::currentQuote(
    const QuoteKey& sym, bool show, std::source_location caller) {
    quote::ITicker* q = quotes.find(sym);
    if (!q || (q->contract().conId == 0 && q->contract().symbol.empty() &&
               q->contract().comboLegs.empty()))
        throw placement::PlacementAssertionError("Why doesn't " + toString(sym) +
                                                 " exist in the quote state?");
    const quote::QuoteSizes current = q->quote();
    const auto bid = value(current.bid);
    const auto ask = value(current.ask);
    const bool hasQuotes = bid || ask;
    const broker::Ticker& t = q->ticker();

    if (show && hasQuotes) {
        const broker::Contract& c = q->contract();
        const int digits = decimals(c);
        const std::string spec = fmt::format(",.{}f", digits);
        auto price = [&](double v) { return util::formatNumber(v, spec); };
        double mid = 0;
        if (!bid) {
            mid = *ask == 0 ? t.last : *ask;
        } else {
            if (!ask) throw placement::PlacementAssertionError();
            mid = (*bid + *ask) / 2;
        }
        if (!std::isnan(mid) && mid != 0 && idb) {
            if (auto onGrid = idb->roundOrNothing(c, Decimal::fromShortest(mid))) mid = *onGrid;
        }
        const auto now = std::chrono::system_clock::now();
        std::vector<std::string> parts;
        parts.push_back(fmt::format("{} :: {}:", c.secType,
                                    c.localSymbol.empty() ? c.symbol : c.localSymbol));
        parts.push_back(!std::isnan(t.bid) && t.bid != 0
                            ? fmt::format("bid {} x {}", price(current.bid),
                                          util::reprDouble(current.bidSize))
                            : std::string("bid NONE"));
        parts.push_back("mid " + price(mid));
        parts.push_back(
            fmt::format("ask {} x {}", price(current.ask), util::reprDouble(current.askSize)));
        parts.push_back(!std::isnan(t.last) && t.last != 0
                            ? fmt::format("last {} x {}", price(t.last),
                                          util::reprDouble(t.lastSize))
                            : std::string("(no last trade)"));
        parts.push_back(t.lastTimestamp ? "last trade " + ageText(*t.lastTimestamp, now)
                                        : std::string("(no last trade timestamp)"));
        parts.push_back(t.time ? "updated " + ageText(*t.time, now)
                               : std::string("(no last update time)"));
        std::string line;
        for (const auto& p : parts) line += (line.empty() ? "" : "    ") + p;
        util::log::write("INFO", line, util::log::sourceOf(caller));
    }

    if (hasQuotes) return {bid, ask};
    if (auto last = value(t.last)) return {last, last};
    return {std::nullopt, std::nullopt};
}

}  // namespace kx::app

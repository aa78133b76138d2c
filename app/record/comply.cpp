// Tick-grid compliance and the current quote of the application record: the
// one front of every order path to the instrument database and the live quotes.

// g++ 12 reports a false mismatched-new-delete on Asio's coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <cmath>
#include <iterator>
#include <string_view>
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
        // One buffer, the parts four blanks apart.
        fmt::memory_buffer line;
        auto out = std::back_inserter(line);
        constexpr std::string_view gap = "    ";
        fmt::format_to(out, "{} :: {}:", c.secType,
                       c.localSymbol.empty() ? c.symbol : c.localSymbol);
        line.append(gap);
        if (!std::isnan(t.bid) && t.bid != 0)
            fmt::format_to(out, "bid {} x {}", price(current.bid),
                           util::reprDouble(current.bidSize));
        else
            line.append(std::string_view("bid NONE"));
        fmt::format_to(out, "{}mid {}{}ask {} x {}{}", gap, price(mid), gap, price(current.ask),
                       util::reprDouble(current.askSize), gap);
        if (!std::isnan(t.last) && t.last != 0)
            fmt::format_to(out, "last {} x {}", price(t.last), util::reprDouble(t.lastSize));
        else
            line.append(std::string_view("(no last trade)"));
        line.append(gap);
        if (t.lastTimestamp)
            fmt::format_to(out, "last trade {}", ageText(*t.lastTimestamp, now));
        else
            line.append(std::string_view("(no last trade timestamp)"));
        line.append(gap);
        if (t.time)
            fmt::format_to(out, "updated {}", ageText(*t.time, now));
        else
            line.append(std::string_view("(no last update time)"));
        util::log::write("INFO", std::string_view(line.data(), line.size()),
                         util::log::sourceOf(caller));
    }

    if (hasQuotes) return {bid, ask};
    if (auto last = value(t.last)) return {last, last};
    return {std::nullopt, std::nullopt};
}

}  // namespace kx::app

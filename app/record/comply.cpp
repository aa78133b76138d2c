// Tick-grid compliance and the current quote of the application record: the
// one front of every order path to the instrument database and the live quotes.

#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "app/helpers/money.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "app/placement/comply.hpp"
#include "app/placement/errors.hpp"
#include "app/placement/held_lines.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app {

using util::Decimal;

// The compliance coroutine owns its arguments: these forward it without a frame
// of their own.
boost::asio::awaitable<std::optional<Decimal>> AppRecord::comply(broker::Contract contract,
                                                                 Decimal price,
                                                                 util::ROUND direction) {
    return placement::comply(idb.get(), std::move(contract), price, direction);
}

boost::asio::awaitable<std::optional<Decimal>> AppRecord::complyNear(broker::Contract contract,
                                                                     Decimal price) {
    return placement::comply(idb.get(), std::move(contract), price, util::ROUND::NEAR);
}

boost::asio::awaitable<std::optional<Decimal>> AppRecord::complyUp(broker::Contract contract,
                                                                   Decimal price) {
    return placement::comply(idb.get(), std::move(contract), price, util::ROUND::UP);
}

boost::asio::awaitable<std::optional<Decimal>> AppRecord::complyDown(broker::Contract contract,
                                                                     Decimal price) {
    return placement::comply(idb.get(), std::move(contract), price, util::ROUND::DOWN);
}

// Rounding a small probe price up lands on the first grid step above zero, which is the tick
// itself as long as the probe is not larger: on a 0.25 grid, 0.01 becomes 0.25.
boost::asio::awaitable<std::optional<Decimal>> AppRecord::tickIncrement(broker::Contract contract) {
    return complyUp(std::move(contract), placement::TICK_PROBE);
}

// The variant for callers that cannot suspend. It only reads the known instruments; decimals() is
// what fills them. Bags skip that shortcut and go to the placement function.
std::optional<Decimal> AppRecord::complyNow(const broker::Contract& contract, const Decimal& price,
                                            util::ROUND direction) const {
    // A record known by contract id rounds as the database would, without its key.
    if (broker::kindOf(contract) != broker::ContractKind::Bag)
        if (const KnownInstrument* known = knownInstrument(contract))
            return known->record->round(contract.exchange, price, direction);
    return placement::complyNow(idb.get(), contract, price, direction);
}

// Returns a pointer into the map, or null for "ask the database". Do not keep it across a call to
// decimals(), which may clear the map or overwrite the entry.
const AppRecord::KnownInstrument* AppRecord::knownInstrument(const broker::Contract& c) const {
    // Entries count only for the database they were learned from, so replacing idb disables them
    // at once, before decimals() clears them. Contract id 0 identifies nothing and never matches.
    if (!idb || c.conId == 0 || knownInstrumentsDb_ != idb.get()) return nullptr;
    auto it = knownInstruments_.find(c.conId);
    if (it == knownInstruments_.end()) return nullptr;
    const KnownInstrument& k = it->second;
    // The id alone is not enough, since rounding depends on the exchange too. The same id with
    // another exchange is treated as unknown, and decimals() may then replace the entry.
    if (k.exchange != c.exchange || k.secType != c.secType || k.tradingClass != c.tradingClass ||
        k.symbol != c.symbol || k.localSymbol != c.localSymbol)
        return nullptr;
    return &k;
}

// Number of digits for display, and also the place where instruments become known: a successful
// database answer is stored so that later calls here, in complyNow() and in currentQuote() avoid
// the database key.
int AppRecord::decimals(const broker::Contract& contract) {
    if (!idb) return placement::displayDecimals(std::nullopt);
    if (const KnownInstrument* known = knownInstrument(contract))
        return placement::displayDecimals(known->decimals);
    // Unknown here: the database answers (and starts a fetch while it has no record).
    const std::optional<int> digits = idb->decimals(contract);
    if (digits && contract.conId != 0) {
        // The first entry learned from a new database drops those of the previous one; otherwise
        // the pointer check would accept old records as current.
        if (knownInstrumentsDb_ != idb.get()) {
            knownInstruments_.clear();
            knownInstrumentsDb_ = idb.get();
        }
        // Stored only when the cache really returns a record, so users of a KnownInstrument can
        // dereference it without a check. There is one entry per contract id, and the latest
        // contract form wins.
        if (auto record = idb->iiCache().lookup(contract))
            knownInstruments_.insert_or_assign(
                contract.conId, KnownInstrument{contract.secType, contract.tradingClass,
                                                contract.symbol, contract.localSymbol,
                                                contract.exchange, std::move(record), *digits});
    }
    return placement::displayDecimals(digits);
}

namespace {

// NaN is the ticker's mark for "no value"; it becomes an empty optional. Zero passes through as a
// real value.
std::optional<double> value(double v) {
    return std::isnan(v) ? std::nullopt : std::optional(v);
}

// The age of `then` at `now` as as_duration() writes it ("now" for none).
void appendAge(fmt::memory_buffer& line, std::chrono::system_clock::time_point then,
               std::chrono::system_clock::time_point now) {
    // A broker time slightly ahead of the local clock reads as "now" instead of a negative age.
    if (then >= now) {
        line.append(std::string_view("now"));
        return;
    }
    appendDuration(line, std::chrono::duration<double>(now - then).count());
}

}  // namespace

namespace {

// What the quote line shows, taken when the quote is read: the line may be
// written later (placement::HeldLines), after the quote has moved on.
struct QuoteLine {
    // Owned copies, not references into the ticker's contract, because a held line may outlive
    // that state.
    std::string secType;
    std::string name;
    int digits = 2;
    bool hasBid = false;
    double bid = 0;
    double bidSize = 0;
    double mid = 0;
    double ask = 0;
    double askSize = 0;
    bool hasLast = false;
    double last = 0;
    double lastSize = 0;
    std::optional<std::chrono::system_clock::time_point> lastTimestamp;
    std::optional<std::chrono::system_clock::time_point> updated;
    // The moment of reading, not of writing: a line held for two seconds still shows the ages as
    // they were when the quote was taken.
    std::chrono::system_clock::time_point now;
    // The caller's position in the source, so the log entry points at whoever asked for the quote.
    spdlog::source_loc source;

    void write() const {
        // One buffer, the parts four blanks apart.
        fmt::memory_buffer line;
        auto append = [&line](std::string_view s) { line.append(s); };
        auto price = [&](double v) { util::appendGroupedFixed(line, v, digits); };
        constexpr std::string_view gap = "    ";
        append(secType);
        append(" :: ");
        append(name);
        append(":");
        append(gap);
        auto priced = [&](std::string_view label, double v, double size) {
            append(label);
            price(v);
            append(" x ");
            append(util::reprDouble(size));
        };
        if (hasBid)
            priced("bid ", bid, bidSize);
        else
            append("bid NONE");
        append(gap);
        append("mid ");
        price(mid);
        append(gap);
        priced("ask ", ask, askSize);
        append(gap);
        if (hasLast)
            priced("last ", last, lastSize);
        else
            append("(no last trade)");
        append(gap);
        if (lastTimestamp) {
            append("last trade ");
            appendAge(line, *lastTimestamp, now);
        } else {
            append("(no last trade timestamp)");
        }
        append(gap);
        if (updated) {
            append("updated ");
            appendAge(line, *updated, now);
        } else {
            append("(no last update time)");
        }
        util::log::write("INFO", std::string_view(line.data(), line.size()), source);
    }
};

}  // namespace

std::pair<std::optional<double>, std::optional<double>> AppRecord::currentQuote(
    const QuoteKey& sym, bool show, std::source_location caller) {
    return currentQuote(sym, show, nullptr, caller);
}

std::pair<std::optional<double>, std::optional<double>> AppRecord::currentQuote(
    const QuoteKey& sym, placement::HeldLines& held, std::source_location caller) {
    return currentQuote(sym, true, &held, caller);
}

// Returns bid and ask, either of which may be empty. Logging is a side effect chosen by show; a
// null held means the line is written at once.
std::pair<std::optional<double>, std::optional<double>> AppRecord::currentQuote(
    const QuoteKey& sym, bool show, placement::HeldLines* held, std::source_location caller) {
    // A ticker whose contract has no id, no symbol and no legs is treated like a missing one:
    // asking for a symbol that was never subscribed is a caller's error.
    quote::ITicker* q = quotes.find(sym);
    if (!q || (q->contract().conId == 0 && q->contract().symbol.empty() &&
               q->contract().comboLegs.empty()))
        throw placement::PlacementAssertionError("Why doesn't " + toString(sym) +
                                                 " exist in the quote state?");
    // One snapshot supplies both the returned pair and the prices in the line, so the log shows
    // what the caller received.
    const quote::QuoteSizes current = q->quote();
    const auto bid = value(current.bid);
    const auto ask = value(current.ask);
    const bool hasQuotes = bid || ask;
    const broker::Ticker& t = q->ticker();

    if (show && hasQuotes) {
        const broker::Contract& c = q->contract();
        // decimals() answers a known instrument from its record; one lookup serves
        // both, and one more after decimals() has learned an unknown one.
        const KnownInstrument* known = knownInstrument(c);
        if (!known && held) held->release();  // an unknown instrument may be fetched
        const int digits = known ? placement::displayDecimals(known->decimals) : decimals(c);
        if (!known) known = knownInstrument(c);
        double mid = 0;
        if (!bid) {
            // Without a bid the ask stands in for the midpoint; it must exist, because hasQuotes
            // is true. An ask of 0 gives way to the last price: ask 0 and last 12.5 show 12.5.
            mid = *ask == 0 ? t.last : *ask;
        } else {
            if (!ask) throw placement::PlacementAssertionError();
            mid = (*bid + *ask) / 2;
        }
        // A midpoint can fall between ticks: 10.00 and 10.05 average 10.025, which a 0.05 grid
        // does not contain. NaN (no last price) and 0 are left alone, and without a database the
        // raw value is shown.
        if (!std::isnan(mid) && mid != 0 && idb) {
            if (known)
                mid = known->record->round(c.exchange, Decimal::fromShortest(mid)).toDouble();
            else if (auto onGrid = idb->roundOrNothing(c, Decimal::fromShortest(mid)))
                mid = *onGrid;
        }
        QuoteLine line{.secType = c.secType,
                       .name = c.localSymbol.empty() ? c.symbol : c.localSymbol,
                       .digits = digits,
                       .hasBid = !std::isnan(t.bid) && t.bid != 0,
                       .bid = current.bid,
                       .bidSize = current.bidSize,
                       .mid = mid,
                       .ask = current.ask,
                       .askSize = current.askSize,
                       .hasLast = !std::isnan(t.last) && t.last != 0,
                       .last = t.last,
                       .lastSize = t.lastSize,
                       .lastTimestamp = t.lastTimestamp,
                       .updated = t.time,
                       .now = std::chrono::system_clock::now(),
                       .source = util::log::sourceOf(caller)};
        // The closure owns the finished line, so it can be written after the ticker has changed.
        if (held)
            held->add([line = std::move(line)] { line.write(); });
        else
            line.write();
    }

    // The raw quote goes back; the rounding above affects only the displayed midpoint.
    if (hasQuotes) return {bid, ask};
    // With neither side quoted, the last price fills both, so a caller averaging the pair gets
    // that price. If it is NaN too, both are empty.
    if (auto last = value(t.last)) return {last, last};
    return {std::nullopt, std::nullopt};
}

}  // namespace kx::app

#include "broker/ticker_update.hpp"

#include "broker/wire.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kx::broker {

namespace {

// Sets `field` to `v` (keeping the old value in `prev` when given); true when it changed.
bool set(double& field, double v, double* prev = nullptr) {
    if (field == v || (std::isnan(field) && std::isnan(v))) return false;
    if (prev) *prev = field;
    field = v;
    return true;
}

double priceOrAbsent(double p) {
    return (p == -1 || isUnset(p)) ? ABSENT : p;
}
double sizeOrAbsent(double s) {
    return (s == 0 || isUnset(s)) ? ABSENT : s;
}
double unsetToAbsent(double v) {
    return isUnset(v) ? ABSENT : v;
}

double parseNumber(std::string_view s) {
    double v = 0;
    if (detail::parseSimpleDecimal(s.data(), s.data() + s.size(), v)) return v;
    return toDouble(s).value_or(ABSENT);
}

// Epoch times in ticks are long digit runs ("1700000000250"): eight digits
// are read at once. For [p, e) starting with 8 to 15 digits that no dot
// follows: the value (as scanSimpleDecimal reads it) and the end of the
// digits; else nullptr, and the caller reads the text the general way.
// Unbounded as in detail::readDigits.
template <bool Bounded = true>
const char* scanLongInteger(const char* p, const char* e, double& out) {
    if constexpr (std::endian::native != std::endian::little) return nullptr;
    if (e - p < 8) return nullptr;
    uint64_t x;
    std::memcpy(&x, p, 8);  // the first character in the low byte
    // All eight are digits when every high nibble is 3 and stays 3 after adding 6.
    constexpr uint64_t HIGH = 0xF0F0F0F0F0F0F0F0;
    if (((x & HIGH) | (((x + 0x0606060606060606) & HIGH) >> 4)) != 0x3333333333333333) {
        return nullptr;
    }
    x -= 0x3030303030303030;
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FF;
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFF;
    uint64_t m = (x * 10000 + (x >> 32)) & 0xFFFFFFFF;
    const char* q = detail::readDigits<Bounded>(p + 8, e, m);
    if (q - p > 15 || ((!Bounded || q != e) && *q == '.')) return nullptr;
    out = static_cast<double>(m);
    return q;
}

// One part's number from p: a long integer first for the time part, else a
// simple decimal; nullptr for another form (see scanSimpleDecimal).
template <bool Bounded>
const char* scanPart(const char* p, const char* e, double& v, bool time) {
    const char* q = time ? scanLongInteger<Bounded>(p, e, v) : nullptr;
    return q ? q : detail::scanSimpleDecimal<Bounded>(p, e, v);
}

// Up to N parts of `s` separated by `sep`; answers how many there were.
template <size_t N>
size_t split(std::string_view s, char sep, std::array<std::string_view, N>& parts) {
    size_t n = 0;
    size_t start = 0;
    while (n < N) {
        size_t k = s.find(sep, start);
        parts[n++] = s.substr(start, k == std::string_view::npos ? s.npos : k - start);
        if (k == std::string_view::npos) break;
        start = k + 1;
    }
    return n;
}

// The numbers (parseNumber) of up to N parts of `s` separated by `sep`, read in
// one pass; answers how many parts there were. Part `timePart` is usually a
// long integer (scanLongInteger).
template <size_t N>
size_t splitNumbers(std::string_view s, char sep, std::array<double, N>& numbers,
                    size_t timePart) {
    const char* p = s.data();
    const char* e = p + s.size();
    // A text that ends in a letter (the RT volume's trade flag) stops every
    // number scan before its end, so that the scans need not compare with it.
    const char last = s.empty() ? '0' : s.back();
    const bool stops = (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z');
    size_t n = 0;
    while (n < N) {
        double v = 0;
        const char* q = stops && p < e ? scanPart<false>(p, e, v, n == timePart)
                                       : scanPart<true>(p, e, v, n == timePart);
        if (!q || (q != e && *q != sep)) {
            q = static_cast<const char*>(std::memchr(p, sep, static_cast<size_t>(e - p)));
            if (!q) q = e;
            v = parseNumber(std::string_view(p, static_cast<size_t>(q - p)));
        }
        numbers[n++] = v;
        if (q == e) break;
        p = q + 1;
    }
    return n;
}

// A bid, ask or last price tick with its size.
bool setQuote(double& field, double& prev, double& sizeField, double& prevSize, double price,
              double size) {
    bool changed = set(field, priceOrAbsent(price), &prev);
    changed |= set(sizeField, sizeOrAbsent(size), &prevSize);
    return changed;
}

// Sets `field` to the time `ms` milliseconds after the epoch; true when it
// changed. Whole milliseconds are kept exactly and a fraction to the nearest
// nanosecond (through a double of nanoseconds "…250" would read as …249.9999).
// A time beyond what a TimePoint holds leaves the field alone.
bool setTime(std::optional<TimePoint>& field, double ms) {
    constexpr double LIMIT = 9e12;  // about the year 2255, inside the nanosecond range
    if (!(std::fabs(ms) < LIMIT)) return false;
    const auto whole = static_cast<int64_t>(ms);              // toward zero
    const double fraction = ms - static_cast<double>(whole);  // exact, of the sign of ms
    const auto nanos = static_cast<int64_t>(fraction * 1e6 + std::copysign(0.5, fraction));
    const TimePoint t(std::chrono::milliseconds(whole) + std::chrono::nanoseconds(nanos));
    if (field == t) return false;
    field = t;
    return true;
}

}  // namespace

int sizeTickOfPrice(int tickType) {
    switch (tickType) {
        case 1:
            return 0;
        case 2:
            return 3;
        case 4:
            return 5;
        case 66:
            return 69;
        case 67:
            return 70;
        case 68:
            return 71;
        default:
            return -1;
    }
}

bool applyTickPrice(Ticker& t, int tickType, double price) {
    double p = priceOrAbsent(price);
    switch (tickType) {
        case 1:
        case 66:
            return set(t.bid, p, &t.prevBid);
        case 2:
        case 67:
            return set(t.ask, p, &t.prevAsk);
        case 4:
        case 68:
            return set(t.last, p, &t.prevLast);
        case 6:
        case 72:
            return set(t.high, p);
        case 7:
        case 73:
            return set(t.low, p);
        case 9:
        case 75:
            return set(t.close, p);
        case 14:
        case 76:
            return set(t.open, p);
        case 15:
            return set(t.low13week, p);
        case 16:
            return set(t.high13week, p);
        case 17:
            return set(t.low26week, p);
        case 18:
            return set(t.high26week, p);
        case 19:
            return set(t.low52week, p);
        case 20:
            return set(t.high52week, p);
        case 35:
            return set(t.auctionPrice, p);
        case 37:
            return set(t.markPrice, p);
        case 50:
            return set(t.bidYield, p);
        case 51:
            return set(t.askYield, p);
        case 52:
            return set(t.lastYield, p);
        case 57:
            return set(t.lastRthTrade, p);
        default:
            return false;
    }
}

[[gnu::flatten]] bool applyTickPriceWithSize(Ticker& t, int tickType, double price, double size) {
    // Bid, ask and last: most of a quote stream, set without a second lookup by tick type.
    switch (tickType) {
        case 1:
        case 66:
            return setQuote(t.bid, t.prevBid, t.bidSize, t.prevBidSize, price, size);
        case 2:
        case 67:
            return setQuote(t.ask, t.prevAsk, t.askSize, t.prevAskSize, price, size);
        case 4:
        case 68:
            return setQuote(t.last, t.prevLast, t.lastSize, t.prevLastSize, price, size);
        default:
            return applyTickPrice(t, tickType, price);
    }
}

bool applyTickSize(Ticker& t, int tickType, double size) {
    double raw = unsetToAbsent(size);
    switch (tickType) {
        case 0:
        case 69:
            return set(t.bidSize, sizeOrAbsent(size), &t.prevBidSize);
        case 3:
        case 70:
            return set(t.askSize, sizeOrAbsent(size), &t.prevAskSize);
        case 5:
        case 71:
            return set(t.lastSize, sizeOrAbsent(size), &t.prevLastSize);
        case 8:
        case 74:
            return set(t.volume, raw);
        case 21:
            return set(t.avVolume, raw);
        case 22:
            return set(t.openInterest, raw);
        case 27:
            return set(t.callOpenInterest, raw);
        case 28:
            return set(t.putOpenInterest, raw);
        case 29:
            return set(t.callVolume, raw);
        case 30:
            return set(t.putVolume, raw);
        case 34:
            return set(t.auctionVolume, raw);
        case 36:
            return set(t.auctionImbalance, raw);
        case 61:
            return set(t.regulatoryImbalance, raw);
        case 63:
            return set(t.volumeRate3Min, raw);
        case 64:
            return set(t.volumeRate5Min, raw);
        case 65:
            return set(t.volumeRate10Min, raw);
        case 86:
            return set(t.futuresOpenInterest, raw);
        case 87:
            return set(t.avOptionVolume, raw);
        case 89:
            return set(t.shortableShares, raw);
        default:
            return false;
    }
}

bool applyTickGeneric(Ticker& t, int tickType, double value) {
    if (tickType == 49 || tickType == 90) return set(t.halted, unsetToAbsent(value));
    double v = (value <= 0 || isUnset(value)) ? ABSENT : value;
    switch (tickType) {
        case 23:
            return set(t.histVolatility, v);
        case 24:
            return set(t.impliedVolatility, v);
        case 31:
            return set(t.indexFuturePremium, v);
        case 46:
            return set(t.shortable, v);
        case 54:
            return set(t.tradeCount, v);
        case 55:
            return set(t.tradeRate, v);
        case 56:
            return set(t.volumeRate, v);
        case 58:
            return set(t.rtHistVolatility, v);
        default:
            return false;
    }
}

bool applyTickString(Ticker& t, int tickType, std::string_view value) {
    switch (tickType) {
        case 32:
            if (t.bidExchange == value) return false;
            t.bidExchange.assign(value);
            return true;
        case 33:
            if (t.askExchange == value) return false;
            t.askExchange.assign(value);
            return true;
        case 84:
            if (t.lastExchange == value) return false;
            t.lastExchange.assign(value);
            return true;
        case 45:
        case 88: {
            const char* e = value.data() + value.size();
            double secs = 0;
            if (scanLongInteger(value.data(), e, secs) != e) secs = parseNumber(value);
            if (isAbsent(secs)) return false;
            return setTime(t.lastTimestamp, secs * 1000);
        }
        case 48:
        case 77: {
            // price;size;epochMillis;totalVolume;vwap;singleTradeFlag
            std::array<double, 5> parts;
            if (splitNumbers(value, ';', parts, 2) < 5) return false;
            auto [price, size, ms, total, vwap] = parts;
            bool changed = false;
            if (tickType == 48) {
                changed |= set(t.rtVolume, total);
                changed |= set(t.vwap, vwap);
                if (isPresent(price)) changed |= set(t.last, price, &t.prevLast);
                if (isPresent(size) && size > 0) changed |= set(t.lastSize, size, &t.prevLastSize);
            } else {
                changed |= set(t.rtTradeVolume, total);
            }
            if (isPresent(ms)) changed |= setTime(t.rtTime, ms);
            return changed;
        }
        case 59: {
            // past12,next12,nextDate,nextAmount
            std::array<std::string_view, 4> parts;
            if (split(value, ',', parts) < 4) return false;
            Dividends d;
            d.past12Months = parseNumber(parts[0]);
            d.next12Months = parseNumber(parts[1]);
            d.nextDate.assign(parts[2]);
            d.nextAmount = parseNumber(parts[3]);
            t.dividends = d;
            return true;
        }
        default:
            return false;
    }
}

bool applyTickOptionComputation(Ticker& t, int tickType, int tickAttrib, double impliedVol,
                                double delta, double optPrice, double pvDividend, double gamma,
                                double vega, double theta, double undPrice) {
    // -1 marks "not computed" for values that are never negative, -2 for the greeks.
    auto positive = [](double v) -> std::optional<double> {
        if (v == -1 || isUnset(v) || std::isnan(v)) return std::nullopt;
        return v;
    };
    auto greek = [](double v) -> std::optional<double> {
        if (v == -2 || isUnset(v) || std::isnan(v)) return std::nullopt;
        return v;
    };
    std::optional<OptionComputation>* field = nullptr;
    switch (tickType) {
        case 10:
        case 80:
            field = &t.bidGreeks;
            break;
        case 11:
        case 81:
            field = &t.askGreeks;
            break;
        case 12:
        case 82:
            field = &t.lastGreeks;
            break;
        case 13:
        case 83:
            field = &t.modelGreeks;
            break;
        case 53:
            field = &t.custGreeks;
            break;
        default:
            return false;
    }
    // Compared and set member by member in place: a whole computation built
    // aside and copied in costs more than the comparisons.
    bool changed = !field->has_value();
    OptionComputation& f = changed ? field->emplace() : **field;
    auto update = [&changed](auto& member, auto v) {
        if (member == v) return;
        member = v;
        changed = true;
    };
    update(f.tickAttrib, tickAttrib);
    update(f.impliedVol, positive(impliedVol));
    update(f.delta, greek(delta));
    update(f.optPrice, positive(optPrice));
    update(f.pvDividend, positive(pvDividend));
    update(f.gamma, greek(gamma));
    update(f.vega, greek(vega));
    update(f.theta, greek(theta));
    update(f.undPrice, positive(undPrice));
    return changed;
}

}  // namespace kx::broker

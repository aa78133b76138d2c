/*
 * Invents price bars with a random walk that begins at an instrument's current price and goes back
 * in time, filling the list from its last element to its first. The bar size and duration texts
 * become seconds first, and the number of bars, their times and the spread of the walk follow from
 * those. The generator is seeded from the contract id and the step, so a repeated request draws
 * the same random numbers. A text that can't be read gives an error and no bars.
 */
#include "tools/gateway-sim/history.hpp"

#include <chrono>
#include <cmath>
#include <random>
#include <sstream>

#include <date/date.h>

namespace kx::sim {

namespace {

using namespace std::chrono;

// Seconds of "<n> <unit>" for bar sizes ("5 mins", "1 hour", "1 day") or
// durations ("30 D", "2 W", "1 M", "1 Y", "3600 S"); 0 when not understood.
int64_t secondsOf(const std::string& text, bool duration) {
    std::istringstream in(text);
    int64_t n = 0;
    std::string unit;
    // A missing number or unit, zero and negative counts all end here, so callers can divide by
    // any result other than 0.
    if (!(in >> n >> unit) || n <= 0) return 0;
    if (duration) {
        if (unit == "S") return n;
        if (unit == "D") return n * 86400;
        if (unit == "W") return n * 7 * 86400;
        if (unit == "M") return n * 30 * 86400;
        if (unit == "Y") return n * 365 * 86400;
        return 0;
    }
    if (unit == "secs" || unit == "sec") return n;
    if (unit == "min" || unit == "mins") return n * 60;
    if (unit == "hour" || unit == "hours") return n * 3600;
    // Days, weeks and months are taken one at a time: "1 day" gives 86400, "2 day" gives 0.
    if (unit == "day") return n == 1 ? 86400 : 0;
    if (unit == "week") return n == 1 ? 7 * 86400 : 0;
    if (unit == "month") return n == 1 ? 30 * 86400 : 0;
    return 0;
}

std::string dateText(sys_seconds t, bool daily, int formatDate) {
    // Format 2 is plain Unix seconds, for daily bars too; other values give text.
    if (formatDate == 2) return std::to_string(t.time_since_epoch().count());
    if (daily) return date::format("%Y%m%d", floor<days>(t));
    return date::format("%Y%m%d %H:%M:%S", t) + " UTC";
}

}  // namespace

BarsResult historicalBars(const Instrument& i, const std::string& endDateTime,
                          const std::string& durationStr, const std::string& barSizeSetting,
                          int formatDate) {
    int64_t step = secondsOf(barSizeSetting, false);
    int64_t span = secondsOf(durationStr, true);
    if (step == 0) return {std::nullopt, "Historical data bar size setting is invalid."};
    if (span == 0) return {std::nullopt, "Historical data duration is invalid."};
    // "30 D" in "1 day" steps gives 30 bars; "1 Y" in "1 min" steps would give 525600 and is cut
    // to 5000. A span shorter than one step still gets one bar.
    int64_t count = std::min<int64_t>(span / step, 5000);
    if (count <= 0) count = 1;
    bool daily = step >= 86400;
    sys_seconds end = floor<seconds>(system_clock::now());
    // Just the first eight characters, the date, are read, and the end is set to 16:00 UTC of that
    // day. A shorter or unreadable text leaves the end at the current time.
    if (endDateTime.size() >= 8) {
        std::istringstream in(endDateTime.substr(0, 8));
        date::sys_days d;
        in >> date::parse("%Y%m%d", d);
        if (!in.fail()) end = d + hours(16);
    }
    // Integer division drops the remainder, so bars start on multiples of the step since the
    // epoch: with 300 s steps 10:07:12 becomes 10:05:00, with daily steps midnight UTC.
    end = sys_seconds(seconds(end.time_since_epoch().count() / step * step));
    std::mt19937_64 rng(static_cast<uint64_t>(i.details.contract.conId) * 31 +
                        static_cast<uint64_t>(step));
    std::normal_distribution<double> z(0, 1);
    double tick = i.details.minTick > 0 ? i.details.minTick : 0.01;
    // Rounds to the tick grid and never goes below one tick, so no bar has a zero or negative
    // price.
    auto round = [&](double v) { return std::max(tick, std::round(v / tick) * tick); };
    // Walk back from the current price, then emit oldest first.
    std::vector<broker::BarData> bars(static_cast<size_t>(count));
    double close = i.quote.last;
    // Volatility is per minute and grows with the square root of time: an hourly step takes about
    // 7.75 times the value.
    double vol = i.volatility * std::sqrt(static_cast<double>(step) / 60);
    for (int64_t k = count - 1; k >= 0; --k) {
        auto& b = bars[static_cast<size_t>(k)];
        double open = close * std::exp(vol * z(rng));
        b.date = dateText(end - seconds(step * (count - 1 - k)), daily, formatDate);
        b.open = round(open);
        b.close = round(close);
        b.high = round(std::max(open, close) * (1 + std::fabs(vol * z(rng)) / 2));
        b.low = round(std::min(open, close) * (1 - std::fabs(vol * z(rng)) / 2));
        b.volume = std::floor(1000 + 500 * std::fabs(z(rng)));
        b.average = std::round((b.open + b.close + b.high + b.low) / 4 * 10000) / 10000;
        b.barCount = 10 + static_cast<int>(std::fabs(z(rng)) * 40);
        // The bar before closes where this one opens, which leaves no gaps in the series.
        close = open;
    }
    BarsAnswer a;
    a.startDate = date::format("%Y%m%d %H:%M:%S", end - seconds(span));
    a.endDate = date::format("%Y%m%d %H:%M:%S", end);
    a.bars = std::move(bars);
    return {std::move(a), ""};
}

}  // namespace kx::sim

/*
 * Turns typed expirations into the date forms that Tradier and the quote keys need, and supplies
 * the lookups, sums and error results that the open-interest commands build on. A command parses
 * its expiration first, sends the tradier form out for the open interest, and can join keyDate
 * with a strike through optionKey() to find an option's live quote. The functions keep no state of
 * their own: prices are read from the record passed in, and the current date comes from the
 * default clock. Problems with a date's form are thrown, while a missing key, price, table or
 * greek becomes a JSON result with an "error" key.
 */
#include "app/cmds/indicators/oicommon.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "app/cmds/utils.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::indicators {
namespace {

// Turns "5" into "05" and an empty text into "00"; a text of two or more characters comes back
// whole, never cut.
std::string padTwo(const std::string& s) {
    return s.size() >= 2 ? s : std::string(2 - s.size(), '0') + s;
}

// YYMMDD of the next `month`-`day` (two digits each) in US/Eastern, today included: a
// date already past this year is next year's. A text that is no date keeps this year.
std::string nextMonthDay(const std::string& month, const std::string& day) {
    // The date is taken in US/Eastern because near midnight the day there can differ from the day
    // in UTC or on the host.
    const auto now = date::floor<std::chrono::seconds>(util::defaultClock().now());
    const auto today = date::year_month_day(
        date::floor<date::days>(date::make_zoned("US/Eastern", now).get_local_time()));
    int year = static_cast<int>(today.year());
    // The digit and length tests come before std::stoi, which would throw on a text without
    // digits.
    if (trading::allDigits(month) && trading::allDigits(day) && month.size() == 2 &&
        day.size() == 2) {
        const auto md = date::month(static_cast<unsigned>(std::stoi(month))) /
                        date::day(static_cast<unsigned>(std::stoi(day)));
        // If today is 10 March 2026, "03-09" has passed and becomes 270309, while "03-10" is not
        // below today and stays 260310. An impossible date such as 13-40 fails ok() and keeps this
        // year.
        if (md.ok() && md < today.month() / today.day()) ++year;
    }
    return fmt::format("{:02}", year % 100) + month + day;
}

}  // namespace

// The form is chosen by shape: a long text starting with a letter is read as an option symbol, one
// with a dash as month and day, and the rest is kept as typed. The other two fields are then
// derived from that result, so they always describe the same date.
Expiration parseExpiration(const std::string& input) {
    Expiration e;
    // The date is found by counting from the end, since the symbol in front varies in length: the
    // last 9 characters are the side and the strike, and the 6 before them are the date.
    // SPY260516C00580000 has 18 characters, so positions 3 to 8 give 260516.
    if (input.size() > 10 && std::isalpha(static_cast<unsigned char>(input[0]))) {
        const size_t from = input.size() >= 15 ? input.size() - 15 : 0;
        const size_t to = input.size() - 9;
        e.expiration = input.substr(from, to > from ? to - from : 0);
    } else if (auto dash = input.find('-'); dash != std::string::npos) {
        // A second dash is refused here because the split below knows only a month and a day;
        // 2026-05-16 would otherwise give the day "05-16".
        if (input.find('-', dash + 1) != std::string::npos)
            throw util::InputError("Expiration '" + input +
                                   "' is not MM-DD: give MM-DD, YYMMDD or YYYYMMDD");
        e.expiration = nextMonthDay(padTwo(input.substr(0, dash)), padTwo(input.substr(dash + 1)));
    } else {
        e.expiration = input;
    }
    const std::string& x = e.expiration;
    // Only texts made wholly of 6 or 8 digits are rewritten, so 260516 and 20260516 both become
    // 2026-05-16. Other input passes through unchanged.
    if (x.size() == 6 && trading::allDigits(x))
        e.tradier = "20" + x.substr(0, 2) + "-" + x.substr(2, 2) + "-" + x.substr(4, 2);
    else if (x.size() == 8 && trading::allDigits(x))  // YYYYMMDD, as the help's examples write it
        e.tradier = x.substr(0, 4) + "-" + x.substr(4, 2) + "-" + x.substr(6, 2);
    else
        e.tradier = x;
    // Drops the century of an eight-digit date, so 20260516 gives the same 260516 in quote keys as
    // the six-digit form does.
    e.keyDate = x.size() == 8 && trading::allDigits(x) ? x.substr(2) : x;
    return e;
}

Expiration parseDgeExpiration(const std::string& input) {
    Expiration e;
    const auto dashes = std::count(input.begin(), input.end(), '-');
    if (input.size() > 10 && std::isalpha(static_cast<unsigned char>(input[0]))) {
        e = parseExpiration(input);
        return e;
    }
    // Removing the dashes turns 2026-05-16 into 20260516, which the eight-digit branch below then
    // formats. If more than 8 characters remain, the last 8 are kept.
    if (dashes == 2) {
        std::string digits;
        for (char c : input)
            if (c != '-') digits += c;
        e.expiration = digits.size() > 8 ? digits.substr(digits.size() - 8) : digits;
    } else if (dashes == 1) {
        // Only the expiration is taken over; tradier and keyDate are derived again below, as for
        // the other forms.
        e.expiration = parseExpiration(input).expiration;
    } else if (dashes > 2) {
        throw util::InputError("Expiration '" + input + "' is not MM-DD or YYYY-MM-DD");
    } else {
        e.expiration = input;
    }
    const std::string& x = e.expiration;
    if (x.size() == 8 && trading::allDigits(x))
        e.tradier = x.substr(0, 4) + "-" + x.substr(4, 2) + "-" + x.substr(6, 2);
    else if (x.size() == 6 && trading::allDigits(x))
        e.tradier = "20" + x.substr(0, 2) + "-" + x.substr(2, 2) + "-" + x.substr(4, 2);
    else
        e.tradier = x;
    e.keyDate = x.size() == 8 && trading::allDigits(x) ? x.substr(2) : x;
    return e;
}

std::optional<util::json> missingTradierKey(const std::string& command) {
    if (hasTradierKey()) return std::nullopt;
    return util::json{{"error", "TRADIER_KEY is not set: " + command +
                                    " needs it for open interest from Tradier (set it in the "
                                    "environment or .env, then restart the service)"}};
}

util::json noPriceError(const std::string& symbol) {
    return {{"error", "No live price for " + symbol + ". Add with 'add " + symbol + "' first."}};
}

// The pointer leads into the record's quote state and is not a copy, so the caller does not own it
// and must test it for null.
const broker::Ticker* liveTicker(const AppRecord& app, const std::string& key) {
    const quote::ITicker* q = app.quotes.find(QuoteKey(key));
    return q ? &q->ticker() : nullptr;
}

util::json spotPrice(const AppRecord& app, const std::string& symbol) {
    const broker::Ticker* t = liveTicker(app, symbol);
    if (!t) return 0.0;
    // A price that is absent or 0 is passed over, so a last of 0 with a bid of 4.90 yields 4.90.
    for (double p : {t->last, t->bid, t->ask})
        if (broker::isPresent(p) && p != 0) return p;
    return 0;
}

// SPY, 260516, 'C' and 580 give SPY260516C00580000. The strike is rounded before the cast because
// a product that lands just below a whole number would otherwise be truncated to one less.
std::string optionKey(const std::string& symbol, const std::string& expiration, char right,
                      double strike) {
    return fmt::format("{}{}{}{:08d}", symbol, expiration, right,
                       static_cast<long long>(std::nearbyint(strike * 1000)));
}

// Rows of 100 calls and 40 puts at 580 and 10 puts at 585 give totals of 100 and 50 and the
// strikes 580 and 585. Any type other than "call" is counted as a put. The set merges a strike
// listed on both sides and hands the strikes over in ascending order.
OpenInterestBySide splitOpenInterest(const TradierOpenInterest& table) {
    OpenInterestBySide out;
    std::set<double> strikes;
    for (const auto& [key, oi] : table) {
        const auto& [strike, type] = key;
        (type == "call" ? out.call : out.put)[strike] += oi;
        (type == "call" ? out.totalCall : out.totalPut) += oi;
        strikes.insert(strike);
    }
    out.strikes.assign(strikes.begin(), strikes.end());
    return out;
}

util::json fetchError(const std::string& symbol, const std::string& tradierExp) {
    return {
        {"error", "Could not fetch OI data for " + symbol + " " + tradierExp + " from Tradier"}};
}

util::json missingGreeksError(const std::vector<std::pair<double, std::string>>& missing) {
    std::string list;
    for (const auto& [strike, side] : missing)
        list +=
            (list.empty() ? "" : ", ") + fmt::format("({}, '{}')", util::reprDouble(strike), side);
    return {
        {"error", fmt::format("Missing IBKR Greeks data for {} contracts. Use 'money' parameter "
                              "for estimation. Full list: [{}]",
                              missing.size(), list)}};
}

// The search is for a substring in a lowercased copy, so "Moneyness" counts as well as "money".
bool wantsMoneyness(const util::json& words) {
    for (const auto& w : words) {
        std::string s = w.get<std::string>();
        trading::lowerInPlace(s);
        if (s.find("money") != std::string::npos) return true;
    }
    return false;
}

// With spot and strike at 100, iv 0.2, one year and a rate of 0.05, d1 is 0.07 / 0.2 = 0.35, the
// density about 0.375, and the gamma about 0.375 / 20 = 0.0188. The early return keeps zero out of
// the divisors and the logarithm; strike has to be positive too.
double bsm_gamma(double spot, double strike, double iv, double t_years, double rate) {
    if (t_years <= 0 || iv <= 0 || spot <= 0) return 0.0;
    const double d1 =
        (std::log(spot / strike) + (rate + 0.5 * iv * iv) * t_years) / (iv * std::sqrt(t_years));
    const double nd = std::exp(-0.5 * d1 * d1) / std::sqrt(2 * M_PI);
    return nd / (spot * iv * std::sqrt(t_years));
}

// Ties go to the even neighbour under the default floating-point rounding mode: 2.5 gives 2 and
// 3.5 gives 4.
double roundWhole(double x) {
    return std::nearbyint(x);
}

}  // namespace kx::app::cmds::indicators

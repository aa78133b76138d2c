// prequalify: qualifies ahead of time the put and call of every strike of the
// expirations within the next days (futures options above all, which the broker will
// not qualify on their expiration day), so that the contract cache holds them.

// g++ 12 reports a false maybe-uninitialized inside date's parser.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <date/tz.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quotes {
namespace {

// The furthest a day count reaches, either way: about a hundred years.
constexpr long long MAX_DAYS = 36500;

constexpr const char* HELP =
    R"(Pre-qualify FOP contracts ahead of time for same-day expiration trading.
    IBKR refuses to qualify valid FOP contracts on the day they expire, but we can cache them ahead of time.

    Usage:
        prequalify <symbol> [days] [verbose] [overwrite] [tradingClass]

    Arguments:
        symbol: Underlying symbol
        days: Days ahead to prequalify (default: 15)
        verbose: Verbose output
        overwrite: Overwrite existing cache

    Returns:
        Contracts pre-qualified and cached. No return value.

    Examples:
        prequalify /ES
        prequalify AAPL 30
    )";

// Any non-empty word is true ("no" too); only an empty (quoted) word is false.
util::json truth(const util::json& w) {
    return util::json(!w.get<std::string>().empty());
}

// Both tests are needed. The parser stops once it has read the day, so "20250117x" would parse;
// the length test refuses it. It also guarantees the eight characters that run relies on when it
// cuts the century off.
date::year_month_day readDate(const std::string& yyyymmdd) {
    std::istringstream in(yyyymmdd);
    date::sys_days d{};
    in >> date::parse("%Y%m%d", d);
    if (in.fail() || yyyymmdd.size() != 8) throw util::Error("Not an expiration date: " + yyyymmdd);
    return date::year_month_day(d);
}

class IOpPreQualify : public IOp {
  public:
    using IOp::IOp;

    // Zero days means today's expirations only. A negative count is accepted but puts the end of
    // the range before its start, so no expiration matches. The limit also keeps the later
    // conversion to date::days in range.
    std::vector<util::DArg> argmap() override {
        return {{.name = "symbol", .convert = upperWord},
                {.name = "days",
                 .convert = wholeNumberWord,
                 .verify =
                     [](const util::json& v) {
                         return v.get<long long>() >= -MAX_DAYS && v.get<long long>() <= MAX_DAYS;
                     },
                 .errmsg = fmt::format("days must be a whole number from -{0} to {0}", MAX_DAYS),
                 .default_ = 15},
                {.name = "verbose", .convert = truth, .default_ = false},
                {.name = "overwrite", .convert = truth, .default_ = false},
                {.name = "tradingClass",
                 .desc = "If you need to disambiguate your contracts, you can add a custom trading "
                         "class. Default: unused",
                 .default_ = ""}};
    }

    // Fetches the symbol's chain, a map from key to expirations to strikes, and handles one
    // expiration at a time: keep it if its date is in range, build a put and a call name per
    // strike, turn the names into contracts and await their qualification. A throw part way ends
    // the command, but the expirations already awaited have been qualified.
    boost::asio::awaitable<util::json> run() override {
        const std::string symbol = arg("symbol").get<std::string>();
        const long long days = arg("days").get<long long>();
        const bool verbose = arg("verbose").get<bool>();
        const bool overwrite = arg("overwrite").get<bool>();
        const std::string tradingClass = arg("tradingClass").get<std::string>();

        const auto now = date::floor<std::chrono::seconds>(util::defaultClock().now());
        // Today's date is taken in US Eastern time and then relabelled as sys_days, so that it
        // compares directly with the parsed expirations. At 03:00 UTC on 18 January 2025 it is
        // still 22:00 on the 17th there, so an expiration of 20250117 counts as today. With 15
        // days the range ends on 1 February.
        const date::sys_days nowdate =
            date::sys_days(date::floor<date::days>(date::make_zoned("US/Eastern", now).get_local_time())
                               .time_since_epoch());
        const date::sys_days highestdate = nowdate + date::days(days);

        const util::json chains = co_await runoplive("chain", symbol);
        // An answer that is not an object and one that carries an error are both refused; the
        // error's own text is added when there is one.
        if (!chains.is_object() || chains.contains("error"))
            throw util::InputError("No option chain for " + symbol +
                                   (chains.is_object() && chains.contains("error")
                                        ? ": " + chains["error"].get<std::string>()
                                        : std::string()));
        for (const auto& [key, expirations] : chains.items()) {
            if (!expirations.is_object()) throw util::Error("No expirations for " + key);
            std::vector<std::string> listed;
            for (const auto& [exp, strikes] : expirations.items()) listed.push_back(exp);
            util::log::info("[{}] Qualifying contracts for dates between {} and {}: {}", key,
                            date::format("%F", nowdate), date::format("%F", highestdate),
                            util::json(listed).dump());
            for (const auto& [exp, strikes] : expirations.items()) {
                const date::sys_days day = readDate(exp);
                // Both ends are included, so contracts expiring today and on the last day are
                // kept.
                if (day < nowdate || day > highestdate) continue;
                // Drops the century: "20250117" becomes "250117".
                const std::string datefmt = exp.substr(2);
                const std::string extension = tradingClass.empty() ? "" : "-" + tradingClass;
                std::vector<std::string> names;
                for (const auto& s : strikes) {
                    // The strike is written in thousandths, padded to at least eight digits. A
                    // strike of 187.5 gives 187500, so AAPL on that date yields
                    // AAPL250117P00187500 and AAPL250117C00187500. Rounding matters because a
                    // product just below a whole number would lose one if it were simply cut off.
                    // A trading class, if given, follows after a dash.
                    const long long field = std::llround(s.get<double>() * 1000);
                    for (const char* right : {"P", "C"})
                        names.push_back(fmt::format("{}{}{}{:08d}{}", symbol, datefmt, right, field, extension));
                }
                util::log::info("[{} :: {}] Qualifying {} contracts (overwrite: {})...", symbol, exp,
                                names.size(), overwrite ? "True" : "False");
                std::vector<broker::Contract> contracts;
                for (const auto& n : names) contracts.push_back(contractForName(n));
                // Awaited inside the loop, so each expiration is one batch and the next starts
                // only when it is done.
                auto got = co_await state->qualify(contracts, overwrite);
                if (verbose) {
                    std::string text = "[";
                    // An entry without a contract is printed as None and does not stop the
                    // command. Without verbose the results are not looked at.
                    for (size_t i = 0; i < got.size(); ++i)
                        text += (i ? ", " : "") + (got[i] ? broker::toString(*got[i]) : std::string("None"));
                    util::log::info("{}", text + "]");
                }
            }
        }
        co_return nullptr;
    }
};

}  // namespace

// The one function here visible outside the file, since the class and the help text sit in the
// unnamed namespace.
void load_prequalify() {
    commandModule<IOpPreQualify>(command("prequalify"), "IOpPreQualify",
                                 "kestrelix.cmds.quotes.prequalify", HELP);
}

}  // namespace kx::app::cmds::quotes

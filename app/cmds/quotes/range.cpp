// range: the option symbols of the nearest expiration's strikes strictly within a
// width of the underlying's current price, put then call per strike, written to
// "strikes-<root>.txt" in the working directory.

#include <algorithm>
#include <cmath>
#include <string>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"
#include "util/writefile.hpp"

#include <date/tz.h>

namespace kx::app::cmds::quotes {
namespace {

// The rename argument accepted by argmap() is absent from this text. It changes both the root in
// the symbols and the file name, so strikes-<symbol>.txt holds only when no rename is given.
constexpr const char* HELP =
    R"(Print OCC option symbols for an underlying with specified strike width range.

    Usage:
        range <symbol> <width>

    Arguments:
        * symbol: Underlying symbol
        * width: Distance from the current price to each end of the range, in price
                 units (a width of 5 means the current price plus or minus 5)

    Returns:
        None; the symbols are logged and saved to strikes-<symbol>.txt

    Examples:
        range AAPL 5
    )";

using namespace std::chrono_literals;
constexpr auto PRICE_WAIT = 15s;  // how long the underlying's price may take to arrive

// The file name must stay in the working directory.
void checkRoot(const std::string& root) {
    if (root.empty() || root == "." || root == ".." || root.find('/') != std::string::npos ||
        root.find('\\') != std::string::npos || root.find('\0') != std::string::npos)
        throw util::InputError("'" + root + "' cannot name a strike file: use a plain root name");
}

// Tells whether a price has arrived, not whether it is finite. Only absence and NaN are tested, so
// run() checks isfinite again before it computes with the value.
bool usable(double p) {
    return broker::isPresent(p) && !std::isnan(p);
}

// Subscribes to the underlying, fetches its chains, waits for a price, then builds symbols from
// one expiration and replaces the strike file. A failure before that last step throws and leaves
// the file on disk as it was.
class IOpOptionChainRange : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {
            {.name = "symbol", .convert = upperWord},
            // A width of 0 or below holds no strike: the range would be empty.
            {.name = "width",
             .convert = wordToFloat,
             .verify = [](const util::json& w) { return w.get<double>() > 0; },
             .errmsg = "width must be a number above 0"},
            {.name = "*rename",
             .convert =
                 [](const util::json& words) {
                     // No extra word gives a null, which run() reads as "keep the symbol". Words
                     // after the first are ignored.
                     return words.empty() ? util::json() : upperWord(words.front());
                 },
             .desc = "Optionally rename the generated strike with a different symbol name (e.g. "
                     "'range SPX 20 SPXW')"}};
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string symbol = arg("symbol").get<std::string>();
        const double width = arg("width").get<double>();
        const util::json& rename = arg("rename");
        // The type is tested first because a null rename cannot be read as a string. The root only
        // affects the output, while quote and chain are still looked up under symbol.
        const std::string root =
            rename.is_string() && !rename.get<std::string>().empty() ? rename.get<std::string>() : symbol;
        // Done before the first await, so a bad name fails before a quote is added or a chain
        // requested.
        checkRoot(root);

        // The add must come before the find below, which stops the command when the symbol has no
        // live quote.
        co_await runoplive("add", "\"" + symbol + "\"");
        const util::json chains = co_await runoplive("chains", symbol);
        quote::ITicker* q = state->quotes.find(QuoteKey(symbol));
        if (!q)
            throw util::InputError("No live quote for " + symbol +
                                   " (is it a symbol the broker knows?)");

        // The monotonic clock keeps the limit at 15 seconds even if the wall clock is changed
        // during the wait.
        const auto deadline = util::defaultClock().monotonic() + PRICE_WAIT;
        // Both prices must be present before the loop ends, although only one of them is used
        // afterwards.
        while (!usable(q->ticker().last) || !usable(q->ticker().close)) {
            if (util::defaultClock().monotonic() >= deadline)
                throw util::Error(fmt::format("[{}] No last and close price within {} seconds",
                                              symbol, PRICE_WAIT.count()));
            util::log::info("[{}] Waiting for price to populate...", symbol);
            util::SteadyTimer t(co_await boost::asio::this_coro::executor, 250ms);
            co_await t.async_wait(boost::asio::use_awaitable);
            // Other work can run during the timer wait and remove the quote, so the pointer from
            // before it must not be reused.
            q = state->quotes.find(QuoteKey(symbol));
            if (!q) throw util::Error("The quote of " + symbol + " was removed while waiting");
        }
        const double last = q->ticker().last, close = q->ticker().close;
        // The loop has already ruled out NaN, so close is used only when last is infinite.
        const double current = std::isfinite(last) ? last : close;
        if (!std::isfinite(current)) throw util::Error("No finite price for " + symbol);
        // Both ends are exclusive. At a price of 230 and a width of 5 the range is 225 to 235, so
        // strikes 227.5 and 232.5 are kept while 225 and 235 are not.
        const double low = current - width, high = current + width;
        util::log::info("[{} :: {}] Providing option chain range between [{}, {}] using current price {}",
                        symbol, util::reprDouble(width), util::reprDouble(low), util::reprDouble(high),
                        util::formatNumber(current, ",.2f"));

        if (!chains.is_object() || !chains.contains(symbol) || !chains[symbol].is_object())
            throw util::InputError("No option chain for " + symbol +
                                   (chains.is_object() && chains.contains("error")
                                        ? ": " + chains["error"].get<std::string>()
                                        : std::string()));
        // The date is taken in Eastern time so that an expiration isn't dropped early: at 01:00
        // UTC on 2 July it is still 1 July there.
        const auto now = date::floor<std::chrono::seconds>(util::defaultClock().now());
        const std::string today =
            date::format("%Y%m%d", date::make_zoned("US/Eastern", now).get_local_time());

        std::vector<std::string> generated;
        std::vector<std::string> dates;
        for (const auto& [exp, strikes] : chains[symbol].items()) dates.push_back(exp);
        // The dates are compared as text, which follows the calendar as long as the keys are
        // written like 20250718, the form that today has.
        std::sort(dates.begin(), dates.end());
        for (const std::string& exp : dates) {
            // An expiration dated today isn't past and is still used.
            if (exp < today) {
                util::log::warning("[{}] Skipping date because it's in the past...", exp);
                continue;
            }
            util::log::info("[{}] Using date as basis for strike generation...", exp);
            for (const auto& s : chains[symbol][exp]) {
                const double strike = s.get<double>();
                if (!(low < strike && strike < high)) continue;
                // The strike is written in thousandths, padded to eight digits. Rounding absorbs
                // binary error in the product, where truncation could lose one. Root AAPL, date
                // 20250718 and strike 232.5 give AAPL250718P00232500, then the same with C.
                const long long field = std::llround(strike * 1000);
                for (const char* right : {"P", "C"})
                    generated.push_back(fmt::format("{}{}{}{:08d}", root, exp.substr(2), right, field));
            }
            // Only the first date that isn't past is used, even when none of its strikes lies in
            // the range.
            break;
        }
        for (const auto& g : generated) util::log::info("Got: {}", g);

        const std::string filename = "strikes-" + root + ".txt";
        std::string content;
        for (const auto& g : generated) content += g + "\n";
        // With no strike in range the file is still replaced, by a single newline, so symbols from
        // an earlier run don't linger.
        if (generated.empty()) content = "\n";
        util::writeFileReplacing(filename, content);
        util::log::info("[{} :: {}] Saved strikes to: {}", symbol, util::reprDouble(width), filename);
        co_return nullptr;
    }
};

}  // namespace

void load_range() {
    commandModule<IOpOptionChainRange>(command("range"), "IOpOptionChainRange",
                                       "kestrelix.cmds.quotes.range", HELP);
}

}  // namespace kx::app::cmds::quotes

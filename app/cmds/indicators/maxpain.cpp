// maxpain: the settlement strike of one expiration at which the holders of all open
// calls and puts would together be paid the least.

#include <algorithm>
#include <cctype>
#include <limits>

#include "app/cmds/base.hpp"
#include "app/cmds/indicators/oicommon.hpp"
#include "app/instruments/descriptors.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::indicators {
namespace {

constexpr const char* HELP =
    R"(Calculate max pain for an options expiration.

    Usage:
        maxpain <symbol> <expiration>

    Arguments:
        symbol: Options symbol (e.g., NVDA, AAPL)
        expiration: Expiration date (e.g., 04-17, 20250417)

    Returns:
        Dictionary with keys:
            symbol: The symbol analyzed
            expiration: Parsed expiration date
            underlying_price: Current underlying price
            max_pain_strike: Strike with maximum pain (minimum loss for buyers)
            min_buyer_loss: Total loss at max pain strike
            total_call_oi: Total open interest in calls
            total_put_oi: Total open interest in puts
            num_strikes: Number of strikes analyzed
            top_strikes_by_loss: Top 5 strikes by loss for option buyers

    Examples:
        # Calculate max pain for NVDA
        maxpain NVDA 04-17
        # Calculate max pain for SPX
        maxpain SPX 04-18
        # Calculate max pain with full date
        maxpain AAPL 20250418
    )";

class IOpMaxPain : public IOp {
  public:
    using IOp::IOp;

    // One starred argument takes all the words, so run() can count them itself and answer a short
    // request with a usage text.
    std::vector<util::DArg> argmap() override { return {{.name = "*args"}}; }

    boost::asio::awaitable<util::json> run() override {
        const util::json& words = arg("args");
        // Only the first two words are read below; further ones are ignored.
        if (!words.is_array() || words.size() < 2) {
            const std::string usage =
                "Usage: maxpain <SYMBOL> <EXPIRATION> (e.g., maxpain NVDA 04-17)";
            co_return util::json{{"error", usage}};
        }
        std::string symbol = words[0].get<std::string>();
        trading::upperInPlace(symbol);
        // A date with two dashes, such as 2025-04-17, throws here, before the broker or Tradier is
        // asked for anything.
        const Expiration exp = parseExpiration(words[1].get<std::string>());
        util::log::info("[maxpain] Symbol: {}, Expiration: {} (Tradier: {})", symbol,
                        exp.expiration, exp.tradier);
        // The key is checked before the broker lookup, so a run that could not get open interest
        // ends without that work.
        if (auto missing = missingTradierKey("maxpain")) co_return *missing;

        broker::Contract underlying = contractForName(symbol);
        std::vector<broker::Contract> one{underlying};
        auto qualified = co_await state->qualify(std::move(one));
        // Both an empty answer and an empty first element mean that the contract is unknown. In
        // that case underlying stays as contractForName() built it, and the multiplier test below
        // still reads it.
        const bool known = !qualified.empty() && qualified.front();
        if (known) underlying = *qualified.front();
        // The price is only reported and takes no part in the loss sums. It stays null in the
        // result when there is no quote or its last price is absent or 0.
        util::json price = nullptr;
        // An underlying the broker does not know has no quote to read; the open
        // interest still decides the answer.
        if (auto key = known ? lookupKey(underlying) : std::nullopt) {
            const quote::ITicker* q = state->quotes.find(*key);
            const broker::Ticker* t = q ? &q->ticker() : nullptr;
            if (t && broker::isPresent(t->last) && t->last != 0) {
                price = t->last;
                util::log::info("[maxpain] Underlying price: ${}",
                                util::formatNumber(t->last, ".2f"));
            }
        }

        // Options on a future pay its multiplier per point (50 for ES), equity options 100.
        double multiplier = 100;
        // The multiplier scales every loss alike, so it changes the reported amounts but not which
        // strike wins. A future without a multiplier text keeps 100.
        if (broker::kindOf(underlying) == broker::ContractKind::Future && !underlying.multiplier.empty())
            multiplier = contractMultiplier(underlying);

        // The rfind() call at position 0 is a starts-with test: "/ES" is sent to Tradier as "ES",
        // while the result still shows the symbol with its slash.
        const std::string tradierSymbol = symbol.rfind('/', 0) == 0 ? symbol.substr(1) : symbol;
        auto table = co_await getOptionChainOIFromTradier(tradierSymbol, exp.tradier);
        // Past this point the table has at least one row, and splitOpenInterest() records a strike
        // for each row, so the loop below has at least one candidate.
        if (!table || table->empty()) co_return fetchError(tradierSymbol, exp.tradier);
        const OpenInterestBySide oi = splitOpenInterest(*table);
        util::log::info("[maxpain] Strikes: {} total, Call OI: {}, Put OI: {}", oi.strikes.size(),
                        util::formatInteger(oi.totalCall, ","),
                        util::formatInteger(oi.totalPut, ","));

        std::vector<util::json> losses;
        // Starting from infinity lets the first finite total become the best one without a special
        // case.
        double best = std::numeric_limits<double>::infinity();
        double maxPain = 0;
        // Trying the listed strikes alone is enough: the total payout is a convex, piecewise
        // linear function of the settlement price that bends only at strikes, so its minimum is
        // reached at one of them. Each candidate walks both maps in full, so the work grows with
        // the square of the number of strikes.
        for (double k : oi.strikes) {
            double callLoss = 0, putLoss = 0;
            // With 10 calls at 100, 20 puts at 110 and a multiplier of 100, settling at 100 pays
            // the puts 20 * 10 * 100 = 20,000, and settling at 110 pays the calls 10 * 10 * 100 =
            // 10,000, so 110 wins. An option exactly at the candidate strike pays nothing on
            // either side.
            for (const auto& [s, n] : oi.call)
                if (s < k) callLoss += static_cast<double>(n) * (k - s) * multiplier;
            for (const auto& [s, n] : oi.put)
                if (s > k) putLoss += static_cast<double>(n) * (s - k) * multiplier;
            const double total = callLoss + putLoss;
            losses.push_back({{"strike", k},
                              {"call_loss", callLoss},
                              {"put_loss", putLoss},
                              {"total_loss", total}});
            // The strict comparison keeps the first of several equal totals, which is the lowest
            // strike because oi.strikes ascends.
            if (total < best) {
                best = total;
                maxPain = k;
            }
        }
        util::log::info("[maxpain] Max pain strike: ${} with min loss: ${}",
                        util::formatNumber(maxPain, ".2f"), util::formatNumber(best, ",.0f"));
        // The sort is stable, so equal totals stay in ascending strike order and the first row
        // agrees with max_pain_strike. It has to run before the cut to five, since the rows were
        // collected by strike and not by loss.
        std::stable_sort(losses.begin(), losses.end(),
                         [](const util::json& a, const util::json& b) {
                             return a["total_loss"].get<double>() < b["total_loss"].get<double>();
                         });
        // The guard matters because resize() would otherwise pad a shorter list with null rows.
        if (losses.size() > 5) losses.resize(5);
        co_return util::json{{"symbol", symbol},
                             {"expiration", exp.expiration},
                             {"tradier_expiration", exp.tradier},
                             {"underlying_price", price},
                             {"max_pain_strike", maxPain},
                             {"min_buyer_loss", best},
                             {"total_call_oi", oi.totalCall},
                             {"total_put_oi", oi.totalPut},
                             {"num_strikes", oi.strikes.size()},
                             {"top_strikes_by_loss", losses}};
    }
};

}  // namespace

// Ties the class, its help and the command name together; the command is registered only once this
// has been called.
void load_maxpain() {
    commandModule<IOpMaxPain>(command("maxpain"), "IOpMaxPain", "kestrelix.cmds.indicators.maxpain",
                              HELP);
}

}  // namespace kx::app::cmds::indicators

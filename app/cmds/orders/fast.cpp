// fast: spends a dollar amount on calls or puts of several strikes near the
// money of one expiration, through concurrent buy runs.

#include <date/tz.h>
#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/cmds/utils/gather.hpp"
#include "app/instruments/descriptors.hpp"
#include "app/instruments/sorting.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "trading/eastern.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"
#include "util/ordered_map.hpp"
#include "util/usernumber.hpp"

namespace kx::app::cmds::orders {
namespace {

// Turns one command line into a set of option buys in a fixed sequence: load the chain, choose an
// expiration, read the underlying's price, select strikes, quote them, plan quantities, then
// place. run() holds the whole sequence as one coroutine and passes results along in local
// variables, while the live quotes are shared through state->quotes. The add operations have to
// finish before the quotes are looked up, and the order of the selected strikes sets how many
// contracts each may get per planning pass. A preview takes the same path and stops just before
// placement, and an exception up to that point means no buy was started.
constexpr const char* HELP =
    R"(Place a momentum scalping order using multiple strikes with active price tracking.

    Usage:
        fast <symbol> <direction> <amount> <gaps> <atm> <expirationAway> <percentageRun> [preview ...]

    Arguments:
        * symbol: Underlying symbol to trade
        * direction: C or P
        * amount: Total dollar amount to spend
        * gaps: pick strikes N apart (e.g. use 2 for room to lock gains with butterflies)
        * atm: Number of strikes away from ATM to target for starting. Can be negative to start ITM.
        * expirationAway: use N next expiration date (0 is NEAREST, 1 is NEXT, 2 is NEXT NEXT, ...)
        * percentageRun: percentage from current price for strikes to buy (0.03 => buy up to 3% OTM strikes, etc) — OR — if 1+ then SKIP N STRIKES FROM ATM for first buy
        * preview: If any other arguments present, order not placed, only order logic reported.

    Returns:
        True if successful, else nothing.

    Examples:
        # Buy $5000 of AAPL calls
        fast AAPL C 5000 0 0 0 0

        # Buy $3000 of AAPL puts
        fast AAPL P 3000 0 0 0 0)";

// How many widening passes the fraction rule may take before it gives up.
constexpr int MAX_SELECTION_PASSES = 10000;
// The most contracts one plan may hold.
constexpr long long MAX_PLAN_CONTRACTS = 1'000'000'000;
// How long placement waits for an option's midpoint.
constexpr std::chrono::seconds MIDPOINT_WAIT{10};

// NaN marks a price field that has not been filled yet. A zero or negative price counts as present
// and has to be handled by the caller.
bool missing(double v) {
    return std::isnan(v);
}

// Suspends only the calling coroutine, so quote updates and other work on the same executor go on
// meanwhile. The seconds become whole microseconds: 0.14 gives 140000.
boost::asio::awaitable<void> pause(double seconds) {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer t(ex, std::chrono::microseconds(static_cast<long long>(seconds * 1e6)));
    co_await t.async_wait(boost::asio::use_awaitable);
}

// Queues the continuation behind work already waiting on the executor. The long selection and
// planning loops call this once per pass, so that they do not keep the executor to themselves.
boost::asio::awaitable<void> yieldTurn() {
    auto ex = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(ex, boost::asio::use_awaitable);
}

// The option symbol text: root, YYMMDD, right, strike x 1000 in eight digits.
std::string optionSymbol(const std::string& root, const std::string& yyyymmdd, char right,
                         double strike) {
    // Rounding rather than truncating matters because a strike times 1000 can land just below the
    // whole number in binary. A strike of 187.5 becomes 187500 and is padded to 00187500. The date
    // must have its full eight digits, since the first two are cut off.
    return fmt::format("{}{}{}{:08}", root, yyyymmdd.substr(2), right,
                       static_cast<long long>(std::llround(strike * 1000)));
}

// argmap() converts and checks the words, and run() fetches the results by name and exact type. A
// renamed argument or a different converter therefore needs the matching change in the arg() calls
// at the top of run().
class IOpOrderFast : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        // Takes and returns json so that it can serve directly as a converter. The direction
        // converter captures it by value, because the returned argument list outlives this call.
        auto upper = [](const util::json& w) {
            std::string s = w.get<std::string>();
            trading::upperInPlace(s);
            return util::json(s);
        };
        return {
            {.name = "symbol",
             .convert = upper,
             .verify =
                 [](const util::json& v) {
                     // The symbol becomes part of option symbols that are later joined with blanks
                     // into one text, so a blank inside it would split them.
                     return v.get<std::string>().find(' ') == std::string::npos;
                 },
             .desc = "Underlying for contracts"},
            {.name = "direction",
             .convert =
                 [upper](const util::json& w) {
                     // Only the first letter counts: "calls" and "c" both give "C", and "put"
                     // gives "P". An empty word stays empty and fails the check below.
                     return upper(util::json(w.get<std::string>().substr(0, 1)));
                 },
             .verify = [](const util::json& v) { return v == "C" || v == "P"; },
             .desc = "side to buy / trade kind to execute (puts or calls)"},
            {.name = "amount",
             .convert = wordToFloat,
             .verify =
                 [](const util::json& v) {
                     // NaN compares false here and infinities exceed the limit, so neither gets
                     // into the planning arithmetic.
                     return std::fabs(v.get<double>()) <= util::ORDER_SIZE_LIMIT;
                 },
             .errmsg = "amount must be a finite number up to 10,000,000,000",
             .desc = "Maximum dollar amount to spend"},
            {.name = "gaps",
             .convert = wholeNumberWord,
             .desc = "pick strikes N apart (e.g. use 2 for room to lock gains with butterflies)"},
            {.name = "atm",
             .convert = wholeNumberWord,
             .desc = "Number of strikes away from ATM to target for starting. Can be negative to "
                     "start ITM."},
            {.name = "expirationAway",
             .convert = wholeNumberWord,
             .verify = [](const util::json& v) { return v.get<long long>() >= 0; },
             .errmsg = "expirationAway must be a whole number, 0 or more",
             .desc = "use N next expiration date (0 is NEAREST, 1 is NEXT, 2 is NEXT NEXT, ...)"},
            {.name = "percentageRun",
             .convert = wordToFloat,
             .verify = [](const util::json& v) { return v.get<double>() >= 0; },
             .errmsg = "percentageRun must be a finite number, 0 or more",
             .desc = "percentage from current price for strikes to buy (0.03 => buy up to 3% OTM "
                     "strikes, etc) — OR — if 1+ then SKIP N STRIKES FROM ATM for first buy"},
            {.name = "*preview",
             .desc = "If any other arguments present, order not placed, only order logic "
                     "reported."},
        };
    }

    boost::asio::awaitable<util::json> run() override {
        std::string symbol = arg("symbol").get<std::string>();
        const std::string direction = arg("direction").get<std::string>();
        const double amount = arg("amount").get<double>();
        const long long gaps = arg("gaps").get<long long>();
        const long long atm = arg("atm").get<long long>();
        const long long expirationAway = arg("expirationAway").get<long long>();
        const double percentageRun = arg("percentageRun").get<double>();
        // Any extra word switches to preview, whatever it says; even "no" would do so.
        const bool preview = !arg("preview").empty();

        // 1. Row reference.
        if (symbol[0] == ':') {
            // The row reference must be replaced before anything else, because the symbol serves
            // below as chain key, quote key and root of the option symbols.
            symbol = state->quoteRowOf(symbol).first;
        }

        // 2-3. Chain and the underlying's quote.
        util::json chains = co_await runoplive("chains", symbol);
        // No chain is logged and ends the command with a null result, while a refusal reported
        // inside the answer is raised as an error below.
        if (chains.is_null() || chains.empty()) {
            util::log::error("[{}] No strikes found?", symbol);
            co_return nullptr;
        }
        // The chain operation can answer with an object holding "error" instead of strikes.
        // Without this test it would be reported as a missing chain and the actual message would
        // be lost.
        if (const auto refused = chains.find("error"); refused != chains.end())
            throw util::InputError(refused->is_string() ? refused->get<std::string>()
                                                        : refused->dump());
        // The SPXW chain is filed under SPX. The variable symbol itself stays SPXW, because the
        // option symbols built later need that root.
        const std::string initSym = symbol == "SPXW" ? "SPX" : symbol;
        if (!chains.contains(initSym)) throw util::InputError("No chain under " + initSym);
        const util::json strikes = chains.at(initSym);
        // Awaited here so that the underlying has been added before its quote is looked up further
        // down.
        co_await runoplive("add", "\"" + initSym + "\"");

        // 4. Expiration: the first on or after today (tomorrow from 16:15 US/Eastern).
        auto local = trading::USEastern()->to_local(util::defaultClock().now());
        // The cutoff is measured from local midnight, so both the day and the minutes have to come
        // from the same US/Eastern time.
        auto day = date::floor<date::days>(local);
        auto minutes = std::chrono::duration_cast<std::chrono::minutes>(local - day).count();
        // The cutoff is minute 975: at 16:14 the count is 974 and today still qualifies, at 16:15
        // it no longer does. The next day need not be an expiration itself, since the search below
        // moves on to the next listed one.
        if (minutes >= 16 * 60 + 15) day += date::days(1);
        date::year_month_day ymd{day};
        // Zero padding to eight digits makes text order equal date order, which both the sort and
        // the binary search below depend on.
        const std::string expirationFmt =
            fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        std::vector<std::string> sstrikes;
        for (const auto& [exp, list] : strikes.items()) sstrikes.push_back(exp);
        std::sort(sstrikes.begin(), sstrikes.end());
        const size_t useExpIdx =
            std::lower_bound(sstrikes.begin(), sstrikes.end(), expirationFmt) - sstrikes.begin();
        // An empty list gives index 0, which equals its size, so this test has to come before the
        // next one to give the clearer message.
        if (sstrikes.empty()) {
            util::log::error("[{}] No strikes found? Does this symbol have options?", symbol);
            co_return nullptr;
        }
        // An index equal to the size means that all listed expirations lie in the past. A negative
        // distance is refused because the cast to size_t would turn it into a huge number.
        if (expirationAway < 0 || useExpIdx >= sstrikes.size())
            throw util::Error("[" + symbol + "] No expiration on or after " + expirationFmt);
        // A distance past the end settles on the last expiration. With 3 expirations, a start
        // index of 1 and a distance of 5, min(6, 2) picks index 2.
        const std::string useExp =
            sstrikes[std::min(useExpIdx + static_cast<size_t>(expirationAway), sstrikes.size() - 1)];
        std::vector<double> useChain = strikes.at(useExp).get<std::vector<double>>();
        // Ascending order is what gives the index arithmetic below its meaning: one index up is
        // the next higher strike, one down the next lower.
        std::sort(useChain.begin(), useChain.end());
        util::log::info("[{} :: {} :: {}] Using expiration {} having chain: {}", initSym,
                        direction, useExpIdx, useExp, util::json(useChain).dump());

        // 5-6. The underlying's current price.
        std::string useQuoteSymbol = symbol;
        // The price may come from another symbol than the chain: SPXW is priced by SPX, and NDX
        // and NDXW by MNQ. This command adds only the chain's symbol, so MNQ must already be among
        // the quotes.
        if (symbol == "SPXW" || symbol == "SPX") useQuoteSymbol = "SPX";
        if (symbol == "NDXW" || symbol == "NDX") useQuoteSymbol = "MNQ";
        quote::ITicker* quote = state->quotes.find(QuoteKey(useQuoteSymbol));
        if (!quote) throw util::Error("[" + useQuoteSymbol + "] No live quote of the underlying");
        double currentPrice = std::nan("");
        // Five tries with a pause of 0.14 seconds after each failed one wait about 0.7 seconds in
        // total.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto& t = quote->ticker();
            // The close stands in while there is no last price. Both are read again on each try,
            // because they can arrive during the pause.
            currentPrice = missing(t.last) ? t.close : t.last;
            if (!missing(currentPrice)) {
                util::log::info("[{} :: {}] Using quote last price: {}", symbol, direction,
                                util::reprDouble(currentPrice));
                break;
            }
            util::log::warning("[{} :: {}] [{}] Quotes not all populated ({}). Waiting for activity...",
                               symbol, direction, attempt, util::reprDouble(t.last));
            co_await pause(0.14);
        }
        if (missing(currentPrice)) {
            util::log::error("No current price found, can't continue.");
            co_return nullptr;
        }
        const bool usingCalls = direction == "C";

        // 7-8. Strikes.
        const long long directionMul = usingCalls ? 1 : -1;
        // Kept signed, because the strike indexes are computed with negative steps and may drop
        // below zero before they are checked.
        const long long count = static_cast<long long>(useChain.size());
        // Distances beyond the chain all land outside it: clamped, they cannot overflow.
        auto withinChain = [count](long long n) { return std::clamp(n, -count - 1, count + 1); };
        // Positive atm moves out of the money for either side. With strikes 95, 100, 105, 110 and
        // a price of 101 the nearest index is 1; atm 1 then starts calls at 105 and puts at 95,
        // and atm -1 starts calls at 95. The result may lie outside the chain, so each branch
        // checks it before use.
        const long long firstStrikeIdx =
            find_nearest(useChain, currentPrice) + directionMul * withinChain(atm);
        auto inList = [&](long long i) { return i >= 0 && i < count; };
        // Only the fraction branch moves this, so for a single strike the summary logged later
        // shows a width of 0.
        double boundaryPrice = currentPrice;
        std::vector<double> buyStrikes;
        if (percentageRun == 0) {
            if (!inList(firstStrikeIdx))
                throw util::InputError("The start strike lies outside the chain");
            util::log::info("No width requested, so using: {}",
                            util::reprDouble(useChain[firstStrikeIdx]));
            buyStrikes.push_back(useChain[firstStrikeIdx]);
        } else if (percentageRun >= 1) {
            // The size comparison comes before the cast, since a double too large for long long
            // has no defined conversion. Fractions are dropped: 2.7 skips 2 strikes.
            const long long poffset = percentageRun > static_cast<double>(count)
                                          ? count + 1
                                          : static_cast<long long>(percentageRun);
            long long idx = firstStrikeIdx + poffset * directionMul;
            // A skip that leaves the chain falls back to the start strike instead of failing. With
            // 4 strikes, a start index of 2 and a skip of 3 for calls, index 5 is outside and
            // index 2 is used.
            if (!inList(idx)) idx = firstStrikeIdx;
            if (!inList(idx)) throw util::InputError("The start strike lies outside the chain");
            util::log::info("Requested ATM+{} width, so using: {}", poffset,
                            util::reprDouble(useChain[idx]));
            buyStrikes.push_back(useChain[idx]);
        } else {
            // Passes that could never select anything end at once with an error.
            const long long step = (withinChain(gaps) + 1) * directionMul;
            if (!inList(firstStrikeIdx))
                throw util::InputError("The start strike lies outside the chain");
            // With gaps of -1 the step would be 0 and the walk below would stay on one strike, and
            // smaller values would walk the wrong way.
            if (gaps < 0) throw util::InputError("gaps must be 0 or more for a run of strikes");
            // Multiplying a price of 0 or less by the growth factor never raises it, so the
            // boundary could not move up to a strike.
            if (usingCalls && currentPrice <= 0)
                throw util::InputError("No boundary above a price of 0 for calls");
            const double pr = 1 + percentageRun;
            // Each pass widens the boundary from where the last one left it, until at least the
            // start strike fits. At a price of 100, a fraction of 0.03 and a call start strike of
            // 110, the boundary goes 103, 106.09, 109.27, 112.55, and the fourth pass selects 110.
            // The final range can thus be wider than the fraction asked for.
            for (int pass = 0; buyStrikes.empty(); ++pass) {
                if (pass >= MAX_SELECTION_PASSES)
                    throw util::InputError("No strike within reach of the boundary");
                boundaryPrice = usingCalls ? boundaryPrice * pr : boundaryPrice / pr;
                // The limit counts chain positions, not strikes taken: a step of 1 allows up to
                // 100 strikes, a step of 3 (gaps 2) up to 34.
                for (long long offset = 0; std::llabs(offset) < 100; offset += step) {
                    const long long idx = firstStrikeIdx + offset;
                    if (!inList(idx)) break;
                    const double strike = useChain[idx];
                    util::log::info("Checking strike vs. boundary: ${} v ${}",
                                    util::formatNumber(strike, ",.3f"),
                                    util::formatNumber(boundaryPrice, ",.3f"));
                    // The chain is sorted, so once one strike is past the boundary the later ones
                    // are too. A strike exactly on the boundary is kept.
                    if (usingCalls ? strike > boundaryPrice : strike < boundaryPrice) break;
                    buyStrikes.push_back(strike);
                }
                co_await yieldTurn();
            }
        }
        util::log::info("[{} :: {}] Selected strikes to purchase: {}", symbol, direction,
                        util::json(buyStrikes).dump());

        // 9-10. Their option quotes.
        std::vector<std::string> occs;
        std::string addText;
        // The symbols keep the selection order, start strike first. Planning relies on this, since
        // a strike's position decides its share.
        for (double s : buyStrikes) {
            occs.push_back(optionSymbol(symbol, useExp, direction[0], s));
            addText += (addText.empty() ? "" : " ") + occs.back();
        }
        // All options are added in one call before planning, which looks each of them up in
        // state->quotes and gives up if one is absent.
        co_await runoplive("add", addText);

        // The buying plan.
        util::OrderedMap<std::string, long long> buyQty;
        // The two move together, so that remaining plus spend stays equal to the amount, apart
        // from rounding.
        double remaining = amount, spend = 0;
        // Counts failed fits and is never reset, so misses add up over all passes and strikes.
        // Planning ends once there are as many misses as strikes.
        size_t skip = 0;
        auto planText = [&] {
            std::string out;
            for (const auto& [k, n] : buyQty) out += (out.empty() ? "" : " ") + k + "=" + std::to_string(n);
            return out;
        };
        // Each pass plans a handful of contracts, so a large amount would take
        // amount / cost passes: once a pass took the most at every strike, the passes
        // that surely fit the same way are added at once from that pass's costs.
        std::vector<double> passCost(occs.size());
        std::vector<long long> passCount(occs.size());
        long long contractsPlanned = 0;
        // With an amount of 1000 and one strike costing 100, three passes plan 3 contracts each
        // for 900. In the fourth even one more would make exactly 1000, which is not below the
        // amount, so the miss ends the loop with 9 contracts.
        while (remaining > 0 && skip < occs.size()) {
            util::log::info("[{} :: {}] Remaining: ${} plan {}", symbol, direction,
                            util::formatNumber(remaining, ",.2f"),
                            buyQty.empty() ? "[none yet]" : planText());
            bool fullPass = true;
            for (size_t p = 0; p < occs.size(); ++p) {
                const std::string& key = occs[p];
                // Looked up and priced anew in each pass, so the plan follows the ask as it moves.
                // Giving up here leaves nothing behind in the market, because orders start only
                // after planning.
                quote::ITicker* q = state->quotes.find(QuoteKey(key));
                if (!q) {
                    util::log::error("[{}] Quote doesn't exist? Can't continue!", key);
                    co_return nullptr;
                }
                const double multiplier = contractMultiplier(q->contract());
                double price = q->ticker().ask;
                // Waits at most 25 times 0.075 seconds, just under 2 seconds, before the market
                // price is tried as a substitute.
                for (int check = 0; missing(price) && check < 25; ++check) {
                    util::log::warning("Ask not populated. Waiting...");
                    co_await pause(0.075);
                    price = q->ticker().ask;
                }
                if (missing(price)) {
                    util::log::warning("Failed to populate quote, so using market price...");
                    price = q->ticker().marketPrice();
                    if (missing(price)) throw util::Error("[" + key + "] No price to plan with");
                }
                // The cost of one contract: an ask of 2.50 with a multiplier of 100 gives 250.
                const double cost = price * multiplier;
                util::log::info("Iterating [cost ${}]: {}", util::formatNumber(cost, ",.2f"), key);
                bool fitted = false;
                // Strikes nearer the start get more: 3 for the first, 2 for the second, 1 for each
                // further one. A full pass over four strikes plans 3 + 2 + 1 + 1 = 7 contracts.
                const long long most = p == 0 ? 3 : p == 1 ? 2 : 1;
                // A contract that costs nothing never fits: the plan must end.
                if (cost > 0) {
                    // Counting down finds the largest number that still fits, so a strike takes a
                    // smaller share before it counts as a miss.
                    for (long long c = most; c >= 1; --c) {
                        if (cost * c + spend < amount) {
                            buyQty[key] += c;
                            spend += cost * c;
                            remaining -= cost * c;
                            contractsPlanned += c;
                            fitted = true;
                            // One reduced share is enough to rule out the shortcut below, which
                            // assumes that each strike took its full number.
                            fullPass = fullPass && c == most;
                            break;
                        }
                    }
                }
                if (!fitted) {
                    ++skip;
                    fullPass = false;
                }
                passCost[p] = cost;
                // Stores the full share, not the number bought. The two agree only after a full
                // pass, and only then are these values read.
                passCount[p] = most;
            }
            // A full pass means that each cost was above 0, so passSpend is positive and can be
            // divided by.
            if (fullPass) {
                double passSpend = 0;
                long long passContracts = 0;
                for (size_t p = 0; p < occs.size(); ++p) {
                    passSpend += passCost[p] * static_cast<double>(passCount[p]);
                    passContracts += passCount[p];
                }
                // Two passes short of the amount, so the last passes are planned one by one.
                const double room = std::floor((amount - spend) / passSpend) - 2;
                // For an amount of 100000 and one strike costing 100, the first pass spends 300
                // and room is floor(99700 / 300) - 2 = 330. That adds 990 contracts at once and
                // leaves 700 for ordinary passes, which end at 999 contracts.
                if (room > 0) {
                    // Compared as doubles before the cast below, so that neither the conversion
                    // nor the products of passes and contracts can overflow.
                    if (room > static_cast<double>(MAX_PLAN_CONTRACTS - contractsPlanned) /
                                   static_cast<double>(passContracts))
                        throw util::Error(fmt::format(
                            "[{} :: {}] ${} buys more than {} contracts; no orders were placed",
                            symbol, direction, util::formatNumber(amount, ",.2f"),
                            MAX_PLAN_CONTRACTS));
                    const long long passes = static_cast<long long>(room);
                    for (size_t p = 0; p < occs.size(); ++p)
                        buyQty[occs[p]] += passes * passCount[p];
                    contractsPlanned += passes * passContracts;
                    spend += static_cast<double>(passes) * passSpend;
                    remaining -= static_cast<double>(passes) * passSpend;
                }
            }
            co_await yieldTurn();
        }
        long long contracts = 0;
        for (const auto& [k, n] : buyQty) contracts += n;
        util::log::info("[{} :: {}] Buying plan for {} contracts (est ${}): {}", symbol, direction,
                        contracts, util::formatNumber(spend, ",.2f"), planText());
        util::log::info("{}[{} :: {}] Ordering ${} of {} apart between {} and {} ({})",
                        preview ? "[PREVIEW] " : "", symbol, direction,
                        util::formatNumber(amount, ",.2f"), gaps,
                        util::formatNumber(currentPrice, ",.2f"),
                        util::formatNumber(boundaryPrice, ",.2f"),
                        util::formatNumber(std::fabs(currentPrice - boundaryPrice), ",.2f"));
        // The add operations have already run by now, even for a preview. The null result tells it
        // apart from a placement, which returns true.
        if (preview) co_return nullptr;

        // Placement: every order prepared before the first is sent.
        std::vector<std::string> placement;
        for (const auto& [key, n] : buyQty) {
            quote::ITicker* q = state->quotes.find(QuoteKey(key));
            if (!q) throw util::Error("[" + key + "] Quote doesn't exist");
            // Each option gets its own deadline, and the steady clock keeps it unaffected by
            // changes to the system time.
            const auto until = std::chrono::steady_clock::now() + MIDPOINT_WAIT;
            // The sum is NaN as long as either side is, so this waits for both bid and ask.
            while (missing((q->ticker().bid + q->ticker().ask) / 2)) {
                // Thrown while the order texts are still being collected, so one option without a
                // midpoint stops the whole set rather than leaving part of it bought.
                if (std::chrono::steady_clock::now() >= until)
                    throw util::Error(fmt::format("[{}] No midpoint within {} seconds; no orders "
                                                  "were placed",
                                                  key, MIDPOINT_WAIT.count()));
                co_await pause(0.075);
            }
            // The algo is chosen per option: symbols containing SPXW get PRTMKT, all others AF.
            // The finished text has the form symbol, quantity, algo.
            const char* algo = key.find("SPXW") != std::string::npos ? "PRTMKT" : "AF";
            placement.push_back(fmt::format("{} {} {}", key, n, algo));
        }
        std::vector<boost::asio::awaitable<util::json>> runs;
        // An asio awaitable does not start until it is awaited, so this loop only collects the
        // runs, and gatherRuns sets them going. They are move-only, hence the std::move.
        for (const auto& text : placement) runs.push_back(runoplive("buy", text));
        util::json placed = co_await gatherRuns(std::move(runs));
        util::log::info("Placed results: {}", placed.dump());
        // Returned once the gathered runs are back; what each buy reported goes to the log only.
        co_return true;
    }
};

}  // namespace

// The entry point for other code, which cannot name the command class because it sits in the
// unnamed namespace.
void load_fast() {
    commandModule<IOpOrderFast>(command("fast"), "IOpOrderFast", "kestrelix.cmds.orders.fast", HELP);
}

}  // namespace kx::app::cmds::orders

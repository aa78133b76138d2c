// straddle: adds live quotes for option combinations (straddles, strangles and
// vertical spreads) around the at-the-money strike of an underlying. Places no orders.

#include <date/tz.h>
#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <tuple>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/instruments/instruments.hpp"
#include "app/instruments/sorting.hpp"
#include "app/orders/brokerdict.hpp"
#include "app/record/record.hpp"
#include "app/record/straddle_fields.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "trading/eastern.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/numeric.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::orders {
namespace {

// Turns an underlying and some widths into live quotes for two-legged option combinations, without
// sending an order. run() goes through numbered steps that build on each other: it checks the
// words, resolves the underlying, waits for its live quote, loads the option chain, and picks an
// expiration and an at-the-money strike. Legs then qualifies the options around that strike and
// adds quotes for the combination and its two legs. The contracts are returned as JSON and also
// kept in `added`. Bad input is thrown, while some dead ends, such as a missing price, are logged
// and answered with null or false.
constexpr const char* HELP =
    R"(Generate straddle/strangle quotes for a symbol. ONLY adds quotes, does NOT place orders.

    Usage:
        straddle <symbol> <widths...>
        straddle <symbol> vertical [call|put] <offset1> <offset2>
        straddle <symbol> v [c|p] <offset1> <offset2>

    Arguments:
        * symbol: Symbol to quote (stock, future, or index)
        * widths: Strike widths from ATM. 0 = ATM straddle. Negative = short (sell) side.
        * vertical: Use vertical spread mode
        * call/put: Call or put side for vertical
        * v c / v p: Shorthand for vertical call/put

    Returns:
        The contracts whose live quotes were added.

    Examples:
        # ATM straddle
        straddle AAPL 0

        # Iron condor (0 at ATM, -10 short both sides)
        straddle AAPL 0 -10

        # Vertical call spread
        straddle AAPL vertical call 0 10

        # Shorthand vertical put spread
        straddle AAPL v p -5 -10
    )";

// Symbols whose lookup gets the prefix "I:", so a typed SPX is asked for as I:SPX.
const std::set<std::string> INDEX_SYMBOLS = {"RTY", "NQ", "VX", "VIX", "SPX"};
// Bounds the wait for the underlying's quote by rounds, not by time: a round asks for the quote
// once and yields once to the executor.
constexpr int QUOTE_WAIT_ATTEMPTS = 100;

// Uses the converter that other commands use for their numeric arguments. Its logic_error, a class
// that includes invalid_argument and out_of_range, becomes an input error that names the offending
// word.
double number(const std::string& word) {
    try {
        return wordToFloat(util::json(word)).get<double>();
    } catch (const std::logic_error&) {  // no number, or none that is finite
        throw util::InputError("Not a finite number: " + word);
    }
}

// A whole number of a runtime variable, absent when not set.
std::optional<long long> wholeVar(const core::LocalVars& vars, const std::string& key) {
    auto it = vars.find(key);
    if (it == vars.end()) return std::nullopt;
    if (it->second.is_number_integer()) return it->second.get<long long>();
    const std::string text = core::localVarText(it->second);
    // An empty text counts as not set, so the caller's default applies.
    if (text.empty()) return std::nullopt;
    // The value was set with `set`: one that is no whole number is the user's.
    size_t used = 0;
    // stoll stops at the first character it cannot use, so `used` has to reach the end of the
    // text: "5x" gives 5 with used = 1 of 2 and is refused, as is "2.5". A number too large for
    // the type throws and is refused through used = 0.
    long long v = 0;
    try {
        v = std::stoll(text, &used);
    } catch (const std::logic_error&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw util::InputError(key + " is not a whole number: " + text);
    return v;
}

}  // namespace

// Works on inherited fields: bind() fills `symbol` and `widths` before run(), a nonzero
// `overrideATM` replaces the market price, and `added` collects the contracts quoted by the latest
// run.
class IOpStraddleQuote : public IOp, public StraddleQuoteFields {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {
            {.name = "symbol",
             .convert =
                 [](const util::json& w) {
                     // Upper case matters because the comparisons further down, such as with "SPX"
                     // or INDEX_SYMBOLS, are case-sensitive.
                     return util::json(trading::upperText(w.get<std::string>()));
                 },
             .verify =
                 [](const util::json& v) {
                     const std::string s = v.get<std::string>();
                     // A symbol must be one nonempty word that is not made of digits alone, so
                     // `straddle 10` is refused instead of taking the width for the underlying.
                     return s.find(' ') == std::string::npos && !s.empty() &&
                            !trading::allDigits(s);
                 },
             .desc = "Underlying for contracts to use for ATM quote and leg choices (we "
                     "auto-convert SPX->SPXW and NDX->NDXP)"},
            {.name = "*widths",
             .desc = "How many points apart to place your legs (can be 0 to just to strangle P/C "
                     "ATM). Multiple widths can be defined. Positive widths are long and negative "
                     "widths are short (all widths are priced in points away from ATM).",
             .default_ = util::json::array({"0"})},
        };
    }

  protected:
    // Copies the two arguments into typed fields and then passes the value on to the base class.
    // The move has to come last, since the lines before it still read the value.
    void bind(const std::string& usename, util::json value) override {
        if (usename == "symbol") symbol = value.get<std::string>();
        if (usename == "widths") widths = value.get<std::vector<std::string>>();
        IOp::bind(usename, std::move(value));
    }

  public:
    boost::asio::awaitable<util::json> run() override {
        // 1. Width words.
        added.clear();
        // Guards the calls to widths.front() below, which need at least one word; the default is a
        // straddle at the money.
        if (widths.empty()) widths = {"0"};
        for (auto& w : widths) w = trading::upperText(w);
        // A width that is no finite number, or a vertical of another shape, ends the
        // run before any lookup.
        const bool vertical = widths.front() == "V" || widths.front() == "VERTICAL";
        // The four words are the mode, the side and two offsets. This test comes before the next
        // one, which reads widths[1].
        if (vertical && widths.size() != 4)
            throw util::InputError("A vertical needs a side and two offsets: straddle " + symbol +
                                   " v c|p <offset1> <offset2>");
        if (vertical && widths[1] != "C" && widths[1] != "P" && widths[1] != "CALL" &&
            widths[1] != "PUT")
            throw util::InputError("Vertical side must be C or P (call or put), not " + widths[1]);
        // A vertical starts at index 2 because its first two words are not numbers. The results
        // are dropped here and the words converted again in step 15.
        for (size_t i = vertical ? 2 : 0; i < widths.size(); ++i) (void)number(widths[i]);

        // 2-3. Underlying.
        if (symbol.empty()) throw AssertionError();
        broker::Contract contract;
        std::optional<std::string> tradingClass;
        // A leading colon refers to an existing quote row, which supplies both the symbol and the
        // contract; the class suffix and the lookup below are skipped.
        if (symbol[0] == ':') {
            std::tie(symbol, contract) = state->quoteRowOf(symbol);
        } else {
            // Splits off an optional trading class: "SPX-SPXW" becomes symbol SPX with class SPXW.
            // This precedes the prefix choice, because INDEX_SYMBOLS holds bare symbols.
            if (auto dash = symbol.find('-'); dash != std::string::npos) {
                if (symbol.find('-', dash + 1) != std::string::npos)
                    throw util::InputError("Expected one trading class after the symbol: " +
                                           symbol);
                tradingClass = symbol.substr(dash + 1);
                symbol = symbol.substr(0, dash);
            }
            const std::string prefix = INDEX_SYMBOLS.count(symbol) ? "I:" : "";
            broker::Contract asked = contractForName(prefix + symbol);
            util::log::info("[{}{}] Looking up: {}", prefix, symbol, broker::toString(asked));
            std::vector<broker::Contract> one(1, asked);
            auto got = co_await state->qualify(std::move(one));
            if (got.size() != 1 || !got[0])
                throw util::InputError("No contract found for: " + prefix + symbol);
            contract = *got[0];
            // lookupKey() below thus gets the qualified contract without its local symbol.
            contract.localSymbol.clear();
            util::log::info("[{}] Found contract: {}", symbol, broker::toString(contract));
            if (contract.conId == 0)
                throw util::Error("Why isn't contract qualified? contract=" +
                                  broker::toString(contract));
        }

        // 4. Kind.
        const auto kind = broker::kindOf(contract);
        if (kind != broker::ContractKind::Stock && kind != broker::ContractKind::Future &&
            kind != broker::ContractKind::Index) {
            util::log::error(
                "Spreads are only supported on stocks and futures and index options, but you "
                "tried to run a spread on: {}",
                broker::toString(contract));
            co_return nullptr;
        }
        const bool future = kind == broker::ContractKind::Future;

        // 5-6. Names.
        std::string tradeSymbol = contract.symbol;
        auto key = lookupKey(contract);
        // For an index the changed name becomes the trading class of the options: SPX options are
        // asked for with symbol SPX and class SPXW. A stock such as AAPL keeps its name, so no
        // class is set for it. A future gets a slash, as in /ES.
        if (tradeSymbol == "SPX")
            tradeSymbol = "SPXW";
        else if (tradeSymbol == "NDX")
            tradeSymbol = "NDXP";
        else if (tradeSymbol == "VIX")
            tradeSymbol = "VIXW";
        else if (future)
            tradeSymbol = "/" + tradeSymbol;

        // 7. The underlying's live quote.
        quote::ITicker* quote = nullptr;
        try {
            auto ex = co_await boost::asio::this_coro::executor;
            // Looks first and adds afterwards, so an existing quote is used at once. Without a key
            // the loop does not run and `quote` stays null.
            for (int attempt = 0; attempt < QUOTE_WAIT_ATTEMPTS && key; ++attempt) {
                quote = state->quotes.find(*key);
                if (quote) break;
                util::log::info("[{} :: {}] Quote doesn't exist yet, adding quote...", tradeSymbol,
                                toString(*key));
                // The answer of the add command is not read; the next round's find() shows whether
                // the quote has arrived.
                co_await runoplive("add", tradeSymbol);
                // Goes to the back of the executor's queue so that other pending work can run
                // between two rounds.
                co_await boost::asio::post(ex, boost::asio::use_awaitable);
            }
        } catch (const std::exception& e) {
            util::log::error("Failed to find symbol for adding quotes! {}", e.what());
            co_return false;
        }
        // Also catches the case of an empty key, so `*key` below is read only when there is one.
        if (!quote) {
            util::log::error("Quote didn't work? Can't do this without a quote.");
            co_return false;
        }

        // 8-9. Chain.
        std::string quotesym = toString(*key);
        // A future's chain is asked for by its root symbol with a slash. The same text is the key
        // into the answer, so the request and the lookup must use one string.
        if (future) quotesym = "/" + contract.symbol;
        util::json chains = co_await runoplive("chains", quotesym);
        // An error reported by the chains command is passed on in its own words, ahead of the more
        // general message below.
        if (chains.is_object() && chains.contains("error") && chains["error"].is_string())
            throw util::InputError(chains["error"].get<std::string>());
        if (!chains.is_object() || !chains.contains(quotesym))
            throw util::InputError("No chain for " + quotesym);
        const util::json strikes = chains.at(quotesym);
        if (strikes.empty()) {
            util::log::error("[{} :: {}] No strikes found?", symbol, quotesym);
            co_return nullptr;
        }

        // 10. Reference price.
        const auto& t = quote->ticker();
        double currentPrice;
        // An override wins over live prices; 0 means that none is set.
        if (overrideATM != 0) {
            currentPrice = overrideATM;
        } else if (!std::isnan(t.bid) && !std::isnan(t.ask)) {
            // NaN marks a missing side, so the midpoint needs both: bid 100.10 and ask 100.30 give
            // 100.20. With one side missing the last price is used instead.
            currentPrice = (t.bid + t.ask) / 2;
        } else if (std::isnan(t.last)) {
            util::log::error("No prices are populated, so we can't find a market price!");
            co_return nullptr;
        } else {
            // An index commonly has no bid or ask of its own, so using its last price deserves no
            // warning.
            if (kind != broker::ContractKind::Index)
                util::log::warning("[{}] Quotes aren't populated, so using LAST price",
                                   contract.symbol);
            currentPrice = t.last;
        }

        // 11. Futures rounding.
        if (future && currentPrice > 1000) {
            // Rounding is opt-in: without the variable `roundto` the futures price stays as it is,
            // and so does a price of 1000 or less.
            if (auto roundto = wholeVar(state->localvars, "roundto"))
                currentPrice = util::roundnear(util::Decimal(*roundto),
                                               util::Decimal::fromShortest(currentPrice))
                                   .toDouble();
        }

        // 12-13. Expiration.
        std::vector<std::string> sstrikes;
        for (const auto& [exp, list] : strikes.items()) sstrikes.push_back(exp);
        // The expirations are year, month and day digits, so text order is date order, which the
        // lower_bound below depends on.
        std::sort(sstrikes.begin(), sstrikes.end());
        util::log::info("[{}] Using ATM price: {}", symbol, util::formatNumber(currentPrice, ",.2f"));
        util::log::info("Expiration dates ({}): {}", sstrikes.size(), fmt::join(sstrikes, ", "));
        // Today is taken in US Eastern time, not in the machine's own zone, so that the 16:00
        // cutoff below does not depend on where the program runs.
        auto local = trading::USEastern()->to_local(util::defaultClock().now());
        auto day = date::floor<date::days>(local);
        date::hh_mm_ss<std::chrono::seconds> tod{
            std::chrono::duration_cast<std::chrono::seconds>(local - day)};
        // From 16:00 on, today's expiration no longer counts. On a Friday at 16:05 with dte 0 the
        // start date is Saturday, and the search moves on to the next listed expiration.
        if (tod.hours().count() >= 16) day += date::days(1);
        const long long dte = wholeVar(state->localvars, "dte").value_or(0);
        // These are calendar days, weekends included. Adding them before the split into year,
        // month and day lets month ends carry over.
        day += date::days(dte);
        date::year_month_day ymd{day};
        const std::string expirationFmt =
            fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        // Finds the first expiration on or after the start date; an index equal to the size means
        // that there is none.
        const size_t useExpIdx =
            std::lower_bound(sstrikes.begin(), sstrikes.end(), expirationFmt) - sstrikes.begin();
        if (useExpIdx >= sstrikes.size())
            throw util::InputError("[" + symbol + "] No expiration on or after " + expirationFmt);
        const std::string useExp = sstrikes[useExpIdx];
        util::log::info("Using start date {} to discover nearest expiration ({} DTE): {}",
                        expirationFmt, dte, useExp);

        // 14. At-the-money strike.
        std::vector<double> useChain = strikes.at(useExp).get<std::vector<double>>();
        if (useChain.empty()) throw util::InputError("No strikes for " + useExp);
        std::sort(useChain.begin(), useChain.end());
        // find_nearest() returns a position in the list it is given. With strikes 95, 100 and 105
        // and a price of 101.20, the at-the-money strike is 100.
        const double atm = useChain[static_cast<size_t>(find_nearest(useChain, currentPrice))];

        // 15. Legs and spreads.
        Legs legs{*this, contract, future, tradeSymbol, tradingClass, useExp, useChain};
        util::json result = util::json::array();
        if (widths.front() == "V" || widths.front() == "VERTICAL") {
            // Reduces CALL and PUT to C and P, the form used for the option's right.
            const std::string right = widths[1].substr(0, 1);
            // The order of the words decides the sides: the first offset is bought, the second
            // sold. Signs are kept, so with the money at 100, offsets -5 and -10 buy 95 and sell
            // 90.
            const double boughtAt = atm + number(widths[2]), soldAt = atm + number(widths[3]);
            auto bought = co_await legs.option(boughtAt, right);
            auto sold = co_await legs.option(soldAt, right);
            // Offsets past the edge of the chain both come to its last strike.
            if (bought.conId == sold.conId)
                throw util::InputError(fmt::format(
                    "A vertical needs two different strikes, but {} and {} are both nearest "
                    "the listed strike {} of {}: {}",
                    boughtAt, soldAt, bought.strike, useExp, state->nameForContract(bought)));
            for (const auto& c : co_await legs.spread(bought, "BUY", sold, "SELL"))
                result.push_back(c);
        } else {
            // The sign of a width picks buy or sell for both legs and its size the distance: with
            // the money at 100, -10 sells the 90 put and the 110 call, while 0 buys both at 100.
            // Several widths make separate combinations, not one with four legs.
            for (const auto& w : widths) {
                const double width = number(w);
                const char* action = width >= 0 ? "BUY" : "SELL";
                auto put = co_await legs.option(atm - std::fabs(width), "P");
                auto call = co_await legs.option(atm + std::fabs(width), "C");
                for (const auto& c : co_await legs.spread(put, action, call, action))
                    result.push_back(c);
            }
        }
        // Holds three contracts for a vertical, or three for each width given.
        co_return result;
    }

  private:
    // Option legs of one expiration of the underlying, and their spreads.
    struct Legs {
        // This and `underlying` are references into the running run() call, so a Legs object must
        // not outlive it. The object is filled by position, so the fields have to keep their
        // order.
        IOpStraddleQuote& op;
        const broker::Contract& underlying;
        bool future;
        std::string tradeSymbol;
        std::optional<std::string> tradingClass;
        std::string expiration;
        std::vector<double> chain;

        // The qualified option at the listed strike nearest `strike`.
        boost::asio::awaitable<broker::Contract> option(double strike, const std::string& right) {
            // The wanted strike may fall between listed ones: 107 in a chain with steps of 5
            // becomes 105.
            const double listed = chain[static_cast<size_t>(find_nearest(chain, strike))];
            broker::Contract c;
            // Options on futures use the exchange of the underlying future; options on stocks and
            // indexes are routed through SMART.
            if (future) {
                c = broker::FuturesOption(underlying.symbol, expiration, listed, right,
                                          underlying.exchange);
            } else {
                c = broker::Option(underlying.symbol, expiration, listed, right, "SMART");
                if (tradeSymbol != underlying.symbol) c.tradingClass = tradeSymbol;
            }
            // Comes last so that a class typed after the dash replaces the one derived from the
            // symbol.
            if (tradingClass) c.tradingClass = *tradingClass;
            std::vector<broker::Contract> one(1, c);
            auto got = co_await op.state->qualify(std::move(one));
            if (got.size() != 1 || !got[0])
                throw util::Error("Option did not qualify: " + broker::toString(c));
            co_return *got[0];
        }

        // Quotes for the two legs and their spread; the three contracts added.
        boost::asio::awaitable<std::vector<util::json>> spread(broker::Contract a,
                                                               const std::string& actionA,
                                                               broker::Contract b,
                                                               const std::string& actionB) {
            // The two actions are references and callers pass literals that become temporary
            // strings, so a call has to be awaited within the same expression.
            broker::ComboLeg legA, legB;
            legA.conId = a.conId;
            legA.ratio = 1;
            legA.action = actionA;
            legB.conId = b.conId;
            legB.ratio = 1;
            legB.action = actionB;
            broker::Bag bag(underlying.symbol, {legA, legB});
            std::vector<util::json> out;
            // The order combination, first leg, second leg is also the order in the result and in
            // `added`.
            for (broker::Contract* c : {static_cast<broker::Contract*>(&bag), &a, &b}) {
                op.state->addQuoteFromContract(*c);
                out.push_back(contractDict(*c));
                op.added.push_back(*c);
            }
            util::log::info("[{}] Added quotes: {} / {}", underlying.symbol,
                            op.state->nameForContract(a), op.state->nameForContract(b));
            co_return out;
        }
    };
};

void load_straddle() {
    commandModule<IOpStraddleQuote>(command("straddle"), "IOpStraddleQuote",
                                    "kestrelix.cmds.orders.straddle", HELP);
}

}  // namespace kx::app::cmds::orders

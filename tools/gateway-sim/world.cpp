/*
 * Holds the market and the account that the simulated gateway answers from. The constructor fills
 * the price rules, then the instrument list with opening quotes, and last the holdings, which
 * refer to instruments by conId. Instruments sit in one vector; the conId map and each option's
 * link to its underlying are indexes into it, and an underlying must come before its options
 * because step() walks the list in order and prices options from the underlying's new last price.
 * Lookups hand out pointers into that vector. Account figures are not stored but computed from
 * holdings and current quotes: portfolioItem values one holding, and the summary and PnL methods
 * build on it.
 */
#include "tools/gateway-sim/world.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include <fmt/format.h>

namespace kx::sim {

namespace {

using namespace std::chrono;

// Zero padding gives eight digits for any four-digit year, so 7 March 2025 is "20250307". Text
// order is then date order, which optionChains needs when it sorts expirations, and substr(4, 2)
// is the month elsewhere.
std::string ymd(sys_days d) {
    year_month_day v{d};
    return fmt::format("{:04}{:02}{:02}", static_cast<int>(v.year()),
                       static_cast<unsigned>(v.month()), static_cast<unsigned>(v.day()));
}

sys_days today() {
    // The system clock counts in UTC, so the day changes at midnight UTC and not at an exchange's
    // midnight.
    return floor<days>(system_clock::now());
}

// The third Friday of a month.
sys_days thirdFriday(year_month ym) {
    return sys_days{year_month_weekday{ym / Friday[3]}};
}

// The exchange's quarterly futures expirations (third Fridays of March, June,
// September and December) whose roll, four days before, is after `after`:
// the front month the application defaults to, and the next quarter.
std::pair<sys_days, sys_days> quarterlyExpirations(sys_days after) {
    year_month ym{year_month_day{after}.year(), year_month_day{after}.month()};
    // Steps past months that are not quarterly and past a quarter whose roll day has come. For 12
    // March 2025 the third Friday is the 21st and the roll the 17th, so March stays and June is
    // next; for 17 March the roll is no longer later, so the result is June and September.
    while (static_cast<unsigned>(ym.month()) % 3 != 0 || thirdFriday(ym) - days(4) <= after)
        ym += months(1);
    return {thirdFriday(ym), thirdFriday(ym + months(3))};
}

// The month letter of a futures local symbol.
char monthCode(const std::string& yyyymmdd) {
    static const char codes[] = "FGHJKMNQUVXZ";
    // Needs at least six characters. "20250321" gives month 03, so index 2 and the letter H.
    return codes[std::stoi(yyyymmdd.substr(4, 2)) - 1];
}

// Session hours of the next three days in the broker's form,
// "yyyymmdd:hhmm-yyyymmdd:hhmm;...": a session whose close is earlier than its open
// ends the next day (futures), and a Saturday is "yyyymmdd:CLOSED".
std::string hours(const char* open, const char* close) {
    std::string out;
    // Both times are four digits, so comparing them as text compares them as times.
    const bool overnight = std::string(close) < std::string(open);
    for (int k = 0; k < 3; ++k) {
        const sys_days d = today() + days(k);
        if (k) out += ';';
        if (weekday{d} == Saturday) {
            out += ymd(d) + ":CLOSED";
            continue;
        }
        // With 1700 to 1600, the entry for 20 March 2025 reads "20250320:1700-20250321:1600".
        out += fmt::format("{}:{}-{}:{}", ymd(d), open, ymd(overnight ? d + days(1) : d), close);
    }
    return out;
}

// Written with erfc because 1 + erf would lose all digits to cancellation far below zero, where
// the result is tiny.
double normCdf(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}
double normPdf(double x) {
    return std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI);
}

// The multiple of `tick` nearest `v`. For ticks of a whole fraction of one (a
// cent, a quarter) it is the double that price's decimal text reads as
// (100.13, not 100.13000000000001), as a real gateway sends prices.
double roundTo(double v, double tick) {
    const double steps = std::round(v / tick);
    const double perUnit = std::round(1 / tick);
    // Dividing two whole numbers gives the double nearest the decimal price, while multiplying by
    // an inexact tick can miss it: 100.13 at a tick of 0.01 is 10013 steps, then 10013 / 100. A
    // tick that is not a whole fraction of one fails the test and uses the product. The tick must
    // not be zero.
    if (perUnit >= 1 && perUnit * tick == 1) return steps / perUnit;
    return steps * tick;
}

// Empty items are dropped, so an empty text gives an empty list and "SMART,,ARCA" gives two items.
// Spaces are kept and count in later comparisons.
std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// Compares first letters only, so "CALL" equals "C" and "PUT" equals "P". Case matters, and an
// empty right equals only another empty one.
bool sameRight(const std::string& a, const std::string& b) {
    auto norm = [](const std::string& r) { return r.empty() ? r : r.substr(0, 1); };
    return norm(a) == norm(b);
}

// The rows below fill this by position, so the order of the fields is part of the tables. The
// texts are plain pointers that base() copies into strings; they need to live only until that call
// returns.
struct Spec {
    int64_t conId;
    const char* symbol;
    const char* secType;
    const char* exchange;  // listing exchange (primaryExchange for stocks)
    const char* currency;
    const char* longName;
    double minTick;
    int rule;
    const char* validExchanges;
    const char* timeZone;
    const char* open;
    const char* close;
};

}  // namespace

// The seed fixes the random draws, but expirations, and with them option prices, still depend on
// the current date.
World::World(std::string account, uint32_t seed, int extraStocks)
    : account_(std::move(account)), rng_(seed), extraStocks_(extraStocks) {
    // Each rule lists price levels and the increment valid from that level up: under rule 32 a
    // price of 2.50 moves by 0.01 and one of 3 or more by 0.05. base() writes these ids into
    // marketRuleIds, so a rule number used for an instrument needs an entry here for marketRule to
    // find.
    rules_[26] = {{0, 0.01}};
    rules_[110] = {{0, 0.0001}, {1, 0.01}};
    rules_[32] = {{0, 0.01}, {3, 0.05}};
    rules_[33] = {{0, 0.05}, {3, 0.1}};
    rules_[67] = {{0, 0.25}};
    rules_[68] = {{0, 0.05}};
    rules_[69] = {{0, 0.1}};
    rules_[239] = {{0, 0.00005}};
    rules_[240] = {{0, 0.25}};
    rules_[70] = {{0, 0.0001}};
    rules_[71] = {{0, 1}};
    addInstruments();
    bulletins_ = {
        {.msgId = 1,
         .msgType = 1,
         .message = "<p>Simulated gateway: all systems normal</p>",
         .origExchange = "SIM"},
        {.msgId = 2,
         .msgType = 2,
         .message = "<p>Exchange CFE available for trading</p>",
         .origExchange = "CFE"},
    };
}

// The underlying is given as an index into instruments_, not as a conId, so it has to be in the
// list already.
void World::add(ContractDetails d, double price, int64_t underlying) {
    Instrument i;
    i.details = std::move(d);
    i.underlying = underlying;
    if (i.details.contract.secType == "OPT" || i.details.contract.secType == "FOP") {
        i.volatility = 0.002;
    }
    openQuote(i, price);
    // A continuous future shares its front month's conId: the id names the future.
    byConId_.emplace(i.details.contract.conId, instruments_.size());
    // The map entry above took size() as it was before this push, so the two steps must keep their
    // order. Growth can move the elements, so a pointer or reference to an instrument holds only
    // as long as nothing more is added.
    instruments_.push_back(std::move(i));
}

// Sets a flat trading day at the given price with a market one tick to each side: 189.5 at a tick
// of 0.01 opens at 189.49 bid and 189.51 ask.
void World::openQuote(Instrument& i, double price) {
    double tick = i.details.minTick;
    price = std::max(tick, roundTo(price, tick));
    auto& q = i.quote;
    // The close is the base of the daily PnL. step() and setPrice() leave it alone, so that PnL
    // counts from this opening price.
    q.close = price;
    q.open = q.high = q.low = q.last = price;
    q.bid = roundTo(price - tick, tick);
    q.ask = roundTo(price + tick, tick);
    q.bidSize = q.askSize = 100;
    q.lastSize = 1;
}

// The order matters in three ways: underlyings go in before their options, byConId_.at throws for
// an id not added yet, and option ids are counted up in loop order, so a changed loop shifts the
// ids that the holdings at the end rely on.
void World::addInstruments() {
    const auto t0 = today();
    // Plain calendar days from today, whatever weekday they fall on.
    const std::string exp1 = ymd(t0 + days(10));
    const std::string exp2 = ymd(t0 + days(40));
    // Looking two days ahead moves to the next quarter shortly before the roll: with a roll on 17
    // March, the front month is June from 15 March on.
    const auto [front, next] = quarterlyExpirations(t0 + days(2));
    const std::string fut1 = ymd(front);
    const std::string fut2 = ymd(next);

    // Fills what all kinds share and returns a copy for the caller to complete. localSymbol and
    // tradingClass start as the plain symbol, and callers overwrite them where the kind has its
    // own form.
    auto base = [&](const Spec& s) {
        ContractDetails d;
        Contract& c = d.contract;
        c.conId = s.conId;
        c.symbol = s.symbol;
        c.secType = s.secType;
        c.exchange = s.exchange;
        c.currency = s.currency;
        c.localSymbol = s.symbol;
        c.tradingClass = s.symbol;
        d.marketName = s.symbol;
        d.longName = s.longName;
        d.minTick = s.minTick;
        d.validExchanges = s.validExchanges;
        std::string rules;
        // The rule list runs parallel to the exchange list, one id for each exchange:
        // "SMART,ARCA,BATS" with rule 26 gives "26,26,26".
        for (size_t k = 0; k < splitList(s.validExchanges).size(); ++k) {
            rules += (k ? "," : "") + std::to_string(s.rule);
        }
        d.marketRuleIds = rules;
        d.orderTypes =
            "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,LMT,MKT,MIDPX,MOC,PEGMID,REL,STP,"
            "STPLMT,TRAIL,WHATIF";
        d.priceMagnifier = 1;
        d.timeZoneId = s.timeZone;
        d.tradingHours = hours(s.open, s.close);
        d.liquidHours = d.tradingHours;
        d.minSize = 1;
        d.sizeIncrement = 1;
        d.suggestedSizeIncrement = 1;
        d.aggGroup = 1;
        return d;
    };

    struct StockSpec {
        Spec s;
        const char* primary;
        double price;
    };
    const StockSpec stocks[] = {
        {{265598, "AAPL", "STK", "SMART", "USD", "APPLE INC", 0.01, 26, "SMART,NASDAQ,ARCA,BATS",
          "US/Eastern", "0400", "2000"},
         "NASDAQ",
         189.5},
        {{272093, "MSFT", "STK", "SMART", "USD", "MICROSOFT CORP", 0.01, 26,
          "SMART,NASDAQ,ARCA,BATS", "US/Eastern", "0400", "2000"},
         "NASDAQ",
         410.25},
        {{756733, "SPY", "STK", "SMART", "USD", "SPDR S&P 500 ETF TRUST", 0.01, 26,
          "SMART,ARCA,BATS", "US/Eastern", "0400", "2000"},
         "ARCA",
         500.1},
        {{76792991, "TSLA", "STK", "SMART", "USD", "TESLA INC", 0.01, 26, "SMART,NASDAQ,BATS",
          "US/Eastern", "0400", "2000"},
         "NASDAQ",
         250.4},
        // One symbol listed twice: qualifying it without a currency is ambiguous.
        {{195014116, "SHOP", "STK", "SMART", "USD", "SHOPIFY INC - CLASS A", 0.01, 26, "SMART,NYSE",
          "US/Eastern", "0400", "2000"},
         "NYSE",
         75.3},
        {{195014117, "SHOP", "STK", "SMART", "CAD", "SHOPIFY INC - CLASS A", 0.01, 26, "SMART,TSE",
          "America/Toronto", "0930", "1600"},
         "TSE",
         103.2},
    };
    for (const auto& st : stocks) {
        auto d = base(st.s);
        d.contract.primaryExchange = st.primary;
        // 756733 is SPY, the one fund in this table; it gets its own trading class and the type
        // ETF.
        d.contract.tradingClass = st.s.conId == 756733 ? "SPY" : "NMS";
        d.stockType = st.s.conId == 756733 ? "ETF" : "COMMON";
        d.industry = "Technology";
        d.category = "Computers";
        d.subcategory = "Computers";
        // Made up from the conId, padded to ten digits: 265598 becomes "US0000265598".
        d.secIdList = {{"ISIN", fmt::format("US{:010}", st.s.conId)}};
        add(std::move(d), st.price);
    }
    // Synthetic stocks for runs with many quotes.
    for (int i = 1; i <= extraStocks_; ++i) {
        // A named string, so that the pointer from c_str() stays good until base() has copied it.
        std::string symbol = fmt::format("KX{:04}", i);
        auto d = base({900000000 + i, symbol.c_str(), "STK", "SMART", "USD", "KX SYNTHETIC", 0.01,
                       26, "SMART,NASDAQ,ARCA", "US/Eastern", "0400", "2000"});
        d.contract.primaryExchange = "NASDAQ";
        d.contract.tradingClass = "NMS";
        d.stockType = "COMMON";
        // Opening prices run from 20 to 419 and repeat after 400 stocks: number 1 opens at 21,
        // number 400 at 20.
        add(std::move(d), 20.0 + i % 400);
    }

    // Options on AAPL and SPY: two expirations, five strikes, calls and puts.
    int64_t optId = 500000001;
    // Each underlying takes 20 ids (two expirations, five strikes, two rights): AAPL has 500000001
    // to 500000020 and SPY starts at 500000021.
    for (const char* und : {"AAPL", "SPY"}) {
        // The search has no end test and so needs the symbol to be in the list. The stocks were
        // added first, so the first hit is the stock itself. An index is kept rather than a
        // reference, because add() grows the vector inside the loops.
        size_t undIndex = 0;
        while (instruments_[undIndex].details.contract.symbol != und) ++undIndex;
        double spot = instruments_[undIndex].quote.last;
        double step = spot > 300 ? 5 : 2.5;
        // The strike nearest the spot. AAPL at 189.5 with step 2.5 is 75.8 steps, rounded to 76,
        // so 190 with strikes from 185 to 195; SPY at 500.1 with step 5 gives 500 and strikes from
        // 490 to 510.
        double atm = std::round(spot / step) * step;
        for (const auto& exp : {exp1, exp2}) {
            for (int k = -2; k <= 2; ++k) {
                double strike = atm + k * step;
                for (const char* right : {"C", "P"}) {
                    auto d = base({optId++, und, "OPT", "SMART", "USD", und, 0.01, 32,
                                   "SMART,CBOE,AMEX,ISE", "US/Eastern", "0930", "1600"});
                    Contract& c = d.contract;
                    c.lastTradeDateOrContractMonth = exp;
                    c.strike = strike;
                    c.right = right;
                    c.multiplier = "100";
                    // Root padded to six places, date as yymmdd, right, and the strike in
                    // thousandsths as eight digits: 187.5 becomes 00187500. llround keeps a strike
                    // just below its decimal value from being cut down. setPrice() and pin()
                    // compare this text with its spaces removed.
                    c.localSymbol = fmt::format("{:<6}{}{}{:08}", und, exp.substr(2), right,
                                                static_cast<int64_t>(std::llround(strike * 1000)));
                    c.tradingClass = und;
                    d.underConId = instruments_[undIndex].details.contract.conId;
                    d.underSymbol = und;
                    d.underSecType = "STK";
                    d.realExpirationDate = exp;
                    d.lastTradeDate = exp;
                    d.contractMonth = exp.substr(0, 6);
                    // What exercise would bring, plus a flat 2.0 as time value: with AAPL at
                    // 189.5, the 185 call opens at 6.5 and the 185 put at 2. The first step()
                    // replaces this with the model price.
                    double intrinsic = *right == 'C' ? spot - strike : strike - spot;
                    add(std::move(d), std::max(intrinsic, 0.0) + 2.0,
                        static_cast<int64_t>(undIndex));
                }
            }
        }
    }

    // Futures, a continuous future, futures options, indexes.
    struct FutSpec {
        int64_t conId;
        const char* symbol;
        const char* exchange;
        const char* multiplier;
        double tick;
        int rule;
        double price;
        std::string date;
        const char* local;
    };
    const FutSpec futs[] = {
        {600000001, "ES", "CME", "50", 0.25, 67, 5010.25, fut1, "ES"},
        {600000002, "ES", "CME", "50", 0.25, 67, 5040.5, fut2, "ES"},
        {600000003, "MES", "CME", "5", 0.25, 67, 5010.25, fut1, "MES"},
        {600000004, "VIX", "CFE", "1000", 0.05, 68, 15.6, fut1, "VX"},
    };
    auto addFuture = [&](const FutSpec& f) {
        auto d = base({f.conId, f.symbol, "FUT", f.exchange, "USD", f.symbol, f.tick, f.rule,
                       f.exchange, "US/Central", "1700", "1600"});
        Contract& c = d.contract;
        c.lastTradeDateOrContractMonth = f.date;
        c.multiplier = f.multiplier;
        // Root, month letter and last digit of the year: "ES" for 20250321 gives "ESH5".
        // setPrice() finds a future by this name.
        c.localSymbol = f.local + std::string(1, monthCode(f.date)) + f.date.substr(3, 1);
        c.tradingClass = std::string(f.symbol) == "VIX" ? "VX" : f.symbol;
        d.contractMonth = f.date.substr(0, 6);
        d.realExpirationDate = f.date;
        d.lastTradeDate = f.date;
        d.underSymbol = f.symbol;
        d.underSecType = "IND";
        add(std::move(d), f.price);
    };
    for (const auto& f : futs) addFuture(f);
    {
        // Copies the details, so add() can grow the vector without leaving a reference behind. The
        // conId stays the same and the map keeps its first entry, so byConId goes on returning the
        // dated future; the continuous one is found through match().
        auto d = instruments_[byConId_.at(600000001)].details;
        d.contract.secType = "CONTFUT";
        add(std::move(d), 5010.25);
    }
    {
        // The options hang on the front ES future, so greeks() prices them from that contract's
        // last price.
        size_t esIndex = byConId_.at(600000001);
        int64_t fopId = 610000001;
        for (double strike : {5000.0, 5025.0}) {
            for (const char* right : {"C", "P"}) {
                auto d = base({fopId++, "ES", "FOP", "CME", "USD", "E-mini S&P 500", 0.25, 67,
                               "CME", "US/Central", "1700", "1600"});
                Contract& c = d.contract;
                c.lastTradeDateOrContractMonth = exp2;
                c.strike = strike;
                c.right = right;
                c.multiplier = "50";
                c.localSymbol = fmt::format("ES{}{} {}", exp2.substr(4, 2), right, strike);
                c.tradingClass = "ES";
                d.underConId = 600000001;
                d.underSymbol = "ES";
                d.underSecType = "FUT";
                d.realExpirationDate = exp2;
                d.lastTradeDate = exp2;
                add(std::move(d), 60, static_cast<int64_t>(esIndex));
            }
        }
    }
    // VIX is now both an index and a future. A symbol alone does not tell them apart, which is why
    // match() also demands the security type.
    for (const auto& [id, sym, name, price] :
         {std::tuple{416904, "SPX", "S&P 500 Stock Index", 5005.1},
          std::tuple{13455763, "VIX", "CBOE Volatility Index", 14.9}}) {
        add(base({id, sym, "IND", "CBOE", "USD", name, 0.01, 26, "CBOE", "US/Central", "0830",
                  "1515"}),
            price);
    }

    // One of each remaining kind.
    add(base({479624278, "BTC", "CRYPTO", "PAXOS", "USD", "Bitcoin", 0.25, 240, "PAXOS",
              "US/Central", "0000", "2359"}),
        64000);
    {
        auto d = base({12087792, "EUR", "CASH", "IDEALPRO", "USD", "European Monetary Union Euro",
                       0.00005, 239, "IDEALPRO", "US/Eastern", "1715", "1700"});
        // Outside stocks, setPrice() goes by localSymbol, so this instrument answers there to
        // EUR.USD and not to EUR.
        d.contract.localSymbol = "EUR.USD";
        d.contract.tradingClass = "EUR.USD";
        add(std::move(d), 1.0865);
    }
    add(base({143916318, "IBUS500", "CFD", "SMART", "USD", "US 500 Index CFD", 0.1, 26, "SMART",
              "US/Eastern", "0930", "1600"}),
        5002.3);
    {
        auto d = base({69067924, "XAUUSD", "CMDTY", "SMART", "USD", "London Gold Spot", 0.01, 26,
                       "SMART", "US/Eastern", "1800", "1700"});
        add(std::move(d), 2050.4);
    }
    {
        auto d =
            base({565930213, "T 4 1/4 02/15/54", "BOND", "SMART", "USD",
                  "US Treasury Bond 4.25% 2054", 0.01, 26, "SMART", "US/Eastern", "0800", "1700"});
        // The one instrument whose contract carries a secId, so it is the one that match() can
        // find by that field.
        d.contract.secIdType = "CUSIP";
        d.contract.secId = "912810TX6";
        d.secIdList = {{"CUSIP", "912810TX6"}};
        add(std::move(d), 96.5);
    }
    {
        auto d = base({10003001, "KXFND", "FUND", "FUNDSERV", "USD", "Kestrelix Index Fund", 0.01,
                       26, "FUNDSERV", "US/Eastern", "0930", "1600"});
        d.fundData.assign(17, "");
        d.fundData[0] = "Kestrelix Index Fund";
        add(std::move(d), 101.2);
    }
    {
        auto d = base({10004001, "DTE", "WAR", "FWB", "EUR", "Call on DTE", 0.001, 26, "FWB",
                       "Europe/Berlin", "0800", "2200"});
        d.contract.lastTradeDateOrContractMonth = exp2;
        d.contract.strike = 25;
        d.contract.right = "C";
        // A fraction, so multipliers have to be read as floating point; multiplierOf does so.
        d.contract.multiplier = "0.1";
        add(std::move(d), 0.45);
    }

    // The other index futures of the front quarter, and SPX weekly options (trading
    // class SPXW) on the index: the next day's and the first expiration, five strikes.
    for (const auto& f : {FutSpec{600000005, "NQ", "CME", "20", 0.25, 67, 17850.5, fut1, "NQ"},
                          FutSpec{600000006, "RTY", "CME", "50", 0.1, 69, 2050.3, fut1, "RTY"}})
        addFuture(f);
    {
        const size_t spxIndex = byConId_.at(416904);
        const double spot = instruments_[spxIndex].quote.last;
        // 5005.1 / 5 is 1001.02, rounded to 1001, so the middle strike is 5005 and the five run
        // from 4995 to 5015.
        const double atm = std::round(spot / 5) * 5;
        int64_t spxwId = 520000001;
        for (const auto& exp : {ymd(t0 + days(1)), exp1}) {
            for (int k = -2; k <= 2; ++k) {
                const double strike = atm + k * 5;
                for (const char* right : {"C", "P"}) {
                    auto d = base({spxwId++, "SPX", "OPT", "SMART", "USD", "SPX", 0.05, 33,
                                   "SMART,CBOE", "US/Eastern", "0930", "1615"});
                    Contract& c = d.contract;
                    c.lastTradeDateOrContractMonth = exp;
                    c.strike = strike;
                    c.right = right;
                    c.multiplier = "100";
                    c.localSymbol = fmt::format("{:<6}{}{}{:08}", "SPXW", exp.substr(2), right,
                                                static_cast<int64_t>(std::llround(strike * 1000)));
                    // The contract's symbol stays SPX while class and local symbol say SPXW, so a
                    // search by symbol finds these options and one by trading class can narrow to
                    // them.
                    c.tradingClass = "SPXW";
                    d.marketName = "SPXW";
                    d.underConId = 416904;
                    d.underSymbol = "SPX";
                    d.underSecType = "IND";
                    d.realExpirationDate = exp;
                    d.lastTradeDate = exp;
                    d.contractMonth = exp.substr(0, 6);
                    const double intrinsic = *right == 'C' ? spot - strike : strike - spot;
                    add(std::move(d), std::max(intrinsic, 0.0) + 8.0,
                        static_cast<int64_t>(spxIndex));
                }
            }
        }
    }

    // The rest of what a start without a saved quote list asks for, listed as the
    // broker lists it: QQQ, the front MNQ, GBP and YM, and the CBOE and NYSE indexes.
    {
        auto d = base({320227571, "QQQ", "STK", "SMART", "USD", "INVESCO QQQ TRUST SERIES 1", 0.01,
                       26, "SMART,NASDAQ,ARCA,BATS", "US/Eastern", "0400", "2000"});
        d.contract.primaryExchange = "NASDAQ";
        d.contract.tradingClass = "QQQ";
        d.stockType = "ETF";
        d.secIdList = {{"ISIN", "US46090E1038"}};
        add(std::move(d), 430.6);
    }
    for (const auto& f : {FutSpec{600000007, "MNQ", "CME", "2", 0.25, 67, 17850.5, fut1, "MNQ"},
                          FutSpec{600000008, "GBP", "CME", "62500", 0.0001, 70, 1.2705, fut1, "6B"},
                          FutSpec{600000009, "YM", "CBOT", "5", 1, 71, 38500, fut1, "YM"}})
        addFuture(f);
    for (const auto& [id, sym, exchange, name, tick, price] :
         {std::tuple{13455774, "VIN", "CBOE", "CBOE Near-Term VIX", 0.01, 14.6},
          std::tuple{13455775, "VIF", "CBOE", "CBOE Far-Term VIX", 0.01, 16.3},
          std::tuple{26718743, "TICK-NYSE", "NYSE", "NYSE TICK", 1.0, 250.0},
          std::tuple{26718744, "TRIN-NYSE", "NYSE", "NYSE TRIN", 0.01, 1.05},
          std::tuple{26718745, "AD-NYSE", "NYSE", "NYSE Advance Decline", 1.0, 600.0}}) {
        // The rule is chosen to agree with the tick: 26 steps by 0.01, 71 by whole points.
        add(base({id, sym, "IND", exchange, "USD", name, tick, tick < 1 ? 26 : 71, exchange,
                  "US/Eastern", "0930", "1600"}),
            price);
    }

    // The at-the-money call of SPY's first expiration.
    const auto& spyOpt = instruments_[byConId_.at(500000025)].details.contract;
    // The id looked up above is the 25th option: SPY starts at the 21st, and two lower strikes
    // with two rights each come before the middle call. Average costs include the multiplier, as
    // portfolioItem expects: 249500 for one ES is 4990 times 50, and 310 for an option is 3.10
    // times 100.
    holdings_ = {
        {.conId = 265598, .position = 100, .averageCost = 150.25},
        {.conId = spyOpt.conId, .position = -2, .averageCost = 310.0},
        {.conId = 600000001, .position = 1, .averageCost = 249500.0},
    };
}

// Null for an unknown id. The pointer leads into the live list, so its quote changes with each
// step.
const Instrument* World::byConId(int64_t conId) const {
    auto it = byConId_.find(conId);
    return it == byConId_.end() ? nullptr : &instruments_[it->second];
}

// Tries the most exact key first: a conId decides alone, then a secId, and only without both are
// the fields compared. Empty fields, a strike of 0 and the exchange SMART put no limit on that
// comparison. The result may hold none, one or several, and callers that need one contract check
// the size.
std::vector<const Instrument*> World::match(const Contract& a) const {
    std::vector<const Instrument*> out;
    if (a.conId != 0) {
        if (const auto* i = byConId(a.conId)) {
            const Contract& c = i->details.contract;
            // A conId with a different security type finds nothing, apart from the continuous
            // future below, and does not fall back to comparing fields.
            if (a.secType.empty() || a.secType == c.secType) {
                out.push_back(i);
            } else if (a.secType == "CONTFUT" && c.secType == "FUT") {
                // As the broker does: a future's id asked as a continuous future
                // names the continuous future of its symbol.
                for (const auto& cont : instruments_)
                    if (cont.details.contract.secType == "CONTFUT" &&
                        cont.details.contract.symbol == c.symbol)
                        out.push_back(&cont);
            }
        }
        return out;
    }
    if (!a.secId.empty()) {
        for (const auto& i : instruments_) {
            if (i.details.contract.secId == a.secId) out.push_back(&i);
        }
        return out;
    }
    for (const auto& i : instruments_) {
        const Contract& c = i.details.contract;
        // At least one of the two names has to agree. The checks further on then demand both where
        // both are given, and a request with neither finds nothing, since each instrument has both
        // names.
        if (a.symbol != c.symbol && a.localSymbol != c.localSymbol) continue;
        if (!a.symbol.empty() && a.symbol != c.symbol) continue;
        // Unlike in the conId case, an empty security type is no wildcard here and matches
        // nothing.
        if (a.secType != c.secType) continue;
        if (!a.currency.empty() && a.currency != c.currency) continue;
        if (!a.exchange.empty() && a.exchange != "SMART") {
            // A named exchange may be any of the valid ones or the contract's own, so AAPL is
            // found with ARCA although its contract says SMART.
            auto ex = splitList(i.details.validExchanges);
            if (std::find(ex.begin(), ex.end(), a.exchange) == ex.end() && a.exchange != c.exchange)
                continue;
        }
        if (!a.primaryExchange.empty() && a.primaryExchange != c.primaryExchange) continue;
        // Compared as a prefix: "202503" takes each expiration in March 2025, "20250321" only that
        // day. A contract without a date fails once a date is asked for.
        if (!a.lastTradeDateOrContractMonth.empty() &&
            c.lastTradeDateOrContractMonth.rfind(a.lastTradeDateOrContractMonth, 0) != 0)
            continue;
        // Strikes are doubles, so a small tolerance replaces exact equality.
        if (a.strike != 0 && std::fabs(a.strike - c.strike) > 1e-9) continue;
        if (!a.right.empty() && !sameRight(a.right, c.right)) continue;
        if (!a.multiplier.empty() && a.multiplier != c.multiplier) continue;
        if (!a.localSymbol.empty() && a.localSymbol != c.localSymbol) continue;
        if (!a.tradingClass.empty() && a.tradingClass != c.tradingClass) continue;
        out.push_back(&i);
    }
    return out;
}

const std::vector<PriceIncrement>* World::marketRule(int id) const {
    auto it = rules_.find(id);
    return it == rules_.end() ? nullptr : &it->second;
}

std::vector<OptionChain> World::optionChains(const std::string& symbol,
                                             int64_t underlyingConId) const {
    // Keyed by exchange, so chains are merged by exchange and come out in alphabetical order.
    std::map<std::string, OptionChain> byExchange;
    for (const auto& i : instruments_) {
        const Contract& c = i.details.contract;
        if (c.secType != "OPT" || c.symbol != symbol) continue;
        // An underlyingConId of 0 accepts the options of any underlying with this symbol.
        if (underlyingConId != 0 && i.details.underConId != underlyingConId) continue;
        for (const auto& ex : splitList(i.details.validExchanges)) {
            // Creates the chain at the first option seen on that exchange; later ones add only
            // dates and strikes not yet listed. Class and multiplier are simply written again,
            // which works because all options of one symbol here share them.
            auto& chain = byExchange[ex];
            chain.exchange = ex;
            chain.underlyingConId = i.details.underConId;
            chain.tradingClass = c.tradingClass;
            chain.multiplier = c.multiplier;
            if (std::find(chain.expirations.begin(), chain.expirations.end(),
                          c.lastTradeDateOrContractMonth) == chain.expirations.end())
                chain.expirations.push_back(c.lastTradeDateOrContractMonth);
            if (std::find(chain.strikes.begin(), chain.strikes.end(), c.strike) ==
                chain.strikes.end())
                chain.strikes.push_back(c.strike);
        }
    }
    std::vector<OptionChain> out;
    for (auto& [ex, chain] : byExchange) {
        // Text order is date order for yyyymmdd. The lists were filled in the order the options
        // were met, so both need sorting.
        std::sort(chain.expirations.begin(), chain.expirations.end());
        std::sort(chain.strikes.begin(), chain.strikes.end());
        out.push_back(std::move(chain));
    }
    return out;
}

void World::step() {
    std::normal_distribution<double> z(0, 1);
    std::uniform_int_distribution<int> lots(1, 20);
    std::bernoulli_distribution buyer(0.5);
    auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    for (auto& i : instruments_) {
        // Skipped before any random number is drawn, so pinning an instrument changes the draws
        // that the ones after it get, even with the same seed.
        if (i.pinned) continue;
        auto& q = i.quote;
        double tick = i.details.minTick;
        double mid;
        if (i.underlying >= 0) {
            // Options are priced from their underlying, which stepped before them.
            auto g = greeks(i);
            // The noise has a spread of a fifth of a tick, so the rounding below often brings it
            // back to the model price.
            mid = (g ? g->optPrice : q.last) + 0.2 * z(rng_) * tick;
        } else {
            // A factor of e to some power is positive, so the walk cannot cross zero.
            mid = q.last * std::exp(i.volatility * z(rng_));
        }
        mid = std::max(tick, roundTo(mid, tick));
        // Both sides stay on the tick grid and the bid is at least one tick. A mid of 189.50 at a
        // tick of 0.01 gives 189.49 and 189.51; a mid of 0.01 gives 0.01 and 0.03, since the ask
        // is taken from the bid to keep the spread at two ticks.
        q.bid = std::max(tick, roundTo(mid - tick, tick));
        q.ask = roundTo(q.bid + 2 * tick, tick);
        q.bidSize = 100.0 * lots(rng_);
        q.askSize = 100.0 * lots(rng_);
        // A trade prints on one side of the market, not at the mid, and the next step of the walk
        // starts from that print.
        q.last = buyer(rng_) ? q.ask : q.bid;
        q.lastSize = lots(rng_);
        q.volume += q.lastSize;
        // Divided by volume, this sum gives the volume-weighted average price, so both must grow
        // by the same trade.
        q.vwapNumerator += q.last * q.lastSize;
        ++q.tradeCount;
        q.high = std::max(q.high, q.last);
        q.low = std::min(q.low, q.last);
        q.lastTradeMillis = now;
    }
}

bool World::setPrice(const std::string& symbol, double price) {
    // Stocks go by symbol, the rest by local symbol without spaces, such as ESH5. Options and the
    // continuous future cannot be set.
    auto named = [&](const Instrument& i) {
        const auto& c = i.details.contract;
        if (c.secType == "STK") return c.symbol == symbol;
        if (i.underlying >= 0 || c.secType == "CONTFUT") return false;  // priced from another
        std::string local = c.localSymbol;
        std::erase(local, ' ');
        return local == symbol;
    };
    // Stops at the first match: SHOP moves the USD listing, which was added first, and leaves the
    // CAD one as it is.
    for (auto& i : instruments_) {
        if (!named(i)) continue;
        auto& q = i.quote;
        const double tick = i.details.minTick;
        // Bid and ask are set around the last price with the same floor and spread as in step().
        // Volume does not change, and options on the instrument keep their quotes until the next
        // step.
        q.last = std::max(tick, roundTo(price, tick));
        q.bid = std::max(tick, roundTo(q.last - tick, tick));
        q.ask = roundTo(q.bid + 2 * tick, tick);
        q.high = std::max(q.high, q.last);
        q.low = std::min(q.low, q.last);
        return true;
    }
    return false;
}

// Fixes the quotes of all options whose local symbol starts with the prefix and returns how many
// there were. "AAPL250404C" takes every AAPL call of that date; an empty prefix takes every
// option. step() then leaves them alone, and a second call overwrites the earlier values.
size_t World::pin(const std::string& prefix, double bid, double ask,
                  std::optional<double> delta) {
    size_t n = 0;
    for (auto& i : instruments_) {
        if (i.underlying < 0) continue;
        std::string local = i.details.contract.localSymbol;
        std::erase(local, ' ');
        if (!local.starts_with(prefix)) continue;
        i.pinned = true;
        // An empty delta leaves the model's value in place and also clears one pinned before.
        i.pinnedDelta = delta;
        // Negative input of any size is stored as exactly -1; bid and ask are treated apart, so
        // one side alone can be negative. The last price stays, and holdings are still valued at
        // it.
        i.quote.bid = bid < 0 ? -1 : bid;
        i.quote.ask = ask < 0 ? -1 : ask;
        ++n;
    }
    return n;
}

double World::multiplierOf(const Instrument& i) const {
    const auto& m = i.details.contract.multiplier;
    // An empty multiplier counts as 1. Text that is not a number makes stod throw.
    return m.empty() ? 1.0 : std::stod(m);
}

// Black-Scholes with a flat volatility of 0.25 and a rate of 0.04, for instruments that have an
// underlying; others get no value. For AAPL at 189.5, strike 190 and ten days, the call's delta is
// about 0.49 and the put's about -0.51.
std::optional<World::Greeks> World::greeks(const Instrument& i) const {
    if (i.underlying < 0) return std::nullopt;
    const auto& c = i.details.contract;
    double s = instruments_[static_cast<size_t>(i.underlying)].quote.last;
    double k = c.strike;
    double vol = 0.25;
    // Thirty days, used when the contract has no full yyyymmdd date.
    double t = 30.0 / 365;
    if (c.lastTradeDateOrContractMonth.size() >= 8) {
        int y = std::stoi(c.lastTradeDateOrContractMonth.substr(0, 4));
        unsigned mo = static_cast<unsigned>(std::stoi(c.lastTradeDateOrContractMonth.substr(4, 2)));
        unsigned d = static_cast<unsigned>(std::stoi(c.lastTradeDateOrContractMonth.substr(6, 2)));
        auto expiry = sys_days(year(y) / month(mo) / day(d));
        // At least one day, because on the expiration day t would be 0 and d1 would divide by
        // zero. Ten days give 10 / 365, about 0.027.
        t = std::max(1.0, static_cast<double>((expiry - today()).count())) / 365;
    }
    double r = 0.04;
    double d1 = (std::log(s / k) + (r + vol * vol / 2) * t) / (vol * std::sqrt(t));
    double d2 = d1 - vol * std::sqrt(t);
    bool call = c.right == "C";
    double disc = std::exp(-r * t);
    double price = call ? s * normCdf(d1) - k * disc * normCdf(d2)
                        : k * disc * normCdf(-d2) - s * normCdf(-d1);
    double delta = call ? normCdf(d1) : normCdf(d1) - 1;
    double gamma = normPdf(d1) / (s * vol * std::sqrt(t));
    // Vega is for one volatility point, hence the 100, and theta for one calendar day, hence the
    // 365.
    double vega = s * normPdf(d1) * std::sqrt(t) / 100;
    double theta = (-s * normPdf(d1) * vol / (2 * std::sqrt(t)) -
                    (call ? 1 : -1) * r * k * disc * normCdf(call ? d2 : -d2)) /
                   365;
    // Only delta is replaced; price and the other greeks still follow the underlying.
    if (i.pinned && i.pinnedDelta) delta = *i.pinnedDelta;
    return Greeks{vol, delta, std::max(price, 0.01), 0, gamma, vega, theta, s};
}

// The holding's conId must name a known instrument, because the lookup is used without a null
// test.
broker::PortfolioItem World::portfolioItem(const Holding& h) const {
    const Instrument& i = *byConId(h.conId);
    broker::PortfolioItem p;
    p.contract = i.details.contract;
    p.contract.exchange.clear();  // the portfolio carries primaryExchange, not exchange
    if (p.contract.primaryExchange.empty())
        p.contract.primaryExchange = i.details.contract.exchange;
    p.position = h.position;
    p.marketPrice = i.quote.last;
    double mult = multiplierOf(i);
    // Rounded to cents. One ES at 5010.25 with multiplier 50 is worth 250512.50; a short position
    // gives a negative value.
    p.marketValue = std::round(h.position * p.marketPrice * mult * 100) / 100;
    p.averageCost = h.averageCost;
    // The average cost already includes the multiplier, so it is not applied again: 250512.50 -
    // 249500 = 1012.50 for the ES. For two short calls at 2.10, -420 + 620 = 200, so a short gains
    // as the price falls.
    p.unrealizedPNL = std::round((p.marketValue - h.position * h.averageCost) * 100) / 100;
    p.realizedPNL = 0;
    p.account = account_;
    return p;
}

std::vector<AccountValue> World::accountValues() const {
    std::vector<AccountValue> out;
    // Gives six tag rows followed by sixteen ledger rows, eight for each of the two currency
    // labels.
    for (auto v : summary("AccountType,NetLiquidation,TotalCashValue,BuyingPower,"
                          "AvailableFunds,ExcessLiquidity,$LEDGER:ALL")) {
        v.modelCode.clear();
        out.push_back(std::move(v));
    }
    return out;
}

// Computes the whole table from the present quotes, then picks the rows asked for. Rows come in
// table order, not in the order of the tags, and a tag that is not in the table is passed over
// without an error.
std::vector<AccountValue> World::summary(const std::string& tags) const {
    double gross = 0, unrealized = 0, optionValue = 0, futuresPnl = 0;
    for (const auto& h : holdings_) {
        auto p = portfolioItem(h);
        const auto& secType = p.contract.secType;
        // Futures are left out of the gross value and show up only through their PnL. Short
        // positions count with their absolute value.
        if (secType != "FUT") gross += std::fabs(p.marketValue);
        unrealized += p.unrealizedPNL;
        if (secType == "OPT") optionValue += p.marketValue;
        if (secType == "FUT") futuresPnl += p.unrealizedPNL;
    }
    double netLiq = cash_ + gross + unrealized * 0;
    // With a gross value of 20000, maintenance is 20000 and initial margin 22000. The initial one
    // is the larger for any gross value, so ExcessLiquidity is above AvailableFunds.
    double maint = 0.25 * gross + 15000;
    double init = 0.3 * gross + 16000;
    auto money = [](double v) { return fmt::format("{:.2f}", v); };
    std::vector<std::pair<std::string, std::string>> values = {
        {"AccountType", "INDIVIDUAL"},
        {"NetLiquidation", money(netLiq)},
        {"TotalCashValue", money(cash_)},
        {"SettledCash", money(cash_)},
        {"AccruedCash", money(12.5)},
        {"BuyingPower", money(4 * (netLiq - init))},
        {"EquityWithLoanValue", money(netLiq)},
        {"PreviousDayEquityWithLoanValue", money(netLiq - 250)},
        {"GrossPositionValue", money(gross)},
        {"RegTEquity", money(netLiq)},
        {"RegTMargin", money(init)},
        {"SMA", money(netLiq - init)},
        {"InitMarginReq", money(init)},
        {"MaintMarginReq", money(maint)},
        {"AvailableFunds", money(netLiq - init)},
        {"ExcessLiquidity", money(netLiq - maint)},
        {"Cushion", fmt::format("{:.4f}", (netLiq - maint) / netLiq)},
        {"FullInitMarginReq", money(init)},
        {"FullMaintMarginReq", money(maint)},
        {"FullAvailableFunds", money(netLiq - init)},
        {"FullExcessLiquidity", money(netLiq - maint)},
        {"LookAheadNextChange", "0"},
        {"LookAheadInitMarginReq", money(init)},
        {"LookAheadMaintMarginReq", money(maint)},
        {"LookAheadAvailableFunds", money(netLiq - init)},
        {"LookAheadExcessLiquidity", money(netLiq - maint)},
        {"HighestSeverity", "0"},
        {"DayTradesRemaining", "-1"},
        {"DayTradesRemainingT+1", "-1"},
        {"DayTradesRemainingT+2", "-1"},
        {"DayTradesRemainingT+3", "-1"},
        {"DayTradesRemainingT+4", "-1"},
        {"Leverage", fmt::format("{:.2f}", gross / netLiq)},
    };
    std::vector<std::pair<std::string, std::string>> ledger = {
        {"CashBalance", money(cash_)},
        {"TotalCashBalance", money(cash_)},
        {"NetLiquidationByCurrency", money(netLiq)},
        {"RealizedPnL", money(realized_)},
        {"UnrealizedPnL", money(unrealized)},
        {"FuturesPNL", money(futuresPnl)},
        {"OptionMarketValue", money(optionValue)},
        {"StockMarketValue", money(gross - std::fabs(optionValue))},
    };
    auto wanted = splitList(tags);
    auto has = [&](const std::string& t) {
        return std::find(wanted.begin(), wanted.end(), t) != wanted.end();
    };
    // These rows, like the DayTrades ones, are counts, ratios or words, so their currency is left
    // empty; the others say USD.
    const std::vector<std::string> unitless = {"AccountType", "Cushion", "LookAheadNextChange",
                                               "HighestSeverity", "Leverage"};
    std::vector<AccountValue> out;
    for (const auto& [tag, value] : values) {
        if (!has(tag)) continue;
        bool plain = std::find(unitless.begin(), unitless.end(), tag) != unitless.end() ||
                     tag.rfind("DayTrades", 0) == 0;
        out.push_back({.account = account_,
                       .tag = tag,
                       .value = value,
                       .currency = plain ? "" : "USD",
                       .modelCode = ""});
    }
    // Both spellings give the same rows, with the same amounts under BASE and under USD.
    if (has("$LEDGER:ALL") || has("$LEDGER")) {
        for (const char* currency : {"BASE", "USD"}) {
            for (const auto& [tag, value] : ledger) {
                out.push_back({.account = account_,
                               .tag = tag,
                               .value = value,
                               .currency = currency,
                               .modelCode = ""});
            }
        }
    }
    return out;
}

World::Pnl World::pnl() const {
    double unrealized = 0, daily = 0;
    for (const auto& h : holdings_) {
        auto p = portfolioItem(h);
        unrealized += p.unrealizedPNL;
        const auto& q = byConId(h.conId)->quote;
        // Measured from the close, with the multiplier: one ES from 5010.25 to 5012.25 makes 1 * 2
        // * 50 = 100.
        daily += h.position * (q.last - q.close) * multiplierOf(*byConId(h.conId));
    }
    // Unrealized is a sum of amounts already rounded to cents, while daily is rounded only here.
    return {std::round(daily * 100) / 100, unrealized, realized_};
}

// No value means that the id is not held, which a caller can tell from a holding whose PnL is
// zero. The daily figure uses the same formula as pnl(), rounded for the one holding.
std::optional<broker::PnLSingle> World::pnlSingle(int64_t conId) const {
    for (const auto& h : holdings_) {
        if (h.conId != conId) continue;
        auto p = portfolioItem(h);
        const auto& i = *byConId(conId);
        broker::PnLSingle s;
        s.account = account_;
        s.conId = conId;
        s.position = h.position;
        s.dailyPnL =
            std::round(h.position * (i.quote.last - i.quote.close) * multiplierOf(i) * 100) / 100;
        s.unrealizedPnL = p.unrealizedPNL;
        s.realizedPnL = 0;
        s.value = p.marketValue;
        return s;
    }
    return std::nullopt;
}

}  // namespace kx::sim

#pragma once
// The simulated gateway's world: instruments with contract details, market
// rules and option chains; a random-walk quote per instrument; one account with
// summary values, positions and PnL; news bulletins.

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "broker/account.hpp"
#include "broker/details.hpp"
#include "broker/news.hpp"

namespace kx::sim {

using broker::AccountValue;
using broker::Contract;
using broker::ContractDetails;
using broker::OptionChain;
using broker::PriceIncrement;

struct Quote {
    double bid = 0, ask = 0, last = 0;
    double bidSize = 0, askSize = 0, lastSize = 0;
    double open = 0, high = 0, low = 0, close = 0;
    double volume = 0;
    double vwapNumerator = 0;  // sum of price * size
    int64_t tradeCount = 0;
    int64_t lastTradeMillis = 0;
};

struct Instrument {
    ContractDetails details;
    Quote quote;
    double volatility = 0.0004;  // per-tick relative step
    int64_t underlying = -1;     // index of the underlying for options, else -1
    bool pinned = false;         // the walk leaves the quote as the control channel set it
    std::optional<double> pinnedDelta;  // the model delta while pinned, when one was given
};

struct Holding {
    int64_t conId = 0;
    double position = 0;
    double averageCost = 0;  // per contract, multiplier included
};

class World {
  public:
    // `extraStocks` more stocks "KX0001", "KX0002", ... beside the fixed ones.
    explicit World(std::string account, uint32_t seed = 7, int extraStocks = 0);

    const std::string& account() const { return account_; }
    const std::vector<Instrument>& instruments() const { return instruments_; }
    const Instrument* byConId(int64_t conId) const;
    // The instruments a request contract names, as the gateway matches them.
    std::vector<const Instrument*> match(const Contract& asked) const;
    const std::vector<PriceIncrement>* marketRule(int id) const;
    std::vector<OptionChain> optionChains(const std::string& symbol, int64_t underlyingConId) const;

    // One random-walk step of every instrument; options follow their underlying.
    void step();
    // Moves the stock `symbol`, or the future (or other instrument not priced
    // from an underlying) of local symbol `symbol` without blanks, to `price`
    // (bid, ask and last around it); the walk goes on from there. False when
    // nothing has that name.
    bool setPrice(const std::string& symbol, double price);
    // Holds the quotes of the options whose local symbol (blanks removed) starts
    // with `prefix` at `bid` and `ask` (a negative price: none, sent as -1), and
    // their model delta at `delta` when given; the walk leaves them alone from
    // then on. Answers how many options it pinned.
    size_t pin(const std::string& prefix, double bid, double ask, std::optional<double> delta);
    double multiplierOf(const Instrument& i) const;

    // Option values of `i` (an option) at its current underlying price.
    struct Greeks {
        double impliedVol, delta, optPrice, pvDividend, gamma, vega, theta, undPrice;
    };
    std::optional<Greeks> greeks(const Instrument& i) const;

    const std::vector<Holding>& holdings() const { return holdings_; }
    // Books a fill of `qty` (negative sells) at `price` with its commission
    // into holdings and cash (world_fills.cpp); answers the realized PnL of the
    // part that closed a position, nothing for an opening fill.
    std::optional<double> applyFill(int64_t conId, double qty, double price, double commission);
    Instrument* mutableByConId(int64_t conId);
    broker::PortfolioItem portfolioItem(const Holding& h) const;
    // Account values (key, value, currency) of the account-updates stream.
    std::vector<AccountValue> accountValues() const;
    // Summary values for a comma list of tags ("$LEDGER:ALL" adds the ledger values).
    std::vector<AccountValue> summary(const std::string& tags) const;
    struct Pnl {
        double daily, unrealized, realized;
    };
    Pnl pnl() const;
    std::optional<broker::PnLSingle> pnlSingle(int64_t conId) const;

    const std::vector<broker::NewsBulletin>& bulletins() const { return bulletins_; }

  private:
    void add(ContractDetails d, double price, int64_t underlying = -1);
    void addInstruments();
    void openQuote(Instrument& i, double price);

    std::string account_;
    std::mt19937_64 rng_;
    int extraStocks_ = 0;  // synthetic stocks added by addInstruments()
    std::vector<Instrument> instruments_;
    std::map<int64_t, size_t> byConId_;
    std::map<int, std::vector<PriceIncrement>> rules_;
    std::vector<Holding> holdings_;
    std::vector<broker::NewsBulletin> bulletins_;
    double cash_ = 100000.0;
    double realized_ = 125.5;
};

}  // namespace kx::sim

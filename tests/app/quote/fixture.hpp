/*
 * A test builds one QuoteEnv, has it make tickers from the contract helpers, and drives each with
 * tick(), which writes the broker fields and then runs processTickerUpdate(). Tickers made by one
 * environment share its speaker and clock, so the environment must outlive them. Spread tests also
 * link the legs and bags lists by hand.
 */
#pragma once
// Shared helpers of the live-quote tests: a virtual wall clock, a speaker that
// records what it is asked to say, and quotes built on broker tickers.

#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/quote/ticker.hpp"
#include "broker/contract.hpp"
#include "broker/ticker.hpp"
#include "util/clock.hpp"

namespace kx::app::quote {

// gtest finds this by argument-dependent lookup, so it stays outside the testing namespace. An
// absent deadline prints as -1 and an absent aux as '-'.
inline void PrintTo(const SpeechRequest& r, std::ostream* os) {
    *os << "{task='" << r.task << "', say='" << r.say << "', suppress=" << r.suppress
        << ", deadline=" << r.deadline.value_or(-1) << ", aux='" << r.aux.value_or("-") << "'}";
}

}  // namespace kx::app::quote

namespace kx::app::quote::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double T0 = 1'700'000'000.0;

struct RecordingSpeaker : Speaker {
    std::vector<SpeechRequest> said;
    void say(const SpeechRequest& r) override { said.push_back(r); }
};

struct QuoteEnv {
    util::ManualClock clock{util::Clock::WallTime(std::chrono::seconds(int64_t(T0)))};
    RecordingSpeaker speaker;

    std::unique_ptr<ITicker> make(broker::Contract c, std::string name = "XYZ") {
        auto t = std::make_shared<broker::Ticker>();
        t->contract = std::move(c);
        return std::make_unique<ITicker>(t, std::move(name), speaker, clock);
    }
};

// Fills only two fields; tests rely on the others, such as vega, staying absent.
inline broker::OptionComputation greeks(std::optional<double> iv, std::optional<double> delta) {
    broker::OptionComputation g;
    g.impliedVol = iv;
    g.delta = delta;
    return g;
}

// Sets the broker side of one update and processes it.
inline void tick(ITicker& q, double bid, double ask, double ts) {
    // Sizes, last price and greeks keep what the test set before; a NaN ts stands for a missing
    // time stamp.
    q.ticker().bid = bid;
    q.ticker().ask = ask;
    q.ticker().timestamp = ts;
    q.processTickerUpdate();
}

inline broker::Contract future(std::string symbol, std::string local = "") {
    broker::Future f(symbol, "20261218", "CME");
    f.conId = 11;
    f.localSymbol = std::move(local);
    return f;
}

// Options made here share conId 22, so two legs of one spread differ only in localSymbol.
inline broker::Contract option(std::string local = "OPT1") {
    broker::Option o("XYZ", "20261218", 100, "C");
    o.conId = 22;
    o.localSymbol = std::move(local);
    return o;
}

inline broker::Contract stock(std::string symbol = "XYZ") {
    broker::Stock s(symbol);
    s.conId = 33;
    return s;
}

inline broker::Contract spread() {
    broker::Bag b;
    b.symbol = "XYZ";
    return b;
}

}  // namespace kx::app::quote::testing

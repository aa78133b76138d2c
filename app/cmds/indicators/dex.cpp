// dex: delta exposure of one option expiration, from the service's open interest
// and the live deltas of the listed options.

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"
#include "app/cmds/indicators/exposure.hpp"

namespace kx::app::cmds::indicators {
namespace {

constexpr const char* HELP =
    R"(Calculate Delta Exposure (DEX) for an options expiration.

    DEX = Sum of (Delta * OI * 100 * S) for all strikes
    Where S is the spot price of the underlying asset.
    DEX reads as the dollar amount of shares dealers must trade for a $1 move.

    Usage:
        dex <symbol> <expiration> [method...]

    Arguments:
        * symbol: Underlying symbol (e.g., AAPL, SPY)
        * expiration: 04-17, 260417, or an OCC option symbol
        * method: "money" estimates deltas where greeks are unavailable

    Returns:
        Dictionary with keys: symbol, expiration, tradier_expiration, dex, dex_by_call,
        dex_by_put, total_call_oi, total_put_oi, num_strikes, dex_per_strike

    Examples:
        dex SPY 04-17
        dex SPY 260417 money
    )";

// Put deltas are negative, so the put side is added rather than subtracted. At a spot of 100, a
// call delta of 0.5 with open interest 200 gives 0.5 * 200 * 100 * 100 = 1,000,000; a put delta of
// -0.3 with open interest 100 gives -300,000, for a net of 700,000.
const ExposureSpec SPEC{
    .name = "dex",
    .greekName = "delta",
    .greekDigits = 4,
    .greek = [](const broker::OptionComputation& g) { return g.delta; },
    .estimate =
        [](double strike, bool call) {
            return call ? (strike >= 300 ? 0.5 : 0.3) : (strike <= 300 ? -0.5 : -0.3);
        },
    .contribution = [](double greek, double oi, double spot) { return greek * oi * 100 * spot; },
    .putsSubtract = false,
};

class IOpDex : public IOp {
  public:
    using IOp::IOp;

    // The star lets `method` collect the words after the first two; it is read back without the
    // star.
    std::vector<util::DArg> argmap() override {
        return {{.name = "symbol"}, {.name = "expiration"}, {.name = "*method"}};
    }

    boost::asio::awaitable<util::json> run() override {
        // runExposure takes the expiration by reference. The temporary string lives until this
        // whole expression ends, so the call and its co_await must stay together; storing the
        // awaitable first would leave the reference dangling.
        co_return co_await runExposure(*state, SPEC, arg("symbol").get<std::string>(),
                                       arg("expiration").get<std::string>(), arg("method"));
    }
};

}  // namespace

void load_dex() {
    commandModule<IOpDex>(command("dex"), "IOpDex", "kestrelix.cmds.indicators.dex", HELP);
}

}  // namespace kx::app::cmds::indicators

// gex: gamma exposure of one option expiration, calls minus puts, from the open
// interest and the live gammas of the listed options.

#include "app/record/record.hpp"
#include "app/cmds/base.hpp"
#include "app/cmds/indicators/exposure.hpp"

namespace kx::app::cmds::indicators {
namespace {

constexpr const char* HELP =
    R"(Calculate Gamma Exposure (GEX) for an options expiration.

    GEX = Sum of (Gamma * OI * 100 * S * S * 0.01), calls minus puts.

    Usage:
        gex <symbol> <expiration> [method...]

    Arguments:
        * symbol: Underlying symbol (e.g., AAPL, SPY)
        * expiration: 05-16, 260516, or an OCC option symbol
        * method: "money" estimates gammas where greeks are unavailable

    Returns:
        Dictionary with keys: symbol, expiration, tradier_expiration, gex, gex_by_call,
        gex_by_put, total_call_oi, total_put_oi, num_strikes, gex_per_strike

    Examples:
        gex SPY 05-16
        gex SPY 260516 money
    )";

// The call contribution multiplies left to right: a gamma of 0.01 with 1,000 open contracts at a
// spot of 500 gives 0.01 * 1000 * 100 * 500 * 500 * 0.01 = 2,500,000. The estimate is the same
// 0.01 for every strike and side, so estimated rows differ only through their open interest.
// Designated initializers have to follow the order of the fields in ExposureSpec.
const ExposureSpec SPEC{
    .name = "gex",
    .greekName = "gamma",
    .greekDigits = 6,
    .greek = [](const broker::OptionComputation& g) { return g.gamma; },
    .estimate = [](double, bool) { return 0.01; },
    .contribution = [](double greek, double oi,
                       double spot) { return greek * oi * 100 * spot * spot * 0.01; },
    .putsSubtract = true,
};

class IOpGex : public IOp {
  public:
    using IOp::IOp;

    // The starred argument gathers the words after the expiration, and run() hands them on
    // together as methodWords.
    std::vector<util::DArg> argmap() override {
        return {{.name = "symbol"}, {.name = "expiration"}, {.name = "*method"}};
    }

    // The expiration is passed by reference to a temporary, which lives until this co_await
    // expression ends. Creating the awaitable first and awaiting it in a later statement would
    // leave that reference dangling.
    boost::asio::awaitable<util::json> run() override {
        co_return co_await runExposure(*state, SPEC, arg("symbol").get<std::string>(),
                                       arg("expiration").get<std::string>(), arg("method"));
    }
};

}  // namespace

void load_gex() {
    commandModule<IOpGex>(command("gex"), "IOpGex", "kestrelix.cmds.indicators.gex", HELP);
}

}  // namespace kx::app::cmds::indicators

// cash: available funds and net liquidation at full value, overnight margin (x2) and
// day margin (x4), each also divided by a 1.1 buffer. Reads the record's account values.

#include <array>
#include <string>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "util/frame.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::utilities {
namespace {

// Projects two account amounts to three margin levels and shows them twice, as a printed table and
// as JSON. run() first makes sure the broker is connected, then reads both amounts from the shared
// account state and passes each through levels(). The table gets dollar text from dollarRow(),
// while the JSON keeps the unrounded numbers. Nothing in the account state is changed.
constexpr const char* HELP =
    R"(Display cash and buying power projections.

    Usage:
        cash

    Arguments:
        None

    Returns:
        Dictionary with keys:
            - available_funds: the account's available funds
            - net_liquidation: the account's net liquidation value
            - cash: available funds at full, overnight (x2) and day (x4) margin, with buffers
            - net: net liquidation at full, overnight (x2) and day (x4) margin, with buffers

    Examples:
        cash
    )";

// The amounts are divided by this, not reduced by a tenth, so about 90.9% of each remains.
constexpr double BUFFER = 1.1;

// Full, overnight and day values of one amount, then the same divided by the buffer.
struct Levels {
    // The positions mean full, overnight and day, in that order; the table columns and the JSON
    // keys in run() depend on it.
    std::array<double, 3> full;
    std::array<double, 3> buffered;
};

Levels levels(double amount) {
    // The buffered half starts as zeros and is filled by the loop. An amount of 1000 gives 1000,
    // 2000 and 4000, then about 909.09, 1818.18 and 3636.36.
    Levels l{{amount, amount * 2, amount * 4}, {}};
    for (size_t i = 0; i < 3; ++i) l.buffered[i] = l.full[i] / BUFFER;
    return l;
}

std::vector<util::json> dollarRow(const std::array<double, 3>& values) {
    std::vector<util::json> row;
    // Rounding to cents happens in this text alone, so the table may differ from the JSON in the
    // digits after the second decimal.
    for (double v : values) row.emplace_back("$" + util::formatNumber(v, ",.2f"));
    return row;
}

class IOpCash : public IOp {
  public:
    using IOp::IOp;

    boost::asio::awaitable<util::json> run() override {
        // Without the broker the account values are stale.
        if (!ib.isConnected()) co_return brokerAway("no account values");
        // Both amounts are copied once, up front, so the table and the returned dictionary
        // describe the same moment.
        const double avail = state->accountStatus.at("AvailableFunds");
        const double net = state->accountStatus.at("NetLiquidation");
        const Levels a = levels(avail);
        const Levels n = levels(net);

        // Rows and index labels are paired by position, so a change to the order of one needs the
        // same change in the other.
        util::Frame table{.columns = {"Cash", "Overnight", "Day"},
                          .rows = {dollarRow(a.full), dollarRow(a.buffered), dollarRow(n.full),
                                   dollarRow(n.buffered)},
                          .index = {"Avail Full", "Avail Buffer", "Net Full", "Net Buffer"}};
        util::printFrame(table);

        // The keys buffer_full, buffer_overnight and buffer_day occur under both "cash" and "net",
        // so they have meaning only together with their parent key.
        co_return util::json{{"available_funds", avail},
                             {"net_liquidation", net},
                             {"cash",
                              {{"available_full", a.full[0]},
                               {"available_overnight", a.full[1]},
                               {"available_day", a.full[2]},
                               {"buffer_full", a.buffered[0]},
                               {"buffer_overnight", a.buffered[1]},
                               {"buffer_day", a.buffered[2]}}},
                             {"net",
                              {{"net_full", n.full[0]},
                               {"net_overnight", n.full[1]},
                               {"net_day", n.full[2]},
                               {"buffer_full", n.buffered[0]},
                               {"buffer_overnight", n.buffered[1]},
                               {"buffer_day", n.buffered[2]}}}};
    }
};

}  // namespace

void load_cash() {
    commandModule<IOpCash>(command("cash"), "IOpCash", "kestrelix.cmds.utilities.cash", HELP);
}

}  // namespace kx::app::cmds::utilities

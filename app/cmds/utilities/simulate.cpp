// simulate: feeds a made-up fill with its commission report through the record's
// fill handling (announcement, log line, position book entry). The fill is marked
// as simulated and booked in the record's simulated position book, never the real one.

#include <date/date.h>
#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <map>
#include <random>
#include <string>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/record/record.hpp"
#include "broker/order.hpp"

namespace kx::app::cmds::utilities {
namespace {

// Builds a fixed order and a matching execution and hands both to the record's simulated
// commission handler. The run method reads the parameters, fills gaps with defaults, checks the
// values and draws the order id, commission and execution id. The builders supply everything else
// as constants, so two runs with the same parameters differ only in those drawn values. The random
// generator and the execution counter are static and shared by all runs in the process.
constexpr const char* HELP =
    R"(Simulate events for testing event handlers.

    Usage:
        simulate <category> [params...]

    Arguments:
        category: The kind of event to simulate (e.g., 'commission')
        params: Parameters as alternating key and value words (qty 5 price 6.47 side BOT)

    Returns:
        None (the event handlers are triggered directly)

    Examples:
        simulate commission
        simulate commission qty 5 price 6.47 side BOT
    )";

using namespace std::chrono;
using namespace std::chrono_literals;

// Adds the time of day to midnight of the date, so the result is UTC with no local time zone
// involved.
broker::TimePoint utc(int y, unsigned mo, unsigned d, hours h, minutes mi, seconds s,
                      microseconds us = 0us) {
    return date::sys_days{date::year{y} / mo / d} + h + mi + s + us;
}

// Right, multiplier and currency are fixed here, so this builds only US dollar puts with a
// multiplier of 100.
broker::Option option(int64_t conId, std::string symbol, std::string expiry, double strike,
                      std::string exchange, std::string localSymbol, std::string tradingClass) {
    broker::Option o;
    o.conId = conId;
    o.symbol = std::move(symbol);
    o.lastTradeDateOrContractMonth = std::move(expiry);
    o.strike = strike;
    o.right = "P";
    o.multiplier = "100";
    o.exchange = std::move(exchange);
    o.currency = "USD";
    o.localSymbol = std::move(localSymbol);
    o.tradingClass = std::move(tradingClass);
    return o;
}

// Some values appear twice and must agree: order id, permanent id and client id in the order and
// its status, and the total quantity of 5 with filled 0 plus remaining 5.
broker::Trade simulatedTrade(int64_t orderId) {
    broker::Trade t;
    t.contract = option(650581442, "NVDA", "20240920", 100.0, "SMART", "NVDA  240920P00100000",
                        "NVDA");
    broker::Order& o = t.order;
    o.orderId = orderId;
    o.clientId = 4;
    o.permId = 1139889072;
    o.action = "BUY";
    o.totalQuantity = util::Decimal(5);
    o.orderType = "LMT";
    o.lmtPrice = util::Decimal::fromShortest(5.77);
    o.auxPrice = util::Decimal(0);
    o.tif = "GTC";
    o.ocaGroup = "1139889071";
    o.ocaType = 3;
    o.parentId = 30741;
    o.displaySize = 2147483647;
    o.rule80A = "0";
    o.volatilityType = 0;
    o.deltaNeutralOrderType = "None";
    o.account = "U";
    o.clearingIntent = "IB";
    o.adjustedOrderType = "None";
    o.cashQty = util::Decimal(0);
    o.dontUseAutoPriceForHedge = true;
    broker::OrderStatus& s = t.orderStatus;
    s.orderId = orderId;
    s.status = "SIMULATED";
    s.filled = util::Decimal(0);
    s.remaining = util::Decimal(5);
    s.permId = 1139889072;
    s.clientId = 4;
    t.log = {{utc(2024, 8, 7, 1h, 47min, 27s, 517468us), "SIMULATED", "", 0},
             {utc(2024, 8, 7, 4h, 16min, 13s, 396221us), "SIMULATED", "", 0}};
    return t;
}

// Only the values passed in vary between fills. The order id is what links the fill to
// simulatedTrade, since contract, permanent id and client id differ between the two.
broker::Fill simulatedFill(int64_t orderId, const std::string& execId, const std::string& side,
                           double qty, double price, double commission) {
    broker::Fill f;
    f.contract = option(691069999, "SPX", "20240816", 5520.0, "CBOE", "SPXW  240816P05520000",
                        "SPXW");
    broker::Execution& e = f.execution;
    e.execId = execId;
    e.time = utc(2024, 8, 16, 10h, 8min, 56s);
    e.acctNumber = "U";
    e.exchange = "CBOE";
    e.side = side;
    e.shares = util::Decimal::fromShortest(qty);
    e.price = price;
    e.permId = 1143027176;
    e.clientId = 77;
    e.orderId = orderId;
    e.cumQty = util::Decimal(2);
    e.avgPrice = 6.47;
    e.lastLiquidity = 1;
    f.commissionReport.commission = commission;
    f.time = utc(2024, 8, 16, 10h, 8min, 56s, 756793us);
    return f;
}

class IOpSimulate : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "category", .convert = lowerWord},
                {.name = "*params"}};
    }

    boost::asio::awaitable<util::json> run() override {
        const util::json& words = arg("params");
        // Every word but the last names the word after it.
        std::map<std::string, std::string> params;
        // The pairs overlap: "qty 5 price 6.47" gives qty=5, 5=price and price=6.47. The middle
        // one does no harm because only qty, price and side are looked up. A repeated key keeps
        // its last value, and a lone word gives no pair.
        for (size_t i = 0; i + 1 < words.size(); ++i)
            params[words[i].get<std::string>()] = words[i + 1].get<std::string>();
        // Another category ends here without an error and before the parameters are checked. The
        // word was lowered by argmap, so "Commission" is accepted.
        if (arg("category").get<std::string>() != "commission") co_return nullptr;

        // Seeded once, on the first simulated fill, and then carried on by later runs.
        static std::mt19937_64 rng{std::random_device{}()};
        const int64_t orderId = std::uniform_int_distribution<int64_t>(0, 200000)(rng);
        // Returns the fallback only when the key is absent. A word that is present but not a
        // number becomes an input error naming the key, so a typing mistake is not silently
        // replaced by the default.
        auto number = [&](const char* key, double fallback) {
            auto it = params.find(key);
            if (it == params.end()) return fallback;
            try {
                return wordToFloat(util::json(it->second)).get<double>();
            } catch (const std::invalid_argument&) {
                throw util::InputError(fmt::format("{} needs a number, not {}", key, it->second));
            }
        };
        const double qty = number("qty", 2);
        const double price = number("price", 6.47);
        const std::string side = params.count("side") ? params.at("side") : "SLD";
        if (qty == 0) throw util::InputError("A simulated fill needs a quantity other than 0");
        // The book takes no negative price: a sale is a negative quantity.
        if (price < 0)
            throw util::InputError(
                fmt::format("A simulated fill needs a price of 0 or more, not {}", price));
        // The comparison is exact, so "bot" in lower case is refused.
        if (side != "BOT" && side != "SLD")
            throw util::InputError("side must be BOT (a purchase) or SLD (a sale), not " + side);
        // Mean and standard deviation are both 1.24, so about one draw in six is negative.
        const double commission = std::normal_distribution<double>(1.24, 1.24)(rng);
        // Every fill its own execution id, as the broker gives them: the simulated
        // book refuses an id it has booked (also in an earlier run), so the ids count
        // on from a random start.
        static uint32_t serial = static_cast<uint32_t>(rng());
        // The counter is raised before use and written as eight hex digits: after 0000002a comes
        // 0000f711.0000002b.02.01.01. The order id, by contrast, is drawn anew each time and may
        // repeat.
        const std::string execId = fmt::format("0000f711.{:08x}.02.01.01", ++serial);

        state->simulatedCommissionHandler(
            simulatedTrade(orderId), simulatedFill(orderId, execId, side, qty, price, commission));
        co_return nullptr;
    }
};

}  // namespace

void load_simulate() {
    commandModule<IOpSimulate>(command("simulate"), "IOpSimulate",
                               "kestrelix.cmds.utilities.simulate", HELP);
}

}  // namespace kx::app::cmds::utilities

// The portfolio views over the HTTP gateway of a service connected to
// kx-gateway-sim: while orders of every type the order builder makes are working
// (fills by command only), on the stock, the option and the future the account
// holds, every view answers; and futures count in `positions` as stocks do.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/orders/builders.hpp"
#include "app/orders/iorder.hpp"
#include "tests/app/service/held_instruments.hpp"

namespace kx::test {
namespace {

using util::Decimal;

// A whole price away from the market, on every tick grid: no order fills by price.
double farAbove(ServiceE2E& s, int64_t conId) {
    return s.onLoop([conId](app::AppRecord& r) {
        for (const auto& item : r.ib.portfolio(r.accountId))
            if (item.contract.conId == conId) return std::ceil(item.marketPrice * 1.2) + 1;
        return 0.0;
    });
}

// Places one SELL of every order type on `contract`; their ids.
std::vector<int64_t> sellOfEveryType(ServiceE2E& s, const broker::Contract& contract,
                                     double price) {
    return s.onLoop([&](app::AppRecord& r) {
        std::vector<int64_t> ids;
        for (const auto& [type, builder] : app::ORDER_TYPES()) {
            app::IOrder req(
                "SELL", 1,
                {.lmt = Decimal::fromShortest(price), .aux = Decimal::fromShortest(price)});
            broker::Order o = *req.order(type);
            o.account = r.accountId;
            o.orderId = r.ib.getReqId();
            r.ib.placeOrder(contract, o);
            ids.push_back(o.orderId);
        }
        return ids;
    });
}

// The order types whose orders work at the simulator now.
std::set<std::string> workingTypes(ServiceE2E& s, const std::vector<int64_t>& ids) {
    return s.onLoop([&](app::AppRecord& r) {
        std::set<std::string> out;
        for (const auto& t : r.ib.openTrades())
            if (std::count(ids.begin(), ids.end(), t->order.orderId) &&
                (t->orderStatus.status == "Submitted" || t->orderStatus.status == "PreSubmitted"))
                out.insert(t->order.orderType + (t->order.tif == "OPG" ? " OPG" : "") +
                           (t->order.algoStrategy.empty() ? "" : " " + t->order.algoStrategy));
        return out;
    });
}

TEST(ViewsE2E, EveryViewAnswersWithAWorkingOrderOfEveryType) {
    ServiceE2E s;
    ASSERT_EQ(s.sim.command("manual on"), "ok");
    ASSERT_TRUE(waitFor([&] { return heldRouted(s, "FUT").conId != 0; }));
    // The types the service places itself, as the simulator shows them.
    const std::set<std::string> placedByTheService = {
        "MKT",      "LMT", "STP", "STP LMT", "TRAIL LIMIT",  "MIT",         "MKT PRT",
        "MIDPRICE", "REL", "MOC", "MKT OPG", "LMT Adaptive", "MKT Adaptive"};
    for (const char* secType : {"STK", "OPT", "FUT"}) {
        SCOPED_TRACE(secType);
        const broker::Contract held = heldRouted(s, secType);
        ASSERT_NE(held.conId, 0);
        const std::vector<int64_t> ids = sellOfEveryType(s, held, farAbove(s, held.conId));
        ASSERT_TRUE(waitFor([&] {
            const auto working = workingTypes(s, ids);
            return std::includes(working.begin(), working.end(), placedByTheService.begin(),
                                 placedByTheService.end());
        })) << "working at the simulator: "
            << ::testing::PrintToString(workingTypes(s, ids));
        for (const char* view : {"orders", "orders show", "positions", "executions", "report"}) {
            auto reply = s.execute(view);
            EXPECT_EQ(reply.status, 200u) << view << ": " << reply.body.dump().substr(0, 600);
        }
        // Every working order is a row of the table.
        std::set<std::string> listed;
        const auto orders = s.execute("orders");
        for (const auto& row : orders.body["result"])
            listed.insert(row["id"].is_string() ? row["id"].get<std::string>() : row["id"].dump());
        for (int64_t id : ids) {
            const bool open = s.onLoop([id](app::AppRecord& r) {
                for (const auto& t : r.ib.openTrades())
                    if (t->order.orderId == id) return true;
                return false;
            });
            if (!open) continue;
            EXPECT_TRUE(listed.count(std::to_string(id))) << "order " << id << " is not listed";
        }
    }
}

// The next quarter's month code after `code` ("H7" -> "M7", "Z7" -> "H8").
std::string nextQuarter(const std::string& code) {
    const std::string months = "HMUZ";
    const size_t at = months.find(code[0]);
    if (at == 3) return std::string("H") + static_cast<char>((code[1] - '0' + 1) % 10 + '0');
    return std::string(1, months[at + 1]) + code[1];
}

TEST(ViewsE2E, PositionsCountAFutureAsAStockIsCounted) {
    ServiceE2E s;
    ASSERT_TRUE(waitFor([&] { return !heldName(s, "FUT").empty(); }));
    const std::string front = heldName(s, "FUT");  // "/ESH7"
    const std::string month = front.substr(3);
    for (const std::string& line :
         {"buy " + front + " 2 MKT", "buy /ES" + nextQuarter(month) + " 1 MKT",
          "buy /NQ" + month + " 1 MKT"}) {
        auto bought = s.execute(line);
        ASSERT_EQ(bought.status, 200u) << line << ": " << bought.body.dump();
    }
    // (local symbol -> position x multiplier) of every future held.
    auto futures = [&] {
        return s.onLoop([](app::AppRecord& r) {
            std::map<std::string, double> out;
            for (const auto& item : r.ib.portfolio(r.accountId))
                if (item.contract.secType == "FUT")
                    out[item.contract.localSymbol] =
                        item.position * std::stod(item.contract.multiplier);
            return out;
        });
    };
    ASSERT_TRUE(waitFor([&] { return futures().size() == 3 && futures().begin()->second == 150; }))
        << ::testing::PrintToString(futures());

    auto shown = s.execute("positions");
    ASSERT_EQ(shown.status, 200u) << shown.body.dump();
    const auto& rows = shown.body["result"];
    const auto units = futures();
    double delta = 0, dollars = 0;
    size_t seen = 0;
    ASSERT_GE(rows.size(), 4u);
    for (size_t i = 0; i + 1 < rows.size(); ++i) {  // the last row is the Total
        const auto& row = rows[i];
        delta += row["delta"].get<double>();
        dollars += row["dollarValue"].get<double>();
        if (row["type"] != "FUT") continue;
        ++seen;
        SCOPED_TRACE(row.dump());
        const std::string date = row["date"].is_string() ? row["date"].get<std::string>() : "";
        EXPECT_EQ(date.size(), 10u) << "the expiration, YYYY-MM-DD";
        bool known = false;
        for (const auto& [local, n] : units)
            if (row["delta"].get<double>() == n) known = true;
        EXPECT_TRUE(known) << "delta is position x multiplier";
        EXPECT_NEAR(row["dollarValue"].get<double>(),
                    row["delta"].get<double>() * std::fabs(row["marketPrice"].get<double>()), 0.02);
    }
    EXPECT_EQ(seen, 3u);
    const auto& total = rows.back();
    EXPECT_NEAR(total["delta"].get<double>(), delta, 1e-6) << total.dump();
    EXPECT_NEAR(total["dollarValue"].get<double>(), dollars, 0.05) << total.dump();
}

}  // namespace
}  // namespace kx::test

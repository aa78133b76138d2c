#pragma once
// The simulated gateway's orders: acceptance and rejection, held children,
// fills against the quote feed (or by command), cancels and modifications,
// executions with commission reports, and the account changes they make.
// Orders belong to the gateway, not to a connection: they keep working while
// their client is away and are reported again when it asks for open orders.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broker/msg/orders.hpp"
#include "broker/order.hpp"
#include "tools/gateway-sim/matching.hpp"
#include "tools/gateway-sim/world.hpp"

namespace kx::sim {

using broker::Decimal;

struct SimOrder {
    int clientId = 0;
    Contract contract;  // as the gateway knows it (qualified; the order's exchange)
    broker::Order order;
    std::string status;  // PendingSubmit (held), PreSubmitted, Submitted, Filled, Cancelled
    Decimal filled = Decimal(0);
    double avgFillPrice = 0;
    double lastFillPrice = 0;
    MatchState match;
    bool done() const {
        return status == "Filled" || status == "Cancelled" || status == "Inactive";
    }
    Decimal remaining() const { return done() ? Decimal(0) : order.totalQuantity - filled; }
};

struct SimExecution {
    int clientId = 0;
    Contract contract;
    broker::Execution execution;
    std::string time;  // as sent
    broker::CommissionReport report;
};

class OrderBook {
  public:
    // Where the book's answers go; the server hands them to the sessions of `clientId`.
    struct Sink {
        std::function<void(const SimOrder&)> openOrder;  // with its status
        std::function<void(const SimOrder&)> status;
        std::function<void(const SimOrder&, const SimExecution&)>
            execution;  // then status, commission
        std::function<void(int clientId, int64_t id, int code, const std::string& text)> error;
        std::function<void(int clientId, const Contract&, const broker::Order&,
                           const broker::OrderState&)>
            whatIf;
        std::function<void(int64_t conId)> positionChanged;
    };

    // Execution ids begin with the book's start time, so no two runs share one.
    OrderBook(World& world, Sink sink);

    // `arrivedAt`: when the placement's bytes were read, in Unix microseconds.
    void place(int clientId, const broker::msg::PlaceOrder& m, int64_t arrivedAt);
    void cancel(int clientId, int64_t orderId);
    // After each quote step: working orders fill when their prices are met (not in manual mode).
    void step();
    // Fills `qty` of the working order `orderId` (of any client) at `price` or the
    // market; false when there is no such working order.
    bool fillNow(int64_t orderId, Decimal qty, std::optional<double> price);
    void setManual(bool manual) { manual_ = manual; }
    // The working order `orderId` (of any client) goes "Inactive": held by the
    // broker, not worked. False when there is no such working order.
    bool makeInactive(int64_t orderId);
    // The next order placed is rejected with `code`.
    void rejectNext(int code) { rejectNext_ = code; }
    // `n` market orders of one share of `conId` for `clientId` in `account`, each
    // filled at once (every third one a sale): a burst of executions. The orders
    // take ids from 1,000,000,000 up, apart from the ids clients choose. Answers
    // how many were filled (0 for an unknown instrument).
    int burst(int clientId, int64_t conId, int n, const std::string& account);

    // The order `orderId` of any client, working or done; none for an id never placed.
    const SimOrder* byId(int64_t orderId) const;
    // Orders of `clientId` (every client for -1), not done / done.
    std::vector<const SimOrder*> open(int clientId) const;
    std::vector<const SimOrder*> completed() const;
    std::vector<const SimExecution*> executions(const broker::ExecutionFilter& f) const;
    int64_t nextId() const { return maxOrderId_ + 1; }
    // When the first placement of `orderId` (of any client) reached the book, in
    // microseconds since the Unix epoch; none for an id never placed.
    std::optional<int64_t> arrival(int64_t orderId) const;
    // (order id, first placement) of the orders first placed after `micros`, by id.
    std::vector<std::pair<int64_t, int64_t>> arrivalsAfter(int64_t micros) const;
    // How many placements of `orderId` (of any client) reached the book.
    int placements(int64_t orderId) const;

  private:
    SimOrder* find(int clientId, int64_t orderId);
    std::optional<std::string> check(const SimOrder& o, const Instrument* i, int& code) const;
    void activate(SimOrder& o);
    void fill(SimOrder& o, Decimal qty, double price);
    void execute(SimOrder& o, const Contract& c, double shares, double price);
    void cancelOrder(SimOrder& o, const std::string& why);
    void reject(int clientId, int64_t orderId, int code, const std::string& text, bool isNew);
    std::optional<Touch> touchOf(const SimOrder& o) const;

    World& world_;
    Sink sink_;
    std::map<std::pair<int, int64_t>, SimOrder> orders_;
    // (client, order id) of every order some order was placed with as its parent.
    std::set<std::pair<int, int64_t>> parents_;
    std::vector<SimExecution> executions_;
    int64_t maxOrderId_ = 0;
    std::map<int64_t, int64_t> arrivals_;  // order id -> first placement, Unix microseconds
    std::map<int64_t, int> placements_;    // order id -> placements that arrived
    int64_t nextPermId_ = 1000000001;
    std::string execPrefix_;  // the start time in milliseconds, in hexadecimal
    int execCount_ = 0;
    int64_t burstOrderId_ = 1000000000;
    bool manual_ = false;
    int rejectNext_ = 0;
};

}  // namespace kx::sim

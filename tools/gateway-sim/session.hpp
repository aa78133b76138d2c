#pragma once
// One client connection of the simulated gateway: handshake, requests and
// subscriptions, answered as a gateway answers them.

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "broker/codec.hpp"
#include "broker/wire.hpp"
#include "tools/gateway-sim/orders.hpp"
#include "tools/gateway-sim/world.hpp"

namespace kx::sim {

class GatewaySim;

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(boost::asio::ip::tcp::socket socket, GatewaySim& server);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start();
    void close();
    bool apiStarted() const { return clientId_ >= 0; }
    // The client id after START_API; -1 before it, -2 when refused.
    int clientId() const { return clientId_; }
    size_t subscriptions() const { return marketData_.size(); }
    size_t depthSubscriptions() const { return depth_.size(); }
    size_t messagesReceived() const { return messagesReceived_; }

    // After each random-walk step the quote ticks of every market data subscription
    // go out over `slots` slots: the k-th subscription in slot k mod slots. Sends
    // slot 0 and answers the number of slots that hold a subscription.
    size_t onFeedStep(size_t slots);
    // The quote ticks of slot `slot` of the last step, for the subscriptions still open.
    void onFeedSlot(size_t slot, size_t slots);
    // The quote ticks of `i` now, for each subscription to it; the moment the
    // frames go to the socket is given to the server (GatewaySim::tickWritten).
    // Answers the number of subscriptions served.
    size_t sendTicksNow(const Instrument* i);
    // Once a second: PnL updates.
    void onPnlTimer();

    // Answers of the order book for this client (session_orders.cpp).
    void sendOpenOrder(const SimOrder& o);
    void sendOrderStatus(const SimOrder& o);
    // EXECUTION_DATA under `reqId` (-1 for a live fill, then also the order's status),
    // and its COMMISSION_REPORT.
    void sendExecution(const SimOrder* o, const SimExecution& e, int64_t reqId);
    void sendOrderError(int64_t id, int code, const std::string& text) { error(id, code, text); }
    void sendWhatIf(const Contract& c, const broker::Order& o, const broker::OrderState& s);
    void onPositionChanged(int64_t conId);

  private:
    struct MarketData {
        const Instrument* instrument;
        std::set<int> generic;  // requested generic tick ids
    };

    boost::asio::awaitable<void> run();
    boost::asio::awaitable<void> writeLoop();
    // Returns once the server is no longer frozen (or the session has closed).
    boost::asio::awaitable<void> whileFrozen();
    void handle(std::string_view payload);
    void dispatch(int id, broker::FieldReader& r);
    template <class M>
    void send(const M& m) {
        queue(broker::encode(m, version_));
    }
    void queue(std::string frame);
    void error(int64_t reqId, int code, const std::string& text);

    void startApi(int clientId);
    void reqMktData(broker::FieldReader& r);
    void sendSnapshot(int64_t reqId, const MarketData& md);
    void sendQuote(int64_t reqId, const MarketData& md);
    void reqContractData(broker::FieldReader& r);
    void reqAccountData(bool subscribe, const std::string& account);
    void sendSummary(int64_t reqId, const std::string& tags);

    // Orders, executions, history and depth; false for other ids.
    bool orderRequest(int id, broker::FieldReader& r);
    void sendDepthStep();

    struct Depth {
        const Instrument* instrument;
        int rows;
        bool smart;
    };

    boost::asio::ip::tcp::socket socket_;
    GatewaySim& server_;
    broker::FrameBuffer input_;
    int64_t readAt_ = 0;  // when the last read returned, Unix microseconds
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool open_ = true;
    bool closeWhenFlushed_ = false;
    bool stampWrite_ = false;  // the queue holds frames of sendTicksNow not yet written
    int version_ = 0;
    int clientId_ = -1;
    int marketDataType_ = 1;
    std::map<int64_t, MarketData> marketData_;
    std::vector<int64_t> feedOrder_;  // the request ids of the last feed step, in slot order
    std::set<int64_t> pnl_;
    std::map<int64_t, int64_t> pnlSingle_;      // reqId -> conId
    std::map<int64_t, std::string> summaries_;  // reqId -> tags
    bool accountUpdates_ = false;
    bool bulletins_ = false;
    bool positions_ = false;
    std::map<int64_t, Depth> depth_;
    size_t messagesReceived_ = 0;  // every message handled, for `status`
};

}  // namespace kx::sim

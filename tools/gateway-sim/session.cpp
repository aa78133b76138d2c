/*
 * Serves one client connection of the simulated gateway, from the version handshake to the close.
 * The coroutine run reads bytes, cuts them into messages and passes each through handle and
 * dispatch to the method that answers it. Subscriptions are kept in maps and sets by request id,
 * which the server's feed and PnL timers later walk to push updates. Outgoing frames gather in
 * outbox_, and one writeLoop at a time drains it. None of this state is locked, so all calls into
 * a session must be serialized with its coroutines. START_API must come before any other request.
 */
#include "tools/gateway-sim/session.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "broker/codec.hpp"
#include "broker/msg/events.hpp"
#include "broker/msg/requests.hpp"
#include "tools/gateway-sim/server.hpp"

namespace kx::sim {

namespace asio = boost::asio;
namespace msg = broker::msg;
using broker::FieldReader;

namespace {
// Makes an awaited operation return its error code as part of a tuple instead of throwing, so a
// disconnect is handled as an ordinary result.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Turns a comma separated list into a set of numbers, dropping entries that don't start with one.
// "100,,abc,233:x" gives {100, 233}: the empty entry and "abc" make stoi throw, while "233:x" is
// read up to the colon.
std::set<int> parseGenericTicks(const std::string& list) {
    std::set<int> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t k = list.find(',', start);
        // The last entry has no comma after it, so it runs to the end of the list; start then
        // passes the end and the loop stops.
        if (k == std::string::npos) k = list.size();
        try {
            out.insert(std::stoi(list.substr(start, k - start)));
        } catch (const std::exception&) {
        }
        start = k + 1;
    }
    return out;
}

int64_t epochSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool isDerivative(const Contract& c) {
    return c.secType == "OPT" || c.secType == "FOP" || c.secType == "WAR" || c.secType == "FUT";
}

}  // namespace

Session::Session(asio::ip::tcp::socket socket, GatewaySim& server)
    : socket_(std::move(socket)), server_(server) {}

// Needs the session to be owned by a shared_ptr already, so it can't be called from the
// constructor. The completion handler holds a reference, which keeps the session alive until run
// has ended, and closes the session if run threw.
void Session::start() {
    asio::co_spawn(socket_.get_executor(), run(),
                   [self = shared_from_this()](std::exception_ptr e) {
                       if (!e) return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                           spdlog::error("Session ended: {}", ex.what());
                       }
                       self->close();
                   });
}

// Can be called from several places, such as a failed write and the end of run; only the first
// call acts. Closing the socket makes a pending read or write complete with an error, which is how
// the coroutines learn of it. They hold their own references, so the session outlasts whatever the
// server releases in remove.
void Session::close() {
    if (!open_) return;
    // Cleared before the server is told, so a nested close returns at once and queue takes no more
    // frames.
    open_ = false;
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    server_.remove(this);
}

// Polls every 20 ms, so work resumes up to about that long after a thaw. It also returns when the
// session closes, so callers must check open_ again before they write.
asio::awaitable<void> Session::whileFrozen() {
    asio::steady_timer pause(socket_.get_executor());
    while (server_.frozen() && open_) {
        pause.expires_after(std::chrono::milliseconds(20));
        co_await pause.async_wait(tuple_awaitable);
    }
}

asio::awaitable<void> Session::run() {
    // Keeps the session alive across every suspension below, even after the server has let go of
    // it.
    auto self = shared_from_this();
    co_await whileFrozen();
    // "API\0", then the framed version range text.
    char prefix[8];
    auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(prefix), tuple_awaitable);
    // The view is given its length because the tag contains a zero byte, where a plain C string
    // comparison would stop.
    if (ec || std::string_view(prefix, 4) != std::string_view("API\0", 4)) {
        close();
        co_return;
    }
    // The length is big-endian: bytes 0, 0, 0, 10 give 10. The casts to uint8_t keep a byte above
    // 127 from being sign-extended into the higher bits.
    uint32_t len = static_cast<uint8_t>(prefix[4]) << 24 | static_cast<uint8_t>(prefix[5]) << 16 |
                   static_cast<uint8_t>(prefix[6]) << 8 | static_cast<uint8_t>(prefix[7]);
    // Bounds the length before it is used to allocate the buffer; 1 to 256 bytes are accepted.
    if (len == 0 || len > 256) {
        close();
        co_return;
    }
    std::string text(len, '\0');
    auto [ec2, n2] = co_await asio::async_read(socket_, asio::buffer(text), tuple_awaitable);
    auto range = ec2 ? std::nullopt : broker::parseVersionRange(text);
    if (!range) {
        spdlog::warn("Bad handshake '{}'", text);
        close();
        co_return;
    }
    // The session speaks the highest version both sides know. With the server at 187, a client
    // range of 100..200 gives 187 and 100..150 gives 150. A range of 190..200 also gives 187,
    // which is below the client's minimum, so the connection is closed.
    version_ = std::min(range->max, server_.options().serverVersion);
    if (version_ < range->min) {
        spdlog::warn("Client range {}..{} excludes server version {}", range->min, range->max,
                     server_.options().serverVersion);
        close();
        co_return;
    }
    {
        broker::FieldWriter w(version_);
        w.i(version_);
        w.s(fmt::format("{:%Y%m%d %H:%M:%S} UTC", std::chrono::floor<std::chrono::seconds>(
                                                      std::chrono::system_clock::now())));
        // The handshake answer is the first frame in outbox_, so it goes out ahead of any answer
        // to a request.
        outbox_.push_back(w.finish());
        asio::co_spawn(socket_.get_executor(), writeLoop(), asio::detached);
    }
    // One read may bring part of a message or several. input_ keeps the incomplete rest for the
    // next round, and the inner loop handles all the complete ones.
    while (open_) {
        co_await whileFrozen();
        char* dst = input_.prepare(16 * 1024);
        auto [rec, got] =
            co_await socket_.async_read_some(asio::buffer(dst, 16 * 1024), tuple_awaitable);
        // What arrives while frozen is handled after the thaw.
        co_await whileFrozen();
        // Tested after the freeze, so a client that disconnects while the gateway hangs is noticed
        // only after the thaw.
        if (rec) break;
        // Arrival time in Unix microseconds, shared by all messages completed by this read. It is
        // taken after the freeze, so bytes that came in during it count as arriving at the thaw.
        // It must be set before the messages are handled.
        readAt_ = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        input_.commit(got);
        try {
            while (open_) {
                auto payload = input_.next();
                if (!payload) break;
                handle(*payload);
            }
        } catch (const broker::DecodeError& e) {
            // An error from input_.next() means the message boundaries are lost, so the connection
            // ends. A bad field inside one message is caught in handle and costs only that
            // message.
            spdlog::warn("Broken stream from client {}: {}", clientId_, e.what());
            break;
        }
    }
    close();
}

// Writes until outbox_ is empty, then ends; queue starts a new one when needed. Two must never run
// at once, since overlapping async_write calls on one socket could interleave their bytes.
asio::awaitable<void> Session::writeLoop() {
    auto self = shared_from_this();
    writing_ = true;
    while (open_ && !outbox_.empty()) {
        co_await whileFrozen();
        if (!open_) break;
        // Write everything queued in one go.
        std::string chunk;
        // The frames are moved into a local buffer that stays put during the write. Frames queued
        // meanwhile go to outbox_ and are picked up by the next pass.
        while (!outbox_.empty()) {
            chunk += outbox_.front();
            outbox_.pop_front();
        }
        // The flag is reset as it is read, so only the write that carries the ticks of
        // sendTicksNow is reported. The report comes just before the write starts, not when it
        // completes.
        if (std::exchange(stampWrite_, false)) server_.tickWritten();
        auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(chunk), tuple_awaitable);
        if (ec) {
            writing_ = false;
            close();
            co_return;
        }
    }
    writing_ = false;
    // Used when a client is turned away: the error frame must be written before the socket closes.
    if (closeWhenFlushed_) close();
}

void Session::queue(std::string frame) {
    if (!open_) return;
    outbox_.push_back(std::move(frame));
    // Set here and not left to writeLoop, because the coroutine may start later and a second frame
    // queued before then would start another one.
    if (!writing_) {
        writing_ = true;
        asio::co_spawn(socket_.get_executor(), writeLoop(), asio::detached);
    }
}

void Session::error(int64_t reqId, int code, const std::string& text) {
    send(msg::ErrMsg{
        .reqId = reqId, .errorCode = code, .errorString = text, .advancedOrderRejectJson = ""});
}

// Handles one complete message. The count includes messages that are then ignored or turn out
// malformed.
void Session::handle(std::string_view payload) {
    FieldReader r(payload, version_);
    int id = 0;
    ++messagesReceived_;
    try {
        id = broker::readId(r);
        // -2 marks a client that was refused for a duplicate id. What it still sends is dropped
        // while the error goes out.
        if (clientId_ == -2) return;
        if (clientId_ < 0 && id != msg::out::START_API) {
            spdlog::warn("Message {} before START_API ignored", id);
            return;
        }
        dispatch(id, r);
    } catch (const broker::DecodeError& e) {
        spdlog::warn("Malformed message {} from client {}: {}", id, clientId_, e.what());
    }
}

void Session::dispatch(int id, FieldReader& r) {
    namespace out = msg::out;
    using broker::decode;
    // Order messages are tried first; a true result means the message was taken and the switch
    // must not see it.
    if (orderRequest(id, r)) return;
    switch (id) {
        case out::START_API:
            startApi(decode<msg::StartApi>(r).clientId);
            return;
        case out::REQ_MKT_DATA:
            reqMktData(r);
            return;
        case out::CANCEL_MKT_DATA: {
            auto m = decode<msg::CancelMktData>(r);
            // Snapshot requests are never stored, so cancelling one gets this error too, as does a
            // second cancel of the same id.
            if (!marketData_.erase(m.reqId))
                error(m.reqId, 300, "Can't find EId with tickerId:" + std::to_string(m.reqId));
            return;
        }
        case out::REQ_MARKET_DATA_TYPE: {
            marketDataType_ = decode<msg::ReqMarketDataType>(r).marketDataType;
            // The type applies to the whole connection, so every running subscription is told, and
            // later ones start with it.
            for (const auto& [reqId, md] : marketData_) {
                send(msg::MarketDataType{.reqId = reqId, .marketDataType = marketDataType_});
            }
            return;
        }
        case out::REQ_CONTRACT_DATA:
            reqContractData(r);
            return;
        case out::REQ_MARKET_RULE: {
            auto m = decode<msg::ReqMarketRule>(r);
            // An unknown rule id gets no answer at all.
            if (const auto* rule = server_.world().marketRule(m.marketRuleId)) {
                send(msg::MarketRule{.marketRuleId = m.marketRuleId, .increments = *rule});
            }
            return;
        }
        case out::REQ_SEC_DEF_OPT_PARAMS: {
            auto m = decode<msg::ReqSecDefOptParams>(r);
            for (auto& chain :
                 server_.world().optionChains(m.underlyingSymbol, m.underlyingConId)) {
                send(msg::SecDefOptParams{.reqId = m.reqId, .chain = std::move(chain)});
            }
            // Sent even when there are no chains, so the client can tell that the answer is
            // complete.
            send(msg::SecDefOptParamsEnd{.reqId = m.reqId});
            return;
        }
        case out::REQ_POSITIONS: {
            decode<msg::ReqPositions>(r);
            positions_ = true;
            const World& w = server_.world();
            for (const auto& h : w.holdings()) {
                broker::Position p;
                p.account = w.account();
                // The lookup result is used directly, so each holding must belong to an instrument
                // in the world.
                p.contract = w.byConId(h.conId)->details.contract;
                p.position = h.position;
                p.avgCost = h.averageCost;
                send(msg::PositionData{.position = p});
            }
            send(msg::PositionEnd{});
            return;
        }
        case out::CANCEL_POSITIONS:
            decode<msg::CancelPositions>(r);
            positions_ = false;
            return;
        case out::REQ_ACCT_DATA: {
            auto m = decode<msg::ReqAcctData>(r);
            reqAccountData(m.subscribe, m.account);
            return;
        }
        case out::REQ_ACCOUNT_UPDATES_MULTI: {
            auto m = decode<msg::ReqAccountUpdatesMulti>(r);
            const World& w = server_.world();
            // An empty account means the simulated one. For another account the client gets just
            // the end marker, unlike reqAccountData, which answers with an error.
            if (m.account.empty() || m.account == w.account()) {
                for (auto v : w.accountValues()) {
                    v.modelCode = m.modelCode;
                    send(msg::AccountUpdateMulti{.reqId = m.reqId, .value = v});
                }
            }
            send(msg::AccountUpdateMultiEnd{.reqId = m.reqId});
            return;
        }
        case out::CANCEL_ACCOUNT_UPDATES_MULTI:
            // There is nothing to undo, since the request is answered once and not stored.
            decode<msg::CancelAccountUpdatesMulti>(r);
            return;
        case out::REQ_ACCOUNT_SUMMARY: {
            auto m = decode<msg::ReqAccountSummary>(r);
            // Using a request id again replaces its tags.
            summaries_[m.reqId] = m.tags;
            sendSummary(m.reqId, m.tags);
            return;
        }
        case out::CANCEL_ACCOUNT_SUMMARY:
            summaries_.erase(decode<msg::CancelAccountSummary>(r).reqId);
            return;
        case out::REQ_PNL: {
            auto m = decode<msg::ReqPnL>(r);
            pnl_.insert(m.reqId);
            auto p = server_.world().pnl();
            send(msg::PnLMsg{.reqId = m.reqId,
                             .dailyPnL = p.daily,
                             .unrealizedPnL = p.unrealized,
                             .realizedPnL = p.realized});
            return;
        }
        case out::CANCEL_PNL:
            pnl_.erase(decode<msg::CancelPnL>(r).reqId);
            return;
        case out::REQ_PNL_SINGLE: {
            auto m = decode<msg::ReqPnLSingle>(r);
            pnlSingle_[m.reqId] = m.conId;
            // Sends the first values at once by running a full timer step, so the session's other
            // PnL subscriptions get an extra update as well.
            onPnlTimer();
            return;
        }
        case out::CANCEL_PNL_SINGLE:
            pnlSingle_.erase(decode<msg::CancelPnLSingle>(r).reqId);
            return;
        case out::REQ_NEWS_BULLETINS: {
            auto m = decode<msg::ReqNewsBulletins>(r);
            bulletins_ = true;
            // Without allMsgs the client is subscribed but doesn't get the bulletins that already
            // exist.
            if (m.allMsgs) {
                for (const auto& b : server_.world().bulletins()) {
                    send(msg::NewsBulletins{.bulletin = b});
                }
            }
            return;
        }
        case out::CANCEL_NEWS_BULLETINS:
            decode<msg::CancelNewsBulletins>(r);
            bulletins_ = false;
            return;
        case out::REQ_CURRENT_TIME:
            decode<msg::ReqCurrentTime>(r);
            send(msg::CurrentTime{.time = epochSeconds()});
            return;
        case out::REQ_IDS:
            decode<msg::ReqIds>(r);
            send(msg::NextValidId{.orderId = server_.nextOrderId()});
            return;
        case out::REQ_MANAGED_ACCTS:
            decode<msg::ReqManagedAccts>(r);
            send(msg::ManagedAccts{.accountsList = server_.world().account()});
            return;
        default:
            spdlog::info("Ignored request id {} from client {}", id, clientId_);
            return;
    }
}

// Admits the client or turns it away. A repeated START_API after a successful one is ignored, so
// the client id can't change during a session.
void Session::startApi(int clientId) {
    if (clientId_ >= 0) return;
    if (server_.clientIdInUse(clientId)) {
        error(-1, 326,
              fmt::format("Unable to connect as the client id is already in use. Retry with a "
                          "unique client id."));
        // Let the error go out, then close.
        clientId_ = -2;
        // Closing here would lose the error still waiting in outbox_, so the close is left to
        // writeLoop.
        closeWhenFlushed_ = true;
        return;
    }
    clientId_ = clientId;
    send(msg::ManagedAccts{.accountsList = server_.world().account()});
    send(msg::NextValidId{.orderId = server_.nextOrderId()});
    for (const auto& [code, text] :
         {std::pair{2104, "Market data farm connection is OK:usfarm"},
          std::pair{2106, "HMDS data farm connection is OK:ushmds"},
          std::pair{2158, "Sec-def data farm connection is OK:secdefnj"}}) {
        error(-1, code, text);
    }
}

void Session::reqMktData(FieldReader& r) {
    auto m = broker::decode<msg::ReqMktData>(r);
    auto found = server_.world().match(m.contract);
    if (m.contract.secType == "BAG" && !m.contract.comboLegs.empty()) {
        // A spread quotes through its first leg.
        Contract leg;
        leg.conId = m.contract.comboLegs.front().conId;
        found = server_.world().match(leg);
    }
    // Exactly one instrument must match. An ambiguous contract is refused with the same error as
    // an unknown one, whereas reqContractData would list all the matches.
    if (found.size() != 1) {
        error(m.reqId, 200, "No security definition has been found for the request");
        return;
    }
    // Keeps a pointer to the world's instrument, not a copy of the quote, so later feed steps read
    // current prices through it.
    MarketData md{found.front(), parseGenericTicks(m.genericTickList)};
    send(msg::TickReqParams{.reqId = m.reqId,
                            .minTick = md.instrument->details.minTick,
                            .bboExchange = "9c0001",
                            .snapshotPermissions = 3});
    send(msg::MarketDataType{.reqId = m.reqId, .marketDataType = marketDataType_});
    sendSnapshot(m.reqId, md);
    // A snapshot ends here without being stored, so no feed step will send more for it.
    if (m.snapshot || m.regulatorySnapshot) {
        send(msg::TickSnapshotEnd{.reqId = m.reqId});
        return;
    }
    // Stored last; a request that reuses an id replaces the earlier subscription.
    marketData_[m.reqId] = std::move(md);
}

// Everything the subscription will ever carry, once.
void Session::sendSnapshot(int64_t reqId, const MarketData& md) {
    const auto& q = md.instrument->quote;
    const auto& c = md.instrument->details.contract;
    auto price = [&](int type, double p, double size = 0) {
        send(msg::TickPrice{
            .reqId = reqId, .tickType = type, .price = p, .size = size, .attrMask = 0});
    };
    auto size = [&](int type, double s) {
        send(msg::TickSize{.reqId = reqId, .tickType = type, .size = s});
    };
    auto generic = [&](int type, double v) {
        send(msg::TickGeneric{.reqId = reqId, .tickType = type, .value = v});
    };
    auto text = [&](int type, std::string v) {
        send(msg::TickString{.reqId = reqId, .tickType = type, .value = std::move(v)});
    };
    sendQuote(reqId, md);
    price(6, q.high);
    price(7, q.low);
    price(9, q.close);
    price(14, q.open);
    text(32, "QPZNBCKAY");
    text(33, "QPZNBCKAY");
    text(84, c.primaryExchange.empty() ? c.exchange : c.primaryExchange);
    generic(49, 0);  // not halted
    // Invented from the day's range, each pair wider than the one before: a low of 100 and a high
    // of 110 give 90 and 121, then 85 and 126.5, then 80 and 132.
    if (md.generic.count(165)) {
        price(15, q.low * 0.9);
        price(16, q.high * 1.1);
        price(17, q.low * 0.85);
        price(18, q.high * 1.15);
        price(19, q.low * 0.8);
        price(20, q.high * 1.2);
        size(21, 1500000);
    }
    if (md.generic.count(104)) generic(23, 0.22);
    if (md.generic.count(106)) generic(24, 0.25);
    if (md.generic.count(236)) {
        generic(46, 3);
        size(89, 25000000);
    }
    if (md.generic.count(100)) {
        size(29, 12000);
        size(30, 9000);
    }
    if (md.generic.count(101)) {
        size(27, 150000);
        size(28, 120000);
    }
    if (md.generic.count(595)) {
        size(63, 1200);
        size(64, 2100);
        size(65, 4500);
    }
    // Follows the feed's own trade count on top of a fixed base: 25 trades give 1025.
    if (md.generic.count(293)) generic(54, static_cast<double>(q.tradeCount + 1000));
    if (md.generic.count(294)) generic(55, 12.5);
    if (md.generic.count(295)) generic(56, 1450);
    if (md.generic.count(456)) text(59, "0.96,1.00,20260215,0.25");
    // Of the derivative types, only futures get this tick.
    if (isDerivative(c) && c.secType == "FUT") size(86, 2500000);
}

// The ticks of one step: quote, trade, volume, time and (options) model values.
void Session::sendQuote(int64_t reqId, const MarketData& md) {
    const auto& q = md.instrument->quote;
    send(msg::TickPrice{
        .reqId = reqId, .tickType = 1, .price = q.bid, .size = q.bidSize, .attrMask = 1});
    send(msg::TickPrice{
        .reqId = reqId, .tickType = 2, .price = q.ask, .size = q.askSize, .attrMask = 1});
    send(msg::TickPrice{
        .reqId = reqId, .tickType = 4, .price = q.last, .size = q.lastSize, .attrMask = 0});
    send(msg::TickSize{.reqId = reqId, .tickType = 8, .size = q.volume});
    // Milliseconds are cut down to whole seconds: 1700000000999 is sent as 1700000000.
    send(msg::TickString{
        .reqId = reqId, .tickType = 45, .value = std::to_string(q.lastTradeMillis / 1000)});
    if (md.generic.count(233)) {
        // Before any volume exists the last price stands in, which avoids dividing by zero. A
        // numerator of 30300 and a volume of 300 give 101.0000.
        double vwap = q.volume > 0 ? q.vwapNumerator / q.volume : q.last;
        send(msg::TickString{
            .reqId = reqId,
            .tickType = 48,
            .value = fmt::format("{};{};{};{};{:.4f};true", broker::formatDouble(q.last),
                                 broker::formatDecimal(q.lastSize), q.lastTradeMillis,
                                 broker::formatDecimal(q.volume), vwap)});
    }
    // Present only for instruments the world has model values for. The four ticks carry the same
    // greeks and differ only in price: bid, ask, last and model price.
    if (auto g = server_.world().greeks(*md.instrument)) {
        for (int type : {10, 11, 12, 13}) {
            double optPrice = type == 10   ? q.bid
                              : type == 11 ? q.ask
                              : type == 12 ? q.last
                                           : g->optPrice;
            send(msg::TickOptionComputation{.reqId = reqId,
                                            .tickType = type,
                                            .tickAttrib = 0,
                                            .impliedVol = g->impliedVol,
                                            .delta = g->delta,
                                            .optPrice = optPrice,
                                            .pvDividend = g->pvDividend,
                                            .gamma = g->gamma,
                                            .vega = g->vega,
                                            .theta = g->theta,
                                            .undPrice = g->undPrice});
        }
    }
}

void Session::reqContractData(FieldReader& r) {
    auto m = broker::decode<msg::ReqContractData>(r);
    auto found = server_.world().match(m.contract);
    // The error takes the place of the end marker; a client gets one or the other.
    if (found.empty()) {
        error(m.reqId, 200, "No security definition has been found for the request");
        return;
    }
    for (const auto* i : found) {
        // A copy, so the exchange set below doesn't alter the world's instrument.
        broker::ContractDetails d = i->details;
        // Answers name the exchange asked for when the instrument trades there.
        if (!m.contract.exchange.empty()) d.contract.exchange = m.contract.exchange;
        send(msg::ContractData{.reqId = m.reqId, .details = std::move(d)});
    }
    send(msg::ContractDataEnd{.reqId = m.reqId});
}

// Starts or stops account updates; stopping sends nothing back. A start sends the values, the
// holdings and the time, and the end marker must come last because it tells the client that the
// first download is complete.
void Session::reqAccountData(bool subscribe, const std::string& account) {
    accountUpdates_ = subscribe;
    if (!subscribe) return;
    const World& w = server_.world();
    if (!account.empty() && account != w.account()) {
        error(-1, 321, "Error validating request.-'bA' : cause - Invalid account code");
        return;
    }
    for (const auto& v : w.accountValues()) send(msg::AcctValue{.value = v});
    for (const auto& h : w.holdings()) send(msg::PortfolioValue{.item = w.portfolioItem(h)});
    send(msg::AcctUpdateTime{.timeStamp =
                                 fmt::format("{:%H:%M}", std::chrono::floor<std::chrono::minutes>(
                                                             std::chrono::system_clock::now()))});
    send(msg::AcctDownloadEnd{.account = w.account()});
}

void Session::sendSummary(int64_t reqId, const std::string& tags) {
    for (const auto& v : server_.world().summary(tags)) {
        send(msg::AccountSummary{.reqId = reqId, .value = v});
    }
    send(msg::AccountSummaryEnd{.reqId = reqId});
}

// Begins a feed step whose quotes are spread over several slots. It fixes the order of the
// subscriptions, sends slot 0 at once and returns how many slots have anything to send: 3
// subscriptions in 10 slots give 3, so slots 1 and 2 remain for onFeedSlot.
size_t Session::onFeedStep(size_t slots) {
    feedOrder_.clear();
    for (const auto& [reqId, md] : marketData_) feedOrder_.push_back(reqId);
    onFeedSlot(0, slots);
    sendDepthStep();
    return std::min(slots, feedOrder_.size());
}

// Sends every subscription whose index is slot plus a multiple of slots: with 10 subscriptions and
// 4 slots, slot 1 sends indexes 1, 5 and 9. Both arguments must match the step begun by
// onFeedStep, and slots must be above zero or the index would not advance.
void Session::onFeedSlot(size_t slot, size_t slots) {
    for (size_t k = slot; k < feedOrder_.size(); k += slots) {
        // Looked up again because the client may have cancelled the subscription since the step
        // began.
        auto it = marketData_.find(feedOrder_[k]);
        if (it != marketData_.end()) sendQuote(it->first, it->second);
    }
}

// Sends the quote of one instrument to each subscription on it and returns how many there were.
// Instruments are compared by address, so i must point to the world's own object.
size_t Session::sendTicksNow(const Instrument* i) {
    // The ticks go out in one write, stamped: held until all are queued.
    const bool wasWriting = std::exchange(writing_, true);
    size_t n = 0;
    for (const auto& [reqId, md] : marketData_) {
        if (md.instrument != i) continue;
        sendQuote(reqId, md);
        ++n;
    }
    // If a write really was running, its loop picks up the ticks on its next pass, and no new one
    // is started below.
    writing_ = wasWriting;
    // The stamp must not be set when nothing was queued, or a later, unrelated write would be
    // reported as the tick's.
    if (n == 0 || !open_) return n;
    stampWrite_ = true;
    if (!writing_) {
        writing_ = true;
        asio::co_spawn(socket_.get_executor(), writeLoop(), asio::detached);
    }
    return n;
}

void Session::onPnlTimer() {
    const World& w = server_.world();
    if (!pnl_.empty()) {
        // Computed once, so all subscriptions of this step show the same figures.
        auto p = w.pnl();
        for (int64_t reqId : pnl_) {
            send(msg::PnLMsg{.reqId = reqId,
                             .dailyPnL = p.daily,
                             .unrealizedPnL = p.unrealized,
                             .realizedPnL = p.realized});
        }
    }
    for (const auto& [reqId, conId] : pnlSingle_) {
        // An unknown conId gives no updates.
        if (auto s = w.pnlSingle(conId)) {
            send(msg::PnLSingleMsg{.reqId = reqId,
                                   .position = s->position,
                                   .dailyPnL = s->dailyPnL,
                                   .unrealizedPnL = s->unrealizedPnL,
                                   .realizedPnL = s->realizedPnL,
                                   .value = s->value});
        }
    }
}

}  // namespace kx::sim

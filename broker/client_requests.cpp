// The client's requests and the live state they expose.

#include <algorithm>
#include <cstdint>

#include <boost/asio/use_awaitable.hpp>

#include "broker/client_impl.hpp"
#include "broker/msg/requests.hpp"
#include "util/log.hpp"

namespace kx::broker {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;

// A restore of many subscriptions keeps at most about a second of market-data
// sends queued, so that a subscription asked for meanwhile does not wait behind it.
constexpr size_t MARKET_DATA_BACKLOG = 40;

// The time left until `deadline` (none when there is no deadline), at least 1 ms.
Millis remaining(std::optional<Clock::time_point> deadline) {
    // Zero stands for no limit here, matching qualifyContracts, which sets a deadline only for a
    // limit above zero.
    if (!deadline) return Millis(0);
    auto d = std::chrono::duration_cast<Millis>(*deadline - Clock::now());
    // A deadline that has passed, or is less than 1 ms away, must not come out as zero, since zero
    // means no limit. With 0.4 ms left the cast gives 0 and the result is 1 ms.
    return std::max(d, Millis(1));
}

// The asked contract completed with what the broker knows of it.
Contract completed(const Contract& asked, const Contract& found) {
    // Starting from a copy keeps each field that is not overwritten below as the caller set it.
    Contract c = asked;
    c.conId = found.conId;
    c.symbol = found.symbol;
    c.secType = found.secType;
    c.lastTradeDateOrContractMonth = found.lastTradeDateOrContractMonth;
    c.strike = found.strike;
    c.right = found.right;
    c.multiplier = found.multiplier;
    // Details name the listing exchange; keep SMART routing when it was asked for.
    if (asked.exchange != "SMART") c.exchange = found.exchange;
    c.primaryExchange = found.primaryExchange;
    c.currency = found.currency;
    c.localSymbol = found.localSymbol;
    c.tradingClass = found.tradingClass;
    return c;
}

// Removes the first entry that holds this very pointer. Matching on the pointer rather than the
// key lets a request that timed out take back its own entry without touching one that another
// caller put there. The loop must end at the erase, which invalidates the iterator.
template <class Container, class Ptr>
void eraseValue(Container& c, const Ptr& p) {
    for (auto it = c.begin(); it != c.end(); ++it) {
        if (it->second == p) {
            c.erase(it);
            return;
        }
    }
}

// Removes each element equal to the pointer; when none is left in the sequence, nothing changes.
template <class Seq, class Ptr>
void eraseFromSeq(Seq& s, const Ptr& p) {
    s.erase(std::remove(s.begin(), s.end(), p), s.end());
}

}  // namespace

// Sends all lookups first and then collects the answers in order, so the lookups overlap instead
// of each waiting for the one before. The result has one slot per input contract, at the same
// index. A slot stays empty when the lookup failed, found nothing, or found several candidates
// without returnAll.
asio::awaitable<std::vector<std::vector<Contract>>> Client::qualifyContracts(
    std::vector<Contract> contracts, bool returnAll, std::optional<Millis> timeout) {
    auto& m = *impl_;
    // The check is made once for the whole batch, before any frame is queued. The count includes
    // bags, which send nothing.
    m.requireConnected(SendClass::Request, contracts.size());
    // This deadline goes with the frames: one still queued when it passes is dropped by the
    // connection instead of being sent for a caller that has given up.
    const auto sendBy = m.deadlineOf(m.limit(timeout));
    std::vector<std::vector<Contract>> out(contracts.size());
    struct Sent {
        size_t index;
        int64_t reqId;
        std::shared_ptr<Pending<std::vector<ContractDetails>>> pending;
    };
    std::vector<Sent> sent;
    for (size_t k = 0; k < contracts.size(); ++k) {
        if (contracts[k].isBag()) {
            // A bag is answered with itself and needs no lookup.
            out[k] = {contracts[k]};
            continue;
        }
        auto p = std::make_shared<Pending<std::vector<ContractDetails>>>(m.ex);
        p->contract = contracts[k];
        int64_t id = m.newId();
                m.sendRequest(id, p, msg::ReqContractData{.reqId = id, .contract = contracts[k]}, sendBy);
        // The index is kept because bags leave gaps: for a contract, a bag and a contract, the
        // entries in sent carry the indexes 0 and 2.
        sent.push_back({k, id, p});
    }
    // One limit covers the whole batch, not each contract. With a limit of 10 s and a first answer
    // after 4 s, the second wait gets about 6 s.
    Millis total = m.limit(timeout);
    std::optional<Clock::time_point> deadline;
    if (total.count() > 0) deadline = Clock::now() + total;
    for (size_t s = 0; s < sent.size(); ++s) {
        const Contract& asked = contracts[sent[s].index];
        std::vector<ContractDetails> details;
        try {
            details = co_await sent[s].pending->wait(remaining(deadline), "contract qualification");
        } catch (const RequestError&) {
            // Logged with the error event; the contract answers nothing.
        } catch (const TimeoutError&) {
            // The whole call fails, so the request that timed out and those after it are
            // forgotten. The ones before it have already been awaited.
            for (size_t rest = s; rest < sent.size(); ++rest) m.requests.erase(sent[rest].reqId);
            throw;
        }
        auto& answer = out[sent[s].index];
        // A single match is merged into the asked contract, which keeps SMART routing and the
        // caller's other fields.
        if (details.size() == 1) {
            answer.push_back(completed(asked, details[0].contract));
        } else if (details.empty()) {
            util::log::warning("Unknown contract: {}", asked);
        } else if (returnAll) {
            // Candidates are returned as the broker describes them, without the merge done for a
            // single match, so their exchange is the one in the details even if SMART was asked
            // for.
            for (const auto& d : details) answer.push_back(d.contract);
        } else {
            util::log::warning("Ambiguous contract: {} ({} candidates)", asked, details.size());
        }
    }
    co_return out;
}

// Returns every match for one contract. Unlike qualifyContracts, it passes request errors on to
// the caller, apart from the code handled below.
asio::awaitable<std::vector<ContractDetails>> Client::reqContractDetails(
    Contract contract, std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected();
    auto p = std::make_shared<Pending<std::vector<ContractDetails>>>(m.ex);
    p->contract = contract;
    int64_t id = m.newId();
        // The same limit bounds both the time the frame may sit in the send queue and the wait for
        // the answer.
        m.sendRequest(id, p, msg::ReqContractData{.reqId = id, .contract = contract},
           m.deadlineOf(m.limit(timeout)));
    try {
        co_return co_await p->wait(m.limit(timeout), "contract details");
    } catch (const RequestError& e) {
        // Code 200 becomes the empty list returned at the end, so callers must check for an empty
        // result as well as for exceptions.
        if (e.code != 200) throw;
    } catch (const TimeoutError&) {
        // Without this the entry would stay in the table after its caller has gone.
        m.requests.erase(id);
        throw;
    }
    co_return std::vector<ContractDetails>{};
}

// The request carries no request id, so the waiter is filed under the rule id instead of in the
// requests table.
asio::awaitable<std::vector<PriceIncrement>> Client::reqMarketRule(int marketRuleId,
                                                                   std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected();
    auto p = std::make_shared<Pending<std::vector<PriceIncrement>>>(m.ex);
    // The waiter is registered before the send, so it is in place whenever the answer arrives.
    m.marketRules.emplace(marketRuleId, p);
    m.send(msg::ReqMarketRule{.marketRuleId = marketRuleId});
    try {
        co_return co_await p->wait(m.limit(timeout), "market rule");
    } catch (const TimeoutError&) {
        eraseValue(m.marketRules, p);
        throw;
    }
}

// The strings are taken by value because a coroutine may run on after the caller's arguments are
// gone. A RequestError is not caught here and reaches the caller.
asio::awaitable<std::vector<OptionChain>> Client::reqSecDefOptParams(
    std::string underlyingSymbol, std::string futFopExchange, std::string underlyingSecType,
    int64_t underlyingConId, std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected();
    auto p = std::make_shared<Pending<std::vector<OptionChain>>>(m.ex);
    int64_t id = m.newId();
        m.sendRequest(id, p, msg::ReqSecDefOptParams{.reqId = id,
                                   .underlyingSymbol = underlyingSymbol,
                                   .futFopExchange = futFopExchange,
                                   .underlyingSecType = underlyingSecType,
                                   .underlyingConId = underlyingConId},
           m.deadlineOf(m.limit(timeout)));
    try {
        co_return co_await p->wait(m.limit(timeout), "option parameters");
    } catch (const TimeoutError&) {
        m.requests.erase(id);
        throw;
    }
}

void Client::reqMarketDataType(int marketDataType) {
    impl_->requireConnected(SendClass::Bulk);
    impl_->send(msg::ReqMarketDataType{.marketDataType = marketDataType});
}

// Keeps one subscription per contract. Two tables must stay in step: contract to request id, and
// request id to ticker slot.
std::shared_ptr<Ticker> Client::reqMktData(const Contract& contract,
                                           const std::string& genericTickList, bool snapshot,
                                           bool regulatorySnapshot) {
    auto& m = *impl_;
    m.requireConnected(SendClass::Bulk);
    // A repeated call returns the existing ticker and sends nothing. Its tick list and snapshot
    // flags have no effect; to change them, cancel the subscription first.
    if (auto it = m.reqIdByContract.find(contract); it != m.reqIdByContract.end()) {
        return m.tickerSlotOf(it->second).ticker;
    }
    int64_t id = m.newId();
    auto t = makeLiveTicker();
    t->contract = contract;
    // Both tables are filled before the send, because incoming ticks are matched to their ticker
    // by request id alone.
    m.setTickerSlot(id, t);
    m.reqIdByContract[contract] = id;
    // The request id doubles as the key by which hurryMktData finds the frame in the send queue.
    m.sendKeyed(msg::ReqMktData{.reqId = id,
                                .contract = contract,
                                .genericTickList = genericTickList,
                                .snapshot = snapshot,
                                .regulatorySnapshot = regulatorySnapshot,
                                .mktDataOptions = ""},
                id);
    return t;
}

// Moves a market data request that is still queued to the front of the bulk queue. Does nothing
// when the contract has no subscription or there is no connection.
void Client::hurryMktData(const Contract& contract, const std::function<void()>& beforeLine) {
    auto& m = *impl_;
    auto it = m.reqIdByContract.find(contract);
    if (it == m.reqIdByContract.end() || !m.conn) return;
    // False when the frame is no longer in the queue, for instance because it has been sent. The
    // callback and the log line are then skipped.
    if (!m.conn->hurry(SendClass::Bulk, it->second)) return;
    if (beforeLine) beforeLine();
    util::log::debug("Market data request {} for {} moved to the front of the send queue",
                     it->second, contract);
}

// Waits until the bulk queue can take one more frame. It also returns when the connection closes
// meanwhile, so returning does not prove that a send will succeed.
asio::awaitable<void> Client::marketDataRoom() {
    auto& m = *impl_;
    if (!m.conn) co_return;
    // With SIZE_MAX the length test always passes, which leaves only the connection's own queue
    // and byte limits to wait for.
    co_await m.conn->shorterThan(SendClass::Bulk, SIZE_MAX);
}

asio::awaitable<void> Client::marketDataTrickle() {
    auto& m = *impl_;
    if (!m.conn) co_return;
    // The connection paces ordinary bulk frames at 45 - 5 - 5 = 35 a second, so 40 queued frames
    // take about 1.1 s to leave.
    co_await m.conn->shorterThan(SendClass::Bulk, MARKET_DATA_BACKLOG);
}

// Registers a ticker under a given request id without sending anything, so that ticks carrying
// that id update it just as for a live subscription. An earlier id for the same contract is
// replaced in the lookup.
std::shared_ptr<Ticker> Client::replayTicker(int64_t reqId, const Contract& contract) {
    auto& m = *impl_;
    auto t = makeLiveTicker();
    t->contract = contract;
    m.setTickerSlot(reqId, t);
    m.reqIdByContract[contract] = reqId;
    return t;
}

bool Client::cancelMktData(const Contract& contract) {
    auto& m = *impl_;
    auto it = m.reqIdByContract.find(contract);
    if (it == m.reqIdByContract.end()) {
        util::log::error("cancelMktData: No reqId found for contract {}", contract);
        return false;
    }
    // The id is copied because the erase below invalidates the iterator, while the slot still has
    // to be removed by id. Ticks that arrive after that find no slot and are dropped.
    int64_t id = it->second;
    m.send(msg::CancelMktData{.reqId = id});
    m.reqIdByContract.erase(it);
    m.eraseTickerSlot(id);
    return true;
}

// Null when the contract has no subscription.
std::shared_ptr<Ticker> Client::ticker(const Contract& contract) const {
    auto& m = *impl_;
    auto it = m.reqIdByContract.find(contract);
    if (it == m.reqIdByContract.end()) return nullptr;
    return m.tickerSlotOf(it->second).ticker;
}

// The vector is a snapshot, but the tickers in it are shared with the client and go on changing.
std::vector<std::shared_ptr<Ticker>> Client::tickers() const {
    std::vector<std::shared_ptr<Ticker>> out;
    impl_->tickerByReqId.forEach(
        [&](int64_t, const TickerSlot& slot) { out.push_back(slot.ticker); });
    return out;
}

// At most one account summary is kept: a new call cancels the one before it.
asio::awaitable<std::vector<AccountValue>> Client::reqAccountSummary(
    std::string tags, std::string group, std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected();
    // Zero means that no summary has been requested yet.
    if (m.summaryReqId != 0) m.send(msg::CancelAccountSummary{.reqId = m.summaryReqId});
    auto p = std::make_shared<Pending<std::vector<AccountValue>>>(m.ex);
    int64_t id = m.newId();
    m.summaryReqId = id;
        // No send deadline is passed here, so the limit applies to the wait alone.
        m.sendRequest(id, p, msg::ReqAccountSummary{.reqId = id, .groupName = group, .tags = tags});
    try {
        co_return co_await p->wait(m.limit(timeout), "account summary");
    } catch (const TimeoutError&) {
        // summaryReqId stays set, so the next call still cancels this request at the broker.
        m.requests.erase(id);
        throw;
    }
}

namespace {
// Copies the values of one account, or of all accounts when the name is empty, in the order of the
// map's keys.
std::vector<AccountValue> valuesOf(const std::map<Client::Impl::ValueKey, AccountValue>& values,
                                   const std::string& account) {
    std::vector<AccountValue> out;
    for (const auto& [key, v] : values) {
        if (account.empty() || v.account == account) out.push_back(v);
    }
    return out;
}
}  // namespace

// Reads what the client holds already; nothing is sent.
std::vector<AccountValue> Client::accountSummary(const std::string& account) const {
    return valuesOf(impl_->summary, account);
}

std::vector<AccountValue> Client::accountValues(const std::string& account) const {
    return valuesOf(impl_->accountValues, account);
}

std::vector<PortfolioItem> Client::portfolio(const std::string& account) const {
    std::vector<PortfolioItem> out;
    for (const auto& [acct, items] : impl_->portfolio) {
        if (!account.empty() && acct != account) continue;
        for (const auto& [conId, item] : items) out.push_back(item);
    }
    return out;
}

// Flattens the rows of each account into one list of copies. An empty account name selects all
// accounts.
std::vector<Position> Client::positions(const std::string& account) const {
    std::vector<Position> out;
    for (const auto& [acct, rows] : impl_->positions) {
        if (!account.empty() && acct != account) continue;
        for (const auto& [conId, p] : rows) out.push_back(p);
    }
    return out;
}

// The pointer leads into the client's stored row, not to a copy, so do not keep it while positions
// may change. It is null when nothing matches.
const Position* Client::position(const std::string& account, int64_t conId) const {
    const Position* found = nullptr;
    for (const auto& [acct, rows] : impl_->positions) {
        if (!account.empty() && acct != account) continue;
        // The loop does not stop at a match: with an empty account name and the contract held in
        // several accounts, the last one visited is returned.
        if (auto it = rows.find(conId); it != rows.end()) found = &it->second;
    }
    return found;
}

// The request has no id to match an answer by, so callers wait in a shared list.
asio::awaitable<std::vector<Position>> Client::reqPositions(std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected();
    auto p = std::make_shared<Pending<std::vector<Position>>>(m.ex);
    m.positionWaiters.push_back(p);
    m.send(msg::ReqPositions{});
    try {
        co_return co_await p->wait(m.limit(timeout), "positions");
    } catch (const TimeoutError&) {
        // Only this caller's waiter is removed; others go on waiting.
        eraseFromSeq(m.positionWaiters, p);
        throw;
    }
}

// The wait yields no data, only completion or an exception.
asio::awaitable<void> Client::reqAccountUpdates(std::string account,
                                                std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected();
    auto p = std::make_shared<Pending<Unit>>(m.ex);
    m.downloadWaiters.emplace(account, p);
    m.send(msg::ReqAcctData{.subscribe = true, .account = account});
    try {
        co_await p->wait(m.limit(timeout), "account updates");
    } catch (const TimeoutError&) {
        // Only the waiter is dropped; no message ends the subscription.
        eraseValue(m.downloadWaiters, p);
        throw;
    }
}

// Returns a shared object for the account and model code. It is stored by request id before the
// request goes out.
std::shared_ptr<PnL> Client::reqPnL(const std::string& account, const std::string& modelCode) {
    auto& m = *impl_;
    m.requireConnected();
    // An equal subscription is reused, so callers asking for the same pair share one object, and
    // one cancelPnL ends it for all of them.
    for (const auto& [id, p] : m.pnlByReqId) {
        if (p->account == account && p->modelCode == modelCode) return p;
    }
    int64_t id = m.newId();
    auto p = std::make_shared<PnL>();
    p->account = account;
    p->modelCode = modelCode;
    m.pnlByReqId[id] = p;
    m.send(msg::ReqPnL{.reqId = id, .account = account, .modelCode = modelCode});
    return p;
}

void Client::cancelPnL(const std::string& account, const std::string& modelCode) {
    auto& m = *impl_;
    for (auto it = m.pnlByReqId.begin(); it != m.pnlByReqId.end(); ++it) {
        if (it->second->account == account && it->second->modelCode == modelCode) {
            // The id is read from the entry before the erase, and the loop is left right after it
            // because the iterator is then invalid.
            m.send(msg::CancelPnL{.reqId = it->first});
            m.pnlByReqId.erase(it);
            return;
        }
    }
    util::log::error("cancelPnL: No subscription for account {}, modelCode {}", account, modelCode);
}

std::shared_ptr<PnLSingle> Client::reqPnLSingle(const std::string& account,
                                                const std::string& modelCode, int64_t conId) {
    auto& m = *impl_;
    m.requireConnected(SendClass::Bulk);
    // The contract id is part of the match, so each contract has its own subscription.
    for (const auto& [id, p] : m.pnlSingleByReqId) {
        if (p->account == account && p->modelCode == modelCode && p->conId == conId) return p;
    }
    int64_t id = m.newId();
    auto p = std::make_shared<PnLSingle>();
    p->account = account;
    p->modelCode = modelCode;
    p->conId = conId;
    m.pnlSingleByReqId[id] = p;
    m.send(
        msg::ReqPnLSingle{.reqId = id, .account = account, .modelCode = modelCode, .conId = conId});
    return p;
}

void Client::cancelPnLSingle(const std::string& account, const std::string& modelCode,
                             int64_t conId) {
    auto& m = *impl_;
    for (auto it = m.pnlSingleByReqId.begin(); it != m.pnlSingleByReqId.end(); ++it) {
        // This reference may dangle once the entry is erased, so it must not be used after that.
        const auto& p = *it->second;
        if (p.account == account && p.modelCode == modelCode && p.conId == conId) {
            m.send(msg::CancelPnLSingle{.reqId = it->first});
            m.pnlSingleByReqId.erase(it);
            return;
        }
    }
    util::log::error("cancelPnLSingle: No subscription for account {}, modelCode {}, conId {}",
                     account, modelCode, conId);
}

std::vector<std::shared_ptr<PnL>> Client::pnl() const {
    std::vector<std::shared_ptr<PnL>> out;
    for (const auto& [id, p] : impl_->pnlByReqId) out.push_back(p);
    return out;
}

std::vector<std::shared_ptr<PnLSingle>> Client::pnlSingle() const {
    std::vector<std::shared_ptr<PnLSingle>> out;
    for (const auto& [id, p] : impl_->pnlSingleByReqId) out.push_back(p);
    return out;
}

void Client::reqNewsBulletins(bool allMessages) {
    impl_->requireConnected();
    impl_->send(msg::ReqNewsBulletins{.allMsgs = allMessages});
}

void Client::cancelNewsBulletins() {
    impl_->send(msg::CancelNewsBulletins{});
}

// Refers to the client's own list, so later changes to it show through.
const std::vector<NewsBulletin>& Client::newsBulletins() const {
    return impl_->bulletins;
}

asio::awaitable<int64_t> Client::reqCurrentTime(std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected();
    auto p = std::make_shared<Pending<int64_t>>(m.ex);
    m.currentTimeWaiters.push_back(p);
    m.send(msg::ReqCurrentTime{});
    try {
        co_return co_await p->wait(m.limit(timeout), "current time");
    } catch (const TimeoutError&) {
        eraseFromSeq(m.currentTimeWaiters, p);
        throw;
    }
}

// Sends the request without registering a waiter; use reqIds to wait for the answer.
void Client::sendReqIds(int numIds) {
    impl_->requireConnected();
    impl_->send(msg::ReqIds{.numIds = numIds});
}

asio::awaitable<int64_t> Client::reqIds(int numIds, std::optional<Millis> timeout) {
    auto& m = *impl_;
    m.requireConnected();
    auto p = std::make_shared<Pending<int64_t>>(m.ex);
    // Registered before the send, and taken out again by pointer if the wait times out.
    m.idWaiters.push_back(p);
    m.send(msg::ReqIds{.numIds = numIds});
    try {
        co_return co_await p->wait(m.limit(timeout), "ids");
    } catch (const TimeoutError&) {
        eraseFromSeq(m.idWaiters, p);
        throw;
    }
}

}  // namespace kx::broker

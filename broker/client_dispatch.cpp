// The client's read side: every received message but the ticks (client_ticks.cpp)
// to the state it changes.

#include "broker/client_impl.hpp"
#include "util/log.hpp"

namespace kx::broker {

namespace {

// Looks up the request waiting under reqId as the result type the message fills. The answer is
// null for an id no longer registered and for one whose request collects another type, so callers
// drop such rows. The entry stays in the map: rows keep adding to it until endRequest or onError
// takes it out.
template <class P>
std::shared_ptr<P> pendingAs(std::unordered_map<int64_t, std::shared_ptr<PendingBase>>& requests,
                             int64_t reqId) {
    auto it = requests.find(reqId);
    if (it == requests.end()) return nullptr;
    return std::dynamic_pointer_cast<P>(it->second);
}

// For end messages that carry no request id: one answer serves every waiter, and clearing the list
// keeps the next end message from completing them again.
template <class W>
void completeAll(std::vector<std::shared_ptr<W>>& waiters) {
    for (auto& w : waiters) w->complete();
    waiters.clear();
}

// "20250117 16:00:00 US/Eastern" or "20250117-16:00" -> date and time.
void splitLastTradeDate(ContractDetails& d) {
    // A reference, so the final resize cuts the contract's own field. For "20250117 16:00:00
    // US/Eastern" k is 8 and rest is "16:00:00 US/Eastern", of which the time up to the next space
    // is kept and the zone dropped; v becomes "20250117". Without a space or dash, as in "202501",
    // nothing changes.
    auto& v = d.contract.lastTradeDateOrContractMonth;
    size_t k = v.find_first_of(" -");
    if (k == std::string::npos) return;
    std::string rest = v.substr(k + 1);
    size_t z = rest.find(' ');
    d.lastTradeTime = z == std::string::npos ? rest : rest.substr(0, z);
    v.resize(k);
}

}  // namespace

// Handles one message by its id. Where a message updates stored state, the update comes before the
// event, so a handler that reads the client back sees the new value. Rows for an id without a
// waiting request or subscription are still decoded, then ignored.
bool Client::Impl::dispatch(int id, FieldReader& r) {
    namespace in = msg::in;
    switch (id) {
        case in::TICK_EFP:
            decode<msg::TickEfp>(r);
            return true;
        case in::TICK_SNAPSHOT_END:
            decode<msg::TickSnapshotEnd>(r);
            return true;
        case in::MARKET_DATA_TYPE: {
            auto m = decode<msg::MarketDataType>(r);
            if (TickerSlot* slot = tickerByReqId.find(m.reqId)) {
                slot->ticker->marketDataType = m.marketDataType;
                markChanged(m.reqId, *slot);
            }
            return true;
        }
        case in::TICK_REQ_PARAMS: {
            auto m = decode<msg::TickReqParams>(r);
            // Unlike the market data type above, these fields do not mark the ticker changed, so
            // they raise no pending-tickers event by themselves.
            if (TickerSlot* slot = tickerByReqId.find(m.reqId)) {
                Ticker& t = *slot->ticker;
                t.minTick = m.minTick;
                t.bboExchange = m.bboExchange;
                t.snapshotPermissions = m.snapshotPermissions;
            }
            return true;
        }
        case in::TICK_NEWS: {
            auto m = decode<msg::TickNewsMsg>(r);
            util::log::info("News tick: {} {} {} {} {}", m.news.timeStamp, m.news.providerCode,
                            m.news.articleId, m.news.headline, m.news.extraData);
            // The log line above is written for every news tick, but the event needs a ticker and
            // is skipped when the id has none.
            if (TickerSlot* slot = tickerByReqId.find(m.reqId)) {
                self.tickNewsEvent.emit(*slot->ticker, m.news);
            }
            return true;
        }
        case in::ERR_MSG:
            onError(decode<msg::ErrMsg>(r));
            return true;
        case in::NEXT_VALID_ID: {
            auto m = decode<msg::NextValidId>(r);
            // The counter only moves forward, since newId() may already have handed out higher
            // ids: with nextId at 120, an answer of 100 leaves it at 120 and no id is used twice.
            if (m.orderId > nextId) nextId = m.orderId;
            gotNextId = true;
            // The answer carries no request id, so it goes to the longest waiting caller, one
            // caller per message. That caller gets the gateway's number, even where the local
            // counter is higher.
            if (!idWaiters.empty()) {
                auto w = idWaiters.front();
                idWaiters.pop_front();
                w->result = m.orderId;
                w->complete();
            }
            checkReady();
            return true;
        }
        case in::MANAGED_ACCTS: {
            auto m = decode<msg::ManagedAccts>(r);
            std::vector<std::string> list;
            // Splits at commas and skips empty pieces. "A1,A2," gives A1 (0 to 2) and A2 (3 to 5);
            // then start is 6, equal to the size, the empty piece is dropped and start becomes 7,
            // which ends the loop. An empty text gives an empty list.
            for (size_t start = 0; start <= m.accountsList.size();) {
                size_t k = m.accountsList.find(',', start);
                if (k == std::string::npos) k = m.accountsList.size();
                if (k > start) list.push_back(m.accountsList.substr(start, k - start));
                start = k + 1;
            }
            accounts = std::move(list);
            gotAccounts = true;
            checkReady();
            return true;
        }
        case in::CURRENT_TIME: {
            auto m = decode<msg::CurrentTime>(r);
            if (!currentTimeWaiters.empty()) {
                // Matched by order of asking, as the answer names no request.
                auto w = currentTimeWaiters.front();
                currentTimeWaiters.pop_front();
                w->result = m.time;
                w->complete();
            }
            return true;
        }
        case in::CONTRACT_DATA: {
            auto m = decode<msg::ContractData>(r);
            splitLastTradeDate(m.details);
            if (auto p = pendingAs<Pending<std::vector<ContractDetails>>>(requests, m.reqId)) {
                p->result.push_back(std::move(m.details));
            }
            return true;
        }
        case in::CONTRACT_DATA_END: {
            endRequest(decode<msg::ContractDataEnd>(r).reqId);
            return true;
        }
        case in::MARKET_RULE: {
            auto m = decode<msg::MarketRule>(r);
            // Requests are kept by rule id, so one answer completes all callers that asked for the
            // same rule. Each gets its own copy of the increments, which is why they are not
            // moved.
            auto [first, last] = marketRules.equal_range(m.marketRuleId);
            for (auto it = first; it != last; ++it) {
                it->second->result = m.increments;
                it->second->complete();
            }
            marketRules.erase(first, last);
            return true;
        }
        case in::SECURITY_DEFINITION_OPTION_PARAMETER: {
            auto m = decode<msg::SecDefOptParams>(r);
            if (auto p = pendingAs<Pending<std::vector<OptionChain>>>(requests, m.reqId)) {
                p->result.push_back(std::move(m.chain));
            }
            return true;
        }
        case in::SECURITY_DEFINITION_OPTION_PARAMETER_END:
            endRequest(decode<msg::SecDefOptParamsEnd>(r).reqId);
            return true;
        case in::ACCOUNT_UPDATE_MULTI_END:
            endRequest(decode<msg::AccountUpdateMultiEnd>(r).reqId);
            return true;
        case in::ACCT_VALUE: {
            auto m = decode<msg::AcctValue>(r);
            const auto& v = m.value;
            // The whole key matters: one tag can have a row for each currency and model code, and
            // a newer value replaces only its own row. ACCOUNT_UPDATE_MULTI writes to this same
            // map.
            accountValues[{v.account, v.tag, v.currency, v.modelCode}] = v;
            self.accountValueEvent.emit(v);
            return true;
        }
        case in::ACCOUNT_UPDATE_MULTI: {
            auto m = decode<msg::AccountUpdateMulti>(r);
            const auto& v = m.value;
            accountValues[{v.account, v.tag, v.currency, v.modelCode}] = v;
            self.accountValueEvent.emit(v);
            return true;
        }
        case in::PORTFOLIO_VALUE: {
            auto m = decode<msg::PortfolioValue>(r);
            auto& items = portfolio[m.item.account];
            // A closed position is removed rather than stored as zero, which keeps zero rows out
            // of the map. The event below is still raised, so listeners learn of the close.
            if (m.item.position == 0) {
                items.erase(m.item.contract.conId);
            } else {
                items[m.item.contract.conId] = m.item;
            }
            self.updatePortfolioEvent.emit(m.item);
            return true;
        }
        case in::ACCT_UPDATE_TIME:
            decode<msg::AcctUpdateTime>(r);
            return true;
        case in::ACCT_DOWNLOAD_END: {
            auto m = decode<msg::AcctDownloadEnd>(r);
            // A request for "" (the gateway's own choice) ends with any account's download.
            for (const std::string& key : {m.account, std::string()}) {
                // The first pass serves requests for the named account, the second those made for
                // "". If the message itself names no account, both passes use the same key, and
                // the second finds nothing because the first erased its waiters.
                auto [first, last] = downloadWaiters.equal_range(key);
                for (auto it = first; it != last; ++it) it->second->complete();
                downloadWaiters.erase(first, last);
            }
            return true;
        }
        case in::POSITION_DATA: {
            auto m = decode<msg::PositionData>(r);
            auto& rows = positions[m.position.account];
            // Same rule as the portfolio: zero removes the row, and the event still reports it.
            if (m.position.position == 0) {
                rows.erase(m.position.contract.conId);
            } else {
                rows[m.position.contract.conId] = m.position;
            }
            self.positionEvent.emit(m.position);
            return true;
        }
        case in::POSITION_END: {
            decode<msg::PositionEnd>(r);
            // Taken once from the stored rows of all accounts, then copied to each waiter, so the
            // answer also holds positions that arrived before the request was made.
            auto all = self.positions();
            for (auto& w : positionWaiters) {
                w->result = all;
                w->complete();
            }
            positionWaiters.clear();
            return true;
        }
        case in::ACCOUNT_SUMMARY: {
            auto m = decode<msg::AccountSummary>(r);
            const auto& v = m.value;
            summary[{v.account, v.tag, v.currency, v.modelCode}] = v;
            // Rows are collected only until ACCOUNT_SUMMARY_END takes the request out. Later
            // updates under the same id find no request and reach just the map and the event.
            if (auto p = pendingAs<Pending<std::vector<AccountValue>>>(requests, m.reqId)) {
                p->result.push_back(v);
            }
            self.accountSummaryEvent.emit(v);
            return true;
        }
        case in::ACCOUNT_SUMMARY_END: {
            endRequest(decode<msg::AccountSummaryEnd>(r).reqId);
            return true;
        }
        case in::PNL: {
            auto m = decode<msg::PnLMsg>(r);
            auto it = pnlByReqId.find(m.reqId);
            if (it == pnlByReqId.end()) return true;
            PnL& p = *it->second;
            // The wire's unset marker becomes ABSENT, so it is never read as an amount. The record
            // is changed in place, and everyone holding the shared pointer sees the new values.
            auto v = [](double x) { return isUnset(x) ? ABSENT : x; };
            p.dailyPnL = v(m.dailyPnL);
            p.unrealizedPnL = v(m.unrealizedPnL);
            p.realizedPnL = v(m.realizedPnL);
            self.pnlEvent.emit(p);
            return true;
        }
        case in::PNL_SINGLE: {
            auto m = decode<msg::PnLSingleMsg>(r);
            auto it = pnlSingleByReqId.find(m.reqId);
            if (it == pnlSingleByReqId.end()) return true;
            PnLSingle& p = *it->second;
            auto v = [](double x) { return isUnset(x) ? ABSENT : x; };
            // An unset position counts as 0, while unset amounts become ABSENT.
            p.position = isUnset(m.position) ? 0 : m.position;
            p.dailyPnL = v(m.dailyPnL);
            p.unrealizedPnL = v(m.unrealizedPnL);
            p.realizedPnL = v(m.realizedPnL);
            p.value = v(m.value);
            self.pnlSingleEvent.emit(p);
            return true;
        }
        case in::NEWS_BULLETINS: {
            auto m = decode<msg::NewsBulletins>(r);
            bulletins.push_back(m.bulletin);
            self.newsBulletinEvent.emit(m.bulletin);
            return true;
        }
        case in::OPEN_ORDER_END:
            decode<msg::OpenOrderEnd>(r);
            completeAll(openOrderEndWaiters);
            return true;
        case in::COMPLETED_ORDERS_END:
            decode<msg::CompletedOrdersEnd>(r);
            completeAll(completedOrderEndWaiters);
            return true;
        default:
            if (dispatchOrders(id, r)) return true;
            // Unknown here: the frame is skipped whole.
            util::log::debug("Skipped message id {}", id);
            return false;
    }
}

// Completes a request with whatever rows it has collected, possibly none. The entry is erased
// first, with p keeping the request alive, so it is already unregistered when complete() runs. A
// repeated end for the same id does nothing.
void Client::Impl::endRequest(int64_t reqId) {
    if (auto it = requests.find(reqId); it != requests.end()) {
        auto p = it->second;
        requests.erase(it);
        p->complete();
    }
}

void Client::Impl::onError(const msg::ErrMsg& e) {
    ErrorEvent ev{.reqId = e.reqId,
                  .errorCode = e.errorCode,
                  .errorString = e.errorString,
                  .advancedOrderRejectJson = e.advancedOrderRejectJson,
                  .contract = std::nullopt};
    // Runs before the lookup below, so a change it makes to the requests cannot invalidate the
    // iterator req.
    bool endsWhatIf = onOrderError(e);
    auto req = requests.find(e.reqId);
    // The request's own contract comes first, then that of the ticker subscribed under the id. If
    // neither exists the event carries no contract.
    if (req != requests.end() && req->second->contract) {
        ev.contract = req->second->contract;
    } else if (const TickerSlot* t = tickerByReqId.find(e.reqId)) {
        ev.contract = t->ticker->contract;
    }
    bool warning = isWarningCode(e.errorCode);
    std::string about = ev.contract ? fmt::format(", contract: {}", *ev.contract) : "";
    // Tested before the warning flag, so a code that is both is logged as a status line. This
    // choice affects the log only; whether the request fails depends on warning and endsWhatIf.
    if (isNoticeCode(e.errorCode)) {
        util::log::info("Status {} (reqId {}): {}", e.errorCode, e.reqId, e.errorString);
    } else if (warning) {
        util::log::warning("Warning {}, reqId {}: {}{}", e.errorCode, e.reqId, e.errorString,
                           about);
    } else {
        util::log::error("Error {}, reqId {}: {}{}", e.errorCode, e.reqId, e.errorString, about);
    }
    // A warning leaves its request waiting for the real answer, unless onOrderError says the
    // request must end. As in endRequest, the entry is erased before the waiter is failed.
    if ((!warning || endsWhatIf) && req != requests.end()) {
        auto p = req->second;
        requests.erase(req);
        p->fail(std::make_exception_ptr(RequestError(e.reqId, e.errorCode, e.errorString)));
    }
    // Raised for notices and warnings as well as errors, and after the request, if any, has been
    // failed.
    self.errorEvent.emit(ev);
}

}  // namespace kx::broker

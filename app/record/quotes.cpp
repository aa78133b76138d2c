// The record's watch list: its ports and the operations it forwards.

#include "app/record/quotes.hpp"

#include <exception>

#include "app/feeds/tonvik.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "app/placement/qualify.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "app/watchlist/toolbar.hpp"

namespace kx::app {

namespace asio = boost::asio;
using broker::Contract;

void RecordQuotePorts::reqMarketDataType(int marketDataType) {
    app_.ib.reqMarketDataType(marketDataType);
}

std::shared_ptr<broker::Ticker> RecordQuotePorts::reqMktData(const Contract& contract,
                                                             const std::string& genericTickList) {
    return app_.ib.reqMktData(contract, genericTickList);
}

asio::awaitable<std::vector<std::optional<Contract>>> RecordQuotePorts::qualify(
    std::vector<Contract> contracts) {
    co_return co_await app_.qualify(std::move(contracts));
}

// The answer without suspension: it consults the contract cache alone, where qualify() is a
// coroutine that can also ask the broker.
std::optional<Contract> RecordQuotePorts::qualifiedNow(const Contract& contract) {
    return placement::qualifiedFromCache(app_.conIdCache.get(), contract);
}

asio::awaitable<std::optional<Contract>> RecordQuotePorts::bagForSpread(
    trading::OrderRequest oreq) {
    co_return co_await app_.bagForSpread(std::move(oreq));
}

asio::awaitable<std::optional<Contract>> RecordQuotePorts::contractForOrderRequest(
    trading::OrderRequest oreq) {
    co_return co_await app_.contractForOrderRequest(std::move(oreq));
}

// A record whose stores were not opened has no instrument database, and the call then does
// nothing.
void RecordQuotePorts::loadInstruments(const std::vector<std::optional<Contract>>& contracts) {
    if (app_.idb) app_.idb->load(contracts);
}

// Hands out the record's own map, not a copy, so the toolbar sees later account updates.
const util::OrderedMap<std::string, double>& RecordQuotePorts::accountStatus() const {
    return app_.accountStatus;
}

size_t RecordQuotePorts::openTradesCount() const {
    return app_.ib.openTrades().size();
}

// Counts over the whole connection: no account is passed, unlike the position lookups that pass
// accountId.
size_t RecordQuotePorts::portfolioCount() const {
    return app_.ib.portfolio().size();
}

size_t RecordQuotePorts::fillsCount() const {
    return app_.ib.fills().size();
}

// An unset variable gives nullopt, which keeps it distinct from one that is set to empty text.
std::optional<std::string> RecordQuotePorts::localvar(const std::string& key) const {
    auto it = app_.localvars.find(key);
    if (it == app_.localvars.end()) return std::nullopt;
    return core::localVarText(it->second);
}

std::optional<int> RecordQuotePorts::decimals(const Contract& contract) {
    // A record without the database can never learn them: its rows show 2.
    if (!app_.idb) return 2;
    return app_.idb->decimals(contract);
}

// Returns at once and leaves the speaking to a background task named by request.task.
void RecordQuotePorts::say(const quote::SpeechRequest& request) {
    TonvikClient::Params extra;
    // A suppress value of zero is left out of the parameters, as are an absent deadline and an
    // absent aux.
    if (request.suppress) extra.emplace_back("suppress", std::to_string(request.suppress));
    if (request.deadline) extra.emplace_back("deadline", fmt::format("{}", *request.deadline));
    if (request.aux) extra.emplace_back("aux", *request.aux);
    // The task can run after this call has returned, so it takes copies of the text and parameters
    // and a pointer to the record, with no reference to the request.
    AppRecord* app = &app_;
    app_.task_create(request.task, [app, text = request.say, extra]() -> asio::awaitable<void> {
        co_await app->speak->say("Alex", text, 250, extra);
    });
}

bool RecordQuotePorts::empty() const {
    return app_.conIdLookup.empty();
}

// Id 0 means that the contract has no id yet, so it is answered as not found before the cache is
// consulted.
std::optional<Contract> RecordQuotePorts::find(int64_t conId) const {
    if (conId == 0) return std::nullopt;
    return app_.cachedContract(conId);
}

QuoteKey AppRecord::addQuoteFromContract(Contract& contract) {
    return quotes.addQuoteFromContract(contract);
}

bool AppRecord::quoteExists(const Contract& contract) const {
    return quotes.quoteExists(contract);
}

const std::vector<watchlist::QuoteRow>& AppRecord::quoteStateSorted() {
    return quotes.quoteStateSorted();
}

void AppRecord::complyITickersSharedState() {
    quotes.complyITickersSharedState();
}

// The unresolved pointer is passed on as it is, so what it points to must stay alive until the
// awaited call ends.
asio::awaitable<std::vector<Contract>> AppRecord::addQuotes(std::vector<std::string> symbols,
                                                            std::vector<std::string>* unresolved) {
    co_return co_await quotes.addQuotes(std::move(symbols), unresolved);
}

asio::awaitable<std::pair<std::optional<std::string>, std::optional<Contract>>>
AppRecord::positionalQuoteRepopulate(std::string sym, std::string exchange) {
    // The watch list's coroutine owns its arguments: no frame of its own here.
    return quotes.positionalQuoteRepopulate(std::move(sym), std::move(exchange));
}

// The outer optional tells whether there was an answer at all; the inner pair holds the name and
// contract, and each of these can be missing on its own.
std::optional<std::pair<std::optional<std::string>, std::optional<Contract>>>
AppRecord::positionalQuoteNow(const std::string& sym, const std::string& exchange) {
    return quotes.positionalQuoteNow(sym, exchange);
}

std::string AppRecord::scanStringReplacePositionsWithSymbols(const std::string& query) {
    return quotes.scanStringReplacePositionsWithSymbols(query);
}

// The toolbar works on its own copies of the two update counters. They are copied in before it
// renders and back out afterwards, so that a change it makes to them is not lost to the record.
// Code that reads the counters should use the record's fields.
std::string AppRecord::bottomToolbar() {
    toolbar.updates = updates;
    toolbar.updatesReconnect = updatesReconnect;
    std::string text = toolbar.bottomToolbar();
    updates = toolbar.updates;
    updatesReconnect = toolbar.updatesReconnect;
    return text;
}

}  // namespace kx::app

// The record's watch list: its ports and the operations it forwards.

// g++ 12 reports a false mismatched-new-delete on Asio's coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/cli_quotes.hpp"

#include <exception>

#include "app/cli.hpp"
#include "app/watchlist/contractjson.hpp"
#include "util/log.hpp"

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

// Takes the contracts by value so that the coroutine owns them while it is suspended.
asio::awaitable<std::vector<std::optional<Contract>>> RecordQuotePorts::qualify(
    std::vector<Contract> contracts) {
    co_return co_await app_.qualify(std::move(contracts));
}

namespace {

// Entries keep their order and failed ones print as "None", so the position in the list shows
// which leg failed.
void logNotAllQualified(const std::vector<std::optional<Contract>>& got) {
    std::string text;
    for (const auto& c : got) {
        if (!text.empty()) text += ", ";
        text += c ? broker::toString(*c) : "None";
    }
    util::log::warning("Not all contracts qualified! Got: [{}]", text);
}

}  // namespace

// Resolves the legs together and joins them into one combo contract. The request is taken by value
// because its orders are read again after the co_await.
asio::awaitable<std::optional<Contract>> RecordQuotePorts::bagForSpread(
    trading::OrderRequest oreq) {
    // Legs are listed in the order of oreq.orders. The loop below pairs got[i] with orders[i], so
    // qualify() must keep both order and count.
    std::vector<Contract> legs;
    for (const auto& o : oreq.orders) legs.push_back(contractForName(o.symbol));
    auto got = co_await app_.qualify(legs);
    for (const auto& c : got) {
        // A missing contract or a conId of 0 means the leg was not resolved. One such leg abandons
        // the whole spread, since a combo leg is identified by its conId.
        if (!c || c->conId == 0) {
            logNotAllQualified(got);
            co_return std::nullopt;
        }
    }
    // A single leg is returned as its own contract and not wrapped in a bag.
    if (got.size() == 1) co_return got[0];
    std::vector<broker::ComboLeg> comboLegs;
    for (size_t i = 0; i < got.size(); ++i) {
        broker::ComboLeg leg;
        leg.conId = got[i]->conId;
        leg.ratio = static_cast<int>(oreq.orders[i].multiplier);
        // Each leg takes its side from its own order, so one bag can mix buys and sells.
        leg.action = oreq.orders[i].isBuy() ? "BUY" : "SELL";
        leg.exchange = got[i]->exchange;
        comboLegs.push_back(leg);
    }
    // The bag is named after the first leg and routed to SMART in USD, while each leg keeps the
    // exchange it was qualified with.
    broker::Bag bag(got[0]->symbol, std::move(comboLegs), "SMART", "USD");
    co_return Contract(bag);
}

// Spreads go to bagForSpread(). Anything else must hold exactly one order, so an empty or multiple
// non-spread request gives nullopt without asking the broker.
asio::awaitable<std::optional<Contract>> RecordQuotePorts::contractForOrderRequest(
    trading::OrderRequest oreq) {
    if (oreq.isSpread()) co_return co_await bagForSpread(std::move(oreq));
    if (oreq.orders.size() != 1) co_return std::nullopt;
    std::vector<Contract> one{contractForName(oreq.orders[0].symbol)};
    auto got = co_await app_.qualify(std::move(one));
    // Applies the same conId test as for spread legs, but a failure returns nullopt with no
    // warning logged.
    if (got.size() == 1 && got[0] && got[0]->conId != 0) co_return got[0];
    co_return std::nullopt;
}

void RecordQuotePorts::loadInstruments(const std::vector<std::optional<Contract>>&) {
    // The instrument database is not on the record yet: nothing to preload.
}

// Hands out the record's own map and not a copy, so the caller sees later changes and must not
// outlive the record.
const util::OrderedMap<std::string, double>& RecordQuotePorts::accountStatus() const {
    return app_.accountStatus;
}

size_t RecordQuotePorts::openTradesCount() const {
    return app_.ib.openTrades().size();
}

size_t RecordQuotePorts::portfolioCount() const {
    return app_.ib.portfolio().size();
}

size_t RecordQuotePorts::fillsCount() const {
    return app_.ib.fills().size();
}

// Uses find() so that asking for an unknown name does not create an entry.
std::optional<std::string> RecordQuotePorts::localvar(const std::string& key) const {
    auto it = app_.localvars.find(key);
    if (it == app_.localvars.end()) return std::nullopt;
    return it->second;
}

std::optional<int> RecordQuotePorts::decimals(const Contract&) {
    return std::nullopt;  // unknown until the instrument database is on the record
}

void RecordQuotePorts::say(const quote::SpeechRequest& request) {
    TonvikClient::Params extra;
    // Optional parameters are sent only when set; a suppress of 0 counts as not set.
    if (request.suppress) extra.emplace_back("suppress", std::to_string(request.suppress));
    if (request.deadline) extra.emplace_back("deadline", fmt::format("{}", *request.deadline));
    if (request.aux) extra.emplace_back("aux", *request.aux);
    // The job may run after say() has returned, so it captures the record's pointer and copies of
    // the text and parameters, and nothing that refers to request or to this object. The record
    // must outlive the task.
    REZAZazedizOvo* app = &app_;
    app_.task_create(request.task, [app, text = request.say, extra]() -> asio::awaitable<void> {
        co_await app->speak->say("Alex", text, 250, extra);
    });
}

// A record without a cache counts as empty, just like a cache without keys.
bool RecordQuotePorts::empty() const {
    return !app_.conIdCache || app_.conIdCache->keys().empty();
}

// A conId of 0 identifies no contract, so it is answered without a search. No cache, no entry, an
// entry that is not an object and an unreadable entry all give nullopt too; only the last is
// logged.
std::optional<Contract> RecordQuotePorts::find(int64_t conId) const {
    if (!app_.conIdCache || conId == 0) return std::nullopt;
    try {
        auto found = app_.conIdCache->find(util::json(conId));
        if (!found || !found->is_object()) return std::nullopt;
        return watchlist::contractFromJson(*found);
    } catch (const std::exception& e) {
        util::log::warning("Contract cache entry {} is not readable: {}", conId, e.what());
        return std::nullopt;
    }
}

QuoteKey REZAZazedizOvo::addQuoteFromContract(Contract& contract) {
    return quotes.addQuoteFromContract(contract);
}

bool REZAZazedizOvo::quoteExists(const Contract& contract) const {
    return quotes.quoteExists(contract);
}

// The reference leads to storage outside this call, so copy the rows if they must survive later
// changes to the list.
const std::vector<watchlist::QuoteRow>& REZAZazedizOvo::quoteStateSorted() {
    return quotes.quoteStateSorted();
}

void REZAZazedizOvo::complyITickersSharedState() {
    quotes.complyITickersSharedState();
}

// The symbols are moved into the inner coroutine, which then owns them while it waits.
asio::awaitable<std::vector<Contract>> REZAZazedizOvo::addQuotes(std::vector<std::string> symbols) {
    co_return co_await quotes.addQuotes(std::move(symbols));
}

asio::awaitable<std::pair<std::optional<std::string>, std::optional<Contract>>>
REZAZazedizOvo::positionalQuoteRepopulate(std::string sym, std::string exchange) {
    co_return co_await quotes.positionalQuoteRepopulate(std::move(sym), std::move(exchange));
}

std::string REZAZazedizOvo::scanStringReplacePositionsWithSymbols(const std::string& query) const {
    return quotes.scanStringReplacePositionsWithSymbols(query);
}

std::string REZAZazedizOvo::bottomToolbar() {
    // The counters live on the record, and the toolbar works on its own copies. They are copied in
    // before drawing and back afterwards; without the copy back, a change made while drawing would
    // be overwritten on the next call.
    toolbar.updates = updates;
    toolbar.updatesReconnect = updatesReconnect;
    std::string text = toolbar.bottomToolbar();
    updates = toolbar.updates;
    updatesReconnect = toolbar.updatesReconnect;
    return text;
}

}  // namespace kx::app

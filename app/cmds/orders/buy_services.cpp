// The order entry services of the application record.

#include "app/cmds/orders/buy_services.hpp"

#include "app/calc/calc.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "app/orders/tradeorder.hpp"
#include "app/placement/held.hpp"
#include "app/placement/options.hpp"
#include "app/placement/ordermodify.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ifthen_value.hpp"
#include "trading/orderlang.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::orders {

namespace {

// A predicate reader's value as the calculation's token text wants it: a decimal
// keeps its own digits.
util::json valueJson(const trading::Value& v) {
    return std::visit(
        [](const auto& x) -> util::json {
            using T = std::decay_t<decltype(x)>;
            // The branch is picked at compile time for each alternative, because x->toString() or
            // x.percent would not compile for the other types. An empty value becomes JSON null. A
            // decimal leaves as text, so it is not rounded through a binary double on the way to
            // the calculation.
            if constexpr (std::is_same_v<T, std::monostate>)
                return nullptr;
            else if constexpr (std::is_same_v<T, trading::SharedDecimal>)
                return x->toString();
            else if constexpr (std::is_same_v<T, trading::PercentLiteral>)
                return x.percent;
            else
                return x;
        },
        v);
}

// Many methods here call releaseHeld() before they enter the record, so that lines the record logs
// on its own come out after the lines the run has collected. A method added here that may log
// needs the same call, or the output changes its order.
class RecordOrderEntry : public OrderEntryServices {
  public:
    explicit RecordOrderEntry(AppRecord& record) : record_(record) {}

    bool connected() override { return record_.ib.isConnected(); }

    trading::OrderIntent parse(const std::string& text) override {
        return record_.requestlang.parse(text);
    }

    // This is a plain function that hands back the record's awaitable, not a coroutine, so the
    // held lines are written as soon as it is called, before the caller awaits the answer.
    boost::asio::awaitable<std::pair<std::optional<std::string>, std::optional<broker::Contract>>>
    positionalQuoteRepopulate(std::string sym, std::optional<std::string> exchange) override {
        releaseHeld();
        return record_.positionalQuoteRepopulate(std::move(sym), exchange.value_or("SMART"));
    }
    // Falls back to the same SMART exchange as positionalQuoteRepopulate(), so that both ask for
    // the same instrument. The held lines stay held here.
    std::optional<std::pair<std::optional<std::string>, std::optional<broker::Contract>>>
    positionalQuoteNow(const std::string& sym,
                       const std::optional<std::string>& exchange) override {
        return record_.positionalQuoteNow(sym, exchange.value_or("SMART"));
    }
    QuoteKey addQuoteFromContract(const broker::Contract& contract) override {
        // A qualified instrument already quoted needs no copy of its contract.
        if (contract.conId != 0 && !contract.isBag()) {
            QuoteKey key = watchlist::quoteKeyFor(contract);
            // hurried() doubles as the test for an existing quote: true means the key can be used
            // at once, with the held lines left alone unless the hurry itself writes them. On
            // false the contract still has to be subscribed below.
            if (hurried(key)) return key;
        }
        releaseHeld();  // a new subscription logs its lines
        broker::Contract c = contract;
        QuoteKey key = record_.addQuoteFromContract(c);
        // The new subscription may be queued too, so it is moved forward as well. The result is
        // ignored: the key is returned even when no quote is found under it.
        hurried(key);
        return key;
    }
    // The order waits for this quote: its subscription, when still queued (behind
    // a restore of the quote list, say), goes first. False when there is no quote.
    bool hurried(const QuoteKey& key) {
        const auto* quote = record_.quotes.find(key);
        if (!quote) return false;
        // The callback lets the connection write the held lines at the moment it needs to, instead
        // of giving them up on every call.
        record_.ib.hurryMktData(quote->contract(), [this] { releaseHeld(); });
        return true;
    }
    bool hasQuote(const QuoteKey& quoteKey) override {
        return record_.quotes.find(quoteKey) != nullptr;
    }
    BidAsk currentQuote(const QuoteKey& quoteKey, bool show) override {
        // With lines on hold, the quote line is handed to them and comes out with the rest.
        // Otherwise the flag alone decides whether the record logs the quote.
        if (show && held_) return record_.currentQuote(quoteKey, *held_);
        return record_.currentQuote(quoteKey, show);
    }
    int decimals(const broker::Contract& contract) override { return record_.decimals(contract); }
    std::set<std::string> orderTypes(const broker::Contract& contract) override {
        releaseHeld();
        // Without an instrument database the set is empty, so the caller cannot tell this case
        // from a contract for which no order types are listed.
        if (!record_.idb) return {};
        return record_.idb->orderTypes(contract);
    }
    double multiplier(const broker::Contract& contract) override {
        return record_.multiplier(contract);
    }
    double averagePriceForContract(const broker::Contract& contract) override {
        return record_.averagePriceForContract(contract);
    }
    std::vector<HeldPosition> contractsForPosition(const std::string& sym) override {
        releaseHeld();
        std::vector<HeldPosition> out;
        for (auto& h : record_.contractsForPosition(sym))
            out.push_back({std::move(h.contract), h.qty, h.marketPrice});
        return out;
    }
    // The contract and the price are taken by value because a coroutine may suspend: the copies
    // live in its frame, while a reference could dangle by the time it resumes. The same holds for
    // the three coroutines that follow.
    boost::asio::awaitable<std::optional<Decimal>> complyNear(broker::Contract contract,
                                                              Decimal price) override {
        releaseHeld();  // a grid not known yet is fetched
        co_return co_await record_.complyNear(std::move(contract), price);
    }
    boost::asio::awaitable<std::optional<Decimal>> complyUp(broker::Contract contract,
                                                            Decimal price) override {
        releaseHeld();
        co_return co_await record_.complyUp(std::move(contract), price);
    }
    boost::asio::awaitable<std::optional<Decimal>> complyDown(broker::Contract contract,
                                                              Decimal price) override {
        releaseHeld();
        co_return co_await record_.complyDown(std::move(contract), price);
    }
    boost::asio::awaitable<std::optional<Decimal>> tickIncrement(
        broker::Contract contract) override {
        releaseHeld();
        co_return co_await record_.tickIncrement(std::move(contract));
    }
    // Does not release the held lines, unlike the waiting calls above. An empty answer sends the
    // caller to one of those.
    std::optional<Decimal> complyNow(const broker::Contract& contract, const Decimal& price,
                                     util::ROUND direction) override {
        return record_.complyNow(contract, price, direction);
    }
    std::optional<Decimal> calc(const std::string& text) override {
        releaseHeld();
        return record_.calc.calc(text);
    }
    std::optional<DataReader> dataExtractorForTicker(const QuoteKey& quoteKey,
                                                     const std::string& field,
                                                     int timeframe) override {
        releaseHeld();
        auto it = record_.quotes.quoteState.find(quoteKey);
        // A missing quote throws, while a field without a reader gives an empty answer, so callers
        // have two failures to handle.
        if (it == record_.quotes.quoteState.end())
            throw util::Error("Ticker not subscribed for quoteKey=" + toString(quoteKey) + "?");
        auto reader = record_.dataExtractorForTicker(it->second, field, timeframe);
        if (!reader) return std::nullopt;
        // The closure keeps its own copy of the record's reader and converts on each call, so a
        // caller that holds on to it gets the value of that moment, not the one from its creation.
        return DataReader([read = *reader]() { return valueJson(read()); });
    }
    boost::asio::awaitable<PlaceAnswer> placeOrderForContract(PlaceRequest r) override {
        placement::PlaceOptions opts;
        opts.preview = r.preview;
        opts.bracket = std::move(r.bracket);
        // The options' config is left unset when the request wrote no settings. Otherwise each
        // setting is copied under its own name; a Decimal is wrapped as a TypedDecimal, and truth
        // values and texts pass as they are.
        if (!r.config.empty()) {
            trading::ConfigMap config;
            for (const auto& [key, value] : r.config)
                config[key] = std::visit(
                    [](const auto& v) -> trading::ConfigValue {
                        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Decimal>)
                            return trading::TypedDecimal(v);
                        else
                            return v;
                    },
                    value);
            opts.config = std::move(config);
        }
        if (r.ladder) opts.ladder = std::move(r.ladder);
        // The held lines are passed on instead of released, so the placement can write them
        // together with its own. Calling releaseHeld() here would split that output.
        opts.held = r.held;
        // The request belongs to this coroutine's frame, so its parts can be moved out. Nothing
        // below may read the moved fields again.
        auto answer = co_await record_.placeOrderForContract(
            std::move(r.sym), r.isLong, r.contract, std::move(r.qty), std::move(r.limit),
            std::move(r.orderType), std::move(opts));
        PlaceAnswer out;
        // The record's answer is a variant. When it holds neither of the two kinds tested here,
        // both parts of the result stay empty, which the caller reads as a refusal.
        if (auto* placed = std::get_if<FullOrderPlacementRecord>(&answer))
            out.placed.emplace(std::move(*placed));
        if (auto* report = std::get_if<AppRecord::PreviewReport>(&answer)) out.preview = *report;
        co_return std::move(out);  // the answer is moved out, not copied
    }
    boost::asio::awaitable<broker::Order> safeModify(broker::Contract contract, broker::Order order,
                                                     ModifyFields fields) override {
        releaseHeld();
        // Only fields that are set become changes, keyed by the order's field name. With just
        // lmtPrice given, the list has one entry and auxPrice is not mentioned.
        placement::OrderChanges changes;
        if (fields.lmtPrice) changes.emplace_back("lmtPrice", *fields.lmtPrice);
        if (fields.auxPrice) changes.emplace_back("auxPrice", *fields.auxPrice);
        co_return co_await record_.safeModify(contract, order, std::move(changes));
    }
    void placeOrder(const broker::Contract& contract, const broker::Order& order) override {
        releaseHeld();
        record_.ib.placeOrder(contract, order);
    }
    std::vector<broker::Order> workingExits(const broker::Contract& contract,
                                            double positionSize) override {
        // First pass: the ids of this client's open orders, needed below to recognise a parent
        // that is still open. Other clients are left out because order ids are only unique within
        // one client.
        std::set<int64_t> working;
        for (const auto& t : record_.ib.openTrades())
            if (t->orderStatus.clientId == record_.clientId) working.insert(t->order.orderId);
        std::vector<broker::Order> out;
        for (const auto& t : record_.closingTrades(contract, positionSize)) {
            if (t->orderStatus.clientId != record_.clientId) continue;
            // A parentId of 0 means no parent. For example, a stop with parentId 10 is skipped
            // while order 10 is among the open trades, and is listed once order 10 has left them.
            if (t->order.parentId != 0 && working.count(t->order.parentId)) continue;
            out.push_back(t->order);
        }
        return out;
    }
    void cancelOrder(const broker::Order& order) override {
        releaseHeld();
        record_.ib.cancelOrder(order);
    }

  private:
    // A reference, not ownership: the record has to outlive this object, and the shared pointer
    // from recordOrderEntry() does not keep it alive.
    AppRecord& record_;
};

}  // namespace

std::shared_ptr<OrderEntryServices> recordOrderEntry(AppRecord& record) {
    // Each call makes a separate object with its own held-lines pointer, so lines set on one are
    // unknown to another.
    return std::make_shared<RecordOrderEntry>(record);
}

}  // namespace kx::app::cmds::orders

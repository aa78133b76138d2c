// buy: the command record, its help, and the run from request text to the
// instrument, quantity, settings and algorithm checks; later phases live in
// buy_limit.cpp, buy_safety.cpp, buy_place.cpp, buy_track.cpp and buy_walk.cpp.

#include "app/cmds/orders/buy.hpp"

#include <cmath>

#include "app/cmds/orders/buy_run.hpp"
#include "app/helpers/settings.hpp"
#include "app/record/record.hpp"
#include "broker/errors.hpp"
#include "trading/orderlang_values.hpp"
#include "util/log.hpp"
#include "util/log_compiled.hpp"
#include "util/stage_marks.hpp"

namespace kx::app::cmds::orders {

using util::json;

const char* const BUY_HELP =
    R"(Place a buy or sell order (stock, option, or combo contract).

    Usage:
        buy <contract> <qty_or_amount> [strategy] [@ price] [+ N|- N|± N] [preview]

    Arguments:
        * contract: Stock (AAPL), Option OCC (NVDA260501C00175000), or Combo contract.
        * qty_or_amount: Number of shares/contracts or dollar amount. Positive = buy/long, Negative = sell/short.
        * strategy: Order algo type. Default: AF (Adaptive Fast). Options: AF, A, N, MKT, MID.
        * @ price: Limit price. If not specified, uses market price with automatic walking.
        * + N: Take profit offset in dollars.
        * - N: Stop loss offset in dollars.
        * ± N: Both take profit and stop loss (triggering one cancels the other).
        * preview: Preview mode - estimate margin impact without placing order.

    Returns:
        None if contract not found or other errors, else Order result with keys:
            - order: Order details including orderId, action, totalQuantity, lmtPrice, orderType
            - status: Order status including status, filled, remaining, orderId
            - contract: Contract details including symbol, exchange, multiplier
            - profit: Profit exit order details if bracket was set
            - loss: Loss exit order details if bracket was set

    Examples:
        # Market buy 100 shares
        buy AAPL 100 MKT

        # Limit buy with price
        buy AAPL 100 AF @ 150.00

        # Buy approximately $15,000 worth at midpoint
        buy AAPL $15_000 MID

        # Sell/close position (negative quantity)
        buy AAPL -100 AF

        # Option market order
        buy NVDA260501C00175000 2 MKT

        # Option limit order (sell option, negative = sell to open)
        buy NVDA260501C00175000 -2 AF @ 8.72

        # Buy with take profit and stop loss
        buy AAPL 100 AF @ 150 ± 10

        # Butterfly spread combo
        buy "bto 1 AAPL260716C00155000 sto 2 AAPL260716C00160000 bto 1 AAPL260716C00165000" 100 AF @ 5.00
    )";

// Rebuilds one line from the split words for the parser. A word with a space inside is quoted
// again, so a combo such as "bto 1 X sto 1 Y" stays a single item; without the quotes it would
// fall apart into separate words. No words give an empty text, which requestPhase() refuses.
std::string requestText(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        if (w.find(' ') != std::string::npos)
            out += "'" + w + "'";
        else
            out += w;
    }
    return out;
}

// The result for a request that was understood but cannot be carried out; faults in the request
// text itself are thrown instead.
json notPlaced(const std::string& why) {
    json out = json::object();
    out["error"] = why;
    return out;
}

Decimal dec(double x) {
    return Decimal::fromShortest(x);
}

// A caller may supply its own services; without them they are built from the record. The base
// class is initialised first, so this->state is ready by then, and the explicit this-> is needed
// because the parameter of the same name hides the member.
IOpOrder::IOpOrder(util::OpState* state, std::optional<std::string> oargs,
                   std::shared_ptr<OrderEntryServices> services)
    : IOp(state, std::move(oargs)),
      services_(services ? std::move(services) : recordOrderEntry(*this->state)) {}

std::vector<util::DArg> IOpOrder::argmap() {
    // Moved in, not copied out of an initializer list.
    std::vector<util::DArg> out;
    out.push_back(
        {.name = "*cmd",
         .desc = "Command in Order Lang format for buying or selling or previewing operations"});
    return out;
}

// Keeps a plain list of the words beside the value that the base class stores. The words are
// copied before the value is moved on, because the reference points into it. Clearing first makes
// a second bind replace the earlier words instead of adding to them.
void IOpOrder::bind(const std::string& usename, json value) {
    if (usename == "cmd") {
        // The words as they are: a list of texts.
        const auto& words = value.get_ref<const json::array_t&>();
        cmd.clear();
        cmd.reserve(words.size());
        for (const json& w : words) cmd.push_back(w.get_ref<const std::string&>());
    }
    IOp::bind(usename, std::move(value));
}

// Each call gets a new BuyRun, which lives in this coroutine's frame and so lasts through every
// suspension of the phases.
boost::asio::awaitable<json> IOpOrder::run() {
    BuyRun r(*this);
    co_return co_await r.run();
}

// The quote is added on the first call and its key is kept from then on. That call must therefore
// wait until contract is final, since resolveAllQuantity() can still replace it and the stored key
// would not follow.
QuoteKey BuyRun::qk() {
    if (!qk_) qk_ = svc.addQuoteFromContract(*contract);
    return *qk_;
}

// A phase that returns a value ends the run with that result, and an empty optional lets the next
// one start. The order is fixed because requestPhase() fills in the contract, total, side and
// order type of the run. Exceptions from a phase pass straight through to the caller.
boost::asio::awaitable<json> BuyRun::run() {
    if (auto end = co_await requestPhase()) co_return *end;
    if (auto end = co_await limitPhase()) co_return *end;
    if (auto end = co_await placePhase()) co_return *end;
    co_return co_await track();
}

// Goes from the words to a checked contract, quantity and algorithm, and leaves through an
// exception, an error result or an empty optional that means "carry on". Its steps depend on each
// other: the contract must be known before "all" can be resolved, and the quantity must be set
// before the total is built.
boost::asio::awaitable<std::optional<json>> BuyRun::requestPhase() {
    // 1-2: request text and parse.
    cmd = requestText(op.cmd);
    if (cmd.empty()) throw util::InputError("Why didn't you provide a buy specification to run?");
    request = svc.parse(cmd);
    util::mark("buy parsed");
    util::log::infoAt(util::log::here(), FMT_COMPILE("[{}] Requesting: {}"), cmd, request.repr());
    util::mark("buy request logged");
    // Without the broker nothing can be placed or previewed: say so at once.
    if (!svc.connected()) throw broker::ConnectionError("Not connected");

    // 3: instrument.
    op.symbol = request.symbol.value_or("");
    if (op.symbol.empty()) throw AssertionError();
    // Zero is refused before any contract lookup. A missing quantity is a different case: it
    // stands for "all" and is resolved further down.
    if (request.qty && request.qty->value().isZero())
        throw util::InputError("[" + op.symbol +
                               "] A quantity of 0 orders nothing: give a quantity or an amount "
                               "other than 0");
    contract.reset();
    // Tries first for an answer that needs no waiting, and suspends for the slower lookup only
    // when there is none.
    auto lookup = svc.positionalQuoteNow(op.symbol, request.exchange);
    if (!lookup) lookup = co_await svc.positionalQuoteRepopulate(op.symbol, request.exchange);
    // These names refer into lookup, so it has to stay in place until the contract has been moved
    // out below.
    auto& [name, found] = *lookup;
    if (!found) {
        const std::string why = "Contract not found for: " + request.symbol.value_or("");
        util::log::error("{}", why);
        co_return notPlaced(why);
    }
    // Takes over the name that the lookup settled on. This comes before resolveAllQuantity(),
    // which searches the holdings by op.symbol.
    if (name) op.symbol = *name;
    contract = std::move(found);
    util::mark("buy contract found");

    // A quantity of "all" closes the one held position that matches.
    if (!request.qty) {
        // On success this has filled request.qty, which the code below dereferences without a
        // further test.
        if (auto end = co_await resolveAllQuantity()) co_return end;
    }

    // 4: quantity and side.
    op.total.emplace(request.qty->value().toDouble(), request.isShares(), request.isMoney(),
                     request.isLong(), request.exchange);
    isLong = op.total->is_long;
    // Read only now because closing a position may have replaced the contract above.
    digits = svc.decimals(*contract);

    // 5: settings (live values of this moment); none need no resolving.
    if (!request.config.empty()) config = co_await configMapper();

    // 6: algorithm checks (the entry algorithm's type is looked up once).
    const auto& algos = ALGOMAP();
    // A name found in the map is accepted without verifyAlgo(). A request that names no algorithm
    // takes the end iterator and goes to verifyAlgo() as an empty text.
    const auto algoType = request.algo ? algos.find(*request.algo) : algos.end();
    if (algoType == algos.end() && !verifyAlgo(request.algo.value_or("")))
        co_return notPlaced(refusal);
    profitAlgo = request.bracketProfitAlgo;
    lossAlgo = request.bracketLossAlgo;
    // The exit algorithms are optional: an empty name is skipped, and any other must pass
    // verifyAlgo() or the run ends with the text in refusal.
    if (!profitAlgo.empty() && !verifyAlgo(profitAlgo, true)) co_return notPlaced(refusal);
    if (!lossAlgo.empty() && !verifyAlgo(lossAlgo, true)) co_return notPlaced(refusal);
    if (!request.algo || request.algo->empty()) throw AssertionError();
    orderType = algoType->second;
    isPreview = request.preview;

    // 7: the safety checks are BuyRun methods; the walk starts off.
    useAutomaticPriceWalking = false;
    util::mark("buy request read");
    co_return std::nullopt;
}

// Turns "all" into a definite quantity and side. It needs exactly one matching holding: none or
// several end the run with an error result, because choosing among them could close the wrong
// position. On success op.closes, request.qty and, where needed, contract are set.
boost::asio::awaitable<std::optional<json>> BuyRun::resolveAllQuantity() {
    auto held = svc.contractsForPosition(op.symbol);
    if (held.empty()) {
        util::log::error("No contracts found for: {}", op.symbol);
        co_return notPlaced("No position held in " + op.symbol + " to close");
    }
    if (held.size() > 1) {
        std::string names;
        for (const auto& h : held) {
            if (!names.empty()) names += ", ";
            names +=
                fmt::format("({}, {}, {})", broker::toString(h.contract), h.qty, h.marketPrice);
        }
        util::log::error(
            "More than one position found? We can only order one position! Found: [{}]", names);
        co_return notPlaced("More than one position matches " + op.symbol + ": [" + names + "]");
    }
    const HeldPosition p = held.front();
    // A size of zero or one that is not finite gives nothing to close and could not be turned into
    // an order quantity.
    if (p.qty == 0 || !std::isfinite(p.qty)) throw AssertionError();
    op.closes = p;
    // The portfolio's contract carries no exchange: order the qualified one.
    if (!contract || contract->conId != p.contract.conId) {
        const std::string name = nameForContract(p.contract);
        auto [heldName, qualified] = co_await svc.positionalQuoteRepopulate(name, request.exchange);
        // The contract id is compared again after the lookup, since a name could lead to a
        // different instrument than the one held; the order is then refused.
        if (!qualified || qualified->conId != p.contract.conId)
            co_return notPlaced("[" + name + "] The held contract does not qualify");
        contract = std::move(qualified);
    }
    // Closing: a long holding sells its size, a short one buys its size back.
    Decimal size = dec(std::fabs(p.qty));
    // The size is always positive and the side lies in the type: a holding of 300 becomes a sale
    // of 300 shares, and one of -2 becomes a purchase of 2.
    if (p.qty > 0)
        request.qty = trading::DecimalShortShares(size);
    else
        request.qty = trading::DecimalLongShares(size);
    co_return std::nullopt;
}

void load_buy() {
    commandModule<IOpOrder>(command("buy"), "IOpOrder", "kestrelix.cmds.orders.buy", BUY_HELP);
}

}  // namespace kx::app::cmds::orders

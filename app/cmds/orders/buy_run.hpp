#pragma once
// The state of one buy run and the routines its phases share: the quote key,
// live and calculated prices, settings, algorithm checks, price safety checks,
// exits, placement, status tracking and the limit-price walk. Every routine
// sees the run's current values (the walk changes request.limit in place).
// Internal to the command (app/cmds/orders/buy*.cpp).

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "app/cmds/orders/buy.hpp"

namespace kx::app::cmds::orders {

// The quote band verdict: the price lies between the band edges (or the quote is
// narrow enough that any price passes).
struct BidAskVerdict {
    bool safe = false;
    std::optional<double> safeBid;
    std::optional<double> safeAsk;
};

// Position bounds: (lower, upper, average cost); an open side is infinite.
using PositionBounds = std::tuple<double, double, double>;

class BuyRun {
  public:
    explicit BuyRun(IOpOrder& op) : op(op), svc(op.services()) { svc.holdLines(&held); }
    BuyRun(const BuyRun&) = delete;
    BuyRun& operator=(const BuyRun&) = delete;
    ~BuyRun() { svc.holdLines(nullptr); }

    // The whole run, from the request words to the answer.
    boost::asio::awaitable<util::json> run();

    // The quote key of `contract`, asked once per run.
    QuoteKey qk();

    // Limit price and settings.
    boost::asio::awaitable<std::optional<Decimal>> livePrice(
        std::optional<Decimal> currentPrice = std::nullopt);
    boost::asio::awaitable<std::optional<Decimal>> resolveCalculation(const std::string& c);
    boost::asio::awaitable<OrderSettings> configMapper();
    // Whether `algo` is a known abbreviation; an exit's may also be an order
    // type name itself (exitOrderType). Sets `refusal` when not.
    bool verifyAlgo(const std::string& algo, bool exit = false);
    // Decides request.limit; an answer ends the run with it.
    boost::asio::awaitable<std::optional<util::json>> limitPhase();

    // Price safety.
    PositionBounds safeBoundsForCurrentPosition(double maxPctChange);
    std::pair<bool, double> isSafeBounds(double pctBounds, const Decimal& price);
    boost::asio::awaitable<BidAskVerdict> isSafeBidAsk(double pctBounds,
                                                       const Decimal& currentPrice);
    // isSafeBidAsk() of a quote already sampled.
    static BidAskVerdict bidAskVerdict(double pctBounds, const Decimal& currentPrice,
                                       const BidAsk& quote);
    boost::asio::awaitable<bool> checkPriceSafety(double pctBounds, const Decimal& currentPrice);

    // Exits and placement; an answer ends the run with it, none hands over to tracking.
    boost::asio::awaitable<std::optional<Bracket>> updateBracket();
    boost::asio::awaitable<std::optional<util::json>> placePhase();

    // Status tracking and the walk (after placePhase handed over).
    boost::asio::awaitable<util::json> track();
    // The answer of a tracked order that is done: `result` with its final order
    // and status, or an error with the broker's reason when it never worked.
    util::json doneAnswer() const;
    // One price step; an answer ends the run with it.
    boost::asio::awaitable<std::optional<util::json>> priceStep();

    IOpOrder& op;
    OrderEntryServices& svc;
    // From the quote line on, the lines wait for the order's frame; whatever logs
    // on its own writes them first (the services do so too).
    placement::HeldLines held;

    std::string cmd;  // the request text
    trading::OrderIntent request;
    std::optional<broker::Contract> contract;
    bool isLong = true;
    int digits = 2;
    OrderSettings config;
    std::string profitAlgo;
    std::string lossAlgo;
    std::string orderType;
    bool isPreview = false;
    bool useAutomaticPriceWalking = false;

    double multiplier = 1;
    Decimal dmul = Decimal(1);
    std::optional<Bracket> bracket;
    util::json result;

    // Why the order was not placed, set where a check refuses it.
    std::string refusal;

    // The placed orders, for tracking and the walk.
    std::shared_ptr<broker::Trade> trade;
    std::shared_ptr<broker::Trade> profitTrade;
    std::shared_ptr<broker::Trade> lossTrade;

  private:
    // Steps 1-6 of the outline; an answer ends the run with it.
    boost::asio::awaitable<std::optional<util::json>> requestPhase();
    // Serves a quantity of "all" from the one held position that matches.
    boost::asio::awaitable<std::optional<util::json>> resolveAllQuantity();
    void scaleReport();

    std::optional<QuoteKey> qk_;  // the memo of qk()
};

// The answer of a run that placed nothing: {"error": why}.
util::json notPlaced(const std::string& why);
// The order type a bracket exit's algorithm word names: an ALGOMAP key's value,
// or the word itself when it already is one of ALGOMAP's order types ("STP LMT",
// as "stp_lmt" reads); nullopt for any other word.
std::optional<std::string> exitOrderType(const std::string& word);
// A Decimal of a double through its shortest text (1.1 is exactly 1.1).
Decimal dec(double x);
// The decimal value of a resolved limit; throws util::Error when it is not a number.
Decimal limitValue(const trading::OrderIntent& request);

}  // namespace kx::app::cmds::orders

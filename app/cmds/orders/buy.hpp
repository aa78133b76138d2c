#pragma once
// buy: the order entry command. One order-language text becomes one placed or
// previewed broker order; a limit made up from the live quote is then walked
// toward the market until the order is done.
//
// run() answers the result mapping (entry order, its status at placement, its
// contract, the placed exits), the preview report, {"error": why} when nothing
// was placed (no instrument, no live quote, a refused algorithm or price, a
// refused placement), false or true for the walk's ends after placement; a
// malformed request raises, and so does a request while the broker is not
// connected. Orders already sent stay at the broker whatever it answers.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cmds/base.hpp"
#include "app/cmds/orders/buy_services.hpp"

namespace kx::app::cmds::orders {

class IOpOrder : public IOp {
  public:
    // Without `services` the command uses the application record's.
    IOpOrder(util::OpState* state, std::optional<std::string> oargs = std::nullopt,
             std::shared_ptr<OrderEntryServices> services = nullptr);

    std::vector<util::DArg> argmap() override;
    boost::asio::awaitable<util::json> run() override;

    // The current (bid, ask) of the quote under `quoteKey`, memoised for 0.5 seconds;
    // waits up to 35 polls of 0.05 seconds for a first price. (empty, empty) when no
    // quote could be read. `contract` is not used.
    boost::asio::awaitable<BidAsk> currentBidAsk(const broker::Contract& contract,
                                                 const QuoteKey& quoteKey);
    // currentBidAsk()'s answer while its memo is fresh; nullopt when it would sample.
    std::optional<BidAsk> keptBidAsk() const;
    // The next limit price: `segment` tenths across the quote from the order's side
    // (or from `currentPrice` when it lies inside the quote), on the price grid, one
    // step further when that lands back on the current price. Empty when no price can
    // be made from the quote.
    boost::asio::awaitable<std::optional<Decimal>> currentMidpointFor(
        const broker::Contract& contract, const QuoteKey& quoteKey,
        std::optional<Decimal> currentPrice = std::nullopt, int segment = 3);

    OrderEntryServices& services() { return *services_; }

    std::vector<std::string> cmd;          // the words after the command name
    double prevBidAskTime = 0;             // wall-clock seconds of the last sample
    BidAsk prevBidAsk;                     // the last sample
    std::string symbol;                    // instrument text of this run
    std::optional<PriceOrQuantity> total;  // the request's quantity with its side
    // The whole held position this order closes (a quantity of "all", or set by
    // the caller): once the order is placed, the position's working exits are
    // cancelled, for a close must not leave them to open a new one.
    std::optional<HeldPosition> closes;
    util::json cancelledExits = util::json::array();  // their orders, as cancelled

  protected:
    void bind(const std::string& usename, util::json value) override;

  private:
    std::shared_ptr<OrderEntryServices> services_;
};

// The command's help text.
extern const char* const BUY_HELP;

// The request text of the command's words: a word holding a blank is put in
// single quotes, every other word is taken unchanged; joined by single blanks.
std::string requestText(const std::vector<std::string>& words);

}  // namespace kx::app::cmds::orders

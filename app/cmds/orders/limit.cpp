// limit: enters one order through terminal questions (side, instrument or held
// position, price, quantity, order type) and hands it to order placement.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/core/questions.hpp"
#include "app/helpers/poq.hpp"
#include "app/instruments/instruments.hpp"
#include "app/instruments/sorting.hpp"
#include "app/orders/brokerdict.hpp"
#include "app/orders/tradeorder.hpp"
#include "app/placement/options.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "trading/buylang.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::orders {
namespace {

// Builds one order from two rounds of questions and submits it. The side is asked first, because
// it decides whether the second round offers held positions or a free symbol text. The answers are
// then reduced to a contract, a quantity, a price and an order type. A butterfly close swaps the
// chosen short option for a spread built from the option chain, and other contracts are qualified
// before placement. Cancelled or unreadable answers in the second round end the command with a
// null result before anything is submitted.
constexpr const char* HELP =
    R"(Create a new buy or sell order using limit, market, or algo orders.

    Usage:
        limit [symbol]

    Arguments:
        * symbol: Contract symbol (optional in interactive mode)

    Returns:
        Order result if successful, else nothing.

    Examples:
        # Interactive limit order
        limit)";

// Works on its own copy, so the broker's contract keeps its spacing. The butterfly code needs the
// compact form because it cuts the symbol by position.
std::string withoutBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// An answer that holds something other than text reads as empty, which the callers treat as not
// given. A name that was never asked makes at() throw.
std::string answerText(const AppRecord::Answers& answers, const std::string& name) {
    const auto* s = std::get_if<std::string>(&answers.at(name));
    return s ? *s : std::string();
}

class IOpOrderLimit : public IOp {
  public:
    using IOp::IOp;

    // Takes any number of words, including none. They only pre-fill the symbol for opening orders;
    // a closing order ignores them.
    std::vector<util::DArg> argmap() override { return {{.name = "*args"}}; }

    boost::asio::awaitable<util::json> run() override {
        const auto words = arg("args").get<std::vector<std::string>>();
        std::vector<AppRecord::Question> sideQ;
        // These texts are also the logic: the code below looks for "to Close", "Butterfly" and a
        // leading "Buy", and compares with "Sell to Close". Rewording a choice can change what
        // gets ordered.
        sideQ.emplace_back(Q("Side", "",
                             std::vector<Q::ChoiceItem>{"Buy to Open", "Sell to Close",
                                                        "Sell to Open", "Buy to Close",
                                                        "Butterfly Lock Gains to Close"}));
        auto sideAnswer = co_await state->qask(std::move(sideQ));
        // No answer to the first question raises an error with advice, while a cancelled second
        // round below just returns null.
        if (!sideAnswer)
            throw util::InputError(
                "limit asks for the side, the instrument, the quantity and the price at a "
                "terminal: run it at the prompt, or enter the order with buy");
        const std::string side = answerText(*sideAnswer, "Side");
        // The butterfly choice also contains "to Close", so both flags are set for it and it picks
        // from held positions too.
        const bool isClose = side.find("to Close") != std::string::npos;
        const bool isButterfly = side.find("Butterfly") != std::string::npos;

        // The held positions of the needed sign, or a typed symbol.
        std::vector<broker::PortfolioItem> held;
        std::vector<AppRecord::Question> questions;
        if (isClose) {
            // Selling to close lists long positions; buying to close and the butterfly list short
            // ones. The items are copied, so a portfolio change while the question is open cannot
            // shift what an index refers to.
            for (const auto& item : ib.portfolio(state->accountId))
                if (side == "Sell to Close" ? item.position > 0 : item.position < 0)
                    held.push_back(item);
            // Must come before the choices are built, because each choice carries its index in
            // this order. Positions with equal keys keep their portfolio order.
            std::stable_sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
                return portSort(a) < portSort(b);
            });
            std::vector<Q::ChoiceItem> choices;
            for (size_t i = 0; i < held.size(); ++i)
                choices.push_back(Choice{strFromPositionRow(held[i]), std::to_string(i)});
            questions.emplace_back(Q("Symbol", "", choices));
        } else {
            std::string defaults;
            for (const auto& w : words) {
                // A word that cannot be resolved shows up as [NOT FOUND] in the default text,
                // where the user can still correct it.
                auto [name, contract] = co_await state->positionalQuoteRepopulate(w);
                defaults += (defaults.empty() ? "" : " ") +
                            (name && !name->empty() ? *name : std::string("[NOT FOUND]"));
            }
            questions.emplace_back(Q("Symbol", "", std::nullopt, defaults));
        }
        questions.emplace_back(Q("Price"));
        questions.emplace_back(Q("Quantity"));
        questions.emplace_back(ORDER_TYPE_Q);
        auto answers = co_await state->qask(std::move(questions));
        if (!answers) co_return nullptr;

        std::optional<broker::PortfolioItem> portItem;
        std::optional<broker::Contract> contract;
        std::string sym;
        std::optional<double> qty;
        double price = 0;
        std::string orderType;
        // The number conversions throw on empty or non-numeric text, and the handler turns that
        // into a logged cancellation. A blank price ends here too, whatever the order type.
        try {
            const std::string symbolAnswer = answerText(*answers, "Symbol");
            if (isClose) {
                size_t pick = std::stoul(symbolAnswer);
                // The answer is an index into held, so it is checked before use; with no held
                // positions every number fails.
                if (pick >= held.size()) throw util::Error("No such held position");
                portItem = held[pick];
                contract = portItem->contract;
                sym = contract->symbol;
            } else {
                sym = symbolAnswer;
            }
            const std::string qtyText = answerText(*answers, "Quantity");
            // A blank quantity is accepted only for a close, where it stands for the whole
            // position. An opening order has nothing to derive it from and stops.
            if (!qtyText.empty()) {
                qty = std::stod(qtyText);
            } else if (isClose) {
                util::log::warning("No quantity provided. Using ALL POSITION as quantity!");
            } else {
                util::log::error(
                    "No quantity provided and this isn't a closing order, so we can't order "
                    "anything!");
                co_return nullptr;
            }
            price = std::stod(answerText(*answers, "Price"));
            orderType = answerText(*answers, "Order Type");
        } catch (const std::exception& e) {
            util::log::error("Order creation canceled by user {}", util::log::describe(e));
            co_return nullptr;
        }
        // The butterfly closes a short option by buying its spread.
        const bool isLong = side.rfind("Buy", 0) == 0 || isButterfly;
        if (isClose) {
            if (!portItem) throw AssertionError();
            // Both a blank and -1 mean the whole position. Short positions are negative, so -3 has
            // to become an order quantity of 3; the direction is carried by isLong.
            if (!qty || *qty == -1) qty = std::fabs(portItem->position);
        } else {
            contract = contractForName(sym);
        }
        if (isButterfly) {
            // The spread replaces both the contract and the symbol text, while the quantity stays
            // the one worked out for the short option. A spread that could not be built leaves
            // contract empty and is caught by the next check.
            auto [text, bag] = co_await butterfly(portItem->contract);
            sym = std::move(text);
            contract = std::move(bag);
        }
        if (!contract) {
            util::log::error("Not submitting order because contract can't be formatted!");
            co_return nullptr;
        }
        broker::Contract c = *contract;
        // The spread comes back already qualified, so only single contracts go through here.
        // Anything but exactly one match stops the order instead of guessing.
        if (!isButterfly) {
            std::vector<broker::Contract> one(1, *contract);
            auto got = co_await state->qualify(std::move(one));
            if (got.size() != 1 || !got[0]) throw util::Error("Expected one contract for " + sym);
            c = *got[0];
        }
        // The quantity is certain to be set by now: closing orders filled it in above, and opening
        // orders without one have returned.
        PriceOrQuantity amount(*qty, /*is_quantity=*/true);
        std::optional<util::Decimal> lmt = util::Decimal::fromShortest(price);
        auto placed = co_await state->placeOrderForContract(sym, isLong, c, amount, lmt, orderType);
        // Placement returns a variant, and only a full placement record holds an order and status
        // to report. Any other outcome gives null.
        if (auto* record = std::get_if<FullOrderPlacementRecord>(&placed)) {
            util::json out = util::json::object();
            out["order"] = orderDict(record->limit.order);
            out["status"] = orderStatusDict(record->limit.trade->orderStatus);
            co_return out;
        }
        co_return nullptr;
    }

  private:
    // The spread that locks the gains of a short option: two of the next lower
    // strike bought, one of the strike below that sold, same expiration and right.
    // Its order text and its qualified contract (nullopt when a leg does not qualify).
    boost::asio::awaitable<std::pair<std::string, std::optional<broker::Contract>>> butterfly(
        const broker::Contract& held) {
        // The compact symbol ends in 15 fixed characters: six for the date, one for the right and
        // eight for the strike. Whatever precedes them is the root, so a text of 15 or fewer has
        // none and is refused.
        const std::string option = withoutBlanks(held.localSymbol);
        if (broker::kindOf(held) != broker::ContractKind::Option || option.size() <= 15)
            throw util::Error("The butterfly close needs a held option, not " +
                              nameForContract(held));
        const std::string root = option.substr(0, option.size() - 15);
        const std::string dateSide = option.substr(option.size() - 15, 7);
        // Rebuilds the eight-digit date that keys the chain from the six digits in the symbol.
        const std::string expiration = "20" + dateSide.substr(0, 6);
        // Undoes the scaling in the symbol: 00187500 reads as 187500 and gives a strike of 187.5.
        const double strike = std::stod(option.substr(option.size() - 8)) / 1000;

        util::json chains = co_await runoplive("chains", held.symbol);
        if (!chains.is_object() || !chains.contains(held.symbol))
            throw util::Error("No chain for " + held.symbol);
        // A reference into chains, which therefore has to stay alive and unchanged while the
        // strikes are read.
        const util::json& byDate = chains.at(held.symbol);
        if (!byDate.contains(expiration))
            throw util::Error(fmt::format("No strikes of {} for {}", held.symbol, expiration));
        std::vector<double> strikes = byDate.at(expiration).get<std::vector<double>>();
        std::sort(strikes.begin(), strikes.end());
        if (strikes.empty())
            throw util::Error(fmt::format("No strikes of {} for {}", held.symbol, expiration));
        const int pos = find_nearest(strikes, strike);
        const double current = strikes[static_cast<size_t>(pos)];
        // The nearest strike has to be the held one exactly. Otherwise the two legs would be
        // counted down from a strike that is not held.
        if (current != strike)
            throw util::Error(
                fmt::format("Didn't find strike in chain? {} != {}", current, strike));
        // The legs sit at pos - 1 and pos - 2, so a smaller pos would index below the start of the
        // list.
        if (pos < 2)
            throw util::Error(fmt::format("The butterfly needs two listed strikes below {} of {}",
                                          strike, expiration));
        // Reuses the held option's root, date and right, so a leg can differ from it only in the
        // strike.
        auto leg = [&](double s) {
            return fmt::format("{}{}{:08}", root, dateSide, std::llround(s * 1000));
        };
        // With listed strikes 100, 105 and 110 and a short 110, pos is 2: the text buys two of 105
        // and sells one of 100. Together with the held short this makes one 100/105/110 butterfly.
        const std::string text = "buy 2 " + leg(strikes[static_cast<size_t>(pos - 1)]) +
                                 " sell 1 " + leg(strikes[static_cast<size_t>(pos - 2)]);
        util::log::info("[{}] Requesting butterfly order: {}", text, text);
        co_return std::pair{text, co_await state->bagForSpread(state->ol.parse(text))};
    }
};

}  // namespace

// Ties the command word to the class and its help text; the class itself is not visible outside
// this unnamed namespace.
void load_limit() {
    commandModule<IOpOrderLimit>(command("limit"), "IOpOrderLimit", "kestrelix.cmds.orders.limit",
                                 HELP);
}

}  // namespace kx::app::cmds::orders

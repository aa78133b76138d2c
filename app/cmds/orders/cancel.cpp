// cancel: cancels this client's open orders chosen by order id, symbol pattern,
// quote row, or a checkbox question at the terminal.

// g++ 12 reports a false mismatched-new-delete on Asio's coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/cmds/utils.hpp"
#include "app/orders/brokerdict.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::orders {
namespace {

constexpr const char* HELP =
    R"(Cancel waiting orders via order IDs or interactive prompt.

    Usage:
        cancel [order_id... | glob_pattern...]
        cancel :N  (cancel order by quote row number)

    Arguments:
        * order_id: Specific order ID to cancel (optional)
        * glob_pattern: Glob pattern to match symbol names (e.g., "AAPL*")
        * :N: Cancel order by quote row number N

    Returns:
        None. Orders are cancelled directly via IBKR API.

    Examples:
        # Cancel specific order
        cancel 123

        # Cancel all orders for AAPL
        cancel AAPL*

        # Interactive cancel (no args)
        cancel
    )";

bool allDigits(const std::string& w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string withoutBlanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

// The words as a set: digits-only words become order ids, others stay text.
util::json wordSet(const util::json& words) {
    std::set<long long> ids;
    std::set<std::string> texts;
    for (const auto& w : words) {
        std::string t = w.get<std::string>();
        if (allDigits(t) && t.size() <= 18)
            ids.insert(std::stoll(t));
        else
            texts.insert(t);
    }
    util::json out = util::json::array();
    for (long long id : ids) out.push_back(id);
    for (const auto& t : texts) out.push_back(t);
    return out;
}

class IOpOrderCancel : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*orderids",
                 .convert = wordSet,
                 .errmsg = "Order IDs can be order id integers or glob strings for symbols to "
                           "cancel."}};
    }

    boost::asio::awaitable<util::json> run() override {
        const util::json words = arg("orderids");
        std::vector<broker::Order> chosen;
        if (words.empty()) {
            auto picked = co_await prompt();
            if (!picked) {
                util::log::info("Cancel canceled by user cancelling");
                co_return nullptr;
            }
            chosen = std::move(*picked);
        } else {
            chosen = matchWords(words);
        }
        if (chosen.empty()) {
            std::string shown;
            for (const auto& w : words)
                shown +=
                    (shown.empty() ? "" : ", ") + (w.is_string() ? w.get<std::string>() : w.dump());
            throw util::InputError(fmt::format("[{}] No match for orders cancel!", shown));
        }
        for (size_t n = 0; n < chosen.size(); ++n) {
            util::log::info("[{} of {}] Matched order to cancel: {}", n + 1, chosen.size(),
                            orderDict(chosen[n]).dump());
            ib.cancelOrder(chosen[n]);
        }
        co_return nullptr;
    }

  private:
    // Orders the words match, each once even when several words match it.
    std::vector<broker::Order> matchWords(const util::json& words) {
        std::vector<broker::Order> out;
        std::set<long long> seen;
        auto take = [&](const broker::Order& o) {
            if (seen.insert(o.orderId).second) out.push_back(o);
        };
        const auto trades = ib.openTrades();
        std::set<std::pair<int, long long>> open;  // (client, order id)
        for (const auto& t : trades)
            if (t) open.emplace(t->orderStatus.clientId, t->order.orderId);
        for (const auto& word : words) {
            std::optional<std::string> pattern;
            if (word.is_string()) pattern = word.get<std::string>();
            // A quote row names its symbol, whether or not an order is open.
            if (pattern && !pattern->empty() && (*pattern)[0] == ':') {
                pattern = state->quoteRowOf(*pattern).first;
            }
            for (const auto& t : trades) {
                if (!t || t->orderStatus.clientId != state->clientId) continue;
                if (!pattern) {
                    if (t->order.orderId == word.get<long long>()) take(t->order);
                    continue;
                }
                // A future's notation "/ES*" matches its root as well, as evict does.
                const std::string name = withoutBlanks(t->contract.localSymbol);
                if (!quote_mgmt::globMatch(*pattern, name) &&
                    !(pattern->starts_with('/') && quote_mgmt::globMatch(pattern->substr(1), name)))
                    continue;
                // An exit still held behind its open parent goes with the parent; once
                // the parent is done (an entry filled), an untriggered stop stays
                // "PreSubmitted" and is cancelled on its own.
                if (t->order.parentId != 0 && lastStatus(*t) == "PreSubmitted" &&
                    open.count({t->orderStatus.clientId, t->order.parentId}))
                    continue;
                take(t->order);
            }
        }
        return out;
    }

    boost::asio::awaitable<std::optional<std::vector<broker::Order>>> prompt() {
        const auto trades = clientOpenTrades(ib.openTrades(), state->clientId);
        std::vector<Choice> choices;
        for (const auto& t : trades) {
            const broker::Order& o = t->order;
            const int d = state->decimals(t->contract);
            const double lmt = o.lmtPrice.isNaN() ? std::nan("") : o.lmtPrice.toDouble();
            const double value = o.totalQuantity.toDouble() * lmt * state->multiplier(t->contract);
            choices.push_back(
                {fmt::format("[{}] {} {} {:>5} ({} * ${}) == ${} status:{} events:{}", o.orderId,
                             o.action, state->nameForContract(t->contract), o.orderType,
                             util::reprDouble(o.totalQuantity.toDouble()),
                             util::formatNumber(lmt, ".2f"),
                             util::formatNumber(value, fmt::format(",.{}f", d == 0 ? 4 : d)),
                             lastStatus(*t), t->log.size()),
                 std::to_string(o.orderId)});
        }
        std::vector<AppRecord::Question> questions;
        questions.emplace_back(CB("Orders to Cancel", "", choices));
        auto answers = co_await state->qask(std::move(questions));
        if (!answers) co_return std::nullopt;
        std::vector<broker::Order> out;
        const auto* ticked = std::get_if<std::vector<std::string>>(&answers->at("Orders to Cancel"));
        if (!ticked) co_return out;
        for (const auto& t : trades)
            if (std::find(ticked->begin(), ticked->end(), std::to_string(t->order.orderId)) !=
                ticked->end())
                out.push_back(t->order);
        co_return out;
    }
};

}  // namespace

void load_cancel() {
    commandModule<IOpOrderCancel>(command("cancel"), "IOpOrderCancel",
                                  "kestrelix.cmds.orders.cancel", HELP);
}

}  // namespace kx::app::cmds::orders

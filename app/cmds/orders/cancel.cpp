// cancel: cancels this client's open orders chosen by order id, symbol pattern,
// quote row, or a checkbox question at the terminal.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/cmds/utils/glob.hpp"
#include "app/core/questions.hpp"
#include "app/orders/brokerdict.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"
#include "util/loop_slices.hpp"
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
        if (trading::allDigits(t) && t.size() <= 18)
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
            chosen = co_await matchWords(words);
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
    // Orders the words match, each once even when several words match it: by word,
    // and for one word in the order of the open trades. Ids and names are looked up,
    // not compared with every order, and a glob is tried only on the names that start
    // with its plain prefix; a long list gives the event loop back between slices.
    boost::asio::awaitable<std::vector<broker::Order>> matchWords(const util::json& words) {
        const auto trades = ib.openTrades();
        std::set<std::pair<int, long long>> open;  // (client, order id)
        std::unordered_map<long long, std::vector<size_t>> byId;
        std::map<std::string, std::vector<size_t>> byName;
        for (size_t i = 0; i < trades.size(); ++i) {
            const auto& t = trades[i];
            if (!t) continue;
            open.emplace(t->orderStatus.clientId, t->order.orderId);
            if (t->orderStatus.clientId != state->clientId) continue;
            byId[t->order.orderId].push_back(i);
            byName[withoutBlanks(t->contract.localSymbol)].push_back(i);
        }
        std::vector<broker::Order> out;
        std::set<long long> seen;
        auto take = [&](const broker::Order& o) {
            if (seen.insert(o.orderId).second) out.push_back(o);
        };
        util::LoopSlices slices;
        for (const auto& word : words) {
            if (slices.due()) co_await slices.yield();
            if (!word.is_string()) {
                if (auto found = byId.find(word.get<long long>()); found != byId.end())
                    for (size_t i : found->second) take(trades[i]->order);
                continue;
            }
            std::string pattern = word.get<std::string>();
            // A quote row names its symbol, whether or not an order is open.
            if (!pattern.empty() && pattern[0] == ':') pattern = state->quoteRowOf(pattern).first;
            // A future's notation "/ES*" matches its root as well, as evict does.
            std::vector<std::string> forms{pattern};
            if (pattern.starts_with('/')) forms.push_back(pattern.substr(1));
            std::vector<size_t> matched;
            for (const auto& form : forms) {
                const std::string prefix = form.substr(0, form.find_first_of("*?["));
                for (auto at = byName.lower_bound(prefix);
                     at != byName.end() && at->first.starts_with(prefix); ++at)
                    if (globMatch(form, at->first))
                        matched.insert(matched.end(), at->second.begin(), at->second.end());
            }
            std::sort(matched.begin(), matched.end());
            matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
            for (size_t i : matched) {
                const broker::Trade& t = *trades[i];
                // An exit still held behind its open parent goes with the parent; once
                // the parent is done (an entry filled), an untriggered stop stays
                // "PreSubmitted" and is cancelled on its own.
                if (t.order.parentId != 0 && lastStatus(t) == "PreSubmitted" &&
                    open.count({t.orderStatus.clientId, t.order.parentId}))
                    continue;
                take(t.order);
            }
        }
        co_return out;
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

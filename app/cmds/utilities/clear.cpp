// clear: tidies the live quote list (spread high/low, quotes without prices, option
// quotes, expired ones, single options no spread uses) and the account's PnL fields.

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "app/cmds/base.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "trading/eastern.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::utilities {
namespace {

namespace asio = boost::asio;
using broker::ContractKind;

// Applies one clean-up, chosen by the first argument, to the shared quote list or account values.
// The highlow and pnl branches edit the state in place. The others pick quotes from a snapshot
// taken at the start and hand their names to the rm command, so this code never takes a quote off
// the list itself. noquote, opt and expired name quotes with removalWord() and go through
// remove(), while unused passes contract ids to rm directly. A finished clean-up returns null, and
// an unknown target returns an error dictionary.
constexpr const char* HELP =
    R"(Clear toolbar or account status details.

    Usage:
        clear <what> [extra]

    Arguments:
        what: highlow, pnl, noquote, opt, expired or unused
        extra: "tomorrow" moves the expiry cut-off of "expired" one more day

    Returns:
        None (works on the state directly)

    Examples:
        clear highlow
        clear pnl
        clear noquote
        clear opt
        clear exp tomorrow
    )";

bool isOptionKind(ContractKind k) {
    return k == ContractKind::Option || k == ContractKind::FuturesOption;
}

// The cut-off YYYYMMDD: today in New York plus one day (two for "tomorrow").
std::string cutoff(const std::string& extra) {
    // The day is taken in New York local time, so the cut-off does not move on early when UTC has
    // already passed midnight.
    auto today =
        date::floor<date::days>(trading::USEastern()->to_local(util::defaultClock().now()));
    // The comparison in run() is a strict "less than", so the extra day makes contracts that
    // expire today count: on 3 January 2025 the cut-off is 20250104, and 20250103 lies below it.
    // With "tomorrow" it is 20250105.
    date::year_month_day d{today + date::days(extra == "tomorrow" ? 2 : 1)};
    // Zero-padded fields of fixed width make text order the same as date order, which lets run()
    // compare dates as plain strings.
    return fmt::format("{:04}{:02}{:02}", static_cast<int>(d.year()),
                       static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

// The word that names a quote to rm: its key, or for a spread its legs as the buy
// language writes them (quoted, so that it stays one word).
std::string removalWord(const watchlist::QuoteRow& row) {
    // get_if gives null when the key is not held as text, and the code below then spells out the
    // legs instead.
    if (const auto* text = std::get_if<std::string>(&row.first)) return *text;
    std::string legs;
    // Two legs with actions BUY and SELL, ratio 1 and ids 111 and 222 become "BUY 1 111 SELL 1
    // 222", including the quotes. Without them rm would receive six separate words.
    for (const auto& leg : row.second->contract().comboLegs)
        legs += fmt::format("{}{} {} {}", legs.empty() ? "" : " ", leg.action, leg.ratio, leg.conId);
    return "\"" + legs + "\"";
}

class IOpClearDetails : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        // Both words are lowercased before run() sees them, so its comparisons with lowercase
        // names also accept "PNL" or "Tomorrow".
        auto lowered = [](const util::json& x) {
            return util::json(trading::lowerText(x.get<std::string>()));
        };
        return {{.name = "what", .convert = lowered},
                {.name = "extra", .convert = lowered, .default_ = ""}};
    }

    asio::awaitable<util::json> run() override {
        const std::string what = arg("what").get<std::string>();
        const std::string extra = arg("extra").get<std::string>();
        // The quotes as they stand now; rm gets their keys, which stay right while a
        // broker request below lets the list change.
        const std::vector<watchlist::QuoteRow> rows = state->quoteStateSorted();
        if (what == "highlow") {
            util::log::info("Clearing all High/Low values for spreads...");
            for (const auto& [key, q] : rows) {
                // Other kinds of quotes keep their high and low; just the spreads are reset.
                if (q->kind() != ContractKind::Bag) continue;
                q->ticker().high = broker::ABSENT;
                q->ticker().low = broker::ABSENT;
            }
        } else if (what == "pnl") {
            util::log::info("Clearing PnL account status fields...");
            // The keys are collected first because erasing an entry while looping over the same
            // container can invalidate the loop's iterator.
            std::vector<std::string> keys;
            for (const auto& [k, v] : state->accountStatus) keys.push_back(k);
            std::sort(keys.begin(), keys.end());
            for (const auto& k : keys)
                if (trading::lowerText(k).find("pnl") != std::string::npos)
                    state->accountStatus.erase(k);
        } else if (what == "noquote") {
            util::log::info("Clearing quotes without bids...");
            std::vector<std::string> refs;
            for (size_t i = 0; i < rows.size(); ++i) {
                const auto& q = rows[i].second;
                // Stocks, futures and other kinds are left alone here even when they have no
                // prices.
                const bool optionLike = isOptionKind(q->kind()) || q->kind() == ContractKind::Bag;
                // One missing side is enough: an option with an ask but no bid is removed as well.
                if (optionLike &&
                    (!broker::isPresent(q->ticker().bid) || !broker::isPresent(q->ticker().ask)))
                    refs.push_back(removalWord(rows[i]));
            }
            co_await remove(refs);
        } else if (what == "opt" || what == "options") {
            // An extra word suggests that "expired" was meant. Since this branch would drop every
            // option and spread, it stops with a warning and removes nothing.
            if (!extra.empty()) {
                util::log::warning(
                    "[clear {}] No arguments needed here. Did you mean `clear expired {}` instead?",
                    what, extra);
                co_return nullptr;
            }
            util::log::info("Removing ALL option quotes...");
            std::vector<std::string> refs;
            for (size_t i = 0; i < rows.size(); ++i) {
                const auto k = rows[i].second->kind();
                if (isOptionKind(k) || k == ContractKind::Bag)
                    refs.push_back(removalWord(rows[i]));
            }
            co_await remove(refs);
        } else if (what == "exp" || what == "expired") {
            const std::string cut = cutoff(extra);
            std::vector<std::string> refs;
            util::log::info("Removing EXPIRED option quotes OLDER than {}...", cut);
            const auto& walk = rows;
            for (size_t i = 0; i < walk.size(); ++i) {
                // The contract is copied, so its legs remain available across the co_await below.
                const broker::Contract c = walk[i].second->contract();
                bool expired = false;
                if (isOptionKind(walk[i].second->kind())) {
                    expired = c.lastTradeDateOrContractMonth < cut;
                } else if (walk[i].second->kind() == ContractKind::Bag) {
                    // A spread's legs are looked up by id to learn their expiry dates, so each one
                    // is sent as a contract with nothing but conId filled in.
                    std::vector<broker::Contract> legs;
                    for (const auto& leg : c.comboLegs) {
                        broker::Contract l;
                        l.conId = leg.conId;
                        legs.push_back(l);
                    }
                    // This wait can suspend the command while the quote list changes, which is why
                    // the loop walks the snapshot and not the live list.
                    for (const auto& l : co_await state->qualify(std::move(legs))) {
                        // An entry may be null when a leg was not resolved. The two sides of the
                        // choice differ in type, so the result is a temporary string, which the
                        // reference keeps alive for the loop body.
                        const std::string& date = l ? l->lastTradeDateOrContractMonth : "";
                        // One expired leg condemns the whole spread. The empty check is needed
                        // because an empty string sorts before any date and would otherwise count
                        // as expired.
                        if (!date.empty() && date < cut) expired = true;
                    }
                }
                if (expired) refs.push_back(removalWord(walk[i]));
            }
            co_await remove(refs);
        } else if (what == "unused") {
            util::log::info("[{}] Removing option quotes not used by spreads...", what);
            // Sets drop duplicates, so a contract used by several spreads is held once. singles
            // holds the options quoted alone, legs the ids used inside spreads, and save the ids
            // of all other quotes.
            std::set<int64_t> singles, legs, save;
            for (const auto& [key, q] : rows) {
                const broker::Contract& c = q->contract();
                if (isOptionKind(q->kind()))
                    singles.insert(c.conId);
                else if (q->kind() == ContractKind::Bag)
                    for (const auto& leg : c.comboLegs) legs.insert(leg.conId);
                else
                    save.insert(c.conId);
            }
            std::string ids;
            for (int64_t id : singles)
                if (!legs.count(id) && !save.count(id))
                    ids += (ids.empty() ? "" : " ") + std::to_string(id);
            // As in remove(), rm is not called when there is nothing to name.
            if (!ids.empty()) {
                util::log::info("Found single contracts not used by spreads: {}", ids);
                co_await runoplive("rm", ids);
            }
        } else {
            // The accepted words are listed by hand in this message, so a new branch above has to
            // be added here too.
            co_return util::json{
                {"error",
                 "Unknown clear target: " + what +
                     " (one of highlow, pnl, noquote, opt, options, exp, expired, unused)"}};
        }
        co_return nullptr;
    }

  private:
    // refs is a reference and the body starts only when awaited, so the vector must outlive the
    // wait; run() awaits it at once with a local vector.
    asio::awaitable<void> remove(const std::vector<std::string>& refs) {
        if (refs.empty()) {
            util::log::info("No quotes found to remove!");
            co_return;
        }
        std::string text;
        // The names are joined by blanks into one argument text, where the quotes added by
        // removalWord() keep a spread together as one word.
        for (const auto& r : refs) text += (text.empty() ? "" : " ") + r;
        util::log::info("Found for removal: {}", text);
        co_await runoplive("rm", text);
    }
};

}  // namespace

void load_clear() {
    commandModule<IOpClearDetails>(command("clear"), "IOpClearDetails",
                                   "kestrelix.cmds.utilities.clear", HELP);
}

}  // namespace kx::app::cmds::utilities

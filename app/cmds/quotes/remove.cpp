// remove, rm: takes quotes off the live list by row, pattern, key or instrument.

#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "app/cmds/base.hpp"
#include "app/cmds/lookups.hpp"
#include "app/cmds/utils.hpp"
#include "app/cmds/utils/glob.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quotes {
namespace {

constexpr const char* HELP =
    R"(Remove live quotes from display.

    Usage:
        remove <symbol...>
        rm <symbol...>

    Arguments:
        * symbol: One or more symbols to remove (supports wildcards and row IDs like :1)

    Returns:
        Dictionary with key 'result' holding 'removed' (quote keys removed) and 'failed'

    Examples:
        # Remove single quote
        remove AAPL

        # Remove multiple quotes
        remove AAPL MSFT

        # Remove by row ID
        rm :1

        # Remove all matching using glob
        remove AAPL*
    )";

// Turns a key into JSON for the result: a text key becomes a string, a spread key an array with
// one [ratio, action, conId] array per leg.
util::json keyJson(const QuoteKey& key) {
    if (const auto* text = std::get_if<std::string>(&key)) return *text;
    util::json legs = util::json::array();
    for (const auto& l : std::get<std::vector<LegKey>>(key))
        legs.push_back(util::json::array({l.ratio, l.action, l.conId}));
    return legs;
}

// Works in two phases: lookUpAtOnce() resolves the plain names into looked_, then run() takes the
// words one by one and removes quotes through removeKey() or removeContract(). Both end in drop(),
// which fills removed_, while unresolved words collect in failed_.
class IOpQuotesRemove : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {{.name = "*symbols"}}; }

    boost::asio::awaitable<util::json> run() override {
        const auto words = expand_symbols(arg("symbols").get<std::vector<std::string>>());
        auto& quoteState = state->quotes.quoteState;
        co_await lookUpAtOnce(words);
        for (const auto& word : words) {
            const std::string sym = trading::upperText(word);
            if (sym.rfind(':', 0) == 0) {
                removeContract(state->quoteRowOf(sym).second);
            } else if (sym.find_first_of("*?[") != std::string::npos) {
                // The keys are copied first because removeKey() erases from quoteState, which
                // would invalidate the iterator of a loop running over it.
                std::vector<QuoteKey> keys;
                for (const auto& [key, quote] : quoteState) keys.push_back(key);
                for (const auto& key : keys) {
                    // Spread keys hold legs instead of text, so a pattern never removes them. The
                    // pointer refers to the copied key and stays valid for the log line after the
                    // erase.
                    const auto* text = std::get_if<std::string>(&key);
                    if (!text || !globMatch(sym, trading::upperText(*text))) continue;
                    removeKey(key);
                    util::log::info("[{}] Removed (glob)", *text);
                }
            } else if (quoteState.contains(QuoteKey(sym))) {
                removeKey(QuoteKey(sym));
                util::log::info("[{}] Removed", sym);
            } else if (auto found = looked_.find(sym); found != looked_.end()) {
                // An entry without a contract means the lookup was tried and failed, so the word
                // isn't asked about again.
                if (found->second)
                    removeContract(*found->second);
                else
                    failed_.push_back(word);
            } else {
                // Reached by words that lookUpAtOnce() skipped, such as spreads containing a
                // blank. Each of these waits on its own.
                auto [name, contract] = co_await state->positionalQuoteRepopulate(sym);
                if (contract)
                    removeContract(*contract);
                else
                    failed_.push_back(word);
            }
        }
        // Must come before removedQuotes_ is cleared, since clearing may destroy quotes that
        // others still point at.
        state->complyITickersSharedState();
        removedQuotes_.clear();
        // A partial success isn't an error: the result then lists both the removed keys and the
        // failed words. A pattern that matches nothing counts as neither, so on its own it returns
        // two empty lists.
        if (removed_.empty() && !failed_.empty())
            throw util::InputError("No live quote to remove for: " + joinedWords(failed_));
        co_await runoplive("qsnapshot");
        co_return util::json{{"result", {{"removed", removed_}, {"failed", failed_}}}};
    }

  private:
    // The words that name an instrument rather than a row, a pattern, a quote key or
    // a spread are looked up together, in one bounded request, before any removal.
    boost::asio::awaitable<void> lookUpAtOnce(const std::set<std::string>& words) {
        // names and contracts run in parallel, and the reply is matched to them by index.
        std::vector<std::string> names;
        std::vector<broker::Contract> contracts;
        for (const auto& word : words) {
            const std::string sym = trading::upperText(word);
            if (sym.empty() || sym[0] == ':' || sym.find_first_of("*?[ ") != std::string::npos ||
                state->quotes.quoteState.contains(QuoteKey(sym)))
                continue;
            try {
                // The contract is built first: if that throws, neither list grows and the two stay
                // aligned.
                contracts.push_back(contractForName(sym, "SMART"));
                names.push_back(sym);
            } catch (const std::exception& e) {
                util::log::error("Contract creation failed: {}", e.what());
                looked_[sym] = std::nullopt;
            }
        }
        checkLookupCount("remove", words.size(), contracts.size());
        if (contracts.empty()) co_return;
        auto got = co_await qualifyWithinBounds(*state, "remove", std::move(contracts));
        // A reply that is too short, empty at this index or without a conId is stored as an empty
        // optional, which run() reports as failed.
        for (size_t i = 0; i < names.size(); ++i)
            looked_[names[i]] = i < got.size() && got[i] && got[i]->conId != 0
                                    ? got[i]
                                    : std::optional<broker::Contract>();
    }

    // A failed cancel is only logged, so the quote still leaves the list.
    void cancel(const broker::Contract& contract) {
        if (!ib.cancelMktData(contract))
            util::log::error("Failed to unsubscribe for: {}", broker::toString(contract));
    }

    // The key must be in quoteState, as the iterator is used unchecked. The callers ensure this:
    // one tests contains() just before, the other copies the keys with no await before the
    // removal.
    void removeKey(const QuoteKey& key) {
        auto& quoteState = state->quotes.quoteState;
        auto it = quoteState.find(key);
        cancel(it->second->contract());
        drop(key);
    }

    // The subscription cancelled is the one the live quote holds: a spread
    // resolved from text may list its legs in another order than the quote's.
    void removeContract(const broker::Contract& contract) {
        QuoteKey key = watchlist::quoteKeyFor(contract);
        const quote::ITicker* live = state->quotes.find(key);
        // The cancel is sent even when no live quote exists, using the given contract. Only then
        // does the missing quote end the command.
        cancel(live ? live->contract() : contract);
        if (!live) throw util::InputError("No live quote to remove for: " + toString(key));
        drop(key);
        util::log::info("[{}] Removed: {}", toString(key), nameForContract(contract));
    }

    // Removed quotes stay alive until the spreads are relinked: other quotes
    // still point at them while a later word waits on the broker.
    void drop(const QuoteKey& key) {
        auto& quoteState = state->quotes.quoteState;
        removedQuotes_.push_back(quoteState.find(key)->second);
        // The key is read again after this erase, so callers must pass their own copy and never a
        // reference to the key inside the map.
        quoteState.erase(key);
        removed_.push_back(keyJson(key));
    }

    std::map<std::string, std::optional<broker::Contract>> looked_;  // by upper-cased word
    // Elements are strings or leg arrays, as keyJson() makes them.
    util::json removed_ = util::json::array();
    std::vector<std::string> failed_;  // words that named no instrument or matched nothing
    std::vector<watchlist::QuotePtr> removedQuotes_;
};

}  // namespace

void load_remove() {
    commandModule<IOpQuotesRemove>(command({"remove", "rm"}), "IOpQuotesRemove",
                                   "kestrelix.cmds.quotes.remove", HELP);
}

}  // namespace kx::app::cmds::quotes

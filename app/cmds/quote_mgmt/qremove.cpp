// qremove, qrm: drops members of a saved quote group (or contracts of a client
// snapshot, which also leave the live list) by wildcard patterns.

#include <set>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/cmds/utils.hpp"
#include "app/cmds/utils/glob.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

// Takes one of several paths, depending on what is stored under the group name. Without a stored
// value the patterns are tried on the live quote list. A group of texts loses its matching members
// and is written back as a set. A client snapshot loses the matching contracts, and their ids are
// then passed to `remove` so that they leave the live list as well. In the stored cases the cache
// is written before noMatch can raise its error.
constexpr const char* HELP =
    R"(Remove symbols from a saved quote group.

    Usage:
        qremove <group> [symbol...]

    Arguments:
        * group: Quote group name
        * symbol: Symbols to remove

    Returns:
        Symbols removed from group. No return value.

    Examples:
        # Remove specific symbol
        qremove mygroup AAPL
    )";

// The separator is added only once some text is there, so none leads the result: "a", "b" with ",
// " gives "a, b", and no parts give an empty string.
std::string joined(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
    return out;
}

class IOpQuoteRemove : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {{.name = "group"}, {.name = "*symbols"}}; }

    boost::asio::awaitable<util::json> run() override {
        const std::string group = arg("group").get<std::string>();
        const auto patterns = arg("symbols").get<std::vector<std::string>>();
        util::DiskCache& cache = multipurposeCache(*state);
        const util::json key = groupKey(group);
        // The null default stands for a missing entry, which lets the check below treat it along
        // with an empty value.
        util::json value = cache.get(key, util::json());
        if (isEmptyValue(value)) {
            // Without a group the patterns clear live quotes (the "clear-quotes" alias);
            // when they match none either, nothing was done.
            if (!co_await removeLive(patterns))
                throw util::InputError(
                    patterns.empty()
                        ? "No quote group found for name: " + group
                        : fmt::format("No quote group found for name: {}, and no live quote "
                                      "matches: {}",
                                      group, joined(patterns, " ")));
            util::log::warning("[{}] No quote group found so using live quote list...", group);
            co_return util::json();
        }

        if (isSet(value) || value.is_array()) {
            auto members = texts(value);
            std::set<std::string> distinct(members.begin(), members.end());
            // Matches are collected apart and erased after the loops, because erasing from
            // distinct while the inner loop walks it would invalidate its iterator. A member hit
            // by two patterns counts once: with AAPL, AMD, MSFT and the patterns "A*" and "*D",
            // goodbye is AAPL, AMD and MSFT stays.
            std::set<std::string> goodbye;
            for (const auto& p : patterns)
                for (const auto& m : distinct)
                    if (globMatch(p, m)) {
                        util::log::info("Dropping quote: {}", m);
                        goodbye.insert(m);
                    }
            for (const auto& m : goodbye) distinct.erase(m);
            // A group stored as a plain array takes the set form from here on.
            cache.set(key, setValue(distinct));
            if (goodbye.empty()) noMatch(group, patterns);
            co_return util::json();
        }

        // A value of some other shape has no members to match. It is stored back unchanged, and
        // noMatch raises an error if patterns were given or else just warns.
        if (!isSnapshot(value)) {
            cache.set(key, value);
            noMatch(group, patterns);
            co_return util::json();
        }

        // A client snapshot: contracts by their symbol; matches leave the live list too.
        auto contracts = snapshotContracts(value);
        std::vector<std::pair<std::string, int64_t>> goodbye;
        // Contracts are dropped by id, not by symbol. Id 0 is kept out of this set because spreads
        // share it: one entry of 0 would drop every contract that carries it.
        std::set<int64_t> goneIds;
        for (const auto& p : patterns)
            for (const auto& c : contracts)
                if (globMatch(p, c.symbol)) {
                    util::log::info("Dropping quote: {}", c.symbol);
                    // Two patterns can hit the same contract; the search keeps each pair of symbol
                    // and id single, so `remove` does not get an id twice.
                    if (std::find(goodbye.begin(), goodbye.end(), std::pair(c.symbol, c.conId)) ==
                        goodbye.end())
                        goodbye.emplace_back(c.symbol, c.conId);
                    if (c.conId != 0) goneIds.insert(c.conId);
                }
        std::vector<broker::Contract> kept;
        for (const auto& c : contracts)
            if (!goneIds.count(c.conId)) kept.push_back(c);
        // Only the contract list is replaced; the other fields of the stored object stay as they
        // were read.
        value["contracts"] = snapshotValue(kept)["contracts"];
        cache.set(key, value);
        if (goodbye.empty()) {
            noMatch(group, patterns);
            co_return util::json();
        }
        std::vector<std::string> pairs, ids;
        for (const auto& [sym, id] : goodbye) {
            // An id of 0 does not single out a contract, so it is not passed to `remove`.
            if (id == 0) continue;
            pairs.push_back(fmt::format("{} -> {}", sym, id));
            ids.push_back(std::to_string(id));
        }
        // If id 0 was all that matched, `remove` would be run with no words, so the command ends
        // first.
        if (ids.empty()) co_return util::json();
        util::log::info("Removing quotes: {}", joined(pairs, ", "));
        util::log::info("rm {}", joined(ids, " "));
        // Comes after the cache write, so the stored snapshot is already up to date while this
        // waits or if it fails.
        co_await runoplive("remove", joined(ids, " "));
        co_return util::json();
    }

  private:
    // Patterns given that match no member: the caller named something the group
    // does not hold. No pattern at all (qclean with nothing expired) only warns.
    static void noMatch(const std::string& group, const std::vector<std::string>& patterns) {
        // Raised after the caller has written the group back, so a pattern that matches nothing
        // leaves the members as they were.
        if (!patterns.empty())
            throw util::InputError(
                fmt::format("[{}] No member matches: {}", group, joined(patterns, " ")));
        util::log::warning("No matching symbols found?");
    }

    // Without a stored group the patterns select live quotes by their quote keys
    // (texts only; spreads are never matched), which `remove` then takes off.
    // Whether any matched.
    boost::asio::awaitable<bool> removeLive(const std::vector<std::string>& patterns) {
        // The texts are gathered in full before `remove` is awaited, so the loop over quoteState
        // is over by the time that command changes the live list.
        std::vector<std::string> goodbye;
        for (const auto& p : patterns)
            for (const auto& [key, quote] : state->quotes.quoteState) {
                const auto* text = std::get_if<std::string>(&key);
                if (!text || !globMatch(p, *text)) continue;
                util::log::info("Dropping quote: {}", *text);
                if (std::find(goodbye.begin(), goodbye.end(), *text) == goodbye.end())
                    goodbye.push_back(*text);
            }
        // This also covers a call without patterns; run then raises its error about the missing
        // group.
        if (goodbye.empty()) co_return false;
        util::log::info("Removing quotes: {}", joined(goodbye, ", "));
        co_await runoplive("remove", quotedWords(goodbye));
        co_return true;
    }
};

}  // namespace

void load_qremove() {
    commandModule<IOpQuoteRemove>(command({"qremove", "qrm"}), "IOpQuoteRemove",
                                  "kestrelix.cmds.quote_mgmt.qremove", HELP);
}

}  // namespace kx::app::cmds::quote_mgmt

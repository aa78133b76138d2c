/*
 * Limits how much broker lookup work a single request can cause, by count before anything is asked
 * and by time while the answers come in. checkWordLookups() works out from typed words how many
 * need a lookup, and qualifyWithinBounds() does the lookups in chunks; both rely on
 * checkLookupCount() for the limits. Going past a limit throws LookupBoundError, so the caller
 * gets either the full list of answers or none.
 */
#include "app/cmds/lookups.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/placement/qualify.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"

namespace kx::app::cmds {

// Both limits are inclusive: 1,000 different lookups pass and 1,001 throw. The word limit is
// tested first, so its message wins when both are exceeded.
void checkLookupCount(const std::string& command, size_t words, size_t lookups) {
    if (words > MAX_REQUEST_WORDS)
        throw LookupBoundError(fmt::format("{}: {} symbols in one request; at most {}", command,
                                           words, MAX_REQUEST_WORDS));
    if (lookups > MAX_REQUEST_LOOKUPS)
        throw LookupBoundError(
            fmt::format("{}: {} different symbols to look up in one request; at most {}", command,
                        lookups, MAX_REQUEST_LOOKUPS));
}

void checkWordLookups(const AppRecord& state, const std::string& command,
                      const std::vector<std::string>& words) {
    std::unordered_set<std::string> lookups;
    for (const auto& typed : words) {
        // Works on an uppercased copy, so "spy" and "SPY" fall into one set entry and match the
        // same key on the quote list.
        std::string text = typed;
        trading::upperInPlace(text);
        if (!text.empty() && text[0] != ':' && !state.quotes.quoteState.contains(QuoteKey(text)))
            lookups.insert(std::move(text));
    }
    // Repeats and words already quoted are gone by now, so the same number stands for both words
    // and lookups.
    checkLookupCount(command, lookups.size(), lookups.size());
}

boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> qualifyWithinBounds(
    AppRecord& state, const std::string& command, std::vector<broker::Contract> contracts) {
    checkLookupCount(command, contracts.size(), contracts.size());
    // One deadline covers all chunks together, and the steady clock keeps it unaffected by changes
    // to the system time.
    const auto deadline = std::chrono::steady_clock::now() + REQUEST_LOOKUP_TIME;
    std::vector<std::optional<broker::Contract>> out;
    out.reserve(contracts.size());
    for (size_t at = 0; at < contracts.size(); at += placement::QUALIFY_CHUNK) {
        // The time is checked only between chunks: the first is always asked for, and a running
        // qualify() is not cut short, so the total can go past the limit by one chunk.
        if (at > 0) {
            if (std::chrono::steady_clock::now() > deadline)
                throw LookupBoundError(
                    fmt::format("{}: looking up {} symbols took longer than {} seconds ({} done)",
                                command, contracts.size(), REQUEST_LOOKUP_TIME.count(), at));
            // Posting to the coroutine's own executor and awaiting it lets other queued work run
            // before the next chunk.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
        }
        // The last chunk may be shorter: if the chunk size were 50, 120 contracts would go out as
        // 50, 50 and 20.
        const size_t end = std::min(contracts.size(), at + placement::QUALIFY_CHUNK);
        std::vector<broker::Contract> chunk(contracts.begin() + static_cast<std::ptrdiff_t>(at),
                                            contracts.begin() + static_cast<std::ptrdiff_t>(end));
        auto got = co_await state.qualify(std::move(chunk));
        // Forces exactly one answer per contract asked. A short reply is filled up with empty
        // optionals, so out[i] still belongs to contracts[i] in the chunks that follow.
        got.resize(end - at);
        for (auto& g : got) out.push_back(std::move(g));
    }
    co_return out;
}

}  // namespace kx::app::cmds

#pragma once
// The broker lookups of one request are bounded: a command that turns many words into
// contracts asks for each different one once, at most MAX_REQUEST_LOOKUPS of them,
// and stops with LookupBoundError when they take longer than REQUEST_LOOKUP_TIME.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/record/record_core.hpp"
#include "broker/contract.hpp"
#include "util/error.hpp"

namespace kx::app::cmds {

// Words one request may name (repeats included).
inline constexpr size_t MAX_REQUEST_WORDS = 10'000;
// Different contracts one request may have looked up.
inline constexpr size_t MAX_REQUEST_LOOKUPS = 1'000;
// Time all lookups of one request may take together.
inline constexpr std::chrono::seconds REQUEST_LOOKUP_TIME{60};

// A request past one of the bounds; the message says which and by how much.
class LookupBoundError : public util::InputError {
  public:
    using InputError::InputError;
};

// Throws LookupBoundError when `command` would look up `lookups` different contracts
// for `words` words.
void checkLookupCount(const std::string& command, size_t words, size_t lookups);

// checkLookupCount for the symbol words of `command`: a word needs a lookup of its own
// unless it repeats another (letter case aside), is a quote row (":N") or is on the
// live quote list already.
void checkWordLookups(const AppRecord& state, const std::string& command,
                      const std::vector<std::string>& words);

// state.qualify() of `contracts` (each different; at most MAX_REQUEST_LOOKUPS, see
// checkLookupCount) a chunk at a time, the event loop given back between chunks; one
// answer per contract, in order. Throws LookupBoundError once REQUEST_LOOKUP_TIME has
// passed with contracts still to ask for, and passes on qualify()'s errors.
boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> qualifyWithinBounds(
    AppRecord& state, const std::string& command, std::vector<broker::Contract> contracts);

}  // namespace kx::app::cmds

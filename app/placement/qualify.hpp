#pragma once
// Contract qualification through the contract cache ("cache-contracts"): the
// one path from contracts as the system builds them (a symbol with kind,
// exchange and currency; a dated option or future; a bare conId) to qualified
// broker contracts. Cached answers come from the disk; the rest are asked of
// the broker in chunks of QUALIFY_CHUNK, one chunk at a time, each within
// min(6, 2 x chunk size) seconds, and stored under the conId, the request's
// descriptor text (when it had no conId) and (localSymbol, symbol).
// A `Bag` is never sent or stored: it comes back as given.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/instruments/instruments.hpp"
#include "broker/contract.hpp"
#include "util/dualcache.hpp"
#include "util/error.hpp"

namespace kx::app::placement {

inline constexpr size_t QUALIFY_CHUNK = 50;

// Days a qualified contract stays cached: 5 for a future, 90 for any other kind.
int expirationDays(const broker::Contract& contract);

// The broker's qualification of one chunk with every candidate of an ambiguous
// contract, within `timeout`: per contract no match, one, or the candidates.
using QualifyRequest =
    std::function<boost::asio::awaitable<std::vector<std::vector<broker::Contract>>>(
        std::vector<broker::Contract> chunk, std::chrono::milliseconds timeout)>;

// Not every contract to send was answered (a chunk failed or timed out).
class QualifyIncompleteError : public util::Error {
  public:
    using Error::Error;
};

// Is `cached` (found in the cache or answered by the broker) unusable as the
// answer for `contract`: no conId, a strike, secType or localSymbol that the
// request gives and that differs, or the generic kind. Logs the reason.
bool cachedContractCorrupt(const std::optional<broker::Contract>& cached,
                           const broker::Contract& contract);

// The entry under `key`; nullopt when absent or expired. Throws
// ContractDecodeError for an entry that does not read as a contract. A cache
// that keeps its reads keeps the decoded contract too.
std::optional<broker::Contract> readCachedContract(const util::DiskCache& cache,
                                                   const util::json& key);

// The answer qualifyThroughCache() gives `contract` from the cache alone, without
// a log line or a change to the cache; nullopt whenever that call would do more
// (nothing or an unusable entry cached, overwriting, no cache).
std::optional<broker::Contract> qualifiedFromCache(const util::DiskCache* cache,
                                                   const broker::Contract& contract);

// One qualified contract per argument, in order: the cached or broker-qualified
// contract, a Bag as given, nullopt for a contract nothing resolved (logged).
// `cache` may be null (no cache: every contract but a Bag is sent, nothing
// stored); with `overwrite` the cache is not read but written anew. A failed
// or timed-out chunk is logged and ends the call with QualifyIncompleteError,
// storing nothing; a cancellation passes through unlogged.
boost::asio::awaitable<std::vector<std::optional<broker::Contract>>> qualifyThroughCache(
    util::DiskCache* cache, const QualifyRequest& request, std::vector<broker::Contract> contracts,
    bool overwrite = false);

// The cache's contracts by conId, for readers other than qualification. Reads
// whatever cache `owner` holds at the time (none: finds nothing); `owner` must
// outlive the lookup.
class ContractCacheLookup : public ContractLookup {
  public:
    explicit ContractCacheLookup(const std::unique_ptr<util::DiskCache>& owner) : owner_(owner) {}
    bool empty() const override;
    // nullopt also for an entry that does not decode.
    std::optional<broker::Contract> find(int64_t conId) const override;

  private:
    const std::unique_ptr<util::DiskCache>& owner_;
};

}  // namespace kx::app::placement

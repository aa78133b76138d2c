/*
 * Resolves contracts to ones that carry a broker id, reading the disk cache first and asking the
 * broker in blocks for the rest. qualifyThroughCache keeps results at their arguments' indexes,
 * refuses cached contracts that don't fit the request, and stores new answers under several keys
 * so that later lookups by id or by text find them. If a block fails or answers are missing, it
 * throws before caching anything new. The same fitness check serves cached contracts and fresh
 * answers; qualifiedFromCache applies it too, but just reads.
 */
#include "app/placement/qualify.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "app/instruments/descriptors.hpp"
#include "app/placement/contract_json.hpp"
#include "broker/wire.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace kx::app::placement {

namespace log = util::log;
using broker::Contract;
using util::json;

namespace {

// Rethrowing is how the type inside an exception_ptr is found. The pointer must not be null here
// or in the helpers below, so callers test it first.
bool isCancellation(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& se) {
        return se.code() == boost::asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

// The lookups that did not all complete because the broker was not reached or did
// not answer in time: the broker's outage.
class QualifyOutageError : public QualifyIncompleteError, public util::OutsideFault {
  public:
    // Handlers for QualifyIncompleteError catch this as well; the second base marks the broker as
    // the source.
    explicit QualifyOutageError(const std::string& what)
        : QualifyIncompleteError(what), OutsideFault("broker") {}
};

bool isOutage(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return util::faultOf(x) == util::Fault::Outside;
    } catch (...) {
    }
    return false;
}

// A contract whose text the broker's wire cannot carry: the user's name for it.
bool isUnsendable(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const broker::EncodeError&) {
        return true;
    } catch (...) {
    }
    return false;
}

std::string whatOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string candidatesText(const std::vector<Contract>& candidates) {
    std::string out = "[";
    for (const auto& c : candidates) out += "\n    " + broker::toString(c) + ",";
    return out + "\n]";
}

// Removes the entries of an argument whose stored form does not decode: under
// its conId, then its descriptor, stopping at the first key that is not there.
void dropUndecodable(util::DiskCache& cache, const Contract& c) {
    try {
        cache.erase(json(c.conId));
        cache.erase(json(contractToSymbolDescriptor(c)));
    } catch (const util::CacheKeyError&) {
    }
}

struct ToSend {
    size_t index;                     // of the argument
    std::optional<std::string> okey;  // descriptor text, when the argument had no conId
};

}  // namespace

int expirationDays(const Contract& contract) {
    return broker::kindOf(contract) == broker::ContractKind::Future ? 5 : 90;
}

namespace {

enum class Unusable { No, NoConId, Mismatch, Generic };

// Compares just the fields the request sets: a strike of 150 refuses a contract at 155, while a
// strike of 0 accepts either. The id comes first, since without one the contract is of no use
// whatever else fits.
Unusable unusable(const Contract& found, const Contract& contract) {
    if (found.conId == 0) return Unusable::NoConId;
    if ((contract.strike != 0 && contract.strike != found.strike) ||
        (!contract.secType.empty() && contract.secType != found.secType) ||
        (!contract.localSymbol.empty() && contract.localSymbol != found.localSymbol))
        return Unusable::Mismatch;
    if (broker::kindOf(found) == broker::ContractKind::Generic) return Unusable::Generic;
    return Unusable::No;
}

std::shared_ptr<const Contract> readShared(const util::DiskCache& cache,
                                           const util::DiskCache::Key& key) {
    return cache.findDecoded<Contract>(key, contractFromStored);
}
std::shared_ptr<const Contract> readShared(const util::DiskCache& cache, const json& key) {
    return readShared(cache, util::DiskCache::Key(key));
}

}  // namespace

// An absent contract isn't corrupt, so a plain cache miss gives false and logs nothing. True means
// the caller must discard what it found.
bool cachedContractCorrupt(const std::optional<Contract>& cached, const Contract& contract) {
    if (!cached) return false;
    const Contract& found = *cached;
    const Unusable why = unusable(found, contract);
    if (why == Unusable::NoConId) {
        log::warning(
            "BUG: Why doesn't cached contract have an ID? Looking up again. Request: {} "
            "vs Found: {}",
            contract, found);
        return true;
    }
    if (why == Unusable::Mismatch) {
        log::warning(
            "BUG: Cached contract doesn't match requested contract? Rejecting cache and "
            "looking up again. Request: {} vs. Found: {}",
            contract, found);
        return true;
    }
    if (why == Unusable::Generic) {
        log::warning(
            "BUG: Cached contract is just 'Contract' which doesn't work. Rejecting cache "
            "and looking up again. Request: {} vs Found: {}",
            contract, found);
        return true;
    }
    return false;
}

std::optional<Contract> readCachedContract(const util::DiskCache& cache, const json& key) {
    std::shared_ptr<const Contract> found = readShared(cache, key);
    if (!found) return std::nullopt;
    return *found;
}

// Gives nothing when there is no cache, no entry, an entry that doesn't decode or one that doesn't
// fit. The key must follow the rule in qualifyThroughCache: the id if the contract has one, its
// descriptor text if not.
std::optional<Contract> qualifiedFromCache(const util::DiskCache* cache, const Contract& contract) {
    if (!cache) return std::nullopt;
    std::shared_ptr<const Contract> found;
    try {
        found = readShared(*cache,
                           contract.conId == 0
                               ? util::DiskCache::Key::ofText(contractToSymbolDescriptor(contract))
                               : util::DiskCache::Key(json(contract.conId)));
    } catch (const ContractDecodeError&) {
        return std::nullopt;  // qualifyThroughCache() drops it and asks again
    }
    if (!found || unusable(*found, contract) != Unusable::No) return std::nullopt;
    return *found;
}

boost::asio::awaitable<std::vector<std::optional<Contract>>> qualifyThroughCache(
    util::DiskCache* cache, const QualifyRequest& request, std::vector<Contract> contracts,
    bool overwrite) {
    // Slots start empty, and those of contracts that can't be resolved stay that way, so callers
    // must check them.
    std::vector<std::optional<Contract>> result(contracts.size());
    std::vector<ToSend> uncached;

    for (size_t i = 0; i < contracts.size(); ++i) {
        const Contract& c = contracts[i];
        std::optional<std::string> okey;
        if (c.conId == 0) okey = contractToSymbolDescriptor(c);
        std::optional<Contract> found;
        if (cache) {
            try {
                found = readCachedContract(*cache, okey ? json(*okey) : json(c.conId));
            } catch (const ContractDecodeError&) {
                dropUndecodable(*cache, c);
            }
        }
        // Comes after the read, so an entry that doesn't decode is dropped even when the cached
        // value is to be ignored.
        if (overwrite) found.reset();
        if (cachedContractCorrupt(found, c)) found.reset();
        if (found) {
            result[i] = std::move(found);
        } else if (c.isBag()) {
            // A combo goes back as it was given, without a broker lookup or a cache write.
            result[i] = c;
        } else {
            uncached.push_back({i, std::move(okey)});
        }
    }
    if (uncached.empty()) co_return result;

    const size_t total = uncached.size();
    std::vector<std::vector<Contract>> got;
    bool outage = false;
    for (size_t block = 0; block < total; block += QUALIFY_CHUNK) {
        log::info("Qualifying {} contracts from {} to {}...", total, block, block + QUALIFY_CHUNK);
        std::vector<Contract> chunk;
        for (size_t k = block; k < std::min(total, block + QUALIFY_CHUNK); ++k)
            chunk.push_back(contracts[uncached[k].index]);
        // Allows two seconds per contract up to six: one gets 2, two get 4, three or more get 6.
        // It is worked out before the chunk is moved away below.
        const auto wait = std::chrono::seconds(std::min<size_t>(6, 2 * chunk.size()));
        std::exception_ptr failure;
        std::vector<std::vector<Contract>> answers;
        try {
            answers = co_await request(std::move(chunk), wait);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A cancellation passes through unchanged, so that stopping the task isn't reported as
            // a failed lookup.
            if (isCancellation(failure)) std::rethrow_exception(failure);
            if (isUnsendable(failure))
                throw util::InputError("No instrument can be asked for with this text: " +
                                       whatOf(failure));
            log::error(
                "Timeout while trying to qualify {} contracts (sometimes IBKR is slow or "
                "the API is offline during nightly restarts) :: {}",
                total, whatOf(failure));
            outage = isOutage(failure);
            // Later blocks aren't tried, as the count check below would throw away their answers
            // anyway.
            break;
        }
        // Answers are matched by position: got[k] belongs to uncached[k], so the request must
        // return one list per contract, in order.
        for (auto& a : answers) got.push_back(std::move(a));
    }
    // Also catches a block that answered with too few lists. No failure was recorded then, so it
    // ends in the plain incomplete error.
    if (got.size() != total) {
        const std::string why = fmt::format(
            "We can't continue caching if we didn't lookup all the contracts! len(got)={} vs "
            "len(uncached_contracts)={}",
            got.size(), total);
        if (outage) throw QualifyOutageError(why);
        throw QualifyIncompleteError(why);
    }

    for (size_t k = 0; k < total; ++k) {
        const Contract& asked = contracts[uncached[k].index];
        std::vector<Contract>& answer = got[k];
        // Picking one of several matches could cache the wrong instrument, so the slot stays empty
        // and the other contracts go on.
        if (answer.size() > 1) {
            log::error(
                "[{}] contract request returned multiple matches! Can't determine which "
                "one of {} to cache: {}",
                asked, answer.size(), candidatesText(answer));
            continue;
        }
        if (answer.empty()) {
            log::error("No contract ID resolved for: {}", asked);
            continue;
        }
        Contract& q = answer.front();
        if (q.conId == 0) {
            log::error("No contract ID resolved for: {}", q);
            continue;
        }
        // A contract's kind is its secType's, so an answer of a named secType is already
        // of its specific kind; one that stays generic fails the check below.
        if (cachedContractCorrupt(q, asked)) {
            log::error("Failed to qualify _actual_ Contract type?");
            continue;
        }
        result[uncached[k].index] = q;
        if (!cache) continue;
        // Lifetimes are in seconds: a future's 5 days make 432,000.
        const double lifetime = expirationDays(q) * 86400.0;
        const json stored = storedContract(q);
        cache->set(json(q.conId), stored, lifetime);
        // Lets the next request with the same text and no id hit the cache.
        if (uncached[k].okey) cache->set(json(*uncached[k].okey), stored, lifetime);
        cache->set(json::array({q.localSymbol, q.symbol}), stored, lifetime);
    }
    co_return result;
}

// Having no cache counts as empty.
bool ContractCacheLookup::empty() const {
    return !owner_ || owner_->keys().empty();
}

// An entry that doesn't decode reads as not found and stays in the cache.
std::optional<Contract> ContractCacheLookup::find(int64_t conId) const {
    if (!owner_) return std::nullopt;
    try {
        return readCachedContract(*owner_, json(conId));
    } catch (const ContractDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace kx::app::placement

#pragma once
// The open positions of an order manager: a map from key to Position kept in
// memory, in book order, and mirrored to a disk cache directory (one SQLite
// database, WAL, synchronous commits: a stored position survives a crash of
// the process once set() returns).
//
// Fills (addTrade, addTrades) are appended to a journal in the same database,
// one small entry each whatever the position's history, together with their
// execution ids, which are remembered for EXEC_ID_KEEP_SECONDS also after the
// position closed. The positions a journal changed are rewritten, and the
// journal emptied, in one transaction once it holds COMPACT_EVERY entries and
// at least half as many as the trades to rewrite (so a fill's share of the
// rewriting does not grow with its position), by any other write, and when the
// book opens, after it replayed the journal.
//
// Book order: the stored keys in ascending order as loaded, then new keys in
// the order first stored; storing a held key again keeps its place. Reads
// come from memory only. Writes change memory first, then the disk, so a
// disk failure reaches the caller with memory already changed.
//
// Positions are shared: groups built over the book hold the same objects.

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "trading/ordermgr_records.hpp"
#include "util/dualcache.hpp"
#include "util/ordered_map.hpp"

namespace kx::trading {

// The stored form of a position; Decimals keep their exponents, ids their types.
nlohmann::ordered_json positionToJson(const Position& p);
// Throws OrderMgrValueError for an entry that is not a stored position.
Position positionFromJson(const nlohmann::ordered_json& j);

class PositionBook {
  public:
    using Map = util::OrderedMap<Key, std::shared_ptr<Position>>;

    // Opens (creating when absent) the directory and loads every position.
    explicit PositionBook(std::filesystem::path directory);
    PositionBook(const PositionBook&) = delete;
    PositionBook& operator=(const PositionBook&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    bool contains(const Key& key) const { return mem_.contains(key); }
    // Throws OrderMgrKeyError for a key the book does not hold.
    const std::shared_ptr<Position>& at(const Key& key) const;
    std::shared_ptr<Position> get(const Key& key) const;
    size_t size() const { return mem_.size(); }
    Map::const_iterator begin() const { return mem_.begin(); }
    Map::const_iterator end() const { return mem_.end(); }

    static constexpr size_t COMPACT_EVERY = 256;
    static constexpr double EXEC_ID_KEEP_SECONDS = 10 * 86400.0;

    // Records one fill under `key` by Position::add_trade in memory (a flat
    // position leaves the book) and journals it (committed when this returns).
    // False, nothing changed, for a trade refused by its position or carrying an
    // execution id already booked. True when it was taken or made the position flat.
    // `commissionPending`: the fill's commission report has not come yet, so its
    // execution ids wait for addExecutionCommission (kept across restarts).
    bool addTrade(const Key& key, const Trade& trade, bool commissionPending = false);
    // One fill for addTrades.
    struct Booking {
        Key key;
        Trade trade;
        bool commissionPending = false;
    };
    // addTrade of each fill in order, all committed in one transaction; one
    // result per fill.
    std::vector<bool> addTrades(const std::vector<Booking>& fills);
    // Whether a fill with this execution id was booked.
    bool booked(const std::string& execId) const { return booked_.count(execId) > 0; }
    // Whether a fill with this execution id was booked before its commission report.
    bool commissionPending(const std::string& execId) const { return pending_.count(execId) > 0; }
    // Adds the commission of a fill booked before its report to the trade under
    // `key` that holds the execution id, journaled; the fill stops waiting. False,
    // nothing changed, for an execution that waits for no commission; false too,
    // and it stops waiting, when no trade under `key` holds it (closed since).
    bool addExecutionCommission(const Key& key, const std::string& execId, const Price& commission);
    // Fills journaled since the last compaction.
    size_t journaled() const { return journal_.size(); }
    // Rewrites the positions the journal changed and empties it, in one transaction.
    void compact();

    // Memory, then disk (committed when this returns).
    void set(const Key& key, std::shared_ptr<Position> position);
    // Throws OrderMgrKeyError for a key memory does not hold (nothing changes).
    void erase(const Key& key);
    void clear();
    // Closes the database and removes the directory; refuses "", "/", "/usr",
    // "/tmp" and the home directory (util::CacheDestroyRefused). Memory stays.
    void destroy();

  private:
    // The memory side of addTrade; false when nothing changed.
    bool applyTrade(const Key& key, const Trade& trade);
    // The memory and journal side of one fill of addTrades: false, nothing
    // changed, when it is refused; else its changes are added to `changes`.
    bool stageTrade(const Booking& fill, std::vector<util::DiskCache::Change>& changes,
                    std::vector<int64_t>& seqs);
    // `key` was changed by a journaled entry: notes the trades a compaction rewrites.
    void noteDirty(const Key& key);
    void compactWhenDue();
    // The memory side of addExecutionCommission; false when no trade holds the fill.
    bool applyCommission(const Key& key, const std::string& execId, const Price& commission);
    util::DiskCache& disk();

    std::filesystem::path directory_;
    Map mem_;
    std::unique_ptr<util::DiskCache> disk_;
    std::set<std::string> booked_;
    std::set<std::string> pending_;  // booked, commission report not yet come
    std::map<Key, size_t> dirty_;    // keys changed by journal entries -> their trades
    size_t dirtyTrades_ = 0;         // the trades of dirty_: what a compaction rewrites
    std::vector<int64_t> journal_;  // sequence numbers of the journal entries on disk
    int64_t nextSeq_ = 1;
};

}  // namespace kx::trading

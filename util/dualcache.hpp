#pragma once
// Keyed values that survive a restart: a disk cache in a directory of its own
// (DiskCache: one SQLite database, WAL mode, every write in a transaction,
// optional expiry per entry) and, over it, DualCache: every entry also in
// memory, loaded whole at construction, so reads never touch the disk.
//
// Keys and values are JSON values; keys compare by value (texts, numbers,
// arrays of them). DualCache also carries per-key asynchronous locks for the
// fetch-once protocol: await locked(k); get(k); checkDisk(k); await lock(k);
// fetch; write; unlock(k) (always, also when the fetch failed).
//
// The disk calls are ordinary blocking SQLite calls made on the loop's thread.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kx::util {

using json = nlohmann::ordered_json;

// A key that the cache does not hold (the missing-key error).
class CacheKeyError : public Error {
  public:
    using Error::Error;
};

// A failure of the disk layer (opening, reading, writing).
class CacheDiskError : public Error {
  public:
    using Error::Error;
};

// destroy() on a directory it must never delete (an assertion failure).
class CacheDestroyRefused : public Error {
  public:
    CacheDestroyRefused() : Error("") {}
};

// JSON truthiness: null, false, 0, "" and empty collections test false.
bool truthy(const json& v);

// How a write reaches the disk. Synced: on the disk before the write returns; it
// survives a crash of the machine (a store of record). Logged: in the write-ahead
// log, synced at its checkpoints; it survives a crash of the process, and a crash
// of the machine may take the last writes back: for entries the broker gives
// again when asked (contract details, market rules), which a write should not
// hold the event loop for a disk sync to keep.
enum class Commit { Synced, Logged };

class DiskCache {
  public:
    // Opens (creating when absent) the directory and its database. With
    // `keepReads`, find() keeps what it read in memory and answers from there
    // until the entry expires or this cache writes or removes it. Changes that
    // another connection makes to an entry already read are not seen: for
    // entries that, once written, are only ever written again with the same
    // meaning (qualified contracts). The disk stays the store of record.
    explicit DiskCache(std::filesystem::path directory, bool keepReads = false,
                       Commit commit = Commit::Synced);
    ~DiskCache();
    DiskCache(const DiskCache&) = delete;
    DiskCache& operator=(const DiskCache&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    // Entries that have not expired, in the order they were first written.
    std::vector<json> keys() const;
    std::vector<std::pair<json, json>> items() const;
    std::optional<json> find(const json& key) const;
    // The same value shared, not copied: with `keepReads` a kept read is handed
    // out as it is (it never changes; a write replaces it). Null when absent.
    std::shared_ptr<const json> findShared(const json& key) const;
    // A key in the form the cache stores it (its JSON text), for keys read often:
    // Key::ofText(s) is the key json(s) without building the JSON value.
    class Key {
      public:
        explicit Key(const json& key);
        static Key ofText(std::string_view text);
        const std::string& text() const { return text_; }

      private:
        Key() = default;
        std::string text_;
    };
    // The value under `key` as `decode(const json&)` reads it, as a T; null when
    // absent. With `keepReads` the decoded value is kept beside the kept read and
    // handed out again until that read is dropped (a write or removal by this
    // cache, the expiry); without, every call decodes. What `decode` throws
    // passes through and keeps nothing.
    template <class T, class Decode>
    std::shared_ptr<const T> findDecoded(const json& key, Decode&& decode) const {
        return findDecoded<T>(Key(key), std::forward<Decode>(decode));
    }
    template <class T, class Decode>
    std::shared_ptr<const T> findDecoded(const Key& key, Decode&& decode) const {
        Kept* kept = nullptr;
        std::shared_ptr<const json> value = findKept(key, kept);
        if (!value) return nullptr;
        if (kept && kept->decoded && *kept->decodedType == typeid(T))
            return std::static_pointer_cast<const T>(kept->decoded);
        auto made = std::make_shared<const T>(decode(*value));
        if (kept) {
            kept->decoded = made;
            kept->decodedType = &typeid(T);
        }
        return made;
    }
    json get(const json& key) const;  // throws CacheKeyError
    json get(const json& key, json fallback) const;
    // Committed when this returns; no expiry unless `expireSeconds` is given.
    void set(const json& key, const json& value,
             std::optional<double> expireSeconds = std::nullopt);
    void erase(const json& key);  // throws CacheKeyError
    void clear();

    // One change of a batch: a value to set (with an optional expiry), or none to
    // remove the key (a key the cache does not hold is no error here).
    struct Change {
        json key;
        std::optional<json> value;
        std::optional<double> expireSeconds;
    };
    // All changes in one transaction: committed together or not at all.
    void apply(const std::vector<Change>& changes);

  private:
    struct Kept {
        std::shared_ptr<const json> value;
        std::optional<double> expire;  // seconds on the cache's clock
        std::shared_ptr<const void> decoded;  // findDecoded()'s, of `value`
        const std::type_info* decodedType = nullptr;
    };
    // findShared(); `kept` is set to the memory entry of a kept read (else null).
    std::shared_ptr<const json> findKept(const Key& key, Kept*& kept) const;
    std::filesystem::path directory_;
    sqlite3* db_ = nullptr;
    mutable sqlite3_stmt* findStmt_ = nullptr;  // find()'s, prepared on its first use
    bool keepReads_ = false;
    mutable std::map<std::string, Kept> kept_;  // by key text
};

class DualCache {
  public:
    // Opens `cachePrefix` + name (blanks in the name become "-"); an empty
    // prefix stands for "./cache-".
    explicit DualCache(std::string cacheName, std::string cachePrefix = {},
                       Commit commit = Commit::Synced);
    DualCache(const DualCache&) = delete;
    DualCache& operator=(const DualCache&) = delete;

    const std::string& cacheName() const { return cacheName_; }
    const std::string& cachePrefix() const { return cachePrefix_; }
    const std::map<json, json>& cacheMem() const { return cacheMem_; }
    DiskCache& cacheDisk() { return *cacheDisk_; }

    // Memory only.
    const json& operator[](const json& who) const;  // throws CacheKeyError
    json get(const json& who, json fallback = nullptr) const;
    bool contains(const json& who) const { return cacheMem_.count(who) > 0; }
    std::vector<json> keys() const;
    std::vector<json> iterkeys() const { return keys(); }
    std::vector<json> values() const;
    const std::map<json, json>& items() const { return cacheMem_; }

    // Memory, then disk. When the disk write fails, memory keeps the new value.
    void set(const json& who, const json& what);
    // Throws CacheKeyError when memory lacks the key (disk untouched), or when
    // only the disk lacks it (memory entry already gone).
    void erase(const json& who);
    void clear();

    // Reads the disk; a value that tests true is copied to memory and returned.
    json checkDisk(const json& who);
    // Deletes the cache directory; refuses "", "/", "/usr", "/tmp" and the
    // home directory, compared as canonical paths. Memory still answers after.
    void destroy();

    // Waits for a held key's release, or takes a free key without suspending.
    // A waiter cancelled before the release throws boost::system::system_error.
    boost::asio::awaitable<void> lock(json key);
    // Waits for a held key's release, or returns at once (cancelled: as lock()).
    boost::asio::awaitable<void> locked(json key);
    // Releases the key and wakes all its waiters; nothing for a free key.
    void unlock(const json& key);
    bool isLocked(const json& key) const { return events_.count(key) > 0; }

  private:
    struct Event;
    boost::asio::awaitable<void> waitFor(std::shared_ptr<Event> event);

    std::string cacheName_;
    std::string cachePrefix_;
    std::map<json, json> cacheMem_;
    std::unique_ptr<DiskCache> cacheDisk_;
    std::map<json, std::shared_ptr<Event>> events_;  // held keys
};

}  // namespace kx::util

/*
 * Keeps JSON values under JSON keys in an SQLite file, with an optional expiry per entry, and puts
 * a memory map over such a file. DiskCache writes inside a Transaction, through Stmt objects that
 * release their statement at scope end, and may remember what it read in kept_, which its writers
 * must drop. DualCache loads the live rows once at construction, answers reads from memory and
 * sends its writes to both layers. Its lock calls are separate: coroutines wait on a per-key event
 * until unlock() releases it.
 */
#include "util/dualcache.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <sqlite3.h>

#include "util/clock.hpp"
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx::util {
namespace fs = std::filesystem;

namespace {

// Expiry follows the process clock (a ManualClock in tests).
double nowSeconds() {
    return defaultClock().nowSeconds();
}

// Keys are stored as their JSON text; equal JSON keys have equal texts.
std::string keyText(const json& key) {
    return key.dump();
}

class Stmt {
  public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw CacheDiskError(fmt::format("SQLite prepare failed: {}", sqlite3_errmsg(db)));
    }
    // The statement kept in `kept`, prepared there on first use and reset, not
    // finalized, at the end of this use (the owner finalizes it).
    Stmt(sqlite3* db, sqlite3_stmt*& kept, const char* sql) : db_(db), kept_(true) {
        // On failure `kept` goes back to null, so the next use prepares again instead of running a
        // broken statement. The destructor does not run when a constructor throws, hence the
        // finalize here.
        if (!kept && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) !=
                         SQLITE_OK) {
            sqlite3_finalize(kept);
            kept = nullptr;
            throw CacheDiskError(fmt::format("SQLite prepare failed: {}", sqlite3_errmsg(db)));
        }
        stmt_ = kept;
    }
    ~Stmt() {
        if (!kept_) {
            sqlite3_finalize(stmt_);
            return;
        }
        // Resetting ends the read that the statement holds open; clearing drops the bound values,
        // which a reset alone would keep for the next use.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so callers may bind
        // temporaries such as keyText(key).
        check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& bind(int i, double v) {
        check(sqlite3_bind_double(stmt_, i, v));
        return *this;
    }
    Stmt& bindNull(int i) {
        check(sqlite3_bind_null(stmt_, i));
        return *this;
    }
    // True while there is a row.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw CacheDiskError(fmt::format("SQLite step failed: {}", sqlite3_errmsg(db_)));
    }
    std::string text(int col) const {
        // The text is fetched before its length because sqlite3_column_text may convert the
        // column, and sqlite3_column_bytes then counts the converted form. A NULL column reads as
        // an empty string.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
    }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK)
            throw CacheDiskError(fmt::format("SQLite bind failed: {}", sqlite3_errmsg(db_)));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool kept_ = false;
};

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases the buffer it came from.
        std::string msg = err ? err : "unknown";
        sqlite3_free(err);
        throw CacheDiskError(fmt::format("SQLite failed ({}): {}", sql, msg));
    }
}

// BEGIN IMMEDIATE ... COMMIT, rolled back when the scope ends early.
class Transaction {
  public:
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through. If BEGIN throws, the destructor does not run and nothing is rolled
    // back.
    explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec(db_, "COMMIT");
        // Set only after COMMIT succeeded, so a failed COMMIT is still rolled back by the
        // destructor.
        done_ = true;
    }

  private:
    sqlite3* db_;
    bool done_ = false;
};

json parse(const std::string& text) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        throw CacheDiskError(fmt::format("Unreadable cache entry: {}", e.what()));
    }
}

// Every query using this must bind the current time as ?1, so other parameters start at ?2. An
// entry ends at its expiry time itself: with expire 100 it is live at 99.9 and gone at 100.
constexpr const char* kLive = "(expire IS NULL OR expire > ?1)";

}  // namespace

// Null, false, zero and empty strings, arrays or objects are false. Text is judged by length
// alone, so "0" and "false" are true.
bool truthy(const json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<int64_t>() != 0;
    if (v.is_number_unsigned()) return v.get<uint64_t>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object() || v.is_binary()) return !v.empty();
    return true;
}

// ---- DiskCache ----

DiskCache::DiskCache(fs::path directory, bool keepReads, Commit commit)
    : directory_(std::move(directory)), keepReads_(keepReads) {
    fs::create_directories(directory_);
    const fs::path file = directory_ / "cache.db";
    // A link planted at the database's name is refused, not written through; SQLite
    // opens its journal files refusing links itself. Links above the folder are the
    // user's own (a data directory on another disk).
    std::error_code linkCheck;
    if (fs::is_symlink(fs::symlink_status(file, linkCheck)))
        throw CacheDiskError(
            fmt::format("Cannot open cache {}: it is a symbolic link", file.string()));
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; it carries the message and
        // must still be closed.
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw CacheDiskError(fmt::format("Cannot open cache {}: {}", file.string(), msg));
    }
    // A constructor that throws never reaches ~DiskCache, so the handle is closed here. The
    // transaction and statement inside the block are already gone by then.
    try {
        sqlite3_busy_timeout(db_, 2000);
        exec(db_, "PRAGMA journal_mode=WAL");
        exec(db_,
             commit == Commit::Synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        // A NULL expire means the entry never expires. seq records insertion order, which keys()
        // and items() return.
        exec(db_,
             "CREATE TABLE IF NOT EXISTS entries ("
             "key TEXT PRIMARY KEY, value TEXT NOT NULL, expire REAL, seq INTEGER NOT NULL)");
        // The next write order is MAX(seq) + 1: without an index every write scans.
        exec(db_, "CREATE INDEX IF NOT EXISTS entries_seq ON entries (seq)");
        // Expired rows are purged only here in bulk; afterwards the queries filter them out with
        // kLive, so they may stay in the file until the next opening.
        Transaction tx(db_);
        Stmt(db_, "DELETE FROM entries WHERE expire IS NOT NULL AND expire <= ?1")
            .bind(1, nowSeconds())
            .step();
        tx.commit();
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

DiskCache::~DiskCache() {
    // The kept statement must go first: sqlite3_close refuses to close a connection that still has
    // statements. Finalizing null, when no lookup was made, does nothing.
    sqlite3_finalize(findStmt_);
    sqlite3_close(db_);
}

std::vector<json> DiskCache::keys() const {
    std::vector<json> out;
    Stmt q(db_, fmt::format("SELECT key FROM entries WHERE {} ORDER BY seq", kLive).c_str());
    q.bind(1, nowSeconds());
    while (q.step()) out.push_back(parse(q.text(0)));
    return out;
}

std::vector<std::pair<json, json>> DiskCache::items() const {
    std::vector<std::pair<json, json>> out;
    Stmt q(db_, fmt::format("SELECT key, value FROM entries WHERE {} ORDER BY seq", kLive).c_str());
    q.bind(1, nowSeconds());
    while (q.step()) out.emplace_back(parse(q.text(0)), parse(q.text(1)));
    return out;
}

// Returns a copy, so changing it does not affect a value held in kept_; findShared() avoids that
// copy.
std::optional<json> DiskCache::find(const json& key) const {
    auto value = findShared(key);
    if (!value) return std::nullopt;
    return *value;
}

std::shared_ptr<const json> DiskCache::findShared(const json& key) const {
    Kept* kept = nullptr;
    return findKept(Key(key), kept);
}

DiskCache::Key::Key(const json& key) : text_(keyText(key)) {}

// Builds the same text as keyText() would for a JSON string, without a JSON object in the common
// case: abc becomes "abc" with its quotes, five characters. The two forms must match exactly or
// lookups would miss. Control characters, quotes, backslashes and non-ASCII bytes take the slower
// path.
DiskCache::Key DiskCache::Key::ofText(std::string_view text) {
    // Printable ASCII other than a quote or a backslash stands in JSON as it is.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    });
    if (!plain) return Key(json(std::string(text)));
    Key k;
    k.text_.reserve(text.size() + 2);
    k.text_ += '"';
    k.text_ += text;
    k.text_ += '"';
    return k;
}

// On return `kept` points into kept_, or is null when nothing was found or reads are not kept. The
// pointer must not be used after a write or clear drops that entry; the returned shared value
// stays valid.
std::shared_ptr<const json> DiskCache::findKept(const Key& key, Kept*& kept) const {
    kept = nullptr;
    const std::string& text = key.text();
    const double now = nowSeconds();
    if (keepReads_) {
        if (auto it = kept_.find(text); it != kept_.end()) {
            // A remembered value is returned without asking SQLite, so its expiry is checked here
            // by the same rule as kLive.
            if (!it->second.expire || *it->second.expire > now) {
                kept = &it->second;
                return it->second.value;
            }
            kept_.erase(it);
        }
    }
    // Contract lookups read here on every order: the statement is prepared once.
    static const std::string sql =
        fmt::format("SELECT value, expire FROM entries WHERE key = ?2 AND {}", kLive);
    Stmt q(db_, findStmt_, sql.c_str());
    q.bind(1, now).bind(2, text);
    if (!q.step()) return nullptr;
    auto value = std::make_shared<const json>(parse(q.text(0)));
    if (keepReads_) {
        std::optional<double> expire;
        // NULL has to be told apart first: read as a double it gives 0.0, and an entry without
        // expiry would look long expired.
        if (sqlite3_column_type(findStmt_, 1) != SQLITE_NULL)
            expire = sqlite3_column_double(findStmt_, 1);
        kept = &(kept_[text] = Kept{value, expire, nullptr, nullptr});
    }
    return value;
}

json DiskCache::get(const json& key) const {
    auto v = find(key);
    if (!v) throw CacheKeyError(keyText(key));
    return std::move(*v);
}

json DiskCache::get(const json& key, json fallback) const {
    auto v = find(key);
    return v ? std::move(*v) : std::move(fallback);
}

// A new key gets the highest seq plus one, or 1 in an empty table. Rewriting a key replaces value
// and expiry but keeps its seq: with rows 1, 2 and 3, rewriting the second leaves it second.
void DiskCache::set(const json& key, const json& value, std::optional<double> expireSeconds) {
    Transaction tx(db_);
    Stmt q(db_,
           "INSERT INTO entries (key, value, expire, seq) VALUES "
           "(?1, ?2, ?3, (SELECT COALESCE(MAX(seq), 0) + 1 FROM entries)) "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value, expire = excluded.expire");
    q.bind(1, keyText(key)).bind(2, value.dump());
    // The lifetime is stored as an absolute time: 30 seconds at clock 1000 gives 1030. Zero or
    // less stores an entry that is already expired.
    if (expireSeconds)
        q.bind(3, nowSeconds() + *expireSeconds);
    else
        q.bindNull(3);
    // The remembered value is dropped before the write; if the write then fails, the only cost is
    // another read from disk.
    kept_.erase(keyText(key));
    q.step();
    tx.commit();
}

// All changes share one transaction, so an error in any of them leaves the table as it was. They
// run in order, and for a repeated key the last one wins.
void DiskCache::apply(const std::vector<Change>& changes) {
    Transaction tx(db_);
    for (const Change& c : changes) {
        kept_.erase(keyText(c.key));
        // A change without a value is a deletion; unlike erase(), it accepts a key that is not
        // there.
        if (!c.value) {
            Stmt(db_, "DELETE FROM entries WHERE key = ?1").bind(1, keyText(c.key)).step();
            continue;
        }
        Stmt q(db_,
               "INSERT INTO entries (key, value, expire, seq) VALUES "
               "(?1, ?2, ?3, (SELECT COALESCE(MAX(seq), 0) + 1 FROM entries)) "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value, expire = excluded.expire");
        q.bind(1, keyText(c.key)).bind(2, c.value->dump());
        if (c.expireSeconds)
            q.bind(3, nowSeconds() + *c.expireSeconds);
        else
            q.bindNull(3);
        q.step();
    }
    tx.commit();
}

void DiskCache::erase(const json& key) {
    Transaction tx(db_);
    // The live filter makes an expired entry count as missing, so erasing it throws like an
    // unknown key.
    Stmt q(db_, fmt::format("DELETE FROM entries WHERE key = ?2 AND {}", kLive).c_str());
    q.bind(1, nowSeconds()).bind(2, keyText(key));
    kept_.erase(keyText(key));
    q.step();
    // sqlite3_changes reports the latest completed write on the connection, so it must be read
    // straight after the step. Throwing here skips the commit and rolls back.
    if (sqlite3_changes(db_) == 0) throw CacheKeyError(keyText(key));
    tx.commit();
}

void DiskCache::clear() {
    Transaction tx(db_);
    kept_.clear();
    exec(db_, "DELETE FROM entries");
    tx.commit();
}

// ---- DualCache ----

struct DualCache::Event {
    // The timer is set to the furthest time point, so in practice a waiter wakes only through a
    // cancel.
    explicit Event(boost::asio::any_io_executor ex)
        : timer(std::move(ex), boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer timer;  // cancelled when the key is released
    bool released = false;            // told apart from a cancelled waiter
};

DualCache::DualCache(std::string cacheName, std::string cachePrefix, Commit commit)
    : cacheName_(std::move(cacheName)), cachePrefix_(std::move(cachePrefix)) {
    for (char& c : cacheName_)
        if (c == ' ') c = '-';
    // The prefix is joined without a separator: "data/" and "my cache" give data/my-cache, while
    // an empty prefix gives ./cache-my-cache.
    const std::string path =
        (cachePrefix_.empty() ? std::string("./cache-") : cachePrefix_) + cacheName_;
    // Reads are not kept in the DiskCache because cacheMem_ already holds every loaded value.
    cacheDisk_ = std::make_unique<DiskCache>(path, false, commit);
    for (auto& [k, v] : cacheDisk_->items()) cacheMem_[std::move(k)] = std::move(v);
}

// Looks in memory only. The result refers into the map, so copy it if the key may be rewritten or
// erased while it is in use.
const json& DualCache::operator[](const json& who) const {
    auto it = cacheMem_.find(who);
    if (it == cacheMem_.end()) throw CacheKeyError(keyText(who));
    return it->second;
}

json DualCache::get(const json& who, json fallback) const {
    auto it = cacheMem_.find(who);
    return it == cacheMem_.end() ? std::move(fallback) : it->second;
}

std::vector<json> DualCache::keys() const {
    std::vector<json> out;
    for (const auto& [k, _] : cacheMem_) out.push_back(k);
    return out;
}

std::vector<json> DualCache::values() const {
    std::vector<json> out;
    for (const auto& [_, v] : cacheMem_) out.push_back(v);
    return out;
}

void DualCache::set(const json& who, const json& what) {
    cacheMem_[who] = what;
    cacheDisk_->set(who, what);
}

// Memory decides whether the key exists: one missing there throws before the disk is touched.
void DualCache::erase(const json& who) {
    auto it = cacheMem_.find(who);
    if (it == cacheMem_.end()) throw CacheKeyError(keyText(who));
    cacheMem_.erase(it);
    cacheDisk_->erase(who);
}

void DualCache::clear() {
    cacheMem_.clear();
    cacheDisk_->clear();
}

// Reads past the memory map and refreshes it from disk. A stored false, 0 or empty value comes
// back as null, like a missing key, and leaves memory unchanged.
json DualCache::checkDisk(const json& who) {
    json v = cacheDisk_->get(who, nullptr);
    if (!truthy(v)) return nullptr;
    cacheMem_[who] = v;
    return v;
}

void DualCache::destroy() {
    const fs::path dir = cacheDisk_->directory();
    if (dir.empty()) throw CacheDestroyRefused();
    // Resolves links and dots as far as the path exists, so another spelling of a refused folder
    // still compares equal. If that fails, the path is only tidied as text.
    auto canonical = [](const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
        return ec ? p.lexically_normal() : c;
    };
    std::vector<fs::path> refused = {"/", "/usr", "/tmp"};
    if (const char* home = std::getenv("HOME"); home && *home) refused.emplace_back(home);
    const fs::path target = canonical(dir);
    for (const auto& r : refused) {
        if (target == canonical(r) || target == r.lexically_normal()) throw CacheDestroyRefused();
    }
    if (!fs::exists(dir)) throw CacheDiskError(fmt::format("No cache directory {}", dir.string()));
    fs::remove_all(dir);
}

// The event is taken by value as a shared pointer, which keeps the timer alive after unlock() has
// removed it from the map.
boost::asio::awaitable<void> DualCache::waitFor(std::shared_ptr<Event> event) {
    boost::system::error_code ec;  // the release cancels the timer
    // Cancelling the timer is the normal wake-up, so its error goes into `ec` instead of being
    // thrown; `released` then tells whether it came from unlock().
    co_await event->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // A waiter cancelled before the release holds nothing: it must not go on.
    if (!event->released)
        throw boost::system::system_error(ec ? ec : boost::asio::error::operation_aborted);
}

boost::asio::awaitable<void> DualCache::lock(json key) {
    if (auto it = events_.find(key); it != events_.end()) {
        co_await waitFor(it->second);
        co_return;
    }
    // Awaiting this_coro::executor does not suspend, so no other coroutine on this thread can run
    // between the lookup above and this insertion.
    events_.emplace(std::move(key),
                    std::make_shared<Event>(co_await boost::asio::this_coro::executor));
}

// Waits for a held key without registering an event itself; a free key returns at once.
boost::asio::awaitable<void> DualCache::locked(json key) {
    if (auto it = events_.find(key); it != events_.end()) co_await waitFor(it->second);
}

void DualCache::unlock(const json& key) {
    auto it = events_.find(key);
    if (it == events_.end()) return;
    // Set before the cancel so that woken waiters find it true and do not throw. Removing the
    // entry afterwards lets the next lock() register a fresh event. Unlocking a key that is not
    // held does nothing.
    it->second->released = true;
    it->second->timer.cancel();
    events_.erase(it);
}

}  // namespace kx::util

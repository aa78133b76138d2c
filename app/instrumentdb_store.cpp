/*
 * Keeps JSON values by key in memory, backed by a SQLite file, and offers a lock per key for
 * coroutines. The constructor loads the rows that parse into mem_; get() then answers from memory
 * alone, checkDisk() goes back to the file, and set() writes both. lock() registers a timer in
 * events_ to mark the key as held, locked() waits on it, and unlock() removes and cancels it. No
 * mutex guards mem_ or events_, so callers must not use one store from several threads at once.
 */
#include "app/instrumentdb_store.hpp"

// g++ 12 reports a false mismatched-new-delete on Asio's coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <filesystem>

#include <fmt/format.h>
#include <sqlite3.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/helpers/instrument_errors.hpp"

namespace kx::app {

namespace asio = boost::asio;

namespace {

// Runs one statement without results; throws with the database's message.
void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw InstrumentError(fmt::format("Cache database: {} ({})", msg, sql));
    }
}

// Owns one prepared statement. It must be gone before its connection is closed, since
// sqlite3_close refuses while statements are open.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            throw InstrumentError(fmt::format("Cache database: {}", sqlite3_errmsg(db)));
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

std::string column(sqlite3_stmt* stmt, int i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))) : "";
}

}  // namespace

InstrumentStore::InstrumentStore(std::string folder) : folder_(std::move(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec)
        throw InstrumentError(
            fmt::format("Cannot create cache folder {}: {}", folder_, ec.message()));
    std::string file = (std::filesystem::path(folder_) / "cache.db").string();
    // A failed open can still leave a handle, which has to be closed after its message is copied.
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw InstrumentError(fmt::format("Cannot open cache {}: {}", file, msg));
    }
    // The destructor does not run when a constructor throws, so the connection is closed in the
    // handler; leaving the try block has finalized the SELECT by then.
    try {
        sqlite3_busy_timeout(db_, 2000);
        exec(db_, "PRAGMA journal_mode=WAL");
        exec(db_, "CREATE TABLE IF NOT EXISTS cache (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        Statement all(db_, "SELECT key, value FROM cache");
        while (sqlite3_step(all.stmt) == SQLITE_ROW) {
            // With exceptions off, malformed JSON yields a discarded value, and that row is
            // skipped instead of stopping the load.
            auto value = nlohmann::json::parse(column(all.stmt, 1), nullptr, false);
            if (!value.is_discarded()) mem_[column(all.stmt, 0)] = std::move(value);
        }
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

InstrumentStore::~InstrumentStore() {
    sqlite3_close(db_);
}

std::optional<nlohmann::json> InstrumentStore::get(const std::string& key) const {
    auto it = mem_.find(key);
    if (it == mem_.end()) return std::nullopt;
    return it->second;
}

std::optional<nlohmann::json> InstrumentStore::checkDisk(const std::string& key) {
    Statement one(db_, "SELECT value FROM cache WHERE key = ?");
    sqlite3_bind_text(one.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(one.stmt) != SQLITE_ROW) return std::nullopt;
    auto value = nlohmann::json::parse(column(one.stmt, 0), nullptr, false);
    // Null, {} and [] count as a miss and leave mem_ unchanged.
    if (value.is_discarded() || value.is_null() || value.empty()) return std::nullopt;
    mem_[key] = value;
    return value;
}

void InstrumentStore::set(const std::string& key, const nlohmann::json& value) {
    mem_[key] = value;
    std::string text = value.dump();
    // Takes the write lock at the start, and stays outside the try block because a failed BEGIN
    // leaves nothing to roll back.
    exec(db_, "BEGIN IMMEDIATE");
    try {
        Statement put(db_, "INSERT OR REPLACE INTO cache (key, value) VALUES (?, ?)");
        sqlite3_bind_text(put.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(put.stmt, 2, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(put.stmt) != SQLITE_DONE) {
            throw InstrumentError(fmt::format("Cache write failed: {}", sqlite3_errmsg(db_)));
        }
        exec(db_, "COMMIT");
    } catch (...) {
        // Calls SQLite directly, since exec() could throw and hide the first error.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

asio::awaitable<void> InstrumentStore::locked(std::string key) {
    auto it = events_.find(key);
    if (it == events_.end()) co_return;
    Event event = it->second;  // kept alive while waiting, though unlock drops it
    boost::system::error_code ec;
    // Cancelling the timer ends the wait with an error code; ec receives it so that no exception
    // is thrown.
    co_await event->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// One unlock wakes every waiter; the first to resume adds the key again, and the others find it
// and go back to waiting.
asio::awaitable<void> InstrumentStore::lock(std::string key) {
    while (events_.contains(key)) co_await locked(key);
    auto ex = co_await asio::this_coro::executor;
    auto event = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    events_.emplace(key, std::move(event));
}

void InstrumentStore::unlock(const std::string& key) {
    auto it = events_.find(key);
    if (it == events_.end()) return;
    Event event = std::move(it->second);
    // The key goes before the cancel, so that woken waiters do not find the old entry.
    events_.erase(it);
    event->cancel();
}

}  // namespace kx::app

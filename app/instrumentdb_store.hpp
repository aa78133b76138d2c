#pragma once
// A memory map of JSON values mirrored to an SQLite file in one folder, with
// per-key asynchronous locks: the storage under both instrument database caches.
// Construction loads the whole folder, so reads never touch the disk.
// Not copyable; used on the one event loop thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

struct sqlite3;

namespace kx::app {

class InstrumentStore {
  public:
    // Opens (creating when needed) the folder `folder` and loads every entry.
    // Throws InstrumentError when the folder or its database cannot be opened.
    explicit InstrumentStore(std::string folder);
    ~InstrumentStore();
    InstrumentStore(const InstrumentStore&) = delete;
    InstrumentStore& operator=(const InstrumentStore&) = delete;

    const std::string& folder() const { return folder_; }

    // The value in memory under `key`, or nullopt; never reads the disk.
    std::optional<nlohmann::json> get(const std::string& key) const;
    // Reads `key` from the disk (entries other processes wrote since loading);
    // a non-empty value is copied into memory and returned.
    std::optional<nlohmann::json> checkDisk(const std::string& key);
    // Stores into memory, then on disk in one transaction.
    void set(const std::string& key, const nlohmann::json& value);

    // Waits while `key` is locked; returns at once, without suspending, when it is not.
    boost::asio::awaitable<void> locked(std::string key);
    // Waits for the key to be free, then takes it; at once when it is free.
    boost::asio::awaitable<void> lock(std::string key);
    // Releases `key`, waking its waiters (they run once the caller next yields).
    void unlock(const std::string& key);

  private:
    using Event = std::shared_ptr<boost::asio::steady_timer>;

    std::string folder_;
    sqlite3* db_ = nullptr;
    std::map<std::string, nlohmann::json> mem_;
    std::map<std::string, Event> events_;  // keys that are locked
};

}  // namespace kx::app

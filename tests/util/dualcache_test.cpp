#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/kill_during_writes.hpp"
#include "tests/scratch_dir.hpp"
#include "util/clock.hpp"
#include "util/dualcache.hpp"

namespace kx::util {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

class DualCacheTest : public ::testing::Test {
  protected:
    std::string prefix() const { return (dir_ / "cache-").string(); }
    test::ScratchDir scratch_{"kx-dualcache"};
    const fs::path dir_ = scratch_.path;
};

TEST_F(DualCacheTest, NamesItsDirectoryFromPrefixAndName) {
    auto cwd = fs::current_path();
    fs::current_path(dir_);
    {
        DualCache c("market rules");
        EXPECT_EQ(c.cacheName(), "market-rules");
        EXPECT_TRUE(fs::is_directory(dir_ / "cache-market-rules"));
        EXPECT_EQ(c.cacheDisk().directory(), "./cache-market-rules");
    }
    fs::current_path(cwd);
    DualCache d("details", prefix());
    EXPECT_EQ(d.cacheDisk().directory(), dir_ / "cache-details");
}

TEST_F(DualCacheTest, ALinkPlantedAtADatabaseFileIsNeverWrittenThrough) {
    // An empty file is what SQLite would take for a new database and fill.
    const fs::path outside = dir_ / "outside";
    std::ofstream{outside};
    for (const char* file : {"cache.db", "cache.db-wal", "cache.db-shm", "cache.db-journal"}) {
        SCOPED_TRACE(file);
        const fs::path folder = dir_ / (std::string("cache-") + file);
        fs::create_directories(folder);
        fs::create_symlink(outside, folder / file);
        try {
            DiskCache c(folder);
            c.set("k", "v");
            EXPECT_NE(std::string(file), "cache.db") << "opened through the link";
        } catch (const CacheDiskError&) {
        }
        EXPECT_EQ(fs::file_size(outside), 0u);
        EXPECT_TRUE(fs::is_symlink(folder / file));
    }
}

TEST_F(DualCacheTest, ReopeningBringsBackEveryEntry) {
    {
        DualCache c("book", prefix());
        c.set("AAPL", {{"qty", 100}, {"avg", "187.25"}});
        c.set(json::array({"ES", 202503}), 4500.25);
        c.set(7, "seven");
        c.set(7, "SEVEN");  // overwrite
        c.set("gone", 1);
        c.erase("gone");
    }
    DualCache c("book", prefix());
    EXPECT_EQ(c.cacheMem().size(), 3u);
    EXPECT_EQ(c["AAPL"]["avg"], "187.25");
    EXPECT_EQ(c.get(json::array({"ES", 202503})), 4500.25);
    EXPECT_EQ(c.get(7), "SEVEN");
    EXPECT_FALSE(c.contains("gone"));
    EXPECT_EQ(c.get("gone", "none"), "none");
    EXPECT_THROW(c["gone"], CacheKeyError);
    c.clear();
    DualCache again("book", prefix());
    EXPECT_TRUE(again.cacheMem().empty());
}

TEST_F(DualCacheTest, ReadsComeFromMemoryUntilCheckDisk) {
    DualCache c("shared", prefix());
    DiskCache other(dir_ / "cache-shared");  // another writer of the same directory
    other.set("k", "fresh");
    other.set("zero", 0);
    other.set("empty", "");
    other.set("no", false);
    EXPECT_TRUE(c.get("k").is_null());
    EXPECT_EQ(c.checkDisk("k"), "fresh");
    EXPECT_EQ(c.get("k"), "fresh");
    for (const char* k : {"zero", "empty", "no", "absent"}) {
        EXPECT_TRUE(c.checkDisk(k).is_null()) << k;
        EXPECT_FALSE(c.contains(k)) << k;
    }
}

TEST_F(DualCacheTest, DeleteOfAKeyMissingInOneLayer) {
    DualCache c("del", prefix());
    DiskCache other(dir_ / "cache-del");
    other.set("diskonly", 1);
    EXPECT_THROW(c.erase("diskonly"), CacheKeyError);
    EXPECT_EQ(other.get("diskonly"), 1);  // disk left alone

    c.set("both", 2);
    other.erase("both");
    EXPECT_THROW(c.erase("both"), CacheKeyError);
    EXPECT_FALSE(c.contains("both"));  // memory entry already gone
}

TEST_F(DualCacheTest, DiskEntriesExpire) {
    ManualClock clock(std::chrono::system_clock::now());
    ScopedClock use(clock);
    {
        DiskCache d(dir_ / "cache-exp");
        d.set("short", 1, 0.05);
        d.set("long", 2, 3600);
        d.set("forever", 3);
        EXPECT_EQ(d.get("short"), 1);
        clock.advance(std::chrono::milliseconds(80));
        EXPECT_FALSE(d.find("short"));
        EXPECT_THROW(d.get("short"), CacheKeyError);
        EXPECT_EQ(d.keys(), (std::vector<json>{"long", "forever"}));
    }
    DualCache c("exp", prefix());
    EXPECT_EQ(c.keys(), (std::vector<json>{"forever", "long"}));
}

// A cache that keeps its reads in memory answers as its disk does after its own
// writes and removals and after expiry; another connection's entry is read from
// the disk until this cache has read it.
TEST_F(DualCacheTest, KeptReadsFollowTheCachesOwnChangesAndExpiry) {
    ManualClock clock(std::chrono::system_clock::now());
    ScopedClock use(clock);
    DiskCache kept(dir_ / "cache-kept", true);
    DiskCache other(dir_ / "cache-kept");
    struct Case {
        const char* change;
        std::function<void()> apply;
        std::optional<json> expected;
    };
    const std::vector<Case> cases = {
        {"own write", [&] { kept.set("k", 1); }, 1},
        {"own overwrite", [&] { kept.set("k", 2, 0.05); }, 2},
        {"expiry", [&] { clock.advance(std::chrono::milliseconds(80)); }, std::nullopt},
        {"other's write of an entry not kept", [&] { other.set("k", 3); }, 3},
        {"own removal", [&] { kept.erase("k"); }, std::nullopt},
        {"own batch write",
         [&] {
             kept.apply({{"k", json(4), std::nullopt}});
         },
         4},
        {"own batch removal",
         [&] {
             kept.apply({{"k", std::nullopt, std::nullopt}});
         },
         std::nullopt},
        {"own write before clearing", [&] { kept.set("k", 5); }, 5},
        {"own clear", [&] { kept.clear(); }, std::nullopt},
    };
    // A value shared out before a change stays as it was read.
    std::shared_ptr<const json> held;
    json heldCopy;
    for (const auto& c : cases) {
        c.apply();
        // Twice: the first read may fill the memory, the second answers from it.
        for (int read = 0; read < 2; ++read) {
            EXPECT_EQ(kept.find("k"), c.expected) << c.change;
            auto shared = kept.findShared("k");
            EXPECT_EQ(shared ? std::optional<json>(*shared) : std::nullopt, c.expected) << c.change;
        }
        EXPECT_EQ(other.find("k"), c.expected) << c.change;
        if (held) {
            EXPECT_EQ(*held, heldCopy) << c.change;
        }
        held = kept.findShared("k");
        if (held) heldCopy = *held;
    }
}

// A decoded read is made once per kept value: it is made again exactly when the
// kept value goes (own write or removal, expiry) and on every read of a cache
// that does not keep its reads; a value that does not decode keeps nothing.
TEST_F(DualCacheTest, DecodedReadsLastAsLongAsTheKeptValue) {
    ManualClock clock(std::chrono::system_clock::now());
    ScopedClock use(clock);
    DiskCache kept(dir_ / "cache-decoded", true);
    DiskCache plain(dir_ / "cache-decoded");
    int decodes = 0;
    auto decode = [&](const json& v) {
        ++decodes;
        if (!v.is_number_integer()) throw Error("not a number");
        return v.get<int>() * 10;
    };
    // Two reads after each change; decodes counts what the two reads decoded.
    auto read = [&](DiskCache& c) -> std::optional<int> {
        try {
            auto got = c.findDecoded<int>("k", decode);
            return got ? std::optional(*got) : std::nullopt;
        } catch (const Error&) {
            return -1;
        }
    };
    struct Case {
        const char* change;
        std::function<void()> apply;
        std::optional<int> expected;
        int keptDecodes;
    };
    const std::vector<Case> cases = {
        {"own write", [&] { kept.set("k", 1); }, 10, 1},
        {"nothing changed", [] {}, 10, 0},
        {"own overwrite", [&] { kept.set("k", 2, 0.05); }, 20, 1},
        {"expiry", [&] { clock.advance(std::chrono::milliseconds(80)); }, std::nullopt, 0},
        {"other's write of an entry not kept", [&] { plain.set("k", 3); }, 30, 1},
        {"own removal", [&] { kept.erase("k"); }, std::nullopt, 0},
        {"own batch write",
         [&] {
             kept.apply({{"k", json(4), std::nullopt}});
         },
         40, 1},
        {"a value that does not decode", [&] { kept.set("k", "four"); }, -1, 2},
        {"own write after it", [&] { kept.set("k", 5); }, 50, 1},
        {"own clear", [&] { kept.clear(); }, std::nullopt, 0},
    };
    std::shared_ptr<const int> held;
    int heldValue = 0;
    for (const auto& c : cases) {
        c.apply();
        decodes = 0;
        EXPECT_EQ(read(kept), c.expected) << c.change;
        EXPECT_EQ(read(kept), c.expected) << c.change;
        EXPECT_EQ(decodes, c.keptDecodes) << c.change;
        decodes = 0;
        EXPECT_EQ(read(plain), c.expected) << c.change;
        EXPECT_EQ(read(plain), c.expected) << c.change;
        EXPECT_EQ(decodes, c.expected ? 2 : 0) << c.change;
        // A decoded value handed out before a change stays as it was.
        if (held) {
            EXPECT_EQ(*held, heldValue) << c.change;
        }
        if (c.expected && *c.expected > 0) {
            held = kept.findDecoded<int>("k", decode);
            heldValue = *held;
        }
    }
}

// A text key built without its JSON value is the same key: written under the
// JSON text, it is found, and its stored text is the JSON's, for texts JSON
// writes as they are and for texts it escapes.
TEST_F(DualCacheTest, TextKeysAreTheKeysOfTheirJsonTexts) {
    DiskCache cache(dir_ / "cache-textkeys", true);
    const std::vector<std::string> texts = {
        "STK--AAPL-NoDate-NoRight-NoStrike-NoTradingClass",
        "",
        "say \"when\"",
        "back\\slash",
        "tab\there",
        "line\nbreak",
        "caf\xc3\xa9",
        "del\x7f",
    };
    int n = 0;
    for (const auto& t : texts) {
        EXPECT_EQ(DiskCache::Key::ofText(t).text(), json(t).dump()) << t;
        cache.set(json(t), ++n);
        auto got = cache.findDecoded<int>(DiskCache::Key::ofText(t),
                                          [](const json& v) { return v.get<int>(); });
        ASSERT_TRUE(got) << t;
        EXPECT_EQ(*got, n) << t;
    }
}

// Points HOME somewhere harmless for the test.
class HomeGuard {
  public:
    explicit HomeGuard(const fs::path& home) {
        if (const char* h = std::getenv("HOME")) saved_ = h;
        setenv("HOME", home.c_str(), 1);
    }
    ~HomeGuard() {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
    }

  private:
    std::optional<std::string> saved_;
};

TEST_F(DualCacheTest, DestroyRefusesProtectedDirectoriesByCanonicalPath) {
    const fs::path home = dir_ / "home";
    fs::create_directories(home / "sub");
    fs::create_symlink(home, dir_ / "homelink");
    HomeGuard guard(home);
    struct Case {
        std::string prefix, name;
    };
    const std::vector<Case> refused = {
        {(dir_ / "").string(), "home"},               // the home directory as written
        {(home / "sub" / "..").string() + "/", "."},  // ... through ".." and "."
        {(dir_ / "").string(), "homelink"},           // ... through a symbolic link
    };
    for (const auto& c : refused) {
        DualCache cache(c.name, c.prefix);
        cache.set("k", 1);
        EXPECT_THROW(cache.destroy(), CacheDestroyRefused) << c.prefix << c.name;
        EXPECT_TRUE(fs::exists(home / "cache.db")) << c.prefix << c.name;
    }
    // "/tmp" itself, when that does not touch a file some other program owns.
    if (!fs::exists("/tmp/cache.db")) {
        {
            DualCache tmp("tmp", "/");
            EXPECT_THROW(tmp.destroy(), CacheDestroyRefused);
        }
        for (const char* f : {"/tmp/cache.db", "/tmp/cache.db-wal", "/tmp/cache.db-shm"})
            fs::remove(f);
    }

    DualCache below("x", prefix());
    below.set("k", "v");
    below.destroy();
    EXPECT_FALSE(fs::exists(dir_ / "cache-x"));
    EXPECT_EQ(below.get("k"), "v");                 // memory still answers
    EXPECT_THROW(below.destroy(), CacheDiskError);  // already gone
}

TEST_F(DualCacheTest, LocksOnAFreeKeyDoNotSuspend) {
    asio::io_context ctx;  // outlives the cache: a key left locked holds a timer on it
    DualCache c("locks", prefix());
    bool otherRan = false, checked = false;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            asio::post(ctx, [&] { otherRan = true; });
            co_await c.locked("k");
            c.unlock("k");  // nothing to release
            EXPECT_FALSE(otherRan);
            co_await c.lock("k");
            EXPECT_FALSE(otherRan);
            EXPECT_TRUE(c.isLocked("k"));
            checked = true;
        },
        asio::detached);
    ctx.run();
    EXPECT_TRUE(checked);
}

TEST_F(DualCacheTest, UnlockReleasesEveryWaiterAndFreesTheKey) {
    asio::io_context ctx;
    DualCache c("locks", prefix());
    std::vector<std::string> order;
    auto waiter = [&](std::string who, bool viaLock) -> asio::awaitable<void> {
        if (viaLock)
            co_await c.lock("AAPL");
        else
            co_await c.locked("AAPL");
        order.push_back(who + (c.isLocked("AAPL") ? " sees held" : " sees free"));
    };
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            co_await c.lock("AAPL");
            order.push_back("holder");
            asio::co_spawn(ctx, waiter("a", false), asio::detached);
            asio::co_spawn(ctx, waiter("b", false), asio::detached);
            asio::co_spawn(ctx, waiter("c", true), asio::detached);
            asio::steady_timer t(ctx, std::chrono::milliseconds(20));
            co_await t.async_wait(asio::use_awaitable);
            order.push_back("unlock");
            c.unlock("AAPL");
        },
        asio::detached);
    ctx.run();
    EXPECT_EQ(order, (std::vector<std::string>{"holder", "unlock", "a sees free", "b sees free",
                                               "c sees free"}));
    EXPECT_FALSE(c.isLocked("AAPL"));
}

// A waiter whose wait is cancelled before the release holds nothing: it fails
// instead of going on as the holder would.
TEST_F(DualCacheTest, ACancelledWaiterDoesNotGoOnAsIfItHeldTheLock) {
    asio::io_context ctx;
    DualCache c("locks", prefix());
    std::vector<std::string> order;
    asio::cancellation_signal cancel;
    bool failed = false;
    asio::co_spawn(ctx, c.lock("AAPL"), asio::detached);
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            co_await c.lock("AAPL");
            order.push_back("waiter went on");
        },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { failed = !!e; }));
    ctx.poll();
    cancel.emit(asio::cancellation_type::terminal);
    ctx.poll();
    EXPECT_TRUE(failed);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(c.isLocked("AAPL"));
    c.unlock("AAPL");
    ctx.poll();
    EXPECT_TRUE(order.empty());
}

// A writer killed in the middle of its writes loses nothing it reported committed.
TEST_F(DualCacheTest, KeepsEveryCommittedValueAcrossAKill) {
    std::vector<int32_t> reported;
    ASSERT_NO_FATAL_FAILURE(test::killDuringWrites(reported, [&](const test::WriteDone& done) {
        DualCache c("crash", prefix());
        for (int32_t i = 0; i < 1000000; ++i) {
            c.set(i, {{"i", i}, {"pad", std::string(200, 'x')}});
            done(i);
        }
    }));

    DualCache c("crash", prefix());
    for (int32_t i : reported) {
        ASSERT_TRUE(c.contains(i)) << i;
        EXPECT_EQ(c[i]["i"], i);
    }
    // Nothing half-written: every stored entry is whole.
    for (const auto& [k, value] : c.items())
        EXPECT_EQ(value["pad"].get<std::string>().size(), 200u);
}

}  // namespace
}  // namespace kx::util

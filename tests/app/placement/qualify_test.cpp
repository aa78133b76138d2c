// Contract qualification through the contract cache, over a scripted broker
// request and a disk cache in a temporary directory.

#include "app/placement/qualify.hpp"

// Legs below are written with designated initializers, naming only the fields set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <map>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "app/instruments/descriptors.hpp"
#include "app/placement/contract_json.hpp"
#include "broker/errors.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/scratch_dir.hpp"

namespace kx::app::placement {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using broker::Contract;
using util::json;

// The tests drive qualifyThroughCache() with a real disk cache and a ScriptedBroker in place of
// the network. A contract is first looked up in the cache; what is not found there goes to the
// broker in chunks, and answers are stored only after every chunk has succeeded. The fixture's
// run() executes one such call to its end, and the tests then inspect the answers, the requests
// the broker recorded, the log and the cache entries. The last tests check the helpers for
// matching and for storing contracts directly.
Contract qualified(Contract c, int64_t conId, std::string localSymbol) {
    c.conId = conId;
    c.localSymbol = std::move(localSymbol);
    if (c.exchange.empty()) c.exchange = "SMART";
    return c;
}

// Answers from a table by symbol: a list of candidates per symbol (absent: no match).
struct ScriptedBroker {
    std::map<std::string, std::vector<Contract>> bySymbol;
    // Requests that carry an id are answered from this table alone; their symbol is not consulted.
    std::map<int64_t, Contract> byConId;
    std::vector<size_t> chunkSizes;
    std::vector<std::chrono::milliseconds> timeouts;
    // The index counts every request this broker has received, across several run() calls too,
    // because chunkSizes is not reset between them.
    int failOnChunk = -1;  // 0-based chunk that times out
    bool cancelled = false;

    QualifyRequest request() {
        // The lambda is a coroutine, and its captured this lives in the closure object, not in the
        // coroutine frame. Both the returned request and this broker must therefore outlive the
        // call.
        return [this](std::vector<Contract> chunk, std::chrono::milliseconds timeout)
                   -> asio::awaitable<std::vector<std::vector<Contract>>> {
            // Size and wait are recorded before any throw, so a cancelled or timed-out chunk is
            // counted as well.
            chunkSizes.push_back(chunk.size());
            timeouts.push_back(timeout);
            if (cancelled) throw boost::system::system_error(asio::error::operation_aborted);
            if (static_cast<int>(chunkSizes.size()) - 1 == failOnChunk)
                throw broker::TimeoutError("contract qualification timed out");
            std::vector<std::vector<Contract>> out;
            for (const auto& c : chunk) {
                if (c.conId != 0) {
                    auto it = byConId.find(c.conId);
                    // One list is pushed per requested contract, empty when unknown, so that
                    // answers stay aligned with the request by position.
                    out.push_back(it == byConId.end() ? std::vector<Contract>{}
                                                      : std::vector{it->second});
                    continue;
                }
                auto it = bySymbol.find(c.symbol);
                out.push_back(it == bySymbol.end() ? std::vector<Contract>{} : it->second);
            }
            co_return out;
        };
    }
};

class QualifyTest : public ::testing::Test {
  protected:
    test::ScratchDir scratch{"kx-qualify"};
    fs::path dir = scratch.path / "cache";
    std::unique_ptr<util::DiskCache> cache;
    ScriptedBroker broker;
    asio::io_context io;

    void SetUp() override {
        cache = std::make_unique<util::DiskCache>(dir);
        broker.bySymbol["AAPL"] = {qualified(broker::Stock("AAPL"), 265598, "AAPL")};
        // The same contract answers by symbol and by id, so tests can switch between the two ways
        // of asking.
        broker.byConId[265598] = broker.bySymbol["AAPL"][0];
    }
    // Closes the cache while its scratch directory still exists.
    void TearDown() override { cache.reset(); }
    std::vector<std::optional<Contract>> run(std::vector<Contract> cs, bool overwrite = false,
                                             util::DiskCache* use = nullptr) {
        // The coroutine keeps a reference to the request until it ends.
        const QualifyRequest request = broker.request();
        auto f = asio::co_spawn(
            io, qualifyThroughCache(use ? use : cache.get(), request, std::move(cs), overwrite),
            asio::use_future);
        // An io_context that has run out of work stays stopped, so a second run() in the same test
        // would do nothing without the restart.
        io.restart();
        io.run();
        // Rethrows whatever the coroutine threw, which is how the failure tests see its
        // exceptions.
        return f.get();
    }
    // Seconds from now until the entry under `key` expires.
    double lifetime(const json& key) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((dir / "cache.db").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT expire - strftime('%s','now') FROM entries WHERE key = ?1",
                           -1, &q, nullptr);
        std::string k = key.dump();
        sqlite3_bind_text(q, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        double out = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_double(q, 0) : -1;
        sqlite3_finalize(q);
        sqlite3_close(db);
        return out;
    }
};

TEST_F(QualifyTest, NoArgumentsAsksNothingAndLogsNothing) {
    test::LogCapture logs;
    EXPECT_TRUE(run({}).empty());
    EXPECT_TRUE(broker.chunkSizes.empty());
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(QualifyTest, ContractWithoutConIdIsStoredUnderThreeKeysAndThenAnsweredFromTheCache) {
    Contract asked = broker::Stock("AAPL");
    // The descriptor comes from the request, not from the answer, since the next request has only
    // its own fields to look up by.
    const std::string descriptor = contractToSymbolDescriptor(asked);
    auto first = run({asked});
    ASSERT_TRUE(first[0]);
    EXPECT_EQ(first[0]->conId, 265598);
    EXPECT_EQ(broker.chunkSizes, std::vector<size_t>{1});
    for (const json& key : {json(265598), json(descriptor), json::array({"AAPL", "AAPL"})}) {
        auto stored = cache->find(key);
        ASSERT_TRUE(stored) << key;
        EXPECT_EQ(contractFromStored(*stored).conId, 265598);
        // Ninety days are 7,776,000 seconds; the tolerance of 5 covers the time between storing
        // and reading.
        EXPECT_NEAR(lifetime(key), 90 * 86400.0, 5);
    }

    // Capturing starts after the first call, whose request line would otherwise break the check
    // for silence.
    test::LogCapture logs;
    auto again = run({broker::Stock("AAPL")});
    ASSERT_TRUE(again[0]);
    EXPECT_EQ(again[0]->localSymbol, "AAPL");
    EXPECT_EQ(broker.chunkSizes.size(), 1u) << "answered from the descriptor entry";
    EXPECT_TRUE(logs.lines().empty()) << "a fully cached call logs nothing";
}

TEST_F(QualifyTest, ContractWithConIdIsStoredWithoutDescriptorAndKeepsItsSpecificKind) {
    Contract bare;
    bare.conId = 265598;  // a generic contract given only by its id
    auto got = run({bare});
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(broker::kindOf(*got[0]), broker::ContractKind::Stock);
    EXPECT_TRUE(cache->find(json(265598)));
    EXPECT_TRUE(cache->find(json::array({"AAPL", "AAPL"})));
    // A request by id gets no descriptor entry; the id and the symbol pair are its only keys.
    EXPECT_FALSE(cache->find(json(contractToSymbolDescriptor(bare))));
    EXPECT_EQ(broker::kindOf(contractFromStored(*cache->find(json(265598)))),
              broker::ContractKind::Stock);
}

TEST_F(QualifyTest, FutureEntriesLiveFiveDaysAndOptionsNinety) {
    broker.bySymbol["ES"] = {qualified(broker::Future("ES", "202612", "CME"), 600000001, "ESZ6")};
    broker.bySymbol["SPY"] = {
        qualified(broker::Option("SPY", "20261218", 600, "C"), 700000001, "SPY   261218C00600000")};
    run({broker::Future("ES", "202612", "CME"), broker::Option("SPY", "20261218", 600, "C")});
    // A future's entry lasts 5 x 86,400 = 432,000 seconds, set per contract even when futures and
    // options are qualified in the same call.
    EXPECT_NEAR(lifetime(json(600000001)), 5 * 86400.0, 5);
    EXPECT_NEAR(lifetime(json(700000001)), 90 * 86400.0, 5);
}

TEST_F(QualifyTest, TheSameContractTwiceIsSentTwiceAndAnsweredTwice) {
    Contract a = broker::Stock("AAPL");
    auto got = run({a, a});
    // Duplicates are not merged, so the chunk has two contracts and each position gets its own
    // answer.
    EXPECT_EQ(broker.chunkSizes, std::vector<size_t>{2});
    ASSERT_TRUE(got[0] && got[1]);
    EXPECT_EQ(*got[0], *got[1]);
}

TEST_F(QualifyTest, BagComesBackAsGivenWithoutRequestOrStore) {
    broker::Bag bag("SPY", {{.conId = 1, .ratio = 1, .action = "BUY", .exchange = "SMART"}});
    // A bag has no single id to resolve, so it must pass through unchanged, legs included, and
    // leave no cache entry.
    auto got = run({bag});
    ASSERT_TRUE(got[0]);
    EXPECT_TRUE(got[0]->sameFields(bag));
    EXPECT_TRUE(broker.chunkSizes.empty());
    EXPECT_TRUE(cache->keys().empty());
}

TEST_F(QualifyTest, OverwriteAsksAgainAndRewrites) {
    run({broker::Stock("AAPL")});
    // The broker's answer changes after the first call has cached the old one, so finding NASDAQ
    // in the cache proves the entry was rewritten.
    broker.byConId[265598].primaryExchange = "NASDAQ";
    Contract byId;
    byId.conId = 265598;
    auto got = run({byId}, true);
    // The id was already cached; the second request happens only because overwrite skips the
    // cached answer.
    EXPECT_EQ(broker.chunkSizes.size(), 2u);
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(contractFromStored(*cache->find(json(265598))).primaryExchange, "NASDAQ");
}

TEST_F(QualifyTest, ChunksOfFiftyEachWithItsOwnWait) {
    std::vector<Contract> many;
    for (int i = 0; i < 120; ++i) {
        std::string sym = "S" + std::to_string(i);
        broker.bySymbol[sym] = {qualified(broker::Stock(sym), 1000 + i, sym)};
        many.push_back(broker::Stock(sym));
    }
    test::LogCapture logs;
    auto got = run(many);
    EXPECT_EQ(broker.chunkSizes, (std::vector<size_t>{50, 50, 20}));
    EXPECT_EQ(broker.timeouts, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(6)));
    // The logged end is the start plus 50 and is not cut to the total, so the last chunk of 20
    // reads 100 to 150.
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"Qualifying 120 contracts from 0 to 50...",
                                        "Qualifying 120 contracts from 50 to 100...",
                                        "Qualifying 120 contracts from 100 to 150..."}));
    ASSERT_EQ(got.size(), 120u);
    // Contract number i has id 1000 + i, so 1119 in the last place shows that order survives the
    // joining of the chunks.
    EXPECT_EQ(got[119]->conId, 1119);
}

TEST_F(QualifyTest, WaitIsTwoSecondsPerContractUpToSix) {
    broker.bySymbol["MSFT"] = {qualified(broker::Stock("MSFT"), 272093, "MSFT")};
    broker.bySymbol["SPY"] = {qualified(broker::Stock("SPY"), 756733, "SPY")};
    run({broker::Stock("AAPL")});
    run({broker::Stock("MSFT"), broker::Stock("SPY")}, true);
    // All three are cached by now, so without overwrite nothing would be sent and no third wait
    // recorded. The cap itself shows in the chunk test, where 50 contracts also wait 6 seconds.
    run({broker::Stock("MSFT"), broker::Stock("SPY"), broker::Stock("AAPL")}, true);
    EXPECT_EQ(broker.timeouts,
              (std::vector<std::chrono::milliseconds>{
                  std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(6)}));
}

TEST_F(QualifyTest, FailedChunkStoresNothingAndFailsWithTheCount) {
    std::vector<Contract> many;
    for (int i = 0; i < 120; ++i) {
        std::string sym = "S" + std::to_string(i);
        broker.bySymbol[sym] = {qualified(broker::Stock(sym), 1000 + i, sym)};
        many.push_back(broker::Stock(sym));
    }
    // The second chunk fails, so 50 answers are already in hand; the error reports these against
    // the 120 that were asked for.
    broker.failOnChunk = 1;
    test::LogCapture logs;
    try {
        run(many);
        FAIL() << "expected QualifyIncompleteError";
    } catch (const QualifyIncompleteError& e) {
        EXPECT_STREQ(e.what(),
                     "We can't continue caching if we didn't lookup all the contracts! "
                     "len(got)=50 vs len(uncached_contracts)=120");
    }
    EXPECT_EQ(broker.chunkSizes.size(), 2u) << "no chunk after the failed one";
    EXPECT_EQ(logs.count("Timeout while trying to qualify 120 contracts (sometimes IBKR is slow "
                         "or the API is offline during nightly restarts) :: contract "
                         "qualification timed out"),
              1u);
    EXPECT_TRUE(cache->keys().empty()) << "not even the first chunk's answers are stored";
}

// A cancelled operation must reach the caller as the original system_error. Turning it into the
// incomplete-lookup error would make a deliberate stop look like a slow broker.
TEST_F(QualifyTest, CancellationPassesThroughWithoutTheErrorLine) {
    broker.cancelled = true;
    test::LogCapture logs;
    EXPECT_THROW(run({broker::Stock("AAPL")}), boost::system::system_error);
    EXPECT_EQ(logs.count("Timeout while trying"), 0u);
}

TEST_F(QualifyTest, UnresolvedContractsComeBackEmptyAndAreNotStored) {
    // Three ways to stay unresolved are tried: two candidates, no candidate, and one candidate
    // without an id. None of them may stop AAPL, in the same call, from being resolved.
    broker.bySymbol["AMBI"] = {qualified(broker::Stock("AMBI", "SMART", "USD"), 11, "AMBI"),
                               qualified(broker::Stock("AMBI", "SMART", "CAD"), 12, "AMBI")};
    Contract noId = broker::Stock("NOID");
    broker.bySymbol["NOID"] = {noId};
    test::LogCapture logs;
    auto got = run({broker::Stock("AMBI"), broker::Stock("NOPE"), noId, broker::Stock("AAPL")});
    EXPECT_FALSE(got[0]);
    EXPECT_FALSE(got[1]);
    EXPECT_FALSE(got[2]);
    ASSERT_TRUE(got[3]);
    EXPECT_EQ(logs.count("contract request returned multiple matches! Can't determine which one "
                         "of 2 to cache"),
              1u);
    EXPECT_EQ(logs.count("No contract ID resolved for: Stock(symbol='NOPE'"), 1u);
    EXPECT_EQ(logs.count("No contract ID resolved for: Stock(symbol='NOID'"), 1u);
    // Neither candidate of an ambiguous answer may be cached, or a later lookup by id would find a
    // choice nobody made.
    EXPECT_FALSE(cache->find(json(11)));
    EXPECT_FALSE(cache->find(json(12)));
}

TEST_F(QualifyTest, RejectedCacheEntryIsAskedAgain) {
    // A descriptor entry of another instrument, as an older run may have left it.
    Contract asked = broker::Stock("AAPL");
    // The local symbol makes the mismatch visible: the request says AAPL and the planted entry
    // says AAPL.OLD, so the entry is refused although it sits under the right key.
    asked.localSymbol = "AAPL";
    cache->set(json(contractToSymbolDescriptor(asked)),
               storedContract(qualified(broker::Stock("AAPL"), 999, "AAPL.OLD")));
    test::LogCapture logs;
    auto got = run({asked});
    EXPECT_EQ(logs.count("BUG: Cached contract doesn't match requested contract? Rejecting cache "
                         "and looking up again."),
              1u);
    EXPECT_EQ(broker.chunkSizes.size(), 1u);
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0]->conId, 265598);
}

TEST_F(QualifyTest, UndecodableEntryIsRemovedAndReplaced) {
    // The kind is one that cannot be decoded. The entry counts as a miss, so the broker is asked
    // once and its answer takes over the key.
    cache->set(json(265598), json{{"kind", "Gone"}, {"contract", json::object()}});
    Contract byId;
    byId.conId = 265598;
    auto got = run({byId});
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(broker.chunkSizes.size(), 1u);
    EXPECT_EQ(contractFromStored(*cache->find(json(265598))).symbol, "AAPL");
}

// The answer without a wait is qualifyThroughCache()'s own when that call would
// only read the cache, and none whenever it would do more; it logs nothing and
// changes nothing, through a cache that keeps its reads or one that does not.
TEST_F(QualifyTest, AnswerWithoutWaitIsTheCachedAnswerOrNone) {
    Contract aapl = broker::Stock("AAPL");
    run({aapl});  // under the id, the descriptor and the symbols
    Contract byId;
    byId.conId = 265598;
    Contract rejected = broker::Stock("AAPL");
    rejected.localSymbol = "AAPL";
    cache->set(json(contractToSymbolDescriptor(rejected)),
               storedContract(qualified(broker::Stock("AAPL"), 999, "AAPL.OLD")));
    Contract undecodable;
    undecodable.conId = 11;
    cache->set(json(11), json{{"kind", "Gone"}, {"contract", json::object()}});
    struct Case {
        const char* what;
        Contract asked;
        bool answered;
    };
    const Case cases[] = {
        {"by descriptor", aapl, true},
        {"by id", byId, true},
        {"an entry the request rejects", rejected, false},
        {"nothing cached", broker::Stock("MSFT"), false},
        {"an entry that does not decode", undecodable, false},
    };
    // Having no cache is a plain miss, not an error.
    EXPECT_FALSE(qualifiedFromCache(nullptr, aapl));
    for (bool keeping : {false, true}) {
        // The reader opens the same directory as the fixture's cache, so entries written above are
        // visible to it.
        util::DiskCache reader(dir, keeping);
        for (const auto& c : cases) {
            const auto before = cache->items();
            test::LogCapture logs;
            // The second pass repeats the lookup after the reader has had a chance to keep the
            // first read, which must not change the answer.
            for (int twice = 0; twice < 2; ++twice) {
                auto got = qualifiedFromCache(&reader, c.asked);
                ASSERT_EQ(got.has_value(), c.answered) << c.what;
                // Unanswered cases skip the waiting call, because it would ask the broker and
                // store the result, and the next round would no longer find the entry as it was
                // set up.
                if (!got) continue;
                const size_t asked = broker.chunkSizes.size();
                auto waited = run({c.asked}, false, &reader);
                ASSERT_TRUE(waited[0]) << c.what;
                EXPECT_TRUE(got->sameFields(*waited[0])) << c.what;
                EXPECT_EQ(broker::kindOf(*got), broker::kindOf(*waited[0])) << c.what;
                EXPECT_EQ(broker.chunkSizes.size(), asked) << c.what;
            }
            EXPECT_TRUE(logs.lines().empty()) << c.what;
            // Even the entry that does not decode must remain; removing it is left to the call
            // that can replace it.
            EXPECT_EQ(cache->items(), before) << c.what;
        }
    }
}

TEST_F(QualifyTest, WithoutCacheEverythingIsSentAndNothingStored) {
    // run() cannot be used here, since it takes a null cache to mean the fixture's own.
    const QualifyRequest request = broker.request();
    auto f = asio::co_spawn(
        io, qualifyThroughCache(nullptr, request, {broker::Stock("AAPL"), broker::Stock("AAPL")}),
        asio::use_future);
    io.run();
    auto got = f.get();
    EXPECT_TRUE(got[0] && got[1]);
    EXPECT_EQ(broker.chunkSizes, std::vector<size_t>{2});
}

TEST(CachedContractCorrupt, RejectsWhatCannotAnswerTheRequest) {
    // The cached option has id 7 and strike 600, and the other contracts differ from it in one
    // respect at a time or leave fields unset.
    Contract opt = qualified(broker::Option("SPY", "20261218", 600, "C"), 7, "SPY 261218C600");
    Contract generic = opt;
    generic.secType = "";
    Contract noId = opt;
    noId.conId = 0;
    struct Case {
        const char* what;
        std::optional<Contract> cached;
        Contract asked;
        bool corrupt;
    };
    Contract otherStrike = broker::Option("SPY", "20261218", 605, "C");
    // A strike of 0 means none was given, so it matches the cached 600, whereas 605 does not.
    Contract anyStrike = broker::Option("SPY", "20261218", 0, "C");
    Contract otherLocal = opt;
    otherLocal.localSymbol = "SPY 261218C605";
    Contract stock = broker::Stock("SPY");
    Contract emptyType;
    emptyType.conId = 7;
    const Case cases[] = {
        {"nothing found", std::nullopt, opt, false},
        {"found without conId", noId, opt, true},
        {"another strike asked", opt, otherStrike, true},
        {"no strike asked", opt, anyStrike, false},
        {"another secType asked", opt, stock, true},
        {"another localSymbol asked", opt, otherLocal, true},
        {"request by conId only", opt, emptyType, false},
        {"found of the generic kind", generic, emptyType, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cachedContractCorrupt(c.cached, c.asked), c.corrupt) << c.what;
}

TEST(StoredContract, EveryFieldAndKindReadsBack) {
    broker::Bag bag("SPY", {{.conId = 1, .ratio = 2, .action = "SELL", .exchange = "CBOE"}},
                    "CBOE");
    bag.deltaNeutralContract = broker::DeltaNeutralContract{5, 0.5, 100};
    Contract fop = broker::FuturesOption("ES", "20261218", 6000, "P", "CME", "50");
    fop.conId = 42;
    fop.localSymbol = "EW3Z6 P6000";
    fop.tradingClass = "EW3";
    fop.includeExpired = true;
    // The two samples together cover combo legs, the delta-neutral part, strike and right, trading
    // class and the expired flag. The bag is cut to its Contract base, which still carries its
    // legs.
    for (const Contract& c : {static_cast<Contract>(bag), fop}) {
        Contract back = contractFromStored(storedContract(c));
        EXPECT_TRUE(back.sameFields(c)) << broker::toString(c);
    }
    // Decoding must refuse a value that is not an object, an unknown kind, and a kind that
    // contradicts the stored security type, here Stock against OPT.
    for (const json& bad : {json(3), json{{"kind", "Gone"}, {"contract", json::object()}},
                            json{{"kind", "Stock"}, {"contract", {{"secType", "OPT"}}}}})
        EXPECT_THROW(contractFromStored(bad), ContractDecodeError) << bad;
}

}  // namespace
}  // namespace kx::app::placement

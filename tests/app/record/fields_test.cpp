// The application record's fields after construction, and the module constants
// behind them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/calc/calc.hpp"
#include "app/core/toolbarstyle.hpp"
#include "app/feeds/algobinder.hpp"
#include "app/helpers/settings.hpp"
#include "app/instruments/instrumentdb.hpp"
#include "app/orders/paperlog.hpp"
#include "app/orders/position_complete.hpp"
#include "app/placement/contract_json.hpp"
#include "app/record/constants.hpp"
#include "app/record/record.hpp"
#include "app/record/sources.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ordermgr.hpp"
#include "util/dualcache.hpp"

#include "tests/scratch_dir.hpp"

namespace kx::app {
namespace {

namespace fs = std::filesystem;

// Sets or removes an environment variable for the life of the object.
class EnvVar {
  public:
    // A null value removes the variable. Only the name's pointer is kept, so the name must outlive
    // the object; the callers pass literals.
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied at once, because the pointer from getenv may no longer be valid
        // after the variable is changed.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was not set before is removed again, not left as an empty string, so later
    // tests see the same environment.
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    // Empty when the variable did not exist, which is different from existing with an empty value.
    std::optional<std::string> old_;
};

TEST(RecordFields, ARecordWithOnlyAnAccountId) {
    // Both variables are removed first, or a value in the developer's shell would replace the
    // defaults checked below.
    EnvVar id("KESTRELIX_IBKR_CLIENT_ID", nullptr);
    EnvVar name("KESTRELIX_CLIENT_NAME", nullptr);
    AppRecord app({.accountId = "DU1"});
    EXPECT_EQ(app.host, "127.0.0.1");
    EXPECT_EQ(app.port, 4001);
    EXPECT_DOUBLE_EQ(app.toolbarUpdateInterval, 2.22);
    EXPECT_EQ(app.clientId, 0);
    EXPECT_EQ(app.customName, "");
    EXPECT_EQ(app.opstate, &app);
    EXPECT_FALSE(app.connected);
    EXPECT_FALSE(app.exiting);
    EXPECT_FALSE(app.isSandbox);
    EXPECT_FALSE(app.algobinder);
    EXPECT_FALSE(app.algobindertask);
    EXPECT_TRUE(app.tasks.list().empty());
    EXPECT_TRUE(app.scheduler.list().empty());
    EXPECT_EQ(app.localvars.size(), 1u);
    EXPECT_EQ(app.localvars.at("exchange"), "SMART");
    EXPECT_EQ(app.toolbarStyle.text(), "fg:default bg:default");

    // accountStatus: the 22 names, in order, at 0.0, and nothing else.
    ASSERT_EQ(app.accountStatus.size(), 22u);
    // Walks the list of names in step with the map, so the order is tested as well as the names.
    size_t i = 0;
    for (const auto& [key, value] : app.accountStatus) {
        EXPECT_EQ(key, LIVE_ACCOUNT_STATUS()[i++]);
        EXPECT_EQ(value, 0.0);
    }
    EXPECT_EQ(app.accountStatus.begin()->first, "AvailableFunds");
    EXPECT_EQ(std::prev(app.accountStatus.end())->first, "SMA");
    // A value written into the map must be visible through calcSource at once, which shows that it
    // reads the record and holds no earlier snapshot.
    app.accountStatus["NetLiquidation"] = 1234.5;
    EXPECT_EQ(app.calcSource.accountValue("NetLiquidation"), 1234.5);
    // No figure has been set for this name, and the source answers with no value instead of 0.0,
    // so a calculation cannot mistake it for a real amount.
    EXPECT_EQ(app.calcSource.accountValue("BuyingPower"), std::nullopt);
    // The calculator reads the record.
    EXPECT_EQ(app.calc.calc(":NL"), util::Decimal("1234.5"));
    // With no quotes in the record, a lookup by row and one by key both give no value instead of
    // throwing.
    EXPECT_EQ(app.calcSource.quoteAtRow(0), std::nullopt);
    EXPECT_EQ(app.calcSource.quoteByKey("AAPL"), std::nullopt);

    // Indexing creates, tests and iteration do not.
    EXPECT_EQ(app.paperLog.count("AAPL"), 0u);
    EXPECT_TRUE(app.paperLog["AAPL"].trades().empty());
    EXPECT_EQ(app.paperLog.count("AAPL"), 1u);
    broker::Stock aapl("AAPL");
    EXPECT_EQ(app.fillers.count(aapl), 0u);
    // The entry made by indexing holds no trade yet, so code that indexes must be ready for a null
    // trade.
    EXPECT_FALSE(app.fillers[aapl].trade);
    EXPECT_EQ(app.fillers.count(aapl), 1u);

    // Without the stores, no disk cache, position book or instrument database is opened.
    EXPECT_FALSE(app.cache);
    EXPECT_FALSE(app.idb);
}

TEST(RecordFields, ClientIdFromTheEnvironmentOrGiven) {
    {
        // Each block has its own EnvVar, whose destructor restores the variable before the next
        // block sets it.
        EnvVar id("KESTRELIX_IBKR_CLIENT_ID", "12");
        AppRecord app({.accountId = "DU1"});
        EXPECT_EQ(app.clientId, 12);
        EXPECT_EQ(app.tasks.name, "vexo client 12 internal");
        EXPECT_EQ(app.scheduler.name, "vexo client 12 scheduler");
    }
    {
        EnvVar id("KESTRELIX_IBKR_CLIENT_ID", "twelve");
        // Text that is not a number is an error, with no fallback to client id 0.
        EXPECT_THROW(AppRecord({.accountId = "DU1"}), util::Error);
        // The variable still holds "twelve" here, so this also shows that a given id keeps the
        // environment from being parsed.
        AppRecord given({.accountId = "DU1", .clientId = 3});
        EXPECT_EQ(given.clientId, 3);
    }
}

TEST(RecordFields, StoresNeedTheDataDirectory) {
    const test::ScratchWorkingDir scratch("kx-fields");
    const fs::path& dir = scratch.path;
    {
        EnvVar data("KESTRELIX_DATA_DIR", nullptr);
        EXPECT_THROW(AppRecord({.accountId = "DU1", .clientId = 0, .stores = true}),
                     util::CacheKeyError);
        // The failure must come before the position store is created, so that a refused start
        // leaves no directory behind.
        EXPECT_FALSE(fs::exists(dir / "positions-Executed-Positions"));
    }
    {
        // setenv copies the value, so the temporary path string need only last until the end of
        // this statement.
        EnvVar data("KESTRELIX_DATA_DIR", (dir / "data").c_str());
        AppRecord app({.accountId = "DU1", .clientId = 0, .stores = true});
        EXPECT_TRUE(app.cache && app.conIdCache && app.ordermgr && app.idb);
        EXPECT_TRUE(fs::exists(dir / "data" / "cache-multipurpose"));
        EXPECT_TRUE(fs::exists(dir / "data" / "cache-contracts"));
        // The position store is made in the working directory, while the two caches go under the
        // data directory. This is why the test needs a scratch working directory.
        EXPECT_TRUE(fs::exists(dir / "positions-Executed-Positions"));
        // The instrument database reads the record's contract cache.
        EXPECT_EQ(app.instrumentState.cachedContract(265598), std::nullopt);
        broker::Contract aapl = broker::Stock("AAPL");
        aapl.conId = 265598;
        // The key is the contract id as a JSON number and the value has the form made by
        // storedContract. The lookup gave nothing before this line and must give an equal contract
        // after it, so the entry survives the round trip.
        app.conIdCache->set(util::json(265598), placement::storedContract(aapl));
        EXPECT_EQ(app.instrumentState.cachedContract(265598), aapl);
    }
}

// The text is read as an integer and any value but zero turns the dump on, so "-1" counts as on.
// An absent variable means off, but "yes" is an error, not off.
TEST(ModuleConstants, DumpQuotesSwitch) {
    EXPECT_FALSE(dumpQuotesFrom(nullptr));
    EXPECT_FALSE(dumpQuotesFrom("0"));
    EXPECT_TRUE(dumpQuotesFrom("1"));
    EXPECT_TRUE(dumpQuotesFrom("-1"));
    EXPECT_THROW(dumpQuotesFrom("yes"), util::Error);
}

TEST(ModuleConstants, AccountNamesAndTheDefaultQuoteList) {
    EXPECT_EQ(LIVE_ACCOUNT_STATUS().size(), 22u);
    const auto& fields = STATUS_FIELDS_PROCESS();
    EXPECT_EQ(fields.size(), 23u);
    for (const char* f : {"BuyingPower", "BuyingPower4", "BuyingPower3", "BuyingPower2", "SMA"})
        EXPECT_TRUE(fields.count(f)) << f;

    const auto quotes = defaultQuoteContracts();
    // The loop below indexes rows by position, so a longer list must stop the test here before it
    // reads past the table.
    ASSERT_EQ(quotes.size(), 15u);
    // The month comes from the shared settings, so the test does not have to change when the
    // futures roll.
    const std::string month = sharedSettings().FUT_EXP;
    // Rows are compared by index, so the order of the default list is fixed too. Only the futures
    // rows are dated, and the index rows have an empty currency.
    struct Row {
        const char* secType;
        const char* symbol;
        const char* exchange;
        const char* currency;
        bool dated;
    } rows[] = {
        {"STK", "QQQ", "SMART", "USD", false},   {"STK", "SPY", "SMART", "USD", false},
        {"STK", "AAPL", "SMART", "USD", false},  {"FUT", "ES", "CME", "USD", true},
        {"FUT", "RTY", "CME", "USD", true},      {"FUT", "MNQ", "CME", "USD", true},
        {"FUT", "GBP", "CME", "USD", true},      {"FUT", "YM", "CBOT", "USD", true},
        {"IND", "SPX", "CBOE", "", false},       {"IND", "VIN", "CBOE", "", false},
        {"IND", "VIF", "CBOE", "", false},       {"IND", "VIX", "CBOE", "", false},
        {"IND", "TICK-NYSE", "NYSE", "", false}, {"IND", "TRIN-NYSE", "NYSE", "", false},
        {"IND", "AD-NYSE", "NYSE", "", false},
    };
    for (size_t i = 0; i < quotes.size(); ++i) {
        EXPECT_EQ(quotes[i].secType, rows[i].secType) << i;
        EXPECT_EQ(quotes[i].symbol, rows[i].symbol) << i;
        EXPECT_EQ(quotes[i].exchange, rows[i].exchange) << i;
        EXPECT_EQ(quotes[i].currency, rows[i].currency) << i;
        EXPECT_EQ(quotes[i].lastTradeDateOrContractMonth, rows[i].dated ? month : "") << i;
        // The defaults carry no contract id, so code that needs one must first have it filled in.
        EXPECT_EQ(quotes[i].conId, 0) << i;
    }
}

}  // namespace
}  // namespace kx::app

// The record's watch list against kx-gateway-sim: restored quotes, quotes added by
// text (spreads through the record's qualification), the toolbar over them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/service/sim.hpp"
#include "tests/scratch_dir.hpp"

namespace kx::app {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

template <class T>
T await(asio::io_context& io, asio::awaitable<T> aw) {
    std::optional<T> out;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
        error = e;
        if (!e) out = std::move(v);
    });
    for (int i = 0; i < 1500 && !out && !error; ++i) {
        io.restart();
        io.run_for(std::chrono::milliseconds(10));
    }
    if (error) std::rethrow_exception(error);
    if (!out) throw std::runtime_error("timed out");
    return std::move(*out);
}

struct ConnectedRecord {
    test::GatewaySimProcess sim;
    asio::io_context io;
    fs::path data = test::scratchDir("kx-cli-quotes");
    std::unique_ptr<AppRecord> record;

    ConnectedRecord() {
        ::setenv("KESTRELIX_DATA_DIR", data.c_str(), 1);
        fs::create_directories(data);
        auto cwd = fs::current_path();
        fs::current_path(data);  // the position book opens in the working directory
        auto saved = spdlog::default_logger();
        record = std::make_unique<AppRecord>(
            AppRecord::Args{.accountId = "DU1234567",
                                 .port = sim.port,
                                 .clientId = 3,
                                 .dispatch = std::make_shared<cmds::Dispatch>(cmds::OpMap{}),
                                 .executor = io.get_executor(),
                                 .customName = "",
                                 .service = true});
        spdlog::set_default_logger(saved);
        fs::current_path(cwd);
        record->accountSummaryTimeout = std::chrono::milliseconds(3000);
        asio::co_spawn(io, record->prepare(), asio::detached);
        for (int i = 0; i < 1500 && !restored(); ++i) {
            io.restart();
            io.run_for(std::chrono::milliseconds(10));
        }
    }
    ~ConnectedRecord() {
        record->stop();
        io.restart();
        io.run_for(std::chrono::milliseconds(50));
        record.reset();
        fs::remove_all(data);
    }
    bool restored() const {
        if (!record->connected) return false;
        for (const auto& t : record->tasks.list())
            if (t->name == "req mkt data") return false;
        return true;
    }
};

TEST(RecordQuotes, RestoreAddByTextAndToolbar) {
    ConnectedRecord env;
    AppRecord& r = *env.record;
    ASSERT_TRUE(env.restored());

    // The start-up restore fills the one quote state.
    ASSERT_TRUE(r.quotes.quoteState.contains(QuoteKey("AAPL")));
    ASSERT_TRUE(r.quotes.quoteState.contains(QuoteKey("SPY")));
    EXPECT_TRUE(r.quoteExists(broker::Stock("AAPL")));
    // The 22 toolbar names first; the summary handler adds further values after them.
    ASSERT_GE(r.accountStatus.size(), 22u);
    EXPECT_EQ(r.accountStatus.begin()->first, "AvailableFunds");

    // A spread text qualifies its legs through the record and links them.
    auto added = await(env.io, r.addQuotes({"buy 1 AAPL sell 2 SPY"}));
    ASSERT_EQ(added.size(), 3u);  // the spread, then its legs
    ASSERT_TRUE(added[0].isBag());
    EXPECT_EQ(added[1].symbol, "AAPL");
    QuoteKey bagKey = watchlist::quoteKeyFor(added[0]);
    quote::ITicker* bag = r.quotes.find(bagKey);
    ASSERT_NE(bag, nullptr);
    ASSERT_EQ(bag->legs.size(), 2u);
    EXPECT_EQ(bag->legs[0].first, 1);
    EXPECT_EQ(bag->legs[0].second, r.quotes.find(QuoteKey("AAPL")));
    EXPECT_EQ(bag->legs[1].first, -2);
    EXPECT_EQ(bag->legs[1].second, r.quotes.find(QuoteKey("SPY")));

    // An unknown symbol adds nothing; a text already quoted returns its contract.
    auto again = await(env.io, r.addQuotes({"NOSUCHSYM", "aapl"}));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].symbol, "AAPL");

    // The toolbar counts its renders on the record and shows one row per quote;
    // rendering fills the ":N" rows.
    r.updatesReconnect = 0;
    std::string bar = r.bottomToolbar();
    EXPECT_EQ(r.updates, 1);
    EXPECT_EQ(r.updatesReconnect, 1);
    EXPECT_NE(bar.find("[3] "), std::string::npos);
    EXPECT_NE(bar.find("AAPL"), std::string::npos);
    EXPECT_NE(bar.find("SPY"), std::string::npos);
    EXPECT_EQ(r.quotes.quotesPositional.size(), r.quotes.quoteState.size());
    auto row0 = await(env.io, r.positionalQuoteRepopulate(":0"));
    ASSERT_TRUE(row0.second);
    EXPECT_EQ(r.scanStringReplacePositionsWithSymbols("x :0 :999"),
              "x " + *row0.first + " NOT_FOUND");
}

}  // namespace
}  // namespace kx::app

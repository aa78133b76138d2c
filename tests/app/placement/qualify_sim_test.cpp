// The record's contract qualification against kx-gateway-sim.

#include "tests/app/placement/record_sim.hpp"

#include "app/placement/qualify.hpp"
#include "app/record/connection.hpp"
#include "broker/errors.hpp"
#include "tests/app/core/logcapture.hpp"
#include "util/dualcache.hpp"

namespace kx::app {
namespace {

using broker::Contract;

// Contracts are qualified through an AppRecord connected to the simulator, first with a working
// connection and then with a dropped one. Answers come back in the order asked, empty where
// nothing single matched, and resolved ones can afterwards be read from the record's cache by id.
TEST(RecordQualify, QualifiesCachesAndReportsWhatDoesNotQualify) {
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
    test::LogCapture logs;
    auto got = s.run(r.qualify({broker::Stock("AAPL"), broker::Index("SPX", "CBOE"),
                                broker::Stock("NOSUCH"), broker::Stock("SHOP", "SMART", "")}));
    ASSERT_EQ(got.size(), 4u);
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0]->conId, 265598);
    EXPECT_EQ(got[1]->conId, 416904);
    EXPECT_FALSE(got[2]);
    EXPECT_FALSE(got[3]) << "SHOP without a currency is ambiguous";
    EXPECT_EQ(logs.count("contract request returned multiple matches!"), 1u);

    // By conId from the cache alone, in its specific kind, with no request.
    Contract byId;
    byId.conId = 265598;
    EXPECT_EQ(r.cachedContract(265598)->symbol, "AAPL");
    // The first call logged its own request, so the capture is cleared before checking that the
    // second call sends none.
    logs.clear();
    auto again = s.run(r.qualify({byId}));
    ASSERT_TRUE(again[0]);
    EXPECT_EQ(broker::kindOf(*again[0]), broker::ContractKind::Stock);
    EXPECT_EQ(logs.count("Qualifying"), 0u);
}

TEST(RecordQualify, LostConnectionFailsTheCallAndStoresNothing) {
    testing::RecordOnSim s;
    AppRecord& r = *s.record;
    // Disconnecting before the first lookup leaves the cache no answer to fall back on, so the
    // call has to fail instead of returning an empty result.
    r.ib.disconnect();
    test::LogCapture logs;
    EXPECT_THROW(s.run(r.qualify({broker::Stock("MSFT")})), placement::QualifyIncompleteError);
    EXPECT_EQ(logs.count("Timeout while trying to qualify 1 contracts"), 1u);
    EXPECT_FALSE(r.cachedContract(272093));
}

}  // namespace
}  // namespace kx::app

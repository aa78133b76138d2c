// `kestrelix start` of the real service against kx-gateway-sim: a simulator that
// refuses connections longer than start waits, and a start-up with 500 saved quotes.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/feeds/http.hpp"
#include "broker/contract.hpp"
#include "tests/app/core_sim.hpp"
#include "tests/app/service_process.hpp"
#include "util/dualcache.hpp"

namespace {

using kx::test::GatewaySimProcess;
using kx::test::ServiceProcess;
using kx::test::STARTUP_LIMIT;
using namespace std::chrono_literals;

bool healthConnected(const ServiceProcess& s) {
    kx::app::HttpGetRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(s.port) + "/health";
    r.timeout = 1s;
    auto answer = kx::app::httpGetBlocking(std::move(r));
    return answer && answer->status == 200 &&
           answer->body.find("\"ib_connected\":true") != std::string::npos;
}

// A TCP connect to 127.0.0.1:`port`: 0, or the error number of its failure.
int connectError(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// The starter stops waiting after 5 s; the service must not die when it writes its
// ready byte later, and start reports the service as started and waiting. Until the
// broker connects nothing listens on the gateway's port: clients are refused at once.
TEST(ServiceStart, GatewayRefusingLongerThanStartWaitsThenAccepting) {
    GatewaySimProcess sim;
    ASSERT_EQ(sim.command("refuse 9000"), "ok");
    ServiceProcess service(sim.port);
    auto started = service.start();
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_NE(started.output.find("started; waiting for IB Gateway at 127.0.0.1:" +
                                  std::to_string(sim.port)),
              std::string::npos)
        << started.output;
    ASSERT_TRUE(service.alive());
    EXPECT_EQ(connectError(service.port), ECONNREFUSED);
    auto status = service.run({"status"});
    EXPECT_NE(status.output.find("waiting for IB Gateway"), std::string::npos) << status.output;
    EXPECT_TRUE(ServiceProcess::waitFor([&] { return healthConnected(service); }, STARTUP_LIMIT))
        << service.appLogs().substr(0, 3000);
    EXPECT_TRUE(service.alive());
    EXPECT_EQ(service.run({"stop"}).status, 0);
}

// 500 saved quotes: the gateway serves at once (the account summary does not wait
// behind the subscriptions) and the subscriptions are restored afterwards.
TEST(ServiceStart, FiveHundredSavedQuotesServeAtOnceAndAreRestored) {
    GatewaySimProcess sim;
    ServiceProcess service(sim.port);
    {
        std::vector<kx::broker::Contract> saved;
        for (int k = 1; k <= 500; ++k) {
            kx::broker::Contract bag;
            bag.symbol = "AAPL";
            bag.secType = "BAG";
            bag.currency = "USD";
            bag.exchange = "SMART";
            kx::broker::ComboLeg aapl, msft;
            aapl.conId = 265598;
            aapl.ratio = k;
            aapl.action = "BUY";
            aapl.exchange = "SMART";
            msft.conId = 272093;
            msft.ratio = 1;
            msft.action = "SELL";
            msft.exchange = "SMART";
            bag.comboLegs = {aapl, msft};
            saved.push_back(bag);
        }
        kx::util::DiskCache cache(service.root / "data" / "cache-multipurpose");
        cache.set(kx::app::cmds::quote_mgmt::groupKey(
                      kx::app::cmds::quote_mgmt::clientSnapshotName(0)),
                  kx::app::cmds::quote_mgmt::snapshotValue(saved));
    }
    auto started = service.start();
    ASSERT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(started.output.find("waiting for IB Gateway"), std::string::npos) << started.output;
    EXPECT_TRUE(healthConnected(service));
    EXPECT_TRUE(ServiceProcess::waitFor(
        [&] { return service.logCount("Restored 500 quotes from snapshot") >= 1; }, STARTUP_LIMIT))
        << service.appLogs().substr(0, 3000);
    EXPECT_TRUE(ServiceProcess::waitFor(
        [&] {
            int subs = 0;
            std::sscanf(sim.command("status").c_str(), "ok sessions=%*d subscriptions=%d", &subs);
            return subs >= 500;
        },
        40s))
        << sim.command("status");
    EXPECT_EQ(service.run({"stop"}).status, 0);
}

}  // namespace

namespace {

// A PID file left by a service that has ended names a pid the machine may have
// given to another process since: ending the fixture leaves that process alone.
TEST(ServiceProcessFixture, AStalePidFileEndsNoOtherProcess) {
    pid_t bystander = ::fork();
    if (bystander == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(bystander, 0);
    {
        ServiceProcess service(1);
        std::filesystem::create_directories(service.root / "home" / ".kestrelix");
        std::ofstream(service.root / "home" / ".kestrelix" / "kestrelix.pid") << bystander;
        EXPECT_FALSE(service.alive());
        service.killHard();
    }
    int status = 0;
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "the bystander was ended";
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, &status, 0);
}

}  // namespace

// The position book of the running service against the simulator's executions:
// a burst of fills cut short by kill -9, more fills while the service is down,
// and after the restart every execution booked exactly once, while the service
// answers requests.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/service/process.hpp"
#include "tests/app/service/sim.hpp"
#include "trading/ordermgr.hpp"

namespace {

using kx::test::GatewaySimProcess;
using kx::test::ServiceProcess;
using kx::test::STARTUP_LIMIT;
using namespace std::chrono_literals;

struct Tally {
    size_t count = 0;
    long long net = 0;
};

Tally simExecutions(GatewaySimProcess& sim, const std::string& symbol) {
    std::string answer = sim.command("executions " + symbol);
    Tally t;
    double net = 0;
    EXPECT_EQ(std::sscanf(answer.c_str(), "ok count=%zu net=%lf", &t.count, &net), 2) << answer;
    t.net = static_cast<long long>(net);
    return t;
}

// The execution ids and net quantity of the book in `service`'s working directory.
Tally bookedTally(const ServiceProcess& service, std::set<std::string>* ids = nullptr) {
    auto saved = std::filesystem::current_path();
    std::filesystem::current_path(service.root / "work");
    Tally t;
    {
        kx::trading::OrderMgr book("Executed Positions");
        for (const auto& [key, pos] : book.positions())
            for (const auto& [id, trade] : pos->trades) {
                t.count += trade.execids.size();
                if (ids) ids->insert(trade.execids.begin(), trade.execids.end());
                t.net += static_cast<long long>(trade.qty.toDouble());
            }
    }
    std::filesystem::current_path(saved);
    return t;
}

// GET /health with a deadline of one second for the whole exchange: the status
// code, or 0 when there was no answer in time.
int healthWithin1s(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 1s;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        const std::string req = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
        std::string answer;
        if (::send(fd, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            while (std::chrono::steady_clock::now() < end) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                answer.append(buf, static_cast<size_t>(n));
                if (answer.find("\r\n\r\n") != std::string::npos) break;
            }
        }
        if (std::chrono::steady_clock::now() < end && answer.rfind("HTTP/1.1 ", 0) == 0)
            status = std::atoi(answer.c_str() + 9);
    }
    ::close(fd);
    return status;
}

TEST(ServiceDurability, FillsCutShortByAKillAndMadeWhileDownAreAllBookedOnce) {
    GatewaySimProcess sim;
    ServiceProcess service(sim.port);
    auto started = service.start();
    ASSERT_EQ(started.status, 0) << started.output;
    ASSERT_TRUE(ServiceProcess::waitFor(
        [&] { return service.logCount("Execution history: ") >= 1; }, STARTUP_LIMIT));

    ASSERT_EQ(sim.command("burst 1500 AAPL"), "ok filled=1500");
    std::this_thread::sleep_for(100ms);
    service.killHard();
    ASSERT_FALSE(service.alive());
    ASSERT_EQ(sim.command("burst 120 AAPL"), "ok filled=120");  // while it is down

    started = service.start();
    ASSERT_EQ(started.status, 0) << started.output;
    ASSERT_TRUE(ServiceProcess::waitFor(
        [&] { return service.logCount("Execution history: ") >= 2; }, STARTUP_LIMIT))
        << service.appLogs().substr(0, 4000);
    auto stopped = service.run({"stop"});
    ASSERT_EQ(stopped.status, 0) << stopped.output;

    const Tally want = simExecutions(sim, "AAPL");
    ASSERT_EQ(want.count, 1620u);
    std::set<std::string> execIds;
    const Tally got = bookedTally(service, &execIds);
    EXPECT_EQ(got.count, want.count) << "every execution once";
    EXPECT_EQ(execIds.size(), want.count) << "none twice";
    EXPECT_EQ(got.net, want.net);
}

// A kill -9 in the middle of a large burst: after the restart the service answers
// at once and keeps answering while it books the fills it missed, which all end
// up booked.
TEST(ServiceDurability, ServesWhileItBooksTheFillsMissedInAKilledBurst) {
    GatewaySimProcess sim;
    ServiceProcess service(sim.port);
    auto started = service.start();
    ASSERT_EQ(started.status, 0) << started.output;
    ASSERT_TRUE(ServiceProcess::waitFor(
        [&] { return service.logCount("Execution history: ") >= 1; }, STARTUP_LIMIT));

    ASSERT_EQ(sim.command("burst 20000 AAPL"), "ok filled=20000");
    ASSERT_TRUE(ServiceProcess::waitFor(
        [&] { return service.logCount("Trade executed for AAPL") >= 200; }, 30s));
    service.killHard();
    ASSERT_FALSE(service.alive());

    // Polled from the restart on, each request with a deadline of one second.
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, missed{0};
    std::atomic<int64_t> firstAnswerMs{-1};
    const auto restart = std::chrono::steady_clock::now();
    std::thread poller([&] {
        while (!stop) {
            const int status = healthWithin1s(service.port);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - restart)
                                .count();
            if (status != 0) {
                ++answered;
                int64_t none = -1;
                firstAnswerMs.compare_exchange_strong(none, ms);
            } else if (firstAnswerMs >= 0) {
                ++missed;  // no answer in a second once it had answered
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    started = service.start();
    const bool recovered =
        ServiceProcess::waitFor([&] { return service.logCount("Execution history: ") >= 2; }, 120s);
    const int duringRecovery = answered;
    stop = true;
    poller.join();
    ASSERT_EQ(started.status, 0) << started.output;
    ASSERT_TRUE(recovered) << service.appLogs().substr(0, 4000);
    EXPECT_GE(firstAnswerMs.load(), 0);
    // Before it serves, the service connects and takes the broker's start-up lists
    // (here the 20,000 completed orders of the burst): about a second on a busy
    // machine; the booking of the missed fills comes after and does not hold it up.
    EXPECT_LT(firstAnswerMs.load(), 5000) << "first answer after the restart";
    EXPECT_EQ(missed.load(), 0) << "requests unanswered for a second while booking";
    EXPECT_GE(duringRecovery, 2);
    EXPECT_GE(service.logCount("Booking an execution the position book did not hold"), 1u);

    auto stopped = service.run({"stop"});
    ASSERT_EQ(stopped.status, 0) << stopped.output;
    const Tally want = simExecutions(sim, "AAPL");
    ASSERT_EQ(want.count, 20000u);
    std::set<std::string> execIds;
    const Tally got = bookedTally(service, &execIds);
    EXPECT_EQ(got.count, want.count) << "every execution once";
    EXPECT_EQ(execIds.size(), want.count) << "none twice";
    EXPECT_EQ(got.net, want.net);
}

}  // namespace

// `scripts/run stop` then `scripts/run`: a new simulator, whose execution ids
// must not repeat those of the last run, or the book refuses every new fill.
TEST(ServiceDurability, FillsOfANewSimulatorRunAreBookedBesideTheLastRunsOnes) {
    auto first = std::make_unique<GatewaySimProcess>();
    ServiceProcess service(first->port);
    auto started = service.start();
    ASSERT_EQ(started.status, 0) << started.output;
    ASSERT_TRUE(
        ServiceProcess::waitFor([&] { return service.logCount("Execution history: ") >= 1; }, 60s));
    const std::vector<std::string> instruments = {"AAPL", "AAPL:OPT", "ES:FUT"};
    auto fillEach = [&](GatewaySimProcess& sim, size_t commissionsBefore) {
        for (const auto& name : instruments)
            ASSERT_EQ(sim.command("burst 2 " + name), "ok filled=2");
        ASSERT_TRUE(ServiceProcess::waitFor(
            [&] { return service.logCount(" commission: ") >= commissionsBefore + 6; }, 60s))
            << service.appLogs().substr(0, 4000);
    };
    fillEach(*first, 0);
    ASSERT_EQ(service.run({"stop"}).status, 0);
    first.reset();

    GatewaySimProcess second;
    started = service.run({"start", "--port", std::to_string(service.port), "--ibkr-port",
                           std::to_string(second.port)});
    ASSERT_EQ(started.status, 0) << started.output;
    ASSERT_TRUE(
        ServiceProcess::waitFor([&] { return service.logCount("Execution history: ") >= 2; }, 60s));
    fillEach(second, 6);
    ASSERT_EQ(service.run({"stop"}).status, 0);

    EXPECT_EQ(service.logCount("Fill refused by the position book"), 0u)
        << service.appLogs().substr(0, 4000);
    std::set<std::string> execIds;
    EXPECT_EQ(bookedTally(service, &execIds).count, 12u) << "both runs' fills";
    EXPECT_EQ(execIds.size(), 12u) << "no execution id of one run repeats in the next";
}

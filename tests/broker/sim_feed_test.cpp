// The simulated gateway's quote feed, read frame by frame off a raw connection:
// a step's quotes go out spread over the step interval, every subscription once
// per step, and a subscription cancelled in the middle of a step gets no more.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "broker/codec.hpp"
#include "broker/contract.hpp"
#include "broker/msg/events.hpp"
#include "broker/msg/ids.hpp"
#include "broker/msg/requests.hpp"
#include "tests/broker/sim_process.hpp"

namespace kx::broker {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace msg = broker::msg;

constexpr int VERSION = 187;

// One API client on a blocking socket: subscribes to KX0001.. and records, for
// each feed step (the RT volume tick's trade time), when each request id's quote
// arrived.
class FeedReader {
  public:
    explicit FeedReader(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("no connection to the simulator");
        write(handshakeRequest());
        readUntil([&] { return handshook_; }, 5s);
        write(encode(msg::StartApi{.clientId = 1, .optionalCapabilities = ""}, VERSION));
    }
    ~FeedReader() { close(fd_); }
    FeedReader(const FeedReader&) = delete;
    FeedReader& operator=(const FeedReader&) = delete;

    void subscribe(int count) {
        std::string frames;
        for (int k = 1; k <= count; ++k) {
            msg::ReqMktData m;
            m.reqId = k;
            m.contract = Stock(fmt::format("KX{:04d}", k));
            m.genericTickList = "233";
            frames += encode(m, VERSION);
        }
        write(frames);
    }

    void write(const std::string& bytes) {
        if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("write to the simulator failed");
    }

    // Reads frames until `done()` holds or `limit` passes; answers done().
    bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!done() && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char* dst = input_.prepare(64 * 1024);
            ssize_t n = read(fd_, dst, 64 * 1024);
            if (n <= 0) throw std::runtime_error("the simulator closed the connection");
            input_.commit(static_cast<size_t>(n));
            const auto at = Clock::now();
            while (auto payload = input_.next()) handle(*payload, at);
        }
        return done();
    }

    // Request id -> arrival, per step trade time.
    std::map<int64_t, std::map<int64_t, std::vector<Clock::time_point>>> steps;
    int64_t subscribedStep = 0;  // the latest trade time carried by a subscription's first ticks
    std::set<int64_t> firstSeen;
    int currentTimes = 0;

  private:
    void handle(std::string_view payload, Clock::time_point at) {
        if (!handshook_) {
            handshook_ = true;  // the server version and its time
            return;
        }
        FieldReader r(payload, VERSION);
        const int id = readId(r);
        if (id == msg::in::CURRENT_TIME) ++currentTimes;
        if (id != msg::in::TICK_STRING) return;
        auto m = decode<msg::TickString>(r);
        if (m.tickType != 48) return;
        // price;size;time;volume;vwap;single
        std::string_view v = m.value;
        for (int field = 0; field < 2; ++field) v.remove_prefix(v.find(';') + 1);
        const int64_t step = std::stoll(std::string(v.substr(0, v.find(';'))));
        if (firstSeen.insert(m.reqId).second) {
            subscribedStep = std::max(subscribedStep, step);
            return;
        }
        steps[step][m.reqId].push_back(at);
    }

    int fd_ = -1;
    FrameBuffer input_;
    bool handshook_ = false;
};

// Feed steps after every subscription was answered, but the latest (still going out).
std::vector<int64_t> completeSteps(const FeedReader& feed) {
    std::vector<int64_t> out;
    for (const auto& [step, arrivals] : feed.steps)
        if (step > feed.subscribedStep) out.push_back(step);
    if (!out.empty()) out.pop_back();
    return out;
}

// The time between the first and the last quote of a step.
std::chrono::microseconds spread(const std::map<int64_t, std::vector<Clock::time_point>>& step) {
    Clock::time_point first = Clock::time_point::max(), last = Clock::time_point::min();
    for (const auto& [reqId, at] : step) {
        first = std::min(first, at.front());
        last = std::max(last, at.front());
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(last - first);
}

TEST(SimFeed, AStepsQuotesAreSpreadAndEachSubscriptionGetsOneQuotePerStep) {
    struct Case {
        const char* what;
        int tickMs;
        int subscriptions;
        std::chrono::milliseconds spreadAtLeast;  // seen in some step; 0: not looked at
    };
    for (const Case& c : {
             // A slot of 1 ms each: subscription k goes out k ms after the step.
             Case{"fewer subscriptions than slots", 100, 40, 20ms},
             // Ten to a slot.
             Case{"more subscriptions than slots", 4, 40, 0ms},
         }) {
        SCOPED_TRACE(c.what);
        test::SimProcess sim({"--tick-ms", std::to_string(c.tickMs), "--extra-stocks", "60"});
        FeedReader feed(sim.port);
        feed.subscribe(c.subscriptions);
        auto spreadSeen = [&] {
            for (int64_t step : completeSteps(feed))
                if (spread(feed.steps[step]) >= c.spreadAtLeast) return true;
            return false;
        };
        ASSERT_TRUE(
            feed.readUntil([&] { return completeSteps(feed).size() >= 5 && spreadSeen(); }, 10s));
        for (int64_t step : completeSteps(feed)) {
            const auto& arrivals = feed.steps[step];
            ASSERT_EQ(arrivals.size(), static_cast<size_t>(c.subscriptions)) << "step " << step;
            for (const auto& [reqId, at] : arrivals)
                EXPECT_EQ(at.size(), 1u) << "step " << step << " request " << reqId;
        }
    }
}

TEST(SimFeed, ASubscriptionCancelledInTheMiddleOfAStepGetsNoMoreQuotes) {
    test::SimProcess sim({"--tick-ms", "100", "--extra-stocks", "60"});
    FeedReader feed(sim.port);
    feed.subscribe(40);
    ASSERT_TRUE(feed.readUntil([&] { return !completeSteps(feed).empty(); }, 10s));
    // Right after a step's first quote: the others are still to go out.
    const int64_t before = feed.steps.rbegin()->first;
    ASSERT_TRUE(feed.readUntil([&] { return feed.steps.rbegin()->first > before; }, 5s));
    std::string frames;
    for (int64_t reqId = 2; reqId <= 40; reqId += 2)
        frames += encode(msg::CancelMktData{.reqId = reqId}, VERSION);
    frames += encode(msg::ReqCurrentTime{}, VERSION);
    feed.write(frames);
    // Quotes already written come ahead of the answer; none may follow it.
    ASSERT_TRUE(feed.readUntil([&] { return feed.currentTimes == 1; }, 5s));
    const int64_t cancelledAt = feed.steps.rbegin()->first;
    feed.steps.clear();
    auto later = [&] {
        return std::count_if(feed.steps.begin(), feed.steps.end(),
                             [&](const auto& s) { return s.first > cancelledAt; });
    };
    ASSERT_TRUE(feed.readUntil([&] { return later() >= 4; }, 10s));
    const int64_t latest = feed.steps.rbegin()->first;  // may still be going out
    for (const auto& [step, arrivals] : feed.steps) {
        for (const auto& [reqId, at] : arrivals)
            EXPECT_EQ(reqId % 2, 1) << "cancelled request " << reqId << " in step " << step;
        if (step > cancelledAt && step < latest) {
            EXPECT_EQ(arrivals.size(), 20u) << "step " << step;
        }
    }
}

}  // namespace
}  // namespace kx::broker

// calendar, say and reconnect.

#include <gmock/gmock.h>

#include <boost/asio/co_spawn.hpp>

#include "app/cmds/registry/registry.hpp"
#include "app/cmds/utilities/calendar.hpp"
#include "app/core/commands.hpp"
#include "app/feeds/tonvik.hpp"
#include "app/record/connection.hpp"
#include "tests/app/cmds/harness.hpp"
#include "tests/app/feeds/speech_server.hpp"
#include "tests/app/record/service_record.hpp"
#include "tests/app/service/sim.hpp"
#include "util/clock.hpp"

namespace kx::test {
namespace {

using app::cmds::utilities::calendarData;
using app::cmds::utilities::calendarText;
using Housekeeping = CommandsFixture;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    EXPECT_EQ(at, text.size()) << "every line ends with a line break";
    return out;
}

size_t dayCount(const json& data) {
    size_t n = 0;
    for (const auto& m : data["months"]) n += m["days"].size();
    return n;
}

TEST(YearCalendar, TextLayoutOf2025) {
    auto lines = linesOf(calendarText(2025));
    ASSERT_EQ(lines.size(), 36u);
    EXPECT_EQ(lines[0], std::string(34, ' ') + "2025");
    EXPECT_EQ(lines[1], "");
    const std::string gap(6, ' ');
    EXPECT_EQ(lines[2], std::string(6, ' ') + "January" + std::string(7, ' ') + gap +
                            std::string(6, ' ') + "February" + std::string(6, ' ') + gap +
                            std::string(7, ' ') + "March");
    EXPECT_EQ(lines[3], "Su Mo Tu We Th Fr Sa      Su Mo Tu We Th Fr Sa      Su Mo Tu We Th Fr Sa");
    EXPECT_EQ(lines[4], "          1  2  3  4                         1                         1");
    // March has six weeks: the sixth line of the first row holds only its 30 and 31.
    EXPECT_EQ(lines[9], std::string(52, ' ') + "30 31");
    for (const auto& l : lines) {
        EXPECT_LE(l.size(), 72u);
        EXPECT_TRUE(l.empty() || l.back() != ' ') << "'" << l << "'";
    }
}

TEST(YearCalendar, DaysAndWeekColumns) {
    struct Case {
        int64_t year;
        size_t days;
        int febDays;
        int jan1Week;
    };
    // 1 January: 2025 a Wednesday, 2024 a Monday, 2000 a Saturday, year 0 a Saturday,
    // -1 a Friday; 1900 is no leap year, 2000 and year 0 are.
    for (const Case& c : {Case{2025, 365, 28, 4}, Case{2024, 366, 29, 2}, Case{2000, 366, 29, 7},
                          Case{1900, 365, 28, 2}, Case{0, 366, 29, 7}, Case{-1, 365, 28, 6}}) {
        json data = calendarData(c.year);
        EXPECT_EQ(data["year"], c.year);
        EXPECT_EQ(data["first_weekday"], "SUNDAY");
        ASSERT_EQ(data["months"].size(), 12u);
        EXPECT_EQ(dayCount(data), c.days) << c.year;
        EXPECT_EQ(data["months"][1]["days"].size(), static_cast<size_t>(c.febDays)) << c.year;
        EXPECT_EQ(data["months"][0]["days"][0], json({{"day", 1}, {"week", c.jan1Week}})) << c.year;
    }
    // The weekdays repeat every 400 years, also at the ends of the range.
    for (auto [huge, same] : {std::pair<int64_t, int64_t>{8000000000000002025, 2025},
                              {INT64_MAX, 2207},
                              {INT64_MIN, 2192},
                              {-8000000000000000000, 2000}}) {
        EXPECT_EQ(calendarData(huge)["months"], calendarData(same)["months"]) << huge;
    }
    json y2025 = calendarData(2025);
    EXPECT_EQ(y2025["months"][1]["days"][0]["week"], 7);  // 1 February: a Saturday
    EXPECT_EQ(y2025["months"][5]["days"][0]["week"], 1);  // 1 June: a Sunday
    EXPECT_EQ(y2025["months"][11]["month"], 12);
}

TEST_F(Housekeeping, CalendarChoosesItsYear) {
    // 1 January 2026, 03:00 UTC: still 31 December 2025 in New York.
    util::ManualClock clock(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) +
                            std::chrono::hours(3));
    util::ScopedClock use(clock);
    struct Case {
        std::string args;
        int64_t year;
    };
    for (const Case& c : {Case{"", 2025}, Case{"abc", 2025}, Case{"2024", 2024},
                          Case{"2025 1999", 2025}, Case{"-5", -5}, Case{"+12", 12}}) {
        logs.clear();
        EXPECT_EQ(runop("calendar", c.args)["year"], c.year) << c.args;
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_EQ(logs.lines()[0].rfind("[" + std::to_string(c.year) + "] Calendar:\n", 0), 0u);
    }
}

TEST_F(Housekeeping, SaySpeaksInATaskNamedByThePhrase) {
    SpeechServer server(io);
    server.silent = true;  // the request stays open, so the task stays listed
    record.speak = std::make_unique<app::TonvikClient>(server.url());
    EXPECT_EQ(runop("say", "Hello   world"), nullptr);
    bool listed = false;
    for (const auto& t : record.tasks.list()) listed |= t->name == "Hello world";
    EXPECT_TRUE(listed);
    turnUntil([&] { return !server.targets.empty(); });
    ASSERT_EQ(server.targets.size(), 1u);
    EXPECT_EQ(server.targets[0], "/say?voice=Alex&say=Hello%20world&speed=250&prio=-100");
}

using app::test_service::runUntil;

// A connected service record with the registered commands.
struct ConnectedService {
    GatewaySimProcess sim;
    app::test_service::ServiceRecord svc{sim.port, app::cmds::OP_MAP()};
    app::AppRecord& r = *svc.record;

    ConnectedService() {
        bool prepared = false;
        boost::asio::co_spawn(svc.io, r.prepare(), [&](std::exception_ptr) { prepared = true; });
        EXPECT_TRUE(runUntil(svc.io, [&] { return prepared && svc.restoreDone(); }));
    }
    json run(const std::string& args, const std::string& command = "reconnect") {
        bool done = false;
        json result = "unset";
        boost::asio::co_spawn(svc.io, r.dispatch->runop(command, args, &r),
                              [&](std::exception_ptr, json j) {
                                  done = true;
                                  result = std::move(j);
                              });
        EXPECT_TRUE(runUntil(svc.io, [&] { return done; }));
        return result;
    }
};

TEST(ReconnectCommand, ReconnectsOrStaysDownOnAStopWord) {
    ConnectedService c;
    auto& r = c.r;
    auto& svc = c.svc;
    auto run = [&](const std::string& args) { return c.run(args); };
    LogCapture logs;
    for (std::string word : {"", "now"}) {
        logs.clear();
        EXPECT_EQ(run(word), nullptr);
        // Ours; the broker client's own line goes to its channel, the "-ibkr.log" run log.
        EXPECT_EQ(logs.count("Disconnected from 127.0.0.1:"), 1u);
        ASSERT_TRUE(runUntil(svc.io, [&] { return r.ib.isConnected() && svc.restoreDone(); }));
        EXPECT_EQ(logs.count("Connecting to IBKR API..."), 1u);
    }

    logs.clear();
    EXPECT_EQ(run("Bye"), nullptr);
    EXPECT_TRUE(r.exiting);
    ASSERT_TRUE(runUntil(svc.io, [&] { return svc.restoreDone(); }));
    EXPECT_FALSE(r.ib.isConnected());
    EXPECT_EQ(logs.count("Connecting to IBKR API..."), 0u);

    // Nothing open ("None"): after the stop, reconnect connects again.
    logs.clear();
    EXPECT_EQ(run(""), nullptr);
    EXPECT_THAT(logs.lines(), ::testing::Contains("None"));
    EXPECT_FALSE(r.exiting);
    EXPECT_TRUE(runUntil(svc.io, [&] { return r.ib.isConnected() && svc.restoreDone(); }));
    EXPECT_EQ(logs.count("Connecting to IBKR API..."), 1u);
    EXPECT_EQ(svc.fatal, 0);
}

// A first word shared by several commands, or naming none, is refused with the
// word: the service's standard output is the null device, so a listing would be lost.
TEST(ServiceDispatcher, SharedPrefixesAndUnknownNamesAreRefused) {
    ConnectedService c;
    for (std::string word : {"q", "nosuchcommand"}) {
        std::string error;
        bool done = false;
        boost::asio::co_spawn(c.svc.io, c.r.dispatch->runop(word, "", &c.r),
                              [&](std::exception_ptr e, json) {
                                  done = true;
                                  try {
                                      if (e) std::rethrow_exception(e);
                                  } catch (const std::exception& x) {
                                      error = x.what();
                                  }
                              });
        EXPECT_TRUE(runUntil(c.svc.io, [&] { return done; }));
        EXPECT_EQ(error, "Unknown command: " + word);
    }
}

// An underlying the broker does not qualify has no contract id and no quote: the
// answer is the open-interest one, not a failure of the command.
TEST(MaxPainCommand, WithoutTheKeyAnUnknownUnderlyingAnswersThatTheKeyIsMissing) {
    ::unsetenv("TRADIER_KEY");
    ConnectedService c;
    json r = c.run("NOSUCHSYM 04-17", "maxpain");
    ASSERT_TRUE(r.is_object()) << r.dump();
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["error"].get<std::string>().rfind("TRADIER_KEY is not set: maxpain", 0), 0u)
        << r.dump();
}

// rid reads the counter: two runs with nothing between show the same id, and the
// server's next id is asked for (its answer only shows in the server's log).
TEST(RidCommand, ReadsTheNextRequestIdWithoutTakingIt) {
    ConnectedService c;
    json first = c.run("", "rid");
    json second = c.run("", "rid");
    ASSERT_TRUE(first.is_object()) << first.dump();
    EXPECT_EQ(first["request_id"], second["request_id"]);
    EXPECT_EQ(first["request_id"], c.r.ib.peekReqId());
    EXPECT_TRUE(first["next_request_id"].is_null());
    const int64_t taken = c.r.ib.getReqId();
    EXPECT_EQ(c.run("", "rid")["request_id"], taken + 1);

    // Nothing goes to the broker: fifty runs leave its paced send queue alone.
    auto received = [&] {
        const std::string status = c.sim.command("status");
        const size_t at = status.find("messages=");
        return at == std::string::npos ? -1L : std::stol(status.substr(at + 9));
    };
    const long before = received();
    ASSERT_GE(before, 0);
    for (int i = 0; i < 50; ++i) c.run("", "rid");
    runUntil(c.svc.io, [] { return false; }, 1500);  // past one pacing window
    EXPECT_LT(received() - before, 10);
}

TEST(ReconnectCommand, AStopWordEndsARetryingReconnect) {
    ConnectedService c;
    LogCapture logs;
    EXPECT_EQ(c.sim.command("refuse 60000").substr(0, 2), "ok");
    EXPECT_EQ(c.sim.command("drop").substr(0, 2), "ok");
    ASSERT_TRUE(runUntil(c.svc.io, [&] { return logs.count("Failed to connect to IB Gateway"); }));
    EXPECT_EQ(c.run("stop"), nullptr);
    EXPECT_THAT(logs.lines(), ::testing::Contains("None"));
    ASSERT_TRUE(runUntil(c.svc.io, [&] { return c.svc.restoreDone(); }));
    EXPECT_EQ(c.svc.fatal, 0);
    EXPECT_FALSE(c.r.ib.isConnected());
}

}  // namespace
}  // namespace kx::test

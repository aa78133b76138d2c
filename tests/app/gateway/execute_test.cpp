// The execute route over a real socket: every outcome of the answer envelope, the
// name lookup and argument text handed to the dispatcher, and the route's log lines.

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <regex>
#include <thread>

#include "app/cmds/dispatch.hpp"
#include "app/cmds/registry/registry.hpp"
#include "tests/app/gateway/harness.hpp"
#include "util/log.hpp"

namespace {

using namespace kx::app::cmds;
using kx::util::json;
using Json = nlohmann::ordered_json;

// One counter for the whole process, so a test that reads it sets it to 0 first. Slow, Talk,
// Levels, Flood and Later do not add to it.
int runs = 0;  // bodies entered, to see that help and refusals run nothing

// A command whose answer is whatever F{}() gives. F is a stateless type, so each result shape
// below gets its own command class without another coroutine body.
template <class F>
struct Returns : IOp {
    using IOp::IOp;
    std::vector<kx::util::DArg> argmap() override { return {}; }
    boost::asio::awaitable<json> run() override {
        ++runs;
        co_return F{}();
    }
};
struct Five {
    // An object whose one key is "result" is unwrapped in the envelope: the client reads
    // "result":5, not an object within an object.
    json operator()() const { return {{"result", 5}}; }
};
struct Pair {
    // A second key stops the unwrapping, so the client gets {"result":5,"other":1} whole under
    // "result".
    json operator()() const { return {{"result", 5}, {"other", 1}}; }
};
struct Usage {
    // Nothing is thrown here: an "error" key in a returned object is enough to make the answer a
    // 400 COMMAND_ERROR with this text as its message.
    json operator()() const { return {{"error", "usage: err <x>"}}; }
};
struct Nested {
    // The error sits one level down, under "result", and is not a string. It still makes a 400,
    // and the object {"why":1} is passed on as the message.
    json operator()() const { return {{"result", {{"error", {{"why", 1}}}}}}; }
};
struct Nothing {
    json operator()() const { return nullptr; }
};
struct Name {
    // This name is the start of the next command's name. The exact match has to win for "report",
    // while "reporte" can only mean "reporter" and "rep" fits both and is refused.
    json operator()() const { return "report"; }
};
struct NameEr {
    json operator()() const { return "reporter"; }
};

struct Boom : IOp {
    using IOp::IOp;
    std::vector<kx::util::DArg> argmap() override { return {}; }
    boost::asio::awaitable<json> run() override {
        ++runs;
        throw kx::util::Error("kaput");
        // Not reached, but a co_ keyword is what makes run() a coroutine. Without it the throw
        // would leave a plain function at the call, not the awaitable when it is awaited.
        co_return nullptr;
    }
};

// Raises the error its one word names.
struct Fault : IOp {
    using IOp::IOp;
    std::vector<kx::util::DArg> argmap() override { return {{.name = "kind"}}; }
    boost::asio::awaitable<json> run() override {
        ++runs;
        const std::string kind = arg("kind").get<std::string>();
        // The order of these tests does not matter, as a kind equals at most one word. Each line
        // raises a different exception type, which is what the route turns into a status.
        if (kind == "input") throw kx::util::InputError("no such row");
        if (kind == "refused") throw kx::util::RefusedError("order refused");
        // Without a third argument the service counts as down, which answers 503. The next case
        // passes false and becomes 502 with the word "failed" in its message.
        if (kind == "down") throw kx::util::OutsideError("options data service", "refused");
        if (kind == "failed")
            throw kx::util::OutsideError("options data service", "no JSON", false);
        // at() checks the index, so on an empty vector this raises std::out_of_range. The cast
        // only discards the value.
        if (kind == "range") (void)std::vector<int>().at(1);
        if (kind == "argument") throw std::invalid_argument("stoi");
        // Asking a JSON string for an int raises the JSON library's own type error, an exception
        // that does not come from this program's error types.
        if (kind == "json") (void)json("text").get<int>();
        // Reached by a kind that matches none above, such as "service" in the table of cases.
        throw kx::util::Error("broken");
    }
};

struct Qty : IOp {
    using IOp::IOp;
    std::vector<kx::util::DArg> argmap() override {
        // std::stoi throws on "abc". Raised while arguments are converted, that is the user's
        // mistake and a 400, whereas the same exception type thrown inside run() by Fault is a
        // 500.
        return {{.name = "qty",
                 .convert = [](const json& w) { return json(std::stoi(w.get<std::string>())); },
                 .errmsg = "a whole number"}};
    }
    boost::asio::awaitable<json> run() override {
        ++runs;
        // The value is the converted one, so "qty 7" answers the number 7 and not the string "7".
        co_return arg("qty");
    }
};

struct Echo : IOp {
    using IOp::IOp;
    // The star collects the remaining words into one array, and the argument is then read by its
    // name without the star.
    std::vector<kx::util::DArg> argmap() override { return {{.name = "*words"}}; }
    boost::asio::awaitable<json> run() override {
        ++runs;
        co_return arg("words");
    }
};

struct Slow : IOp {
    using IOp::IOp;
    std::vector<kx::util::DArg> argmap() override { return {}; }
    boost::asio::awaitable<json> run() override {
        // Waiting on a timer of the coroutine's own executor suspends the command and leaves the
        // loop free for other requests. A sleep here would block them and defeat the tests of
        // concurrency.
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(40));
        co_await t.async_wait(boost::asio::use_awaitable);
        co_return "slow";
    }
};

// Logs, waits, logs again: its lines around a wait in which other requests run.
struct Talk : IOp {
    using IOp::IOp;
    std::vector<kx::util::DArg> argmap() override { return {{.name = "*words"}}; }
    boost::asio::awaitable<json> run() override {
        // With no words the array is empty and indexing it would be invalid, so the name falls
        // back to "talk".
        const std::string who = arg("words").empty() ? "talk" : arg("words")[0].get<std::string>();
        kx::util::log::info("{} before", who);
        // The wait is longer than the 50 ms after which Later logs, so a late line can fall
        // between this command's two lines.
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(150));
        co_await t.async_wait(boost::asio::use_awaitable);
        kx::util::log::info("{} after", who);
        co_return nullptr;
    }
};

// One line at each level, a debug line that the log key leaves out among them.
struct Levels : IOp {
    using IOp::IOp;
    std::vector<kx::util::DArg> argmap() override { return {}; }
    boost::asio::awaitable<json> run() override {
        // The name given here is the one the answer shows as the level of the line written below:
        // {"level":"FRAME", ...}.
        kx::util::log::registerLevel("FRAME", 25);
        kx::util::log::debug("not shown");
        kx::util::log::info("an info");
        kx::util::log::write("FRAME", "a | table");
        kx::util::log::warning("a warning");
        // Goes to spdlog directly and not through kx::util::log, to show that such a line reaches
        // the answer too.
        spdlog::error("straight to spdlog");
        co_return nullptr;
    }
};

// For each pair of words `n` `width`: n lines of `width` characters, double quotes
// when the width is written after a "q".
struct Flood : IOp {
    using IOp::IOp;
    std::vector<kx::util::DArg> argmap() override { return {{.name = "*counts"}}; }
    boost::asio::awaitable<json> run() override {
        const auto words = arg("counts").get<std::vector<std::string>>();
        // Words are taken in twos, and a last word without a partner is ignored. "flood 2 100000 3
        // 10" logs two lines of 100,000 characters and then three of 10.
        for (size_t w = 0; w + 1 < words.size(); w += 2) {
            // "q1000" means 1,000 double quotes: the q is skipped before the number is read. A
            // quote is escaped in JSON, so such a line takes about twice the room of one made of
            // x.
            const bool quotes = words[w + 1].starts_with('q');
            const std::string line(std::stoul(words[w + 1].substr(quotes ? 1 : 0)),
                                   quotes ? '"' : 'x');
            // The text is passed as an argument of "{}" and not as the format itself, so its
            // content is never read as a format string.
            for (int i = 0; i < std::stoi(words[w]); ++i) kx::util::log::info("{}", line);
        }
        co_return nullptr;
    }
};

// Starts work that logs after the answer.
struct Later : IOp {
    using IOp::IOp;
    std::vector<kx::util::DArg> argmap() override { return {}; }
    boost::asio::awaitable<json> run() override {
        auto ex = co_await boost::asio::this_coro::executor;
        // The lambda itself is handed over, not the result of calling it, so co_spawn keeps the
        // captured executor alive while the coroutine is suspended. Detached, the work is awaited
        // by nobody and outlives run().
        boost::asio::co_spawn(
            ex,
            [ex]() -> boost::asio::awaitable<void> {
                // 50 ms is meant to outlast the answer to "later", which has nothing to wait for.
                boost::asio::steady_timer t(ex, std::chrono::milliseconds(50));
                co_await t.async_wait(boost::asio::use_awaitable);
                kx::util::log::info("late line");
            },
            boost::asio::detached);
        // Logged while the command is still running, so of its two lines this is the one that
        // belongs in the answer.
        kx::util::log::info("started");
        co_return nullptr;
    }
};

// testMap() refers to these entries by position, so a new class goes at the end: one put in the
// middle would shift every index after it. Static storage keeps the pointers valid for as long as
// the map.
CommandClass classes[] = {
    commandClass<Returns<Five>>("IOpFive", "t", "Five\n"),
    commandClass<Returns<Pair>>("IOpPair", "t", ""),
    commandClass<Returns<Usage>>("IOpUsage", "t", ""),
    commandClass<Returns<Nested>>("IOpNested", "t", ""),
    commandClass<Returns<Nothing>>("IOpNothing", "t", ""),
    commandClass<Boom>("IOpBoom", "t", ""),
    commandClass<Qty>("IOpQty", "t", ""),
    commandClass<Echo>("IOpEcho", "t", ""),
    commandClass<Slow>("IOpSlow", "t", ""),
    commandClass<Returns<Name>>("IOpReport", "t", ""),
    commandClass<Returns<NameEr>>("IOpReporter", "t", ""),
    commandClass<Talk>("IOpTalk", "t", ""),
    commandClass<Levels>("IOpLevels", "t", ""),
    commandClass<Flood>("IOpFlood", "t", ""),
    commandClass<Later>("IOpLater", "t", ""),
    commandClass<Fault>("IOpFault", "t", ""),
};

const OpMap& testMap() {
    // The names are also test data for the lookup by prefix. "fi" must fit "five" alone and "rep"
    // must fit two names, so a new name beginning with either changes what the cases expect.
    // "quiet" and "nothing" share one class.
    static const OpMap map = {
        {"Tests",
         {{"five", &classes[0]},
          {"pair", &classes[1]},
          {"usage", &classes[2]},
          {"nested", &classes[3]},
          {"nothing", &classes[4]},
          {"boom", &classes[5]},
          {"qty", &classes[6]},
          {"echo", &classes[7]},
          {"slow", &classes[8]},
          {"report", &classes[9]},
          {"reporter", &classes[10]},
          {"quiet", &classes[4]},
          {"talk", &classes[11]},
          {"levels", &classes[12]},
          {"flood", &classes[13]},
          {"later", &classes[14]},
          {"fault", &classes[15]}}},
    };
    return map;
}

class GatewayExecute : public ::testing::Test {
  protected:
    // Keeps the newest 200 lines and drops older ones. A test that searches the log must therefore
    // not log more than that between the line it wants and the search.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> logs =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
    std::unique_ptr<kx::test::GatewayHarness> gw;

    void SetUp() override {
        // Only the message is kept, with no time or level in front, so tests can compare whole
        // lines.
        logs->set_pattern("%v");
        // The sink is added before the gateway exists, so nothing is logging through the gateway
        // while the logger's list of sinks changes.
        spdlog::default_logger()->sinks().push_back(logs);
        // The gateway and its dispatcher get the same map: a name found by one has to be a command
        // that the other can run.
        gw = std::make_unique<kx::test::GatewayHarness>(testMap(),
                                                        std::make_shared<Dispatch>(testMap()));
    }
    void TearDown() override {
        // The gateway goes first, for the same reason in reverse. pop_back() then removes this
        // test's sink, provided nothing was added after it.
        gw.reset();
        spdlog::default_logger()->sinks().pop_back();
    }
    kx::test::HttpReply execute(const std::string& cmd) {
        // dump() escapes quotes and backslashes, so cmd can be written here as the user would type
        // it.
        return gw->post("/api/v1/execute", Json{{"cmd", cmd}}.dump());
    }
    std::vector<std::string> logLines() {
        // The formatted lines end in the platform's line break, which is stripped below so that
        // comparisons with == work.
        auto lines = logs->last_formatted();
        for (auto& l : lines)
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        return lines;
    }
};

// Who is at fault decides the status: the user's mistake and the broker's refusal
// 400, an outside service by its name 503 (down) or 502 (failed), and every other
// error 500, a standard one raised inside a command included.
TEST_F(GatewayExecute, TheFaultDecidesTheStatus) {
    const struct {
        const char* kind;
        unsigned status;
        // The beginning of the error object as text, not all of it: for "range" and "json" the
        // message is worded by a library, so only the code is compared.
        const char* want;
    } cases[] = {
        {"input", 400, R"({"code":"COMMAND_ERROR","message":"no such row"})"},
        {"refused", 400, R"({"code":"COMMAND_ERROR","message":"order refused"})"},
        {"down", 503,
         R"({"code":"SERVICE_UNAVAILABLE","message":"options data service unavailable: refused","service":"options data service"})"},
        {"failed", 502,
         R"({"code":"UPSTREAM_ERROR","message":"options data service failed: no JSON","service":"options data service"})"},
        {"range", 500, R"({"code":"EXECUTION_ERROR")"},
        {"argument", 500, R"({"code":"EXECUTION_ERROR","message":"stoi"})"},
        {"json", 500, R"({"code":"EXECUTION_ERROR")"},
        {"service", 500, R"({"code":"EXECUTION_ERROR","message":"broken"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The word "fault" picks the command, and the kind after it becomes its one argument.
        auto r = execute(std::string("fault ") + c.kind);
        EXPECT_EQ(r.status, c.status);
        const Json j = r.json();
        EXPECT_EQ(j["success"], false);
        // The error keeps the key order of the answer, so code, message and service are checked
        // for their order as well as their values.
        EXPECT_TRUE(j["error"].dump().starts_with(c.want)) << j["error"].dump();
    }
}

TEST_F(GatewayExecute, EveryOutcomeOfTheEnvelope) {
    struct Case {
        const char* cmd;
        unsigned status;
        const char* want;  // the answer without request_id and execution_time_ms
        // Whether the answer carries execution_time_ms. In these cases results and COMMAND_ERROR
        // do, while an exception answered as EXECUTION_ERROR, an empty command and an unknown name
        // do not.
        bool timed;
    } cases[] = {
        {"five", 200, R"({"success":true,"result":5})", true},
        {"pair", 200, R"({"success":true,"result":{"result":5,"other":1}})", true},
        {"nothing", 200, R"({"success":true,"result":null})", true},
        {"five?", 200, R"({"success":true,"result":null})", true},
        {"fi?", 200, R"({"success":true,"result":null})", true},
        {"usage", 400,
         R"({"success":false,"error":{"code":"COMMAND_ERROR","message":"usage: err <x>"}})", true},
        {"nested", 400, R"({"success":false,"error":{"code":"COMMAND_ERROR","message":{"why":1}}})",
         true},
        {"boom", 500, R"({"success":false,"error":{"code":"EXECUTION_ERROR","message":"kaput"}})",
         false},
        {"echo  a    b", 200, R"({"success":true,"result":["a","b"]})", true},
        {"echo \"a  b\"", 200, R"({"success":true,"result":["a b"]})", true},
        {"qty 7", 200, R"({"success":true,"result":7})", true},
        {"report", 200, R"({"success":true,"result":"report"})", true},
        {"reporte", 200, R"({"success":true,"result":"reporter"})", true},
        {"   ", 400,
         R"({"success":false,"error":{"code":"EMPTY_COMMAND","message":"Empty command"}})", false},
        {"", 400, R"({"success":false,"error":{"code":"EMPTY_COMMAND","message":"Empty command"}})",
         false},
        {"rep", 404,
         R"({"success":false,"error":{"code":"INVALID_COMMAND","message":"Unknown command: rep"}})",
         false},
        {"Five", 404,
         R"({"success":false,"error":{"code":"INVALID_COMMAND","message":"Unknown command: Five"}})",
         false},
        {"?", 404,
         R"({"success":false,"error":{"code":"INVALID_COMMAND","message":"Unknown command: "}})",
         false},
        {"five??", 404,
         R"({"success":false,"error":{"code":"INVALID_COMMAND","message":"Unknown command: five?"}})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto r = execute(c.cmd);
        EXPECT_EQ(r.status, c.status);
        Json j = r.json();
        // Stops here if the id is missing, since [] would add a null and reading that as a string
        // would throw.
        ASSERT_TRUE(j.contains("request_id"));
        EXPECT_TRUE(
            std::regex_match(j["request_id"].get<std::string>(), std::regex("req-[0-9a-f]{8}")));
        // Json is the ordered type, so iteration follows the order of the answer's text and the
        // first two keys can be checked by position.
        EXPECT_EQ(std::vector<std::string>({j.begin().key(), std::next(j.begin()).key()}),
                  std::vector<std::string>({"success", "request_id"}));
        EXPECT_EQ(j.contains("execution_time_ms"), c.timed);
        // The command's log lines come last, in every answer.
        ASSERT_TRUE(j.contains("log"));
        EXPECT_TRUE(j["log"].is_array());
        EXPECT_EQ((--j.end()).key(), "log");
        if (c.timed) {
            EXPECT_TRUE(j["execution_time_ms"].is_number_integer());
            // The time is the second key from the end, right before the log.
            EXPECT_EQ(std::prev(j.end(), 2).key(), "execution_time_ms");
        }
        // The id and the time differ from run to run and the log has its own tests, so they are
        // removed and the rest is compared as text. Erasing a key that is not there does nothing.
        j.erase("request_id");
        j.erase("execution_time_ms");
        j.erase("log");
        EXPECT_EQ(j.dump(), c.want);
    }
}

// The plain body {"cmd":"<text>"} and every other spelling of a command read alike,
// and bodies that only look plain are refused as the JSON they are.
TEST_F(GatewayExecute, EverySpellingOfTheBodyReadsTheSame) {
    struct Case {
        const char* body;
        unsigned status;
        const char* want;  // the result, or the refusal's type
    } cases[] = {
        {R"({"cmd":"echo a b"})", 200, R"(["a","b"])"},
        {R"({ "cmd" : "echo a b" })", 200, R"(["a","b"])"},
        {R"({"cmd": "echo a b"})", 200, R"(["a","b"])"},
        {"\r\n{\t\"cmd\"\n:\r\"echo a b\" }\n", 200, R"(["a","b"])"},
        {R"({"cmd": "echo a", "x": 1})", 200, R"(["a"])"},
        {R"({"cmd": "echo a"} x)", 422, "json_invalid"},
        {R"({"cmd" "echo a"})", 422, "json_invalid"},
        {R"({"cmd": "echo a)", 422, "json_invalid"},
        {R"({"cmd":"echo a\u0020b"})", 200, R"(["a","b"])"},
        {R"({"cmd":"echo \"a b\""})", 200, R"(["a b"])"},
        {R"({"cmd":"echo a\/b"})", 200, R"(["a/b"])"},
        {"{\"cmd\":\"echo \xc3\xa9\"}", 200, "[\"\xc3\xa9\"]"},
        {R"({"cmd":"echo a"}{"cmd":"five"})", 422, "json_invalid"},
        {R"({"cmd":"echo a\"})", 422, "json_invalid"},
        {"{\"cmd\":\"echo\ta\"}", 422, "json_invalid"},    // a raw control character
        {"{\"cmd\":\"echo \xc3\"}", 422, "json_invalid"},  // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Posted as it stands: execute() would build the body itself and lose the spelling under
        // test.
        auto r = gw->post("/api/v1/execute", c.body);
        EXPECT_EQ(r.status, c.status);
        Json j = r.json();
        // The two outcomes have different shapes. An accepted body has a result, and a refused one
        // has a list under "detail" whose first entry names the type.
        if (c.status == 200)
            EXPECT_EQ(j["result"].dump(), c.want);
        else
            EXPECT_EQ(j["detail"][0]["type"], c.want);
    }
}

TEST_F(GatewayExecute, ARefusedArgumentTextIsACommandError) {
    runs = 0;
    // A word that cannot be converted and a word that is absent are refused in the same way.
    for (const char* cmd : {"qty abc", "qty"}) {
        SCOPED_TRACE(cmd);
        auto r = execute(cmd);
        EXPECT_EQ(r.status, 400u);
        Json j = r.json();
        EXPECT_EQ(j["error"]["code"], "COMMAND_ERROR");
        std::string message = j["error"]["message"];
        // The message names the command and the argument, and further on shows the usage line that
        // the next check looks for.
        EXPECT_NE(message.find("[qty :: qty] Argument validation failed: "), std::string::npos)
            << message;
        EXPECT_NE(message.find("[qty :: qty] Command: qty <qty>"), std::string::npos) << message;
        EXPECT_TRUE(j["execution_time_ms"].is_number_integer());
    }
    // Both refusals come before run() is entered, so a command's body can rely on converted
    // arguments.
    EXPECT_EQ(runs, 0);
    // The dispatcher's own log lines stay as they were.
    bool logged = false;
    // Some line must contain the text, whatever the dispatcher puts around it, so the loop gathers
    // one yes over all lines.
    for (const auto& l : logLines())
        logged |= l.find("Argument validation failed: abc") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(GatewayExecute, HelpRunsNothing) {
    runs = 0;
    execute("five?");
    execute("pair?");
    // Help answers 200 with a null result, just as a command returning null does, so only the
    // counter shows that no body ran.
    EXPECT_EQ(runs, 0);
    // Shows that the counter does move when a body runs, without which the zero above would prove
    // nothing.
    execute("five");
    EXPECT_EQ(runs, 1);
}

TEST_F(GatewayExecute, LogLinesOfTheRoute) {
    // The id sent to the client also stands in brackets at the start of the route's log lines,
    // which lets the test find the lines of one request.
    auto id = [](const kx::test::HttpReply& r) {
        return r.json()["request_id"].get<std::string>();
    };
    auto has = [&](const std::string& line) {
        // The whole line must match, so stray text before or after it fails the check.
        for (const auto& l : logLines())
            if (l == line) return true;
        return false;
    };
    auto hasTimed = [&](const std::string& start) {
        // The duration varies, so the fixed start is compared exactly and what follows must be
        // digits and "ms" up to the end of the line.
        for (const auto& l : logLines())
            if (l.starts_with(start) && std::regex_match(l.substr(start.size()), std::regex("[0-9]+ms")))
                return true;
        return false;
    };
    std::string a = id(execute("fi?"));
    // The start line shows the full name found for the prefix, with its question mark, while the
    // completion line shows the name as typed without it: "five?" and then "fi".
    EXPECT_TRUE(has("[" + a + "] Executing command: five?, args: "));
    EXPECT_TRUE(hasTimed("[" + a + "] Command completed: fi, time: "));
    std::string b = id(execute("echo  x   y"));
    // The arguments are logged with single spaces, although the command was typed with several.
    EXPECT_TRUE(has("[" + b + "] Executing command: echo, args: x y"));
    std::string c = id(execute("boom"));
    EXPECT_TRUE(has("[" + c + "] Executing command: boom, args: "));
    EXPECT_TRUE(has("[" + c + "] Command failed: boom, error: kaput"));
    // An unknown name is turned away before the route logs anything, so its id must appear in no
    // line.
    std::string d = id(execute("nope"));
    for (const auto& l : logLines()) EXPECT_EQ(l.find(d), std::string::npos) << l;
    // A long command shows its start and its length, cut before a whole character.
    const std::string word = std::string(4095, 'x') + "\u00e9tail";
    // The two-byte é follows 4,095 x, so a cut at 4,096 bytes would split it, and the shown text
    // ends before it. The total is 4,095 + 2 + 4 for the first word, 1 for the space and 1,000,000
    // for the second: 1,004,102 bytes.
    std::string e = id(execute("echo " + word + " " + std::string(1'000'000, 'y')));
    EXPECT_TRUE(has("[" + e + "] Executing command: echo, args: " + std::string(4095, 'x') +
                    "\u2026 (1004102 bytes in all)"));
}

TEST_F(GatewayExecute, TimeIsMeasuredAcrossTheCommandsWait) {
    auto j = execute("slow").json();
    EXPECT_EQ(j["result"], "slow");
    // A timer does not fire early, so 40 is a firm lower bound. There is no upper bound, as a busy
    // machine may take longer.
    EXPECT_GE(j["execution_time_ms"].get<int>(), 40);
}

// The `log` key: the lines of the request's own command, at info level and above.
Json logOf(const kx::test::HttpReply& r) {
    return r.json()["log"];
}

TEST_F(GatewayExecute, TheLogKeyHoldsTheCommandsLines) {
    // The whole array is compared, which checks the order and the level names and also that the
    // debug line is absent.
    EXPECT_EQ(logOf(execute("levels")), Json::parse(R"([
        {"level":"INFO","text":"an info"},
        {"level":"FRAME","text":"a | table"},
        {"level":"WARNING","text":"a warning"},
        {"level":"ERROR","text":"straight to spdlog"}])"));
    // A command that logs nothing, and below a name that is unknown, answer an empty array, so a
    // client can iterate over the key without testing for it.
    EXPECT_EQ(logOf(execute("nothing")), Json::array());
    EXPECT_EQ(logOf(execute("nope")), Json::array());
    // A refused argument text: the dispatcher's reasons.
    const Json refused = logOf(execute("qty abc"));
    // An empty log would hold no reasons at all, so the test stops before searching it.
    ASSERT_FALSE(refused.empty());
    EXPECT_NE(refused.dump().find("Argument validation failed"), std::string::npos);
}

// The bounds count the JSON of the `log`: at most 1,000 lines in 256 KiB; a line
// longer than 16 KiB is cut with a marker; a line that does not fit is left out
// and counted, and the lines after it still come while they fit.
TEST_F(GatewayExecute, TheLogKeyIsBounded) {
    struct Case {
        const char* cmd;
        // Lines of the command that remain, without the closing line that counts the rest. In the
        // last case 17 lines of 15,000 leave about 7,000 bytes: the line of 16,000 is skipped, the
        // two of 10 still fit, and 19 are kept.
        size_t kept;
        // Text of the closing line, or null when nothing was left out. A line that was cut still
        // counts as kept, which is why the case with two lines of 100,000 expects no closing line.
        const char* last;
    } cases[] = {
        {"flood 1000 10", 1000, nullptr},
        {"flood 1500 10", 1000, "500 more log lines left out"},
        // {"level":"INFO","text":"x…x"}, takes 1,028 bytes: 254 of them fit.
        {"flood 300 1000", 254, "46 more log lines left out"},
        // A double quote takes two bytes in JSON: 2,028 a line, 129 of them fit.
        {"flood 300 q1000", 129, "171 more log lines left out"},
        // Lines longer than 16 KiB are cut, and the lines after them come.
        {"flood 2 100000 3 10", 5, nullptr},
        // 17 lines of 15,000: the 16 KiB line does not fit after them, the short ones do.
        {"flood 17 15000 1 16000 2 10", 19, "1 more log lines left out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const Json log = logOf(execute(c.cmd));
        // The closing line adds one entry when it is expected. A wrong count ends the test before
        // back() is used.
        ASSERT_EQ(log.size(), c.kept + (c.last ? 1 : 0));
        // Measures the array with its closing line, so the notice has to fit within the bound as
        // well.
        EXPECT_LE(log.dump().size(), 256u * 1024);
        if (c.last) {
            EXPECT_EQ(log.back()["text"], c.last);
        }
    }
    const Json cut = logOf(execute("flood 1 100000 1 10"));
    ASSERT_EQ(cut.size(), 2u);
    const std::string first = cut[0]["text"].get<std::string>();
    // Wrapped in Json again to measure the text with its quotes and escapes, as the bound counts
    // it, and not its plain length.
    EXPECT_LE(Json(first).dump().size(), 16u * 1024);
    EXPECT_TRUE(first.ends_with("more bytes cut]")) << first.substr(first.size() - 60);
    // Cutting one line must not end the log: the short line after it arrives unchanged.
    EXPECT_EQ(cut[1]["text"], std::string(10, 'x'));
}

TEST_F(GatewayExecute, ConcurrentRequestsEachGetTheirOwnLines) {
    // Each is written by one thread and read only after that thread was joined, so no lock is
    // needed.
    kx::test::HttpReply first, second;
    std::thread a([&] { first = execute("talk first"); });
    // While "first" waits, "second" and a quick one run on the same loop.
    auto logged = [&](const std::string& text) {
        for (const auto& l : logLines())
            if (l == text) return true;
        return false;
    };
    // Waits up to about a second for "first" to log and enter its wait. Without this the other
    // requests might finish before it starts, and nothing would overlap.
    for (int i = 0; i < 200 && !logged("first before"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread b([&] { second = execute("talk second"); });
    // Sent from the test's own thread while the talks are pending, so a command that completes at
    // once is mixed in with two suspended ones.
    const Json quick = logOf(execute("levels"));
    a.join();
    b.join();
    // Exact equality shows both halves: the line after the wait still finds its own request, and
    // no line of the others slipped in.
    EXPECT_EQ(logOf(first), Json::parse(R"([{"level":"INFO","text":"first before"},
                                             {"level":"INFO","text":"first after"}])"));
    EXPECT_EQ(logOf(second), Json::parse(R"([{"level":"INFO","text":"second before"},
                                              {"level":"INFO","text":"second after"}])"));
    EXPECT_EQ(quick.size(), 4u);
}

TEST_F(GatewayExecute, WorkThatOutlivesTheAnswerIsNotInIt) {
    // The answer leaves as soon as run() returns, so it holds the line logged before that and not
    // the one from the detached work.
    const Json log = logOf(execute("later"));
    EXPECT_EQ(log, Json::parse(R"([{"level":"INFO","text":"started"}])"));
    bool late = false;
    // Polls for up to about a second until the late line is in the process log. This shows that it
    // was really written, and it lets the detached work finish before the fixture is taken down.
    for (int i = 0; i < 200 && !late; ++i) {
        for (const auto& l : logLines()) late |= l == "late line";
        if (!late) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(late);
    // The late line must not be saved up and handed to the next request either.
    EXPECT_EQ(logOf(execute("nothing")), Json::array());
}

// The answers to `cmds`, asked one after the other on one kept-alive connection.
std::vector<Json> executeOnOneConnection(unsigned short port,
                                         const std::vector<std::string>& cmds) {
    namespace http = boost::beast::http;
    // Only blocking calls are used on this socket, so the context never has to be run.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    // Shared by all reads on the connection: a read may take in more bytes than one answer needs,
    // and the rest has to be there for the next read.
    boost::beast::flat_buffer buffer;
    std::vector<Json> answers;
    for (const auto& cmd : cmds) {
        // 11 stands for HTTP/1.1, under which a connection stays open unless one side asks to
        // close it.
        http::request<http::string_body> req{http::verb::post, "/api/v1/execute", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        req.set(http::field::content_type, "application/json");
        req.body() = Json{{"cmd", cmd}}.dump();
        // Sets the content length from the body, so it has to come after the body is assigned.
        req.prepare_payload();
        http::write(socket, req);
        // A new response for each round, so no headers or body of the previous answer remain in
        // it.
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        answers.push_back(Json::parse(res.body()));
    }
    return answers;
}

// A line that work left running logs while a later request runs is that request's
// neither on the same connection nor on the next one.
TEST_F(GatewayExecute, LinesOfWorkLeftRunningStayOutOfLaterRequests) {
    const Json talked = Json::parse(R"([{"level":"INFO","text":"next before"},
                                        {"level":"INFO","text":"next after"}])");
    // "talk next" follows on the same connection as soon as "later" is answered. Its 150 ms wait
    // therefore covers the moment, 50 ms after the start, when the detached work logs.
    const auto same = executeOnOneConnection(gw->port(), {"later", "talk next"});
    EXPECT_EQ(same[0]["log"], Json::parse(R"([{"level":"INFO","text":"started"}])"));
    EXPECT_EQ(same[1]["log"], talked);

    // The socket closes when the function returns, so the next call opens a new connection while
    // the detached work is still pending.
    executeOnOneConnection(gw->port(), {"later"});
    EXPECT_EQ(executeOnOneConnection(gw->port(), {"talk next"})[0]["log"], talked);
    // Both late lines are logged (while a talk waited, unless the machine is slow).
    auto lateLines = [&] {
        int late = 0;
        // Each comparison adds 0 or 1. Two are expected, one for each "later" sent above.
        for (const auto& l : logLines()) late += l == "late line";
        return late;
    };
    for (int i = 0; i < 400 && lateLines() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Without this the checks above could pass simply because the late lines were never logged. It
    // also means no detached work is pending when the fixture is taken down.
    EXPECT_EQ(lateLines(), 2);
}

TEST(GatewayRid, DisconnectedBrokerIsTheBrokersOutage) {
    // Uses the service's real command map and not the test one, since "rid" is the real command
    // whose error is checked.
    kx::test::GatewayHarness gw(OP_MAP());
    auto r = gw.post("/api/v1/execute", R"({"cmd": "rid"})");
    // A missing broker connection is treated like any outside service that is down: 503 and the
    // service's name, not a 400 or a 500.
    EXPECT_EQ(r.status, 503u);
    Json j = r.json();
    EXPECT_EQ(j["error"]["code"], "SERVICE_UNAVAILABLE");
    EXPECT_EQ(j["error"]["message"], "broker unavailable: Not connected");
    EXPECT_EQ(j["error"]["service"], "broker");
}

}  // namespace

namespace {

TEST_F(GatewayExecute, AWaitingCommandDoesNotHoldUpOthers) {
    std::string slowAnswer;  // read after the join
    // Atomic because the test reads it while the other thread may be writing it. The answer text
    // needs no such care, as it is read after the join.
    std::atomic<bool> slowDone{false};
    std::thread slow([&] {
        slowAnswer = execute("slow").body;
        slowDone = true;
    });
    // Gives "slow" a head start so that it is already waiting when "five" is sent. About 30 of its
    // 40 ms then remain for "five" to finish in.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(execute("five").json()["result"], 5);
    // Taken before the join, because after it the flag would be set in every case.
    bool slowStillRunning = !slowDone;
    slow.join();
    EXPECT_TRUE(slowStillRunning) << "five waited "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - t0)
                                         .count()
                                  << "ms";
    EXPECT_NE(slowAnswer.find(R"("result":"slow")"), std::string::npos);
}

TEST(GatewayState, RoutesNeedTheRecordAttachedByStartup) {
    // The gateway is built by hand here, without the harness, so that the test decides when
    // startup() runs.
    kx::app::AppRecord record({.accountId = "DU1",
                               .toolbarUpdateInterval = 1,
                               .host = "127.0.0.1",
                               .port = 4001,
                               .clientId = 0,
                               .dispatch = std::make_shared<kx::app::cmds::Dispatch>(),
                               .executor = {}});
    kx::app::gateway::ApiApp app(record, OP_MAP());
    boost::asio::io_context io;
    // Calls the handler directly, with no socket: it starts the coroutine, runs the loop until
    // nothing is left to do and returns the response.
    auto answer = [&](const char* method, const char* target, std::string body) {
        kx::app::gateway::Response out;
        kx::app::gateway::Request req{method, target, "127.0.0.1:1", 1, "application/json", body};
        const kx::app::gateway::Binding binding{"127.0.0.1", 1, true};  // read until handled
        // The completion handler stores the response and ignores the exception, so if handle()
        // threw, the caller would see a default response and its status check would have to catch
        // it.
        boost::asio::co_spawn(io, app.handle(req, binding),
                              [&](std::exception_ptr, kx::app::gateway::Response r) { out = r; });
        // run() leaves the context stopped once it is out of work. Without restart() the second
        // call would return at once and give back an empty response.
        io.restart();
        // Blocks until the request is handled, which keeps req, binding and out alive for as long
        // as the coroutine uses them.
        io.run();
        return out;
    };
    // Before startup() these two routes have no record to work from and answer 500, while "/" does
    // not need it and answers 200.
    EXPECT_EQ(answer("GET", "/health", "").status, 500u);
    EXPECT_EQ(answer("POST", "/api/v1/execute", R"({"cmd":"rid"})").status, 500u);
    EXPECT_EQ(answer("GET", "/", "").status, 200u);
    app.startup();
    // The same request as the first one, so the change from 500 to 200 can only come from
    // startup().
    EXPECT_EQ(answer("GET", "/health", "").status, 200u);
}

}  // namespace

// The mistakes a user makes, over the gateway against kx-gateway-sim: a command that
// did not do what was asked answers an error with the reason, one that did part of
// it names what failed, a word a command cannot read is refused, and views that read
// the broker answer one error while it is away. Then several hundred mistakes across
// every command name: none answers 500, none answers success with an error logged.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/watchlist/quotewatch.hpp"
#include "tests/app/service/e2e.hpp"
#include "trading/ifthen_runtime.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::ordered_json;

struct InputMistakesE2E : SharedServiceE2E<InputMistakesE2E> {};

// A COMMAND_ERROR whose message holds `part`, with no result.
std::function<void(const Json&)> refused(std::string part) {
    return [part](const Json& b) {
        EXPECT_EQ(b["error"]["code"], "COMMAND_ERROR");
        const std::string message =
            b["error"]["message"].is_string() ? b["error"]["message"].get<std::string>() : "";
        EXPECT_NE(message.find(part), std::string::npos) << b.dump();
        EXPECT_FALSE(b.contains("result"));
    };
}
// A success whose log holds no error line and whose result passes `check`.
std::function<void(const Json&)> done(std::function<void(const Json&)> check = {}) {
    return [check](const Json& b) {
        EXPECT_EQ(errorLines(b), std::vector<std::string>()) << b.dump();
        if (check) check(b["result"]);
    };
}

TEST_F(InputMistakesE2E, FailuresAnswerErrorsWithTheirReason) {
    ASSERT_EQ(service->execute("add AAPL I:VIX").status, 200u);
    ASSERT_EQ(service->execute("qsave g AAPL").status, 200u);
    runTable(
        *service,
        {// Words that match no open order of this client.
         {"cancel abc", 400, refused("[abc] No match for orders cancel!")},
         {"cancel -1", 400, refused("[-1] No match for orders cancel!")},
         {"cancel 9999", 400, refused("[9999] No match for orders cancel!")},
         {"cancel 1.5", 400, refused("[1.5] No match for orders cancel!")},
         {"cancel /ES*", 400, refused("[/ES*] No match for orders cancel!")},
         {"evict NOSUCH", 400, refused("No contracts found for: NOSUCH")},
         {"scale NOSUCH 1 LMT @ 1", 400, refused("Contract not found for: NOSUCH")},
         // 100 AAPL are held at 150.25: a buy at the live price is out of bounds.
         {"scale AAPL $100 LMT @ 1", 400, refused("is outside the safe bounds")},
         {"scale AAPL 1 FOO @ 1", 400, refused("[AAPL] Unknown algo: FOO")},
         {"ifgroup :load", 400, refused("[.] Filename must end in .yaml, .yml, or .ifthen")},
         {"ifgroup :load foo.txt", 400,
          refused("[foo.txt] Filename must end in .yaml, .yml, or .ifthen")},
         {"ifrm 99999", 400, refused("No predicate to delete with id 99999")},
         {"ifrm -1", 400, refused("No predicate to delete with id -1")},
         {"ifthen if AAPL nosuchfield > 3: say x", 400,
          refused("[AAPL] No such field: nosuchfield")},
         {"ifthen if AAPL lsat > 5: say x", 400, refused("[AAPL] No such field: lsat")},
         {"ifthen if NOSUCHSYM bid > 3: say x", 400, refused("No contract found for: NOSUCHSYM")},
         {"ifthen if :999 bid > 3: say x", 400, refused("No quote row for :999")},
         {"qclean nosuchgroup", 400, refused("No quote group found for name: nosuchgroup")},
         {"qremove nosuchgroup NOSUCH", 400,
          refused("No quote group found for name: nosuchgroup, and no live quote matches: NOSUCH")},
         {"qremove g NOSUCH", 400, refused("[g] No member matches: NOSUCH")},
         {"qrm nosuchgroup", 400, refused("No quote group found for name: nosuchgroup")},
         {"qrestore nosuchgroup", 400, refused("No quote group found for name: nosuchgroup")},
         {"oadd -1", 400, refused("No open order found for id -1")},
         {"oadd 99999", 400, refused("No open order found for id 99999")},
         {"qquote", 400, refused("No symbols requested?")},
         {"qquote NOSUCH", 400, refused("No contract found for: NOSUCH")},
         {"qquote /ESX9", 400, refused("No contract found for: /ESX9")},
         {"remove NOSUCH", 400, refused("No live quote to remove for: NOSUCH")},
         {"info NOSUCH", 400, refused("No contract found for: NOSUCH")},
         {"paper NOSUCH 10 1", 400, refused("Contract not found for: NOSUCH")},
         {"reporter NOSUCH", 400, refused("[NOSUCH] Not found?")},
         {"reporter :999", 400, refused("[:999] Not found?")},
         {"say", 400, refused("say needs the words to speak")},
         {"buy AAPL 10 LMT @ 100 + (/ 1 0) preview", 400,
          refused("[AAPL] The bracketProfit calculation (/ 1 0) has no number as its result")},
         // A preview the broker's figures make not viable says why.
         {"buy AAPL 100000 LMT @ 150 preview", 400,
          refused("[AAPL :: QTY 100,000] TRADE NOT VIABLE. MISSING EQUITY: $-")},
         {"buy AAPL $100 LMT @ 150 preview", 400, refused("[AAPL] Zero quantity calculated for")},
         {"add NOSUCH", 400, refused("No contract found for: NOSUCH")},
         {"qadd g NOSUCH", 400, refused("No contract found for: NOSUCH")},
         {"qsave g NOSUCH", 400, refused("No contract found for: NOSUCH")},
         {"qdelete", 400, refused("No groups provided!")}});
    // Nothing of the failed predicates was kept.
    EXPECT_EQ(service->onLoop([](app::AppRecord& r) { return r.ifthenRuntime->predicates.size(); }),
              0u);
    // The group is unchanged and AAPL is still quoted.
    runTable(*service, {{"qlist g", 200, done([](const Json& r) {
                             EXPECT_EQ(r["groups"]["g"]["symbols"], Json::array({"AAPL"})) << r;
                         })}});
    EXPECT_TRUE(service->onLoop(
        [](app::AppRecord& r) { return r.quotes.quoteState.contains(app::QuoteKey("AAPL")); }));
}

// The log of such an answer may say why a part failed; the result names it.
std::function<void(const Json&)> partly(std::function<void(const Json&)> check) {
    return [check](const Json& b) { check(b["result"]); };
}

TEST_F(InputMistakesE2E, ACommandThatDidPartNamesWhatFailed) {
    ASSERT_EQ(service->execute("add AAPL MSFT").status, 200u);
    ASSERT_EQ(service->execute("ifthen if AAPL bid > 100000: say never").status, 200u);
    const auto pid = service->onLoop(
        [](app::AppRecord& r) { return r.ifthenRuntime->predicates.begin()->first; });
    runTable(*service,
             {{"remove MSFT NOSUCH", 200, partly([](const Json& r) {
                   EXPECT_EQ(r["removed"], Json::array({"MSFT"})) << r;
                   EXPECT_EQ(r["failed"], Json::array({"NOSUCH"})) << r;
               })},
              {"info AAPL NOSUCH", 200,
               partly([](const Json& r) { EXPECT_EQ(r["failed"], Json::array({"NOSUCH"})) << r; })},
              {"ifrm " + std::to_string(pid) + " 99999", 200, done([pid](const Json& r) {
                   EXPECT_EQ(r, Json({{"deleted", Json::array({pid})},
                                      {"failed", Json::array({99999})}}));
               })},
              // Without a group the patterns clear live quotes, as the clear-quotes alias asks.
              {"qremove nosuchgroup AAPL", 200, done()}});
    EXPECT_FALSE(service->onLoop(
        [](app::AppRecord& r) { return r.quotes.quoteState.contains(app::QuoteKey("AAPL")); }));
}

// A word the command cannot read is refused with the reason.
TEST_F(InputMistakesE2E, WordsACommandCannotReadAreRefused) {
    runTable(*service, {{"remove :999", 400, refused("No quote row for :999")},
                        {"range AAPL -5", 400, refused("width must be a number above 0")},
                        {"range AAPL 0", 400, refused("width must be a number above 0")}});
}

// Words whose meaning the command gives them keep it: they answer what they do.
TEST_F(InputMistakesE2E, WordsWithAMeaningOfTheirOwnKeepIt) {
    auto yearIsNumber = [](const Json& r) { EXPECT_TRUE(r["year"].is_number_integer()) << r; };
    runTable(*service,
             {{"add AAPL SPY", 200},
              {"calendar abc", 200, done(yearIsNumber)},
              {"calendar 1e3", 200, done(yearIsNumber)},
              {"meta bogus", 200, done()},
              {"simulate bogus", 200, done([](const Json& r) { EXPECT_TRUE(r.is_null()); })},
              {"iflist 99999", 200, done()},
              {"alert SPY on bogusfield 5", 200, done()},
              {"prequalify AAPL 10 maybe", 200, done()},
              {"clear exp bogus", 200, done()},
              {"paper AAPL 0 1", 200, done()},
              {"balance NoSuchField", 200, done()},
              {"positions NOSUCH", 200, done()},
              {"rid extra", 200, done()}});
}

// The mistakes of one table: none answers 500, and none answers 200 with an error
// line in its log.
void noFaultAndNoHiddenError(ServiceE2E& s, const char* table) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        SCOPED_TRACE(line);
        auto reply = s.execute(line);
        EXPECT_NE(reply.status, 500u) << reply.body.dump();
        if (reply.status == 200) {
            EXPECT_EQ(errorLines(reply.body), std::vector<std::string>());
        }
    }
}

// Mistakes of every kind, one a line: missing and extra words, words where numbers
// go, negative, huge and non-finite values, unknown symbols, futures, options and
// spreads, unclosed quotes and braces, rows past the list, dates, settings and
// templates. A buy is a preview: nothing is placed should a line be taken.
constexpr const char* ORDER_MISTAKES = R"~(
buy AAPL
buy AAPL abc LMT @ 1 preview
buy AAPL -0 MKT preview
buy AAPL 10 LMT preview
buy AAPL 10 LMT @ preview
buy AAPL 10 LMT @ abc preview
buy AAPL 10 LMT @ -5 preview
buy AAPL 10 LMT @ 0 preview
buy AAPL 10 LMT @ 1e400 preview
buy AAPL 10 LMT @ inf preview
buy AAPL 10 LMT @ nan preview
buy AAPL 1e400 LMT @ 150 preview
buy AAPL 10 NOSUCHALGO @ 150 preview
buy AAPL 10 LMT @ 150 + abc preview
buy AAPL 10 LMT @ 150 - -5 preview
buy AAPL 10 LMT @ (+ 1 preview
buy AAPL 10 LMT @ 150 preview config
buy AAPL 10 LMT @ 150 preview config tif=
buy AAPL 10 LMT @ 150 preview config =5
buy "AAPL 10 LMT @ 150 preview
buy NOSUCH 10 LMT @ 1 preview
buy /ESX9 1 LMT @ 1 preview
buy /NOSUCHFUT 1 LMT @ 1 preview
buy AAPL261318C00150000 1 LMT @ 1 preview
buy AAPL270106X00190000 1 LMT @ 1 preview
buy :999 10 LMT @ 1 preview
buy :abc 10 LMT @ 1 preview
buy {AAPL 10 LMT @ 1 preview
buy AAPL $-100 LMT @ 150 preview
buy AAPL $abc LMT @ 150 preview
scale
scale AAPL
scale AAPL abc LMT @ 1
scale NOSUCH 1 LMT @ 1
scale AAPL 1 FOO @ 1
scale AAPL $100 LMT @ 1
scale AAPL 1 LMT @ 1 config ticklow
scale :999 1 LMT @ 1
fast
fast AAPL
fast AAPL X 1000 1 1 1 1 preview
fast AAPL C abc 1 1 1 1 preview
fast AAPL C -1000 1 1 1 1 preview
fast AAPL C 1000 abc 1 1 1 preview
fast AAPL C 1000 1 abc 1 1 preview
fast AAPL C 1000 1 1 abc 1 preview
fast AAPL C 1000 1 1 1 abc preview
straddle
straddle AAPL -1
limit
limit AAPL
limit NOSUCH buy
limit AAPL sideways
limit :999
modify abc
modify -1
modify 9999
modify 9999 abc
modify 9999 1 abc
modify 1.5
cancel abc
cancel -1
cancel 9999
cancel 1.5
cancel :999
cancel :abc
cancel /ES*
cancel NOSUCH*
evict
evict NOSUCH
evict AAPL abc
evict AAPL 0
evict AAPL -5
evict AAPL 1 abc
evict AAPL 1 2
evict :999
buy AAPL 10 LMT @ 150 preview config tif=day
buy AAPL 10 LMT @ 1,5 preview
buy AAPL 10.5.5 LMT @ 1 preview
buy 'AAPL 10 LMT @ 1 preview
buy AAPL 10 LMT @ 150 ± abc preview
buy "buy 1 AAPL sell 1 NOSUCH" 1 LMT @ 1 preview
buy AAPL $100 LMT @ 150 preview
limit AAPL buy abc
modify abc abc
cancel "unclosed
cancel {1..
evict "unclosed
scale "unclosed
fast AAPL C 1000 1 1 1
fast AAPL C 1e400 1 1 1 1 preview
)~";

constexpr const char* VIEW_PREDICATE_AND_QUOTE_MISTAKES = R"~(
balance NoSuchField
balance "unclosed
executions NOSUCH
executions "unclosed
orders NOSUCH
orders "unclosed
positions NOSUCH
positions "unclosed
ls :999
report abc
report -5
report 1e400
report "unclosed
auto
auto start
auto bogus builtin:algo_flipper.dsl x
auto start builtin:nosuch.dsl x
auto start nosuchns:foo x
auto preview builtin:algo_flipper.dsl z bogus=
auto preview builtin:algo_flipper.dsl z "unclosed
auto start file:/nonexistent/x.dsl z
ifclear bogus
ifgroup
ifgroup :load
ifgroup :load foo.txt
ifgroup :load nosuch.yaml
ifgroup :load nosuch.ifthen
iflist abc
iflist 1.5
ifls abc
ifrm
ifrm abc
ifrm 99999
ifrm -1
ifthen
ifthen if
ifthen if AAPL bid > : say x
ifthen if AAPL nosuchfield > 3: say x
ifthen if AAPL lsat > 5: say x
ifthen if NOSUCHSYM bid > 3: say x
ifthen if :999 bid > 3: say x
ifthen if AAPL bid > abc: say x
ifthen if AAPL bid > 3 say x
ifthen if (AAPL bid > 3: say x
ifthen if AAPL bid > 3: "say x
ifthen if AAPL bid >: say x
colorset
colorset nan
colorset "unclosed
colorsload abc
colorsload -1
qadd
qadd g
qadd g NOSUCH
qadd g /ESX9
qclean
qclean nosuchgroup
qdelete
qdelete nosuchgroup
qlist nosuchgroup
qloadsnapshot abc
qloadsnapshot 99999
qremove
qremove nosuchgroup AAPL
qremove nosuchgroup
qrm nosuchgroup
qrestore
qrestore nosuchgroup
qsave
qsave g NOSUCH
qsave g "unclosed
qsnapshot extra
add
add NOSUCH
add /ESX9
add /NOSUCHFUT
add AAPL270106X00190000
add AAPL261318C00150000
add :999
add "unclosed
add {AAPL
align
align AAPL abc
chains
chains NOSUCH
chains /ESX9
chains AAPL 13-45
chains AAPL 2026-02-30
depth
depth NOSUCH
depth AAPL abc
depth AAPL -1
depth :999
oadd abc
oadd -1
oadd 99999
prequalify
prequalify AAPL abc
prequalify AAPL 1.5
prequalify AAPL -1
qquote
qquote NOSUCH
qquote /ESX9
qquote :999
qquote "unclosed
range
range AAPL
range AAPL abc
range AAPL -5
range AAPL 0
remove
remove NOSUCH
remove :999
remove :abc
rm NOSUCH
rm "unclosed
)~";

// The reconnect lines come last: they end the session the others ran on.
constexpr const char* INDICATOR_SCHEDULE_AND_UTILITY_MISTAKES = R"~(
dex
dex SPY
dex SPY abc
dge
dge SPY
dge SPY abc
dge SPY 2026-13-01
gex
gex SPY abc
maxpain
maxpain SPY
maxpain SPY abc
sched-add
sched-add x
sched-add x notadate say hi
sched-add x 25:99 say hi
sched-add x 2026-02-30 say hi
sadd x
sadd x abc
sched-cancel
sched-cancel nosuchevent
scancel nosuchevent
sched-list extra
slist extra
taskcancel
taskcancel abc
taskcancel 99999
taskcancel -1
tasklist extra
advice NOSUCH
advice :999
alert
alert SPY
alert NOSUCH on bar 300
alert :999 on bar 300
alias nosuchalias
alias "unclosed
calendar abc
calendar 1e3
calendar 99999999999999999999
cash extra
clear
clear bogus
clear exp bogus
clear highlow extra
daydumper
daydumper NOSUCH
daydumper SPY abc
daydumper SPY -1
daydumper /ES
details
details NOSUCH
details /ESX9
details :999
expand rid {a..b}
expand rid {1..
expand nosuchcmd {1..2}
info
info NOSUCH
info :999
info /ESX9
math
math (+ 1 2
math (/ 1 0)
math (frobnicate 1 2)
math (* 1E+300 1E+300)
meta bogus
paper
paper AAPL
paper AAPL abc
paper AAPL 10 abc
paper NOSUCH 10 1
paper NOPE.X 5
paper AAPL 0 1
paper AAPL inf
qualify
qualify NOSUCH
qualify X:ABC
qualify /ESX9
qualify :999
reporter NOSUCH
reporter :999
rid extra
say
set nosuchkey
set "unclosed
simulate
simulate bogus
simulate commission qty
simulate commission qty abc
unset
unset nosuchkey
add "buy 1 AAPL sell 1"
add "buy x AAPL sell 1 SPY"
qquote "buy 1 AAPL sell 1 NOSUCH"
chains AAPL 99-99-99
dex SPY 13-45
gex SPY 02-30
maxpain NOSUCH 01-07
dge NOSUCH 01-07
ifthen if AAPL bid > 3:
ifthen while
ifgroup :load ../../etc/passwd
auto preview builtin:algo_flipper.dsl
auto start builtin:algo_flipper.dsl
sched-add x 99:99 say hi
sched-add x tomorrowish say hi
alias {a..
set "a b" "c
colorset #zzzzzz
info AAPL261318C00150000
qualify /NOSUCHFUT
qualify "buy 1 AAPL sell 1"
daydumper AAPL 1e400
depth AAPL 1e400
depth AAPL inf
report nan
paper AAPL nan
taskcancel 1e400
iflist -1
oadd 1e400
remove "buy 1 AAPL sell 1"
qrestore "unclosed
details AAPL270106X00190000
reconnect "unclosed
reconnect maybe
)~";

// Mistakes found deep in a command, whose errors tell the gateway who is at fault;
// a missing speech service is an outside service down (503), not the service's fault.
constexpr const char* FOUND_DEEP_IN_A_COMMAND = R"~(
buy
scale AAPL 0 LMT @ 1
fast NOSUCH C 1000 1 1 1 1 preview
fast /ESX9 C 1000 1 1 1 1 preview
straddle NOSUCH 0
straddle AAPL abc
straddle AAPL v x 0 10
straddle AAPL v c 0
straddle :999 0
straddle /ESX9 0
auto stop builtin:algo_flipper.dsl nosuchinstance
qadd g AAPL270106X00190000
qsave g NVDA260501X00175000
align NOSUCH
align AAPL -10
chains :999
prequalify NOSUCH
range NOSUCH 5
range ../x 5
range /ES 5
dex SPY 2026-13-01
dex NOSUCH 2027-01-07
gex SPY 2026-13-01
gex SPY 2027-01-07
maxpain SPY 2026-13-01
daydumper SPY 7 "7 mins"
expand
paper AAPL 10 -1
qualify AAPL270106X00190000
say x
simulate commission qty 0
simulate commission side XYZ
simulate commission price -1
alert SPY on bar abc
alert SPY off bar 300 1d
buy "buy 1 AAPL sell 1" 1 LMT @ 1 preview
buy "buy x AAPL sell 1 SPY" 1 LMT @ 1 preview
)~";

TEST_F(InputMistakesE2E, OrderMistakes) {
    noFaultAndNoHiddenError(*service, ORDER_MISTAKES);
}

TEST_F(InputMistakesE2E, ViewPredicateAndQuoteMistakes) {
    noFaultAndNoHiddenError(*service, VIEW_PREDICATE_AND_QUOTE_MISTAKES);
}

TEST_F(InputMistakesE2E, IndicatorScheduleAndUtilityMistakes) {
    noFaultAndNoHiddenError(*service, INDICATOR_SCHEDULE_AND_UTILITY_MISTAKES);
}

TEST_F(InputMistakesE2E, MistakesFoundDeepInACommand) {
    noFaultAndNoHiddenError(*service, FOUND_DEEP_IN_A_COMMAND);
}

// Views that read the broker answer one error while it is away; the position
// book's report answers from the book.
TEST(BrokerAwayE2E, ViewsOfTheBrokerAnswerOneErrorAndTheBookStillAnswers) {
    ServiceE2E service;
    // The simulator refuses new sessions for a while, then drops this one.
    ASSERT_TRUE(service.sim.command("refuse 4000").starts_with("ok"));
    ASSERT_TRUE(service.sim.command("drop").starts_with("ok"));
    ASSERT_TRUE(waitFor([&] { return service.get("/health").body["ib_connected"] != true; }));
    // Each connect attempt starts from an empty account summary.
    ASSERT_TRUE(waitFor([&] { return service.execute("balance").status != 200; }));
    runTable(service,
             {{"orders", 400, refused("Not connected to the broker: no orders to show")},
              {"executions", 400, refused("Not connected to the broker: no executions to show")},
              {"cash", 400, refused("Not connected to the broker: no account values")},
              {"balance", 400, refused("Not connected to the broker: no account values")},
              {"positions", 400, refused("Not connected to the broker: no positions to show")},
              {"report", 200, done()}});
    ASSERT_TRUE(waitFor([&] { return service.get("/health").body["ib_connected"] == true; },
                        std::chrono::seconds(30)));
    runTable(service, {{"orders", 200, done()}, {"cash", 200, done()}, {"executions", 200}});
}

}  // namespace
}  // namespace kx::test

// The predicate template library: the built-in templates rendered byte for byte,
// executors from their three sources, instances in a runtime, performance events,
// the manager's registry and its reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "tests/scratch_dir.hpp"
#include "trading/ifthen_templates.hpp"

namespace kx::trading::templates {
namespace {

namespace fs = std::filesystem;
using Json = tmpl::Json;

// Splits on '\n' through getline, so a final newline adds no extra empty entry and an empty text
// gives an empty vector. With dropEmpty, blank lines vanish and the remaining indices count
// non-blank lines.
std::vector<std::string> linesOf(const std::string& text, bool dropEmpty = false) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!dropEmpty || !line.empty()) out.push_back(line);
    return out;
}

// Searching backwards from position 0 can match at the very start of a line and nowhere else,
// which makes this a prefix test. The first match wins. With no match the result is "", so a
// comparison fails with a readable difference and nothing is indexed out of range.
std::string lineStarting(const std::string& text, const std::string& prefix) {
    for (const auto& l : linesOf(text))
        if (l.rfind(prefix, 0) == 0) return l;
    return "";
}

// Each call builds a new, empty runtime, so executors and loaders made from separate calls share
// no predicates.
std::shared_ptr<IfThenRuntime> runtime() {
    return std::make_shared<IfThenRuntime>();
}

TEST(BuiltinTemplates, AlgoFlipperRendersTheDocumentedLines) {
    auto e = IfThenRuntimeTemplateExecutor::from_builtin(runtime(), "algo_flipper.dsl");
    EXPECT_EQ(e->template_source_id, "builtin:algo_flipper.dsl");
    // Comparing sets makes the order in which the template mentions its variables irrelevant,
    // while a missing or additional name still fails.
    EXPECT_EQ(e->get_template_variables(),
              (std::set<std::string>{"watch_symbol", "algo_symbol", "trade_symbol", "evict_symbol",
                                     "timeframe", "algo", "qty", "offset", "profit_pts",
                                     "loss_pts", "flip_sides"}));
    // The numbers are traceable in the lines below: 35 becomes the timeframe in the algo path, 0.5
    // the price offset, 4 and 7 the "+ 4 - 7" tail, and "both" puts an opening order on each side.
    Json args = create_template_args_for_algo_flipper("MNQ", "/NQM5", "/MNQ", "MNQ", 35,
                                                      "temathma-5x-12x-vwap", 1, 0.5, 4, 7, "both");
    const std::string text = e->populate_template(args);
    // The two sides mirror each other. The short line sells one (-1) and adds the offset to the
    // live price, while the long line buys one and subtracts it.
    EXPECT_EQ(lineStarting(text, "check_short = "),
              R"(check_short = "if /NQM5 { MNQ.35.algos.temathma-5x-12x-vwap.stopped is True and (MNQ.35.algos.temathma-5x-12x-vwap.be is 'short') }: cancel MNQ*; evict MNQ* -1 0 MKT; buy /MNQ -1 LIM @ (+ live 0.5) + 4 - 7")");
    EXPECT_EQ(lineStarting(text, "check_long = "),
              R"(check_long = "if /NQM5 { MNQ.35.algos.temathma-5x-12x-vwap.stopped is True and (MNQ.35.algos.temathma-5x-12x-vwap.be is 'long') }: cancel MNQ*; evict MNQ* -1 0 MKT; buy /MNQ 1 LIM @ (- live 0.5) + 4 - 7")");
    EXPECT_EQ(lineStarting(text, "unstopped = "),
              R"(unstopped = "if /NQM5 { MNQ.35.algos.temathma-5x-12x-vwap.stopped is False }: say algo reset")");
    // Comments stay; the set lines leave two empty lines after each "# Build" comment.
    auto lines = linesOf(text);
    EXPECT_EQ(lines[0], "# Algo Flipper Template");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("# Build", 0) != 0) continue;
        // The checks below read up to i + 3, so this stops the test before a "# Build" line near
        // the end could index past the vector.
        ASSERT_LT(i + 3, lines.size());
        EXPECT_EQ(lines[i + 1], "");
        EXPECT_EQ(lines[i + 2], "");
        EXPECT_NE(lines[i + 3], "");
    }
    // "start: entrypoint" is exactly 17 characters, so taking the last 17 also proves that the
    // rendering ends without a newline.
    EXPECT_EQ(text.substr(text.size() - 17), "start: entrypoint");

    // No offset, profit or loss, long side only.
    args["offset"] = nullptr;
    // The optional values are set to null and not erased, because a variable absent from the
    // arguments is rejected as missing. Null counts as supplied and drops its clause from the
    // rendered order.
    args["profit_pts"] = nullptr;
    args["loss_pts"] = nullptr;
    // With "long", the short check still cancels and evicts but opens no new position, so its
    // command ends at MKT.
    args["flip_sides"] = "long";
    const std::string plain = e->populate_template(args);
    // The closing quote and newline are part of the search text. Without them the long line, which
    // has the same beginning and then goes on with "; buy", would satisfy this check too.
    EXPECT_NE(plain.find("}: cancel MNQ*; evict MNQ* -1 0 MKT\"\n"), std::string::npos);
    EXPECT_NE(plain.find("}: cancel MNQ*; evict MNQ* -1 0 MKT; buy /MNQ 1 LIM @ live\"\n"),
              std::string::npos);
    // The rendering is a flow program with the documented counts.
    auto rt = runtime();
    IfThenDSLLoader loader(rt);
    // Loading the text shows that it parses, which string comparison alone can't. Five items are
    // created, yet a single start id comes back, for the one name on the start line.
    auto got = loader.load(plain, false);
    EXPECT_EQ(got.created, 5);
    EXPECT_EQ(got.startIds.size(), 1u);
}

TEST(BuiltinTemplates, MultiSymbolFlipperLoopsOverItsEntries) {
    auto e = IfThenRuntimeTemplateExecutor::from_builtin(runtime(), "multi_symbol_flipper.dsl");
    EXPECT_EQ(e->get_template_variables(),
              (std::set<std::string>{"symbols", "base_timeframe", "base_algo", "default_qty"}));
    // Each entry has its own timeframe, 35 and 60, next to a base of 30. The expected lines use
    // MNQ.35, so the entry's value takes precedence over the base. The entries name no algo here,
    // and the base algo appears in the paths.
    Json args = {{"symbols", Json::array({create_symbol_config_for_flipper("MNQ", "/NQM5", "/MNQ",
                                                                           "MNQ", 35),
                                          create_symbol_config_for_flipper("ES", "/ESZ4", "/ESZ5",
                                                                           "ES", 60)})},
                 {"base_timeframe", 30},
                 {"base_algo", "momentum-reversal"},
                 {"default_qty", 1}};
    // Blank lines are dropped so that the fixed positions used below don't depend on the spacing
    // the template loop leaves behind.
    auto lines = linesOf(e->populate_template(args), true);
    const std::vector<std::string> mnq = {
        "# MNQ Configuration",
        R"(MNQ_check_short = "if /NQM5 { MNQ.35.algos.momentum-reversal.stopped is True and (MNQ.35.algos.momentum-reversal.be is 'short') }: cancel MNQ*; evict MNQ* -1 0 MKT; buy /MNQ -1 LIM @ live + 4 - 7")",
        R"(MNQ_check_long = "if /NQM5 { MNQ.35.algos.momentum-reversal.stopped is True and (MNQ.35.algos.momentum-reversal.be is 'long') }: cancel MNQ*; evict MNQ* -1 0 MKT; buy /MNQ 1 LIM @ live + 4 - 7")",
        R"(MNQ_unstopped = "if /NQM5 { MNQ.35.algos.momentum-reversal.stopped is False }: say MNQ algo reset")",
        "flow MNQ_primary:",
        "    MNQ_check_short | MNQ_check_long",
        "flow MNQ_entrypoint:",
        "    MNQ_primary -> MNQ_unstopped -> @",
    };
    // The slice below covers entries 3 to 10, three leading lines and then the eight expected
    // ones. A shorter rendering must stop the test here, since the iterator range would otherwise
    // run past the end.
    ASSERT_GT(lines.size(), 3 + mnq.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 3 + mnq.size()), mnq);
    // One start line closes the whole program and joins the entry points of both symbols, in the
    // order of the input array.
    EXPECT_EQ(lines.back(), "start: MNQ_entrypoint, ES_entrypoint");
}

TEST(BuiltinTemplates, VariablesAndChecks) {
    struct Case {
        const char* key;
        std::set<std::string> vars;
    };
    const Case cases[] = {
        {"simple_flipper.dsl", {"buy_condition", "sell_condition", "action_buy", "action_sell"}},
        {"breakout_monitor.dsl", {"symbol", "high_level", "low_level", "qty"}},
        {"mean_reversion.dsl", {"symbol", "timeframe", "rsi_low", "rsi_high", "qty"}},
    };
    for (const Case& c : cases) {
        auto e = IfThenRuntimeTemplateExecutor::from_builtin(runtime(), c.key);
        EXPECT_EQ(e->get_template_variables(), c.vars) << c.key;
    }
    // Three of the four variables are given, so the error must name exactly the missing one. The
    // message is part of the contract, hence the try block with a string comparison; ADD_FAILURE
    // is reached if nothing was thrown.
    auto simple = IfThenRuntimeTemplateExecutor::from_builtin(runtime(), "simple_flipper.dsl");
    try {
        simple->populate_template(
            {{"buy_condition", "AAPL bid > 1"}, {"sell_condition", "AAPL ask < 1"}, {"action_buy", "x"}});
        ADD_FAILURE();
    } catch (const TemplateArgumentError& e) {
        EXPECT_STREQ(e.what(), "Missing required template variables: {'action_sell'}");
    }
    auto breakout = IfThenRuntimeTemplateExecutor::from_builtin(runtime(), "breakout_monitor.dsl");
    const std::string text =
        breakout->populate_template({{"symbol", "AAPL"}, {"high_level", 210}, {"low_level", 190}, {"qty", 5}});
    auto rt = runtime();
    // The levels and the quantity went in as JSON integers, and the rendered text must still load
    // as a valid program.
    EXPECT_EQ(IfThenDSLLoader(rt).load(text, false).created, 3);
}

TEST(TemplateExecutor, SourcesAndTheirFailures) {
    try {
        // The lookup takes the full key including ".dsl". The bare name fails, and the message
        // lists the available keys in a fixed order that this test pins.
        IfThenRuntimeTemplateExecutor::from_builtin(runtime(), "algo_flipper");
        ADD_FAILURE();
    } catch (const TemplateArgumentError& e) {
        EXPECT_STREQ(e.what(),
                     "Built-in template 'algo_flipper' not found. Available: algo_flipper.dsl, "
                     "simple_flipper.dsl, breakout_monitor.dsl, mean_reversion.dsl, "
                     "multi_symbol_flipper.dsl");
    }
    const kx::test::ScratchDir scratch("kx-tpl");
    const fs::path& dir = scratch.path;
    const fs::path file = dir / "flip.dsl";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before it is read. Binary mode keeps the "\r\n" endings as written on every platform.
    std::ofstream(file, std::ios::binary) << "a = \"if {{ s }} bid > 1: say a\"\r\nstart: a\r\n";
    // The doubled slash and the "." segment are deliberate: the source id must hold the normalized
    // path, so that different spellings of one file give the same id.
    auto e = IfThenRuntimeTemplateExecutor::from_file(runtime(), dir.string() + "//./flip.dsl");
    EXPECT_EQ(e->template_source_id, "file:" + file.string());
    // Loading turns "\r\n" into "\n" but keeps the final newline. Rendering then drops that
    // newline, as the next check shows.
    EXPECT_EQ(e->_template_content, "a = \"if {{ s }} bid > 1: say a\"\nstart: a\n");
    EXPECT_EQ(e->populate_template({{"s", "AAPL"}}), "a = \"if AAPL bid > 1: say a\"\nstart: a");
    EXPECT_THROW(IfThenRuntimeTemplateExecutor::from_file(runtime(), dir / "none.dsl"),
                 TemplateNotFoundError);
    // A directory exists but can't be read as a template, so it gives a read error, distinct from
    // the not-found error for a missing path.
    EXPECT_THROW(IfThenRuntimeTemplateExecutor::from_file(runtime(), dir), TemplateReadError);

    EXPECT_THROW(IfThenRuntimeTemplateExecutor::from_string(runtime(), " \n "), TemplateArgumentError);
    // Two executors on separate runtimes get the same id from equal text, so the id depends on the
    // content and not on the instance. Its form is "string:" (7 characters) followed by 12 more,
    // unless the caller passes an id.
    auto s1 = IfThenRuntimeTemplateExecutor::from_string(runtime(), "x = \"{{ v }}\"");
    auto s2 = IfThenRuntimeTemplateExecutor::from_string(runtime(), "x = \"{{ v }}\"");
    EXPECT_EQ(s1->template_source_id, s2->template_source_id);
    EXPECT_EQ(s1->template_source_id.rfind("string:", 0), 0u);
    EXPECT_EQ(s1->template_source_id.size(), 7u + 12u);
    EXPECT_EQ(IfThenRuntimeTemplateExecutor::from_string(runtime(), "x", "mine")->template_source_id,
              "mine");
    // The unclosed block is reported when the executor is made, before any arguments are supplied.
    EXPECT_THROW(IfThenRuntimeTemplateExecutor::from_string(runtime(), "{% if x %}"),
                 tmpl::TemplateSyntaxError);

    auto flip = IfThenRuntimeTemplateExecutor::from_builtin(runtime(), "algo_flipper.dsl");
    Json args = create_template_args_for_algo_flipper("MNQ", "/NQM5", "/MNQ", "MNQ", 35, "a", 1);
    args["algo_symbol"] = 7;  // the path concatenation fails with the plain type error
    EXPECT_THROW(flip->populate_template(args), tmpl::TemplateTypeError);
    // A call to an attribute the object lacks comes back as TemplateArgumentError with a "Template
    // rendering failed" prefix, unlike the type error above, which keeps its own type.
    auto multi = IfThenRuntimeTemplateExecutor::from_string(runtime(), "{{ m.nope() }}");
    try {
        multi->populate_template({{"m", Json::object()}});
        ADD_FAILURE();
    } catch (const TemplateArgumentError& e) {
        EXPECT_STREQ(e.what(), "Template rendering failed: 'dict object' has no attribute 'nope'");
    }
}

// FLOW contains no template variables, so the same text serves both as a template source and as an
// already populated program.
const char* FLOW = "a = \"if AAPL bid > 1: say a\"\nb = \"if AAPL ask > 1: say b\"\n"
                   "c = \"if AAPL last > 1: say c\"\nflow g: (a | b) -> c -> @\nstart: g";

TEST(TemplateInstances, StoppingRemovesEverythingTheLoadMade) {
    auto rt = runtime();
    auto e = IfThenRuntimeTemplateExecutor::from_string(rt, FLOW);
    // The last argument decides whether the start predicates begin running. "one" is loaded but
    // left idle and "two" is started, which is why one predicate is active below although both
    // loads are stored.
    auto one = e->activate("one", FLOW, false);
    auto two = e->activate("two", FLOW, true);
    EXPECT_EQ(one.startIds.size(), 1u) << "the start ids come back either way";
    EXPECT_EQ(rt->active.size(), 1u);
    const size_t stored = rt->predicates.size();
    EXPECT_EQ(stored, 2 * one.createdIds.size());
    // createdIds lists more than allIds does. Removal has to go by createdIds, or the inner parts
    // of a load would stay in the runtime after its instance was stopped.
    EXPECT_GT(one.createdIds.size(), one.allIds.size()) << "inner trees and groups";
    try {
        e->activate("one", FLOW);
        ADD_FAILURE();
    } catch (const TemplateArgumentError& err) {
        EXPECT_STREQ(err.what(), "Template 'one' is already active");
    }
    // The refused activation must leave nothing behind: the stored count is the same as before the
    // duplicate name was tried.
    EXPECT_EQ(rt->predicates.size(), stored);
    EXPECT_TRUE(e->deactivate("two"));
    EXPECT_EQ(rt->predicates.size(), stored / 2);
    // Both instances came from identical text, yet stopping "two" leaves each predicate of "one"
    // in place, so equal loads don't share entries.
    for (PredicateId pid : one.createdIds) EXPECT_TRUE((*rt)[pid]);
    EXPECT_TRUE(rt->active.empty());
    EXPECT_FALSE(e->deactivate("two"));
    // The return value counts stopped instances. "one" counts although its predicates were never
    // started.
    EXPECT_EQ(e->deactivate_all(), 1);
    EXPECT_TRUE(rt->predicates.empty());
    EXPECT_TRUE(e->list_active().empty());
}

TEST(TemplateEvents, RecordingSummariesAndExactWinTotals) {
    IfThenMultiTemplateManager m(runtime());
    m.from_string(FLOW, "t");
    m.activate_from_populated_dsl("t", "i", FLOW, false);
    try {
        m.state_update("t", "i", {{"win", true}});
        ADD_FAILURE();
    } catch (const TemplateArgumentError& e) {
        EXPECT_STREQ(e.what(), "Event data must contain 'profit' field");
    }
    try {
        // The integer 1 is not accepted in place of true; the type is checked strictly and named
        // in the message.
        m.state_update("t", "i", {{"profit", 1}, {"win", 1}});
        ADD_FAILURE();
    } catch (const TemplateArgumentError& e) {
        EXPECT_STREQ(e.what(), "Event data 'win' must be a boolean, got int");
    }
    int second = 0;
    // The order win, win, loss, win, win gives 4 wins in 5 events (0.8) and a current streak of 2,
    // since the loss cuts off the first two. The timestamps run from :01 to :05, so the runtime is
    // 4 seconds.
    for (bool w : {true, true, false, true, true})
        m.state_update("t", "i", {{"profit", w ? 2.5 : -1}, {"win", w},
                                  {"ts", fmt::format("2025-01-02T09:05:{:02}", ++second)}});
    PerformanceSummary s = m.get_performance_summary("t", "i");
    EXPECT_EQ(s.win_count, 4);
    EXPECT_EQ(s.loss_count, 1);
    EXPECT_DOUBLE_EQ(s.win_rate, 0.8);
    EXPECT_EQ(s.current_streak, 2);
    EXPECT_EQ(s.streak_type, "win");
    EXPECT_DOUBLE_EQ(s.runtime_seconds, 4.0);
    EXPECT_EQ(m.get_performance_events("t", "i").front()["ts"], "2025-01-02T09:05:01");

    // 29 wins in 100 events count 29, though 0.29 * 100 is below 29 in floating point.
    m.activate_from_populated_dsl("t", "j", FLOW, false);
    for (int i = 0; i < 100; ++i) m.state_update("t", "j", {{"profit", 1}, {"win", i < 29}});
    PerformanceAnalytics a = m.get_performance_analytics();
    EXPECT_EQ(a.system_metrics.total_events, 105);
    // The total is 4 wins from "i" plus 29 from "j". Rebuilding the count from the rate and
    // truncating would give 28 for "j" and 32 here, so wins have to be summed as integers.
    EXPECT_EQ(a.system_metrics.total_wins, 33);
    EXPECT_EQ(a.template_performance.at("t").total_wins, 33);
    auto health = m.get_system_health_report();
    EXPECT_EQ(health.total_active_instances, 2);
    EXPECT_EQ(health.instances_with_performance, 2);
    // "j" comes first although its win rate is 0.29 against 0.8 for "i". Its summed profit is 100,
    // against 4 * 2.5 - 1 = 9.
    EXPECT_EQ(health.top_performers.front().first, "t.j");
}

TEST(TemplateManager, RegistryLookupsAndReports) {
    IfThenMultiTemplateManager m(runtime());
    try {
        // Indexing with an unknown name throws and does not create an entry, unlike operator[] on
        // a std::map.
        m["x"];
        ADD_FAILURE();
    } catch (const TemplateArgumentError& e) {
        EXPECT_STREQ(e.what(),
                     "Template 'x' not found. You must explicitly create it first using "
                     "from_builtin(), from_file(), or from_string(). Available templates: []");
    }
    auto& first = m.from_builtin("algo_flipper.dsl");
    // Registering the same source under the same name again returns the existing executor, as the
    // equal addresses show. The default name is the key without ".dsl".
    EXPECT_EQ(&m.from_builtin("algo_flipper.dsl"), &first);
    EXPECT_EQ(m.get_template_names(), std::vector<std::string>{"algo_flipper"});
    try {
        // Reusing a name for a different source is refused, so a registered name can't silently
        // change its template.
        m.from_builtin("simple_flipper.dsl", "algo_flipper");
        ADD_FAILURE();
    } catch (const TemplateArgumentError& e) {
        EXPECT_STREQ(e.what(),
                     "Template name 'algo_flipper' already exists with source "
                     "'builtin:algo_flipper.dsl', cannot register builtin 'simple_flipper.dsl' "
                     "with the same name. Use a different template name.");
    }
    // Stopping something under an unknown name is harmless and returns false or 0, while a preview
    // has no result to give and throws.
    EXPECT_FALSE(m.deactivate("nope", "i"));
    EXPECT_EQ(m.deactivate_template("nope"), 0);
    EXPECT_THROW(m.preview_template("nope", Json::object()), TemplateArgumentError);
    auto stats = m.get_template_usage_statistics();
    EXPECT_EQ(stats.unused_templates, std::vector<std::string>{"algo_flipper"});
    auto valid = m.validate_all_templates();
    EXPECT_EQ(valid.at("algo_flipper").warnings, std::vector<std::string>{"No active instances"});
    EXPECT_EQ((SystemInfo{2, 3}).text(), "SystemInfo(total_templates=2, total_active_instances=3)");
    EXPECT_TRUE(m.remove_template("algo_flipper"));
    EXPECT_FALSE(m.remove_template("algo_flipper"));
    // Zero microseconds is the epoch of a LocalTime, which carries no time zone, so the text has
    // no offset. A zero fraction is not printed either.
    EXPECT_EQ(isoText(LocalTime(std::chrono::microseconds(0))), "1970-01-01T00:00:00");
}

}  // namespace
}  // namespace kx::trading::templates

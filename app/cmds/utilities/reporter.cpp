// reporter: a recurring background task per symbol that logs its live prices and a
// VIX reading every 90 seconds.

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/lookups.hpp"
#include "app/cmds/utilities/reporter.hpp"
#include "app/cmds/utils/tasktext.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::utilities {
namespace {

namespace asio = boost::asio;

// Starts one recurring task per symbol, each logging that symbol's prices and a reading of the VIX
// level. The run method first finds the VIX quote and then the quote of each symbol, and creates
// tasks only when this has succeeded. A task holds shared pointers to both quotes, and before each
// report it checks that its symbol's quote is still the one in the record's list, ending itself if
// not. The report function contains its own failures, so one bad reading costs a log line and not
// the task.
constexpr const char* HELP =
    R"(Generate periodic market strength report using internal data.

    Usage:
        reporter [symbol ...]

    Arguments:
        symbols: Symbols to report on

    Returns:
        None (creates recurring background tasks)

    Examples:
        reporter AAPL MSFT
        reporter /ES /NQ /RTY
    )";

using QuotePtr = std::shared_ptr<quote::ITicker>;

// Absent prices print as None; others in their shortest form.
std::string price(double v) {
    return broker::isPresent(v) ? util::reprDouble(v) : "None";
}

// The price line is logged before the VIX level is checked, so a missing VIX price loses only the
// second line. Exceptions end here as a logged error. The vix pointer is not tested, so the caller
// must pass one that is set, as run ensures.
void report(const QuotePtr& q, const QuotePtr& vix) {
    try {
        if (!q) throw util::Error("no live quote for this symbol");
        const broker::Ticker& t = q->ticker();
        const std::string& local = t.contract.localSymbol;
        util::log::info("[{}] REPORT: last={}, bid={}, ask={}, age={}s", local, price(t.last),
                        price(t.bid), price(t.ask), util::reprDouble(q->age()));
        const double level = vix->ticker().last;
        if (!broker::isPresent(level)) throw util::Error("no VIX price yet");
        util::log::info("[{}] VIX: {} -> {}", local, util::formatNumber(level, ".2f"),
                        vixSuggestion(level));
    } catch (const std::exception& e) {
        util::log::error("[REPORT ERROR] {}", e.what());
    }
}

// Gives null both when the contract has no lookup key and when the list holds no quote under that
// key.
QuotePtr liveQuote(const AppRecord& app, const broker::Contract& c) {
    auto key = lookupKey(c);
    if (!key) return nullptr;
    auto it = app.quotes.quoteState.find(*key);
    return it == app.quotes.quoteState.end() ? nullptr : it->second;
}

class IOpMarketReporter : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*symbols",
                 .desc = "Enable periodic directional state reporting for specific symbols"}};
    }

    asio::awaitable<util::json> run() override {
        checkWordLookups(*state, "reporter", arg("symbols").get<std::vector<std::string>>());
        auto [vixFound, vixContract] = co_await state->positionalQuoteRepopulate("I:VIX");
        QuotePtr vix = vixContract ? liveQuote(*state, *vixContract) : nullptr;
        if (!vix) throw util::InputError("reporter reads VIX: add I:VIX to the quote list first");
        // Every symbol needs its live quote before any report starts.
        std::vector<std::pair<std::string, QuotePtr>> quotes;
        // Names that are not found are collected so that the others can still be reported on. An
        // unqualified spread or a missing live quote ends the whole command instead, before a task
        // exists.
        std::vector<std::string> notFound;
        for (const auto& word : arg("symbols")) {
            const std::string sym = word.get<std::string>();
            auto [found, contract] = co_await state->positionalQuoteRepopulate(sym);
            if (!found || found->empty()) {
                notFound.push_back(sym);
                continue;
            }
            if (!contract)
                throw util::InputError("[" + sym + "] Not all legs of the spread qualified");
            QuotePtr q = liveQuote(*state, *contract);
            if (!q)
                co_return util::json{
                    {"error", sym + " has no live quote: run 'add " + sym + "' first"}};
            quotes.emplace_back(sym, q);
        }
        // Nothing found is the caller's mistake; some not found are named in the result.
        if (quotes.empty() && !notFound.empty())
            throw util::InputError("[" + notFound.front() + "] Not found?");
        for (const auto& sym : notFound) util::log::warning("[{}] Not found?", sym);
        for (const auto& [sym, q] : quotes) {
            // The first report comes without delay. At 90 seconds apart, 1000 runs last about 25
            // hours, after which the schedule is used up.
            util::BGSchedule schedule(
                util::BGScheduleOptions{.delay = 0, .runtimes = 1000, .pause = 90});
            // The function needs its own task in order to stop it, but the task exists only once
            // task_create has returned. This shared slot is captured empty and filled afterwards.
            // It holds a weak pointer because a strong one would make the task own itself through
            // its function and never be freed.
            auto self = std::make_shared<std::weak_ptr<util::BGTask>>();
            AppRecord* app = state;
            const std::string name = sym;
            auto task = task_create(
                "market direction reporter for " + sym,
                util::BGTask::Function([q, vix, app, self, name]() -> asio::awaitable<void> {
                    // A quote taken off the list ends its reports.
                    if (liveQuote(*app, q->contract()) != q) {
                        util::log::warning("[{}] Quote removed from the list; reporter stops", name);
                        // Posted rather than called directly, so that stop does not run from
                        // inside the task's own function. The captured pointer keeps the task
                        // alive until then.
                        if (auto t = self->lock())
                            asio::post(app->executor(), [t] { t->stop(); });
                        co_return;
                    }
                    report(q, vix);
                }),
                {.schedule = schedule});
            *self = task;
            util::log::info("[{}] Created recurring reporting task: {}", sym, taskText(*task));
        }
        // Reached with some names missing, this is a partial success: tasks for the names that
        // were found are already created.
        if (!notFound.empty()) co_return util::json{{"failed", notFound}};
        co_return nullptr;
    }
};

}  // namespace

// Both limits are exclusive: 14.99 is low, 15 and 25 are moderate, 25.01 is high. A NaN fails both
// comparisons and would read as moderate, so an absent level must be caught beforehand, as report
// does.
std::string vixSuggestion(double vix) {
    if (vix < 15) return "VIX LOW - SUGGEST DIRECTIONAL LONG";
    if (vix > 25) return "VIX HIGH - SUGGEST VOLATILITY STRADDLES";
    return "VIX MODERATE";
}

void load_reporter() {
    commandModule<IOpMarketReporter>(command("reporter"), "IOpMarketReporter",
                                     "kestrelix.cmds.utilities.reporter", HELP);
}

}  // namespace kx::app::cmds::utilities

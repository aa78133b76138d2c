// Predicate setup: a stored predicate gets live quotes for its symbols, quote
// keys as its symbols, a reader per value lookup and an implementation (with a
// task launcher) per function call.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/instruments/instruments.hpp"
#include "app/quote/ticker.hpp"
#include "app/record/predicate_functions.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"
#include "util/loop_slices.hpp"

namespace kx::app {

namespace asio = boost::asio;
namespace log = util::log;
using trading::Value;

namespace {

}  // namespace

// Works through the active intents one at a time: symbols are resolved to quotes first, because
// the value lookups are then bound through the map this fills. Functions are bound last and need
// no quote. An exception leaves the intents already handled changed and skips the final rebind.
asio::awaitable<void> AppRecord::predicateSetup(trading::CheckableRuntimeP prepredicate) {
    if (!prepredicate) throw util::Error("No stored predicate to set up");
    // Keyed by the symbol as the predicate gives it, since the lookups refer to it that way. The
    // map is shared by the whole group, so a lookup can also use a quote resolved for an earlier
    // intent.
    std::map<std::string, watchlist::QuotePtr> symbolToTickerMap;
    const trading::PredicateId pid = prepredicate->id();
    util::LoopSlices slices;  // a group of thousands gives the loop back between members
    for (const trading::IfThenIntentP& intent : prepredicate->actives()) {
        if (slices.due()) co_await slices.yield();
        // Holds quote keys as text. Being a set, it keeps one entry when two symbols resolve to
        // the same contract.
        std::set<trading::Symbol> extractedSymbols;
        for (const trading::Symbol& symbol : intent->actuals()) {
            auto [text, contract] = co_await positionalQuoteRepopulate(symbol);
            const std::string shown = contract ? broker::toString(*contract) : "None";
            log::info("[{}] Tracking contract: {}", pid, shown);
            QuoteKey key;
            // A missing contract is thrown into the same handler as a failure to add the quote.
            // Either way the symbol is logged and left out, and setup goes on with the others.
            try {
                if (!contract) throw util::Error("no contract");
                key = addQuoteFromContract(*contract);
            } catch (const std::exception&) {
                log::warning("[{}] Live contract not found?", shown);
                continue;
            }
            // The quote was just added under this key, so its absence here is an error that ends
            // the setup, unlike the skipped symbol above.
            auto found = quotes.quoteState.find(key);
            if (found == quotes.quoteState.end() || !found->second)
                throw util::Error(fmt::format("[{}] No live quote for {}", pid, toString(key)));
            extractedSymbols.insert(toString(key));
            symbolToTickerMap[symbol] = found->second;
        }
        // The intent's symbols are replaced as a whole after the loop; if no symbol could be
        // resolved, the set ends up empty.
        intent->symbols = std::move(extractedSymbols);

        for (const trading::DataExtractorP& lookup : intent->extractors()) {
            // A filled-in actual wins over the symbol as written, and an empty one counts as
            // absent. This is a reference to the chosen field, so the map must be searched before
            // actual is overwritten below: from then on it may read the new name.
            const std::optional<trading::Symbol>& live =
                lookup->actual && !lookup->actual->empty() ? lookup->actual : lookup->symbol;
            if (!live) continue;
            auto found = symbolToTickerMap.find(*live);
            // The symbol had no live contract, so the lookup is left as it was, including its
            // datafetcher.
            if (found == symbolToTickerMap.end()) continue;
            const watchlist::QuotePtr& ticker = found->second;
            lookup->actual = nameForContract(ticker->contract());
            log::info("[{}] Assigning field extractor: {} ({}) @ {} {}", pid,
                      lookup->symbol.value_or("None"), *lookup->actual,
                      lookup->datafield.value_or("None"),
                      lookup->timeframe ? std::to_string(*lookup->timeframe) : "");
            if (!lookup->datafield || lookup->datafield->empty())
                throw util::Error(fmt::format("[{}] Value lookup of {} has no field", pid, *live));
            auto reader =
                dataExtractorForTicker(ticker, *lookup->datafield, lookup->timeframe.value_or(0));
            if (reader) {
                // The reader already holds its quote, field and period, so the three arguments of
                // the datafetcher call are ignored.
                lookup->datafetcher = [r = std::move(*reader)](const auto&, const auto&,
                                                               const auto&) { return r(); };
            } else {
                // Cleared explicitly, so a reader from an earlier setup does not stay in place for
                // a field that is not recognised.
                lookup->datafetcher = nullptr;
            }
        }

        for (const trading::DataFunctionP& fn : intent->functions()) {
            // predicateFunction compares names exactly and its table is in lower case. Messages
            // and the task name keep the spelling of the predicate.
            const std::string name = trading::lowerText(fn->datafield);
            const std::string taskName =
                fmt::format("[{}] predicate executor for {}", pid, fn->datafield);
            // Starts a function's AsyncJob, such as a vertical spread, as a named task of this
            // record and hands the task back in a std::any. It captures this, so the record must
            // outlive the predicate's use of it.
            fn->scheduler = [this, taskName](trading::AsyncJob job) -> std::any {
                return task_create(taskName, std::move(job));
            };
            trading::FunctionHandler handler = predicateFunction(*this, name);
            // An unknown function ends the setup with an error, whereas an unknown field only
            // loses its reader.
            if (std::holds_alternative<std::monostate>(handler))
                throw util::Error(
                    fmt::format("[{}] No predicate function named {}", pid, fn->datafield));
            fn->datafetcher = std::move(handler);
        }
    }
    // The groups inside file their members under the quote keys just bound.
    prepredicate->rebind();
}

}  // namespace kx::app

// Predicate setup and the predicate functions: a stored predicate gets live
// quotes for its symbols, quote keys as its symbols, a reader per value lookup
// and an implementation (with a task launcher) per function call.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/commands.hpp"
#include "app/instruments/instruments.hpp"
#include "app/orders/brokerdict.hpp"
#include "app/quote/ticker.hpp"
#include "app/record/record.hpp"
#include "app/record/straddle_fields.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "trading/ifthen_errors.hpp"
#include "util/log.hpp"
#include "util/loop_slices.hpp"

namespace kx::app {

namespace asio = boost::asio;
namespace log = util::log;
using trading::Value;

namespace {

double numberArg(const std::vector<Value>& args, size_t i, const char* fn) {
    if (i >= args.size() || !trading::isNumber(args[i]))
        throw trading::IfThenTypeError(fmt::format("{}: argument {} must be a number", fn, i + 1));
    return trading::toDouble(args[i]);
}

std::string textArg(const std::vector<Value>& args, size_t i, const char* fn) {
    if (i >= args.size() || !std::holds_alternative<std::string>(args[i]))
        throw trading::IfThenTypeError(fmt::format("{}: argument {} must be a text", fn, i + 1));
    return std::get<std::string>(args[i]);
}

}  // namespace

// ---- the functions --------------------------------------------------------------------

double AppRecord::ifthenAbs(const Value& content) const {
    if (trading::isNumber(content)) return std::fabs(trading::toDouble(content));
    if (const auto* text = std::get_if<std::string>(&content)) {
        std::string s = *text;
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t") + 1);
        double v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return std::fabs(v);
    }
    throw trading::IfThenTypeError("abs() needs a number, got " + trading::valueText(content));
}

double AppRecord::ifthenQuantityForContract(const std::string& symbol) const {
    return quantityForContract(contractForName(symbol));
}

asio::awaitable<void> AppRecord::ifthenExtensionVerticalSpreadPut(trading::MailboxP mailbox,
                                                                  std::string symbol,
                                                                  double startStrike,
                                                                  double distance) {
    co_await ifthenExtensionVerticalSpread("p", std::move(mailbox), std::move(symbol), startStrike,
                                           distance);
}

asio::awaitable<void> AppRecord::ifthenExtensionVerticalSpreadCall(trading::MailboxP mailbox,
                                                                   std::string symbol,
                                                                   double startStrike,
                                                                   double distance) {
    co_await ifthenExtensionVerticalSpread("c", std::move(mailbox), std::move(symbol), startStrike,
                                           distance);
}

// Runs the straddle command for "v <side> 0 <distance>" with the start strike as
// its at-the-money price, and fills the mailbox: "result" true, the names of the
// spread and of its bought and sold legs, then the three contracts as JSON texts.
// Throws, with the mailbox empty, when the run adds anything but one spread and
// its two legs.
asio::awaitable<void> AppRecord::ifthenExtensionVerticalSpread(std::string side,
                                                               trading::MailboxP mailbox,
                                                               std::string symbol,
                                                               double startStrike,
                                                               double distance) {
    // The straddle command's record, built directly: no argument binding, so
    // the symbol is used as given and the start strike reaches overrideATM.
    std::unique_ptr<util::Op> op = dispatch->make("straddle", opstate);
    if (!op)
        throw util::Error("Vertical spreads need the straddle command, which is not registered");
    auto* straddle = dynamic_cast<StraddleQuoteFields*>(op.get());
    if (!straddle) throw util::Error("The straddle command has no fields to build it with");
    straddle->symbol = symbol;
    straddle->overrideATM = startStrike;
    std::istringstream words("v " + side + " 0 " + trading::doubleText(distance));
    for (std::string w; words >> w;) straddle->widths.push_back(w);

    const util::json result = co_await op->run();
    if (!result.is_array())
        throw util::Error(fmt::format("[{}] The straddle command added no spread: {}", symbol,
                                      result.dump()));
    const std::vector<broker::Contract>& contracts = straddle->added;
    if (contracts.size() != 3) {
        std::vector<std::string> shown;
        for (const auto& c : contracts) shown.push_back(broker::toString(c));
        throw util::Error(fmt::format(
            "Expected 3 results from spread adding, but got len(contracts)={} for contracts=[{}]?",
            contracts.size(), fmt::join(shown, ", ")));
    }

    const broker::Contract* spread = nullptr;
    for (const auto& c : contracts)
        if (c.isBag()) spread = &c;
    if (!spread) throw util::Error("[" + symbol + "] No spread among the added contracts");
    std::map<int64_t, std::string> legActions;
    for (const auto& leg : spread->comboLegs) legActions[leg.conId] = leg.action;
    const broker::Contract* bought = nullptr;
    const broker::Contract* sold = nullptr;
    for (const auto& c : contracts) {
        auto action = legActions.find(c.conId);
        if (&c == spread || action == legActions.end()) continue;
        if (action->second == "BUY") bought = &c;
        if (action->second == "SELL") sold = &c;
    }

    // The mailbox holds texts: the contracts as their JSON fields.
    trading::mailboxSet(*mailbox, "result", Value{true});
    trading::mailboxSet(*mailbox, "spread", Value{nameForContract(*spread)});
    if (!bought) throw util::Error("[" + symbol + "] The spread has no bought leg");
    trading::mailboxSet(*mailbox, "buy", Value{nameForContract(*bought)});
    if (!sold) throw util::Error("[" + symbol + "] The spread has no sold leg");
    trading::mailboxSet(*mailbox, "sell", Value{nameForContract(*sold)});
    trading::mailboxSet(*mailbox, "contract", Value{contractDict(*spread).dump()});
    trading::mailboxSet(*mailbox, "contractBuy", Value{contractDict(*bought).dump()});
    trading::mailboxSet(*mailbox, "contractSell", Value{contractDict(*sold).dump()});
}

// ---- setup ----------------------------------------------------------------------------

asio::awaitable<void> AppRecord::predicateSetup(trading::CheckableRuntimeP prepredicate) {
    if (!prepredicate) throw util::Error("No stored predicate to set up");
    std::map<std::string, watchlist::QuotePtr> symbolToTickerMap;
    const trading::PredicateId pid = prepredicate->id();
    util::LoopSlices slices;  // a group of thousands gives the loop back between members
    for (const trading::IfThenIntentP& intent : prepredicate->actives()) {
        if (slices.due()) co_await slices.yield();
        std::set<trading::Symbol> extractedSymbols;
        for (const trading::Symbol& symbol : intent->actuals()) {
            auto [text, contract] = co_await positionalQuoteRepopulate(symbol);
            const std::string shown = contract ? broker::toString(*contract) : "None";
            log::info("[{}] Tracking contract: {}", pid, shown);
            QuoteKey key;
            try {
                if (!contract) throw util::Error("no contract");
                key = addQuoteFromContract(*contract);
            } catch (const std::exception&) {
                log::warning("[{}] Live contract not found?", shown);
                continue;
            }
            auto found = quotes.quoteState.find(key);
            if (found == quotes.quoteState.end() || !found->second)
                throw util::Error(fmt::format("[{}] No live quote for {}", pid, toString(key)));
            extractedSymbols.insert(toString(key));
            symbolToTickerMap[symbol] = found->second;
        }
        intent->symbols = std::move(extractedSymbols);

        for (const trading::DataExtractorP& lookup : intent->extractors()) {
            const std::optional<trading::Symbol>& live =
                lookup->actual && !lookup->actual->empty() ? lookup->actual : lookup->symbol;
            if (!live) continue;
            auto found = symbolToTickerMap.find(*live);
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
                lookup->datafetcher = [r = std::move(*reader)](const auto&, const auto&,
                                                               const auto&) { return r(); };
            } else {
                lookup->datafetcher = nullptr;
            }
        }

        for (const trading::DataFunctionP& fn : intent->functions()) {
            const std::string name = trading::lowerText(fn->datafield);
            const std::string taskName =
                fmt::format("[{}] predicate executor for {}", pid, fn->datafield);
            fn->scheduler = [this, taskName](trading::AsyncJob job) -> std::any {
                return task_create(taskName, std::move(job));
            };
            auto spread = [this](std::string side) {
                return trading::AsyncHandler([this, side](trading::MailboxP box,
                                                          const std::vector<Value>& args) {
                    std::string symbol = textArg(args, 0, side == "p" ? "verticalput"
                                                                      : "verticalcall");
                    double start = numberArg(args, 1, "vertical spread");
                    double distance = numberArg(args, 2, "vertical spread");
                    return trading::AsyncJob([this, side, box, symbol, start,
                                              distance]() -> asio::awaitable<void> {
                        co_await ifthenExtensionVerticalSpread(side, box, symbol, start, distance);
                    });
                });
            };
            if (name == "verticalput" || name == "vp") {
                fn->datafetcher = spread("p");
            } else if (name == "verticalcall" || name == "vc") {
                fn->datafetcher = spread("c");
            } else if (name == "position" || name == "pos" || name == "p") {
                fn->datafetcher = trading::PlainHandler([this](const std::vector<Value>& args) {
                    return Value{ifthenQuantityForContract(textArg(args, 0, "position"))};
                });
            } else if (name == "abs") {
                fn->datafetcher = trading::PlainHandler([this](const std::vector<Value>& args) {
                    if (args.empty()) throw trading::IfThenTypeError("abs() needs one argument");
                    return Value{ifthenAbs(args[0])};
                });
            } else {
                throw util::Error(
                    fmt::format("[{}] No predicate function named {}", pid, fn->datafield));
            }
        }
    }
    // The groups inside file their members under the quote keys just bound.
    prepredicate->rebind();
}

}  // namespace kx::app

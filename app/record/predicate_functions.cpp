// The predicate functions: one table from names to the handlers a function call
// of a stored predicate is bound to.

#include "app/record/predicate_functions.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/commands.hpp"
#include "app/instruments/instruments.hpp"
#include "app/orders/brokerdict.hpp"
#include "app/record/record.hpp"
#include "app/record/straddle_fields.hpp"
#include "trading/ifthen_errors.hpp"

namespace kx::app {

namespace asio = boost::asio;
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

double absOf(const Value& content) {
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

// Runs the straddle command for "v <side> 0 <distance>" with the start strike as
// its at-the-money price, and fills the mailbox: "result" true, the names of the
// spread and of its bought and sold legs, then the three contracts as JSON texts.
// Throws, with the mailbox empty, when the run adds anything but one spread and
// its two legs.
asio::awaitable<void> verticalSpread(AppRecord& app, std::string side, trading::MailboxP mailbox,
                                     std::string symbol, double startStrike, double distance) {
    // The straddle command's record, built directly: no argument binding, so
    // the symbol is used as given and the start strike reaches overrideATM.
    std::unique_ptr<util::Op> op = app.dispatch->make("straddle", app.opstate);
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
        throw util::Error(
            fmt::format("[{}] The straddle command added no spread: {}", symbol, result.dump()));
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
    trading::mailboxSet(*mailbox, "spread", Value{app.nameForContract(*spread)});
    if (!bought) throw util::Error("[" + symbol + "] The spread has no bought leg");
    trading::mailboxSet(*mailbox, "buy", Value{app.nameForContract(*bought)});
    if (!sold) throw util::Error("[" + symbol + "] The spread has no sold leg");
    trading::mailboxSet(*mailbox, "sell", Value{app.nameForContract(*sold)});
    trading::mailboxSet(*mailbox, "contract", Value{contractDict(*spread).dump()});
    trading::mailboxSet(*mailbox, "contractBuy", Value{contractDict(*bought).dump()});
    trading::mailboxSet(*mailbox, "contractSell", Value{contractDict(*sold).dump()});
}

// A job per call: the spread of the arguments (symbol, start strike, distance).
trading::FunctionHandler verticalSpreadOf(AppRecord& app, std::string side, const char* fn) {
    return trading::AsyncHandler(
        [&app, side, fn](trading::MailboxP box, const std::vector<Value>& args) {
            std::string symbol = textArg(args, 0, fn);
            double start = numberArg(args, 1, "vertical spread");
            double distance = numberArg(args, 2, "vertical spread");
            return trading::AsyncJob(
                [&app, side, box, symbol, start, distance]() -> asio::awaitable<void> {
                    co_await verticalSpread(app, side, box, symbol, start, distance);
                });
        });
}

struct PredicateFunction {
    std::vector<std::string_view> names;  // the name, then its aliases
    trading::FunctionHandler (*handler)(AppRecord& app);
};

const PredicateFunction FUNCTIONS[] = {
    {{"verticalput", "vp"},
     [](AppRecord& app) { return verticalSpreadOf(app, "p", "verticalput"); }},
    {{"verticalcall", "vc"},
     [](AppRecord& app) { return verticalSpreadOf(app, "c", "verticalcall"); }},
    {{"position", "pos", "p"},
     [](AppRecord& app) -> trading::FunctionHandler {
         return trading::PlainHandler([&app](const std::vector<Value>& args) {
             return Value{app.quantityForContract(contractForName(textArg(args, 0, "position")))};
         });
     }},
    {{"abs"},
     [](AppRecord&) -> trading::FunctionHandler {
         return trading::PlainHandler([](const std::vector<Value>& args) {
             if (args.empty()) throw trading::IfThenTypeError("abs() needs one argument");
             return Value{absOf(args[0])};
         });
     }},
};

}  // namespace

trading::FunctionHandler predicateFunction(AppRecord& app, std::string_view name) {
    for (const PredicateFunction& fn : FUNCTIONS)
        for (std::string_view alias : fn.names)
            if (alias == name) return fn.handler(app);
    return {};
}

}  // namespace kx::app

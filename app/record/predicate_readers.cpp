// The predicate data readers: one callable per value lookup that reads a live
// quote, the account's position in its contract, or the bar feed at every call.
// Everything that depends only on the field name is settled when the reader is
// made; a read does only its lookups and arithmetic.

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/feeds/algobinder.hpp"
#include "app/instruments/descriptors.hpp"
#include "app/quote/ticker.hpp"
#include "app/quote/twema.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "trading/ifthen_errors.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace log = util::log;
using trading::IfThenAssertion;
using trading::Value;
using watchlist::QuotePtr;

namespace {

// A NaN price becomes the default Value, so a predicate sees a missing price as no value and not
// as a number that fails comparisons silently.
Value priceOrNone(double v) {
    return std::isnan(v) ? Value{} : Value{v};
}

// An empty optional becomes the default Value. Unlike priceOrNone it does not test for NaN, so a
// NaN inside the optional is passed on.
Value optionalOrNone(const std::optional<double>& v) {
    return v ? Value{*v} : Value{};
}

// What the bar feed holds at a path, as a predicate value.
Value feedValue(const std::optional<nlohmann::json>& j) {
    if (!j || j->is_null()) return {};
    if (j->is_boolean()) return Value{j->get<bool>()};
    // Integers are tested before the general number case because is_number() is true for them as
    // well: 3 stays the integer 3, while 3.5 falls through to the double below.
    if (j->is_number_integer()) return Value{j->get<int64_t>()};
    if (j->is_number()) return Value{j->get<double>()};
    if (j->is_string()) return Value{j->get<std::string>()};
    // What is left here is an array or object, which a predicate gets as its JSON text.
    return Value{j->dump()};
}

using Reader = AppRecord::PredicateReader;

// The reader of one moving-average set's sub-field; throws for an unknown one.
Reader emaReader(const QuotePtr& t, const quote::TWEMA quote::ITicker::*set,
                 const std::string& sub, int64_t timeframe, const std::string& subtype) {
    const int tf = static_cast<int>(timeframe);
    // A moving average with no value for the window ends the read with IfThenAssertion, where the
    // plain price fields give an empty value.
    auto need = [](std::optional<double> v) -> Value {
        if (!v) throw IfThenAssertion();
        return Value{*v};
    };
    // The lambdas keep the quote pointer and the member pointer and combine them at read time. One
    // list of sub-fields thus serves whichever set the caller chose, and a read sees the set's
    // current numbers.
    if (sub == "ema") return [t, set, tf] { return Value{((*t).*set)[tf]}; };
    if (sub == "rms") return [t, set, tf, need] { return need(((*t).*set).rms().get(tf)); };
    if (sub == "ema:prev:log")
        return [t, set, tf, need] { return need(((*t).*set).diffPrevLogAt(tf)); };
    // The score forms belong to the set as a whole, so the timeframe plays no part in them; the
    // ":score:ema" forms do use it.
    if (sub == "ema:prev:score") return [t, set] { return Value{((*t).*set).diffPrevLogScore()}; };
    if (sub == "ema:prev:score:ema")
        return [t, set, tf, need] { return need(((*t).*set).diffPrevLogScoreEMAAt(tf)); };
    if (sub == "ema:vwap:log")
        return [t, set, tf, need] { return need(((*t).*set).diffVWAPLogAt(tf)); };
    if (sub == "ema:vwap:score") return [t, set] { return Value{((*t).*set).diffVWAPLogScore()}; };
    if (sub == "ema:vwap:score:ema")
        return [t, set, tf, need] { return need(((*t).*set).diffVWAPLogScoreEMAAt(tf)); };
    // An unknown sub-field fails here while the reader is being made, not at the first read. A
    // name ending right after its colon, such as "price:", arrives with an empty sub-field and
    // fails the same way.
    throw util::Error("Invalid EMA sub-fields requested? Full request was for: " + subtype);
}

// The moving-average form "source:sub-field" of a lower-case field name.
Reader emaByField(const QuotePtr& t, const std::string& subtype, int64_t timeframe) {
    // Only the first colon splits the name: "price:ema:prev:log" gives the source "price" and the
    // sub-field "ema:prev:log".
    const size_t colon = subtype.find(':');
    const std::string source = subtype.substr(0, colon);
    // The npos test matters because npos + 1 wraps to 0, and substr(0) would return the whole name
    // as its own sub-field.
    const std::string sub = colon == std::string::npos ? "" : subtype.substr(colon + 1);
    using Set = const quote::TWEMA quote::ITicker::*;
    // Source names and their aliases, built once. They are compared in lower case, so the caller
    // must pass a lowered name.
    static const std::vector<std::pair<std::vector<std::string>, Set>> sources = {
        {{"price", "p"}, &quote::ITicker::ema},
        {{"trade", "tr"}, &quote::ITicker::emaTradeRate},
        {{"volume", "vol"}, &quote::ITicker::emaVolumeRate},
        {{"iv"}, &quote::ITicker::emaIV},
        {{"delta", "d"}, &quote::ITicker::emaDelta},
        {{"vega", "v"}, &quote::ITicker::emaVega},
    };
    Set chosen = nullptr;
    for (const auto& [names, set] : sources)
        if (std::find(names.begin(), names.end(), source) != names.end()) chosen = set;
    // An unknown source is not an error: "foo:ema" reads the price average after the warning. The
    // sub-field is still checked, so "foo:bar" warns and then throws.
    if (!chosen) {
        log::warning(
            "No EMA source provided, defaulting to 'price' (other choices: 'delta' or 'iv' or "
            "'vega' or 'trade' or 'volume')");
        chosen = &quote::ITicker::ema;
    }
    return emaReader(t, chosen, sub, timeframe, subtype);
}

}  // namespace

// Picks the reader for a field by trying the bar feed, the plain names, the greeks and then the
// moving averages. A missing quote or a bad moving-average sub-field throws at once, and an
// unknown name gives nullopt. Conditions that can change later, such as a missing window or
// position, are tested inside the readers at each call. Readers that capture this must not outlive
// the record.
std::optional<AppRecord::PredicateReader> AppRecord::dataExtractorForTicker(
    const QuotePtr& iticker, const std::string& field, int64_t timeframe) {
    if (!iticker) throw util::Error("No live quote for field " + field);
    // A dot marks a bar feed path. This is tested before the name is lowered, so the path reaches
    // the feed with its letter case unchanged.
    if (field.find('.') != std::string::npos) {
        // The feed is started on the first field that needs it; later dotted fields find the task
        // already there.
        if (!algobindertask) algobinderStart();
        if (!algobinder) throw util::Error("");
        // The reader goes through the record's algobinder member at each call and does not keep a
        // pointer to the feed object.
        return [this, field] { return feedValue(algobinder->read(field)); };
    }
    const std::string name = trading::lowerText(field);
    const QuotePtr t = iticker;
    const int tf = static_cast<int>(timeframe);
    if (name == "bid") return [t] { return priceOrNone(t->quote().bid); };
    if (name == "ask") return [t] { return priceOrNone(t->quote().ask); };
    if (name == "mid" || name == "midpoint" || name == "live")
        return [t] { return priceOrNone(t->quote().current()); };
    if (name == "last") return [t] { return priceOrNone(t->ticker().last); };
    if (name == "high") return [t] { return priceOrNone(t->ticker().high); };
    if (name == "low") return [t] { return priceOrNone(t->ticker().low); };
    if (name == "open") return [t] { return priceOrNone(t->ticker().open); };
    if (name == "close") return [t] { return priceOrNone(t->ticker().close); };
    // The period is not checked when the reader is made. A period the quote has no window for
    // shows up as an IfThenAssertion at the read, and so does a lookup without a timeframe if
    // there is no window of period 0, since predicateSetup passes 0 for it.
    if (name == "atr") {
        return [t, tf] {
            const auto* a = quote::findWindow(t->atrs, tf);
            if (!a) throw IfThenAssertion("No ATR of period " + std::to_string(tf));
            return Value{a->current()};
        };
    }
    if (name == "rsi") {
        return [t, tf] {
            const auto* r = quote::findWindow(t->rsis, tf);
            if (!r) throw IfThenAssertion("No RSI of period " + std::to_string(tf));
            return Value{r->current()};
        };
    }
    // Gives the contract's name as text, the kind of argument that pos() and the vertical spread
    // functions ask for.
    if (name == "sym" || name == "symbol")
        return [this, t] { return Value{nameForContract(t->contract())}; };
    // The midpoint of the ticker's high and low: 12 and 10 give 11. With either one missing the
    // read throws, so NaN does not get into the sum.
    if (name == "half") {
        return [t] {
            const double h = t->ticker().high, l = t->ticker().low;
            if (std::isnan(h) || std::isnan(l)) throw IfThenAssertion();
            return Value{(h + l) / 2};
        };
    }
    if (name == "vwap") return [t] { return Value{t->vwap()}; };
    if (name == "cost" || name == "qty") {
        const broker::Contract& c = t->contract();
        if (c.conId == 0) throw util::Error("");
        // The contract id and multiplier are fixed when the reader is made, hence the demand above
        // for a nonzero id: the id is the only thing a portfolio item is matched on.
        const int64_t conId = c.conId;
        const double mult = contractMultiplier(c);
        const bool cost = name == "cost";
        return [this, conId, mult, cost] {
            // The portfolio is searched at each read, so fills and closed positions show up
            // without making a new reader.
            for (const auto& item : ib.portfolio(accountId)) {
                if (item.contract.conId != conId) continue;
                const double position = static_cast<double>(item.position);
                if (!cost) return Value{position};
                // The average cost includes the multiplier, and dividing by it gives a cost per
                // unit with the sign of the position. A cost of 250 with multiplier 100 reads 2.5
                // when long and -2.5 when short.
                return Value{item.averageCost / std::copysign(mult, position)};
            }
            // No matching item is a failed read, not a quantity or cost of 0.
            throw IfThenAssertion("No position in contract " + std::to_string(conId));
        };
    }
    using Greek = std::optional<double> broker::OptionComputation::*;
    // These are the bare names. "iv" reads the model's implied volatility here, while "iv:ema"
    // matches nothing in this table and goes on to the moving averages.
    static const std::vector<std::pair<std::vector<std::string>, Greek>> greeks = {
        {{"iv"}, &broker::OptionComputation::impliedVol},
        {{"delta", "d"}, &broker::OptionComputation::delta},
        {{"theta", "t"}, &broker::OptionComputation::theta},
        {{"gamma", "g"}, &broker::OptionComputation::gamma},
        {{"vega", "v"}, &broker::OptionComputation::vega},
    };
    for (const auto& [names, attr] : greeks) {
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        return [t, attr] {
            const auto& g = t->ticker().modelGreeks;
            // Two kinds of absence are kept apart: no greeks at all throws, while greeks that lack
            // just this one value give an empty value.
            if (!g) throw IfThenAssertion("No model greeks yet");
            return optionalOrNone((*g).*attr);
        };
    }
    if (name.find(':') != std::string::npos) return emaByField(t, name, timeframe);
    log::warning("Unexpected field requested? This won't work: {}", field);
    // The caller, predicateSetup, answers nullopt by clearing the lookup's datafetcher, so an
    // unknown field does not stop the setup.
    return std::nullopt;
}

}  // namespace kx::app

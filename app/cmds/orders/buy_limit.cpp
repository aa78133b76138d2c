// buy: the limit price (as written, from the live quote, or calculated with live
// values), the order settings and the algorithm checks.

#include <cctype>
#include <map>
#include <regex>

#include "app/cmds/orders/buy_run.hpp"
#include "app/helpers/settings.hpp"
#include "trading/ascii_case.hpp"
#include "trading/orderlang_values.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::orders {

using util::json;

namespace {

// Aliases of setting keys (exact); other keys pass through.
const std::map<std::string, std::string>& RESOLVERS() {
    static const std::map<std::string, std::string> m = {
        {"aux", "aux"},
        {"trail", "aux"},
        {"trailingpercent", "trailingPercent"},
        {"trailpct", "trailingPercent"},
        {"trailstop", "trailStopPrice"},
        {"offset", "lmtPriceOffset"},
        {"lmtoffset", "lmtPriceOffset"},
        {"lmtoff", "lmtPriceOffset"},
    };
    return m;
}

// A setting that is a price (the stop price, a trailing stop, any "...Price"
// field); trailing percentages and limit offsets are not.
bool isPriceSetting(const std::string& key) {
    auto endsWith = [&](const char* tail) {
        const std::string t = tail;
        // The length test comes first because the subtraction is unsigned: a key shorter than the
        // tail would wrap around and make compare() throw.
        return key.size() >= t.size() && key.compare(key.size() - t.size(), t.size(), t) == 0;
    };
    // Expects the key after alias resolution. So "trail" arrives as "aux" and "trailstop" as
    // "trailStopPrice", both prices, while "offset" arrives as "lmtPriceOffset", which contains
    // "Price" but does not end with it and stays off the grid.
    return key == "aux" || endsWith("Price") || endsWith("price");
}

// The text a live value takes in a calculation.
std::string valueText(const json& v) {
    // Floats are tested first because is_number() is true for them as well; integers then print as
    // plain digits.
    if (v.is_number_float()) return trading::shortestText(v.get<double>());
    if (v.is_number()) return v.dump();
    // Taken without dump(), which would put quotes into the calculation text.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "None";
    return v.dump();
}

// A quote key as it prints: a text key in single quotes, a spread's legs as a tuple.
std::string printed(const QuoteKey& key) {
    if (const auto* s = std::get_if<std::string>(&key)) return "'" + *s + "'";
    return toString(key);
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty text is found at every position and the
// loop would not end.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}

// Splits at each single blank and keeps empty pieces: "a  b" gives "a", "", "b", so joining with
// single blanks restores the spacing. An empty text gives one empty piece.
std::vector<std::string> splitBlanks(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(' ', start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) return out;
        start = p + 1;
    }
}

}  // namespace

// Requires a limit that is already a number: an absent limit, a calculation still unresolved and
// NaN all raise. Placement and the scale report read their prices through this, so limitPhase()
// has to replace live and calculated limits first.
Decimal limitValue(const trading::OrderIntent& request) {
    const auto* d = request.limit ? std::get_if<trading::TypedDecimal>(&*request.limit) : nullptr;
    if (!d || d->value().isNaN()) {
        throw util::Error("Expected decimal, but got request.limit=" +
                          (request.limit ? trading::repr(*request.limit) : std::string("None")) +
                          "?");
    }
    return d->value();
}

boost::asio::awaitable<std::optional<Decimal>> BuyRun::livePrice(
    std::optional<Decimal> currentPrice) {
    // Kept in a named local because currentMidpointFor() takes the key by reference and may
    // suspend while it waits for a quote.
    QuoteKey quoteKey = qk();
    co_return co_await op.currentMidpointFor(*contract, quoteKey, std::move(currentPrice), 3);
}

// Replaces each data: reference and each live placeholder in the text by its current value, then
// hands the text to the calculator. An empty answer means a reference could not be read; callers
// must check for that and for a NaN result.
boost::asio::awaitable<std::optional<Decimal>> BuyRun::resolveCalculation(const std::string& c) {
    held.release();
    util::log::info("Resolving calculation request: {}", c);
    // A reference ends at a blank or at the closing parenthesis of its calculation.
    static const std::regex fieldPattern(R"(data:([^\d\s)]+)(\d+)?)");
    // The first pattern splits a reference, the second takes it whole as the text to replace:
    // data:atr300 gives field "atr" with timeframe 300, and "atr300" as the whole.
    static const std::regex wholePattern(R"(data:([^\s)]+))");

    std::vector<std::string> tokens = splitBlanks(c);
    for (auto& token : tokens) {
        if (token.find("data:") != std::string::npos) {
            std::smatch field, whole;
            bool hasField = std::regex_search(token, field, fieldPattern);
            bool hasWhole = std::regex_search(token, whole, wholePattern);
            // Neither pattern matches when nothing usable follows the prefix, as in "data:)".
            if (!hasField && !hasWhole) {
                util::log::error("Your data field didn't match our extraction attempt: {}", c);
                co_return std::nullopt;
            }
            // Reached when the reference starts with a digit, as in data:300.
            if (!hasField)
                throw util::InputError("[" + op.symbol + "] data:" + whole[1].str() +
                                       " names no field: write data:<field>[<timeframe>], as "
                                       "data:bid or data:atr300");
            // A colon may separate field and timeframe: data:atr:300 captures "atr:" and 300, and
            // the name becomes "atr".
            std::string name = field[1].str();
            while (!name.empty() && name.back() == ':') name.pop_back();
            // Zero stands for a reference without a timeframe. Digits too large for an int make
            // std::stoi raise.
            int timeframe = field[2].matched ? std::stoi(field[2].str()) : 0;
            std::string ref = whole[1].str();

            QuoteKey quoteKey = qk();
            if (!svc.hasQuote(quoteKey))
                throw util::Error("Ticker not subscribed for quoteKey=" + printed(quoteKey) + "?");
            auto reader = svc.dataExtractorForTicker(quoteKey, name, timeframe);
            if (!reader) throw util::InputError("No live value for data:" + ref);
            // Only the reference is exchanged, so parentheses attached to the token survive: with
            // a bid of 10.5, "(data:bid" becomes "(10.5".
            replaceAll(token, "data:" + ref, valueText((*reader)()));
            util::log::info("Replaced data:{} with value: {}", ref, token);
        } else if (token.find("live") != std::string::npos) {
            // Asked without a current price, so the value lies three tenths into the quote from
            // the order's own side: for a quote of 10.00 to 10.10, a buy gets 10.03 and a sell
            // 10.07 before grid rounding. Several placeholders within the memo time share one
            // quote sample.
            auto price = co_await livePrice();
            if (!price) throw util::Error("No live price for the live placeholder in: " + c);
            replaceAll(token, "live", price->toString());
            util::log::info("Replaced live placeholder with current midpoint: {}", token);
        }
    }

    std::string text;
    for (size_t i = 0; i < tokens.size(); ++i) text += (i ? " " : "") + tokens[i];
    util::log::info("Calculating: {}", text);
    co_return svc.calc(text);
}

// Builds the settings handed to the placement, under their resolved names. When two written keys
// resolve to the same name, such as "aux" and "trail", the one visited later replaces the earlier.
boost::asio::awaitable<OrderSettings> BuyRun::configMapper() {
    OrderSettings fixed;
    for (const auto& [key0, value] : request.config) {
        auto alias = RESOLVERS().find(key0);
        std::string key = alias == RESOLVERS().end() ? key0 : alias->second;
        if (const auto* calc = std::get_if<trading::Calculation>(&value)) {
            auto v = co_await resolveCalculation(calc->text);
            // An empty result and NaN are both refused here, so neither can reach the order as a
            // setting.
            if (!v || v->isNaN())
                throw util::InputError(
                    fmt::format("[{}] The calculated setting {}={} has no number as its result",
                                op.symbol, key0, calc->text));
            util::log::info("[{}] Live calculation result: {}", key, *v);
            fixed.insert_or_assign(key, *v);
        } else if (const auto* d = std::get_if<trading::TypedDecimal>(&value)) {
            if (!contract) throw AssertionError();
            // Percentages and offsets are no prices: only prices go onto the grid.
            if (!isPriceSetting(key)) {
                fixed.insert_or_assign(key, d->value());
                continue;
            }
            auto rounded = co_await svc.complyNear(*contract, d->value());
            if (!rounded)
                throw util::Error(fmt::format("[{}] Can't round the setting {}={} to a valid price",
                                              op.symbol, key0, d->value()));
            fixed.insert_or_assign(key, *rounded);
        } else if (const auto* truth = std::get_if<bool>(&value)) {
            fixed.insert_or_assign(key, *truth);  // outsideRth=no
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            // The broker's time-in-force codes are upper case: tif=day is DAY.
            fixed.insert_or_assign(key, key == "tif" ? trading::upperText(*text) : *text);
        } else {
            // Whatever alternative is left raises, so a setting without a usable value is not
            // dropped unnoticed.
            throw util::InputError(fmt::format("[{}] The setting {}={} needs a value", op.symbol,
                                               key0, trading::repr(value)));
        }
    }
    co_return fixed;
}

namespace {

// exitOrderType()'s entry for `word`, or nullptr.
const std::string* exitOrderTypeOf(const std::string& word) {
    const auto& algos = ALGOMAP();
    // The word is tried as an algorithm name first and only then as an order type, so a word that
    // is both resolves by its name. The pointer returned refers into the ALGOMAP() table.
    if (auto it = algos.find(word); it != algos.end()) return &it->second;
    for (const auto& [key, type] : algos)
        if (type == word) return &type;
    return nullptr;
}

}  // namespace

// updateBracket() calls value() on this answer, so an exit word unknown to the table raises there.
std::optional<std::string> exitOrderType(const std::string& word) {
    if (const std::string* type = exitOrderTypeOf(word)) return *type;
    return std::nullopt;
}

bool BuyRun::verifyAlgo(const std::string& algo, bool exit) {
    // An entry must use a name from the table; an exit may also give the order type itself.
    if (exit ? exitOrderTypeOf(algo) != nullptr : ALGOMAP().contains(algo)) return true;
    json table = json::object();
    for (const auto& [k, v] : ALGOMAP()) table[k] = v;
    // The instrument's order types only show in this refusal: read them here.
    held.release();
    // Without a contract the refusal is still logged, with an empty list of instrument types.
    const std::set<std::string> algos =
        contract ? svc.orderTypes(*contract) : std::set<std::string>{};
    json allowed(std::vector<std::string>(algos.begin(), algos.end()));
    util::log::error(
        "[{}] Requested algo not found in current algos! Tried:\n{}\nAvailable total algos: "
        "{}\nAvailable order types for this instrument: {}",
        op.symbol, request.repr(), table.dump(4), allowed.dump(4));
    // Left in the member because the answer is only a bool; the reason travels separately to
    // whoever reports the refusal.
    refusal = fmt::format("[{}] Unknown algo: {}", op.symbol, algo);
    return false;
}

// Leaves request.limit as a plain number whichever way it was given. An empty answer lets the run
// continue; a json answer ends it with nothing placed.
boost::asio::awaitable<std::optional<json>> BuyRun::limitPhase() {
    // Stays false for typed and calculated limits, even one that uses the live placeholder;
    // placePhase() reads it to decide whether the placed order is walked.
    useAutomaticPriceWalking = false;
    if (!request.limit) {
        useAutomaticPriceWalking = true;
        auto price = co_await livePrice();
        if (!price) {
            const std::string why = fmt::format(
                "[{}] No live quote found. Can't create auto-generated price. Stopping order.",
                toString(qk()));
            held.release();
            util::log::error("{}", why);
            co_return notPlaced(why);
        }
        // Stored back into the request because placePhase() takes the limit from there, not from
        // this local.
        request.limit = trading::TypedDecimal(*price);
        if (!co_await checkPriceSafety(0.1, *price)) co_return notPlaced(refusal);
    } else if (const auto* calc = std::get_if<trading::Calculation>(&*request.limit)) {
        auto value = co_await resolveCalculation(calc->text);
        util::log::info("[LMT] Live calculation result: {}",
                        value ? value->toString() : std::string("None"));
        // No value and NaN are told apart so that each gets its own message.
        if (!value)
            throw util::InputError(
                fmt::format("[{}] The calculated price {} has no value", op.symbol, calc->text));
        if (value->isNaN())
            throw util::InputError(fmt::format(
                "[{}] The calculated price {} has no number as its result (a division by zero "
                "or an undefined operation)",
                op.symbol, calc->text));
        // This assignment destroys the calculation that `calc` points to, so calc->text must not
        // be read after it.
        request.limit = trading::TypedDecimal(*value);
        if (!co_await checkPriceSafety(0.1, *value)) co_return notPlaced(refusal);
    }
    // Called only for its exception: a limit typed as NaN skips both branches above and is stopped
    // here.
    limitValue(request);
    co_return std::nullopt;
}

}  // namespace kx::app::cmds::orders

// align: the straddle, strangle and two verticals around the money of one
// underlying, through four `straddle` runs at once.

#include <cctype>
#include <exception>

#include "app/cmds/base.hpp"
#include "app/cmds/utils.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"
#include "util/whenall.hpp"

namespace kx::app::cmds::quotes {
namespace {

// Turns the symbol and two distances into four argument texts, runs `straddle` on them
// concurrently and then has `qsnapshot` save the live list. For SPY with the defaults 10 and 20
// the texts are "SPY 0", "SPY 10", "SPY v p -10 -30" and "SPY v c 10 30". An error in one of the
// runs is rethrown after the joint wait, and no snapshot is taken then.
constexpr const char* HELP =
    R"(Add a preset group of aligned quotes and spreads.

    Adds ATM strangle, straddle, call spread, and put spread at specified widths.

    Arguments:
        * symbol: Underlying symbol

    Returns:
        Quotes added to live display. No return value.

    Examples:
        align AAPL
    )";

// A number as typed (a float, always with a fraction) or a default (whole).
std::string numberText(const util::json& n) {
    if (n.is_number_integer()) return std::to_string(n.get<int64_t>());
    std::string text = fmt::format("{}", n.get<double>());
    // Bare digits get a fraction, so 10.0 comes out as "10.0" and not "10". A text with a point or
    // an exponent, and inf or nan, already holds one of these characters and stays as it is.
    if (text.find_first_of(".eninf") == std::string::npos) text += ".0";
    return text;
}

// Two whole numbers give a whole number, so the defaults print without a fraction; one float makes
// the result a float, as 20.5 and 10 give 30.5. A sign of -1 subtracts b.
util::json sum(const util::json& a, const util::json& b, int sign = 1) {
    if (a.is_number_integer() && b.is_number_integer())
        return a.get<int64_t>() + sign * b.get<int64_t>();
    return a.get<double>() + sign * b.get<double>();
}

class IOpQuotesAlign : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "symbol",
                 .convert =
                     [](const util::json& w) {
                         std::string s = w.get<std::string>();
                         trading::upperInPlace(s);
                         return util::json(s);
                     }},
                {.name = "points", .convert = wordToFloat, .default_ = 10},
                {.name = "width", .convert = wordToFloat, .default_ = 20},
                {.name = "tradingClass",
                 .desc = "If you need to disambiguate your contracts, you can add a custom trading "
                         "class. Default: unused",
                 .default_ = ""}};
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string symbol = arg("symbol").get<std::string>();
        const util::json points = arg("points");
        const util::json width = arg("width");
        const std::string tradingClass = arg("tradingClass").get<std::string>();
        // The far strike distance, counted from the money like points: 20 + 10 = 30. The log line
        // below subtracts points again to show the width of 20.
        const util::json offset = sum(width, points);  // strikeWidthOffset
        util::log::info("[{}] Using ATM width: {} and strike width: {}", symbol, numberText(points),
                        numberText(sum(offset, points, -1)));

        // With a trading class the two are joined by a hyphen: SPX and SPXW give "SPX-SPXW".
        const std::string und = tradingClass.empty() ? symbol : symbol + "-" + tradingClass;
        const util::json none = 0;
        const std::string p = numberText(points), o = numberText(offset);
        // Subtracting from a whole zero keeps the number's kind: 10 becomes "-10" and 10.0 becomes
        // "-10.0".
        const std::string minusP = numberText(sum(none, points, -1));
        const std::string minusO = numberText(sum(none, offset, -1));
        std::vector<std::string> texts = {und + " 0", und + " " + p,
                                          und + " v p " + minusP + " " + minusO,
                                          und + " v c " + p + " " + o};
        std::vector<std::function<boost::asio::awaitable<void>()>> runs;
        // Each closure keeps its own copy of the text and creates its coroutine when called, so no
        // run starts while this loop is filling the list.
        for (const auto& text : texts)
            runs.push_back([this, text]() -> boost::asio::awaitable<void> {
                co_await runoplive("straddle", text);
            });
        for (const auto& error : co_await util::whenAll(std::move(runs)))
            if (error) std::rethrow_exception(error);
        // Has to follow the joint wait, or the snapshot could miss quotes that a run is still
        // adding.
        co_await runoplive("qsnapshot");
        co_return util::json();
    }
};

}  // namespace

void load_align() {
    commandModule<IOpQuotesAlign>(command("align"), "IOpQuotesAlign", "kestrelix.cmds.quotes.align",
                                  HELP);
}

}  // namespace kx::app::cmds::quotes

// Quote alerts: the spoken alerts and the INFO lines of tick processing. Each
// runs inside the update, after the price averages took the update's price.

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/quote/ticker.hpp"
#include "util/numfmt.hpp"

namespace kx::app::quote {
namespace {

using broker::ContractKind;

// Halves go to even in the default rounding mode: 0.125 at 2 digits becomes 12.5, then 12, then
// 0.12.
double roundTo(double v, int digits) {
    double scale = std::pow(10.0, digits);
    return std::nearbyint(v * scale) / scale;
}

// Every "  " (scanned left to right, without overlap) becomes " ".
std::string squeezeDoubleBlanks(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
    }
    return out;
}

struct MoveRule {
    const char* symbol;
    double move;   // |current - ema[300]| for a move
    double major;  // beyond this the move is MAJOR
};
constexpr MoveRule MOVE_RULES[] = {{"ES", 2, 4}, {"RTY", 2, 4}, {"NQ", 10, 20}};

}  // namespace

// Needs two signs to agree: the distance from ema[300] reaches the rule's move, and the price is
// on the same side of ema[60], so a move already turning back stays silent. For ES at 5010, an
// ema[300] of 5007 gives a rapid move (3), and 5005 a MAJOR one (5); exactly 4 is not yet MAJOR.
void ITicker::alertFuturesMove(double current) {
    const std::string& sym = contract().symbol;
    const MoveRule* rule = nullptr;
    for (const auto& r : MOVE_RULES)
        if (sym == r.symbol) rule = &r;
    if (!rule) return;
    const double diff = current - ema[300];
    const double d60 = current - ema[60];
    std::string content, prefix;
    if (diff >= rule->move && d60 > 0) {
        content = "RAPID TICKER UP " + sym;
        if (diff > rule->major) prefix = "MAJOR";
    } else if (diff <= -rule->move && d60 < 0) {
        content = "RAPID TICKER DOWN " + sym;
        if (diff < -rule->major) prefix = "MAJOR";
    }
    const broker::Ticker& t = *ticker_;
    if (content.empty() || !present(current) || !present(t.low)) return;

    // The result is used directly, so atrs must hold a window for 300.
    const double atr300 = findWindow(atrs, 300)->current();
    const char* nearLow = current - t.low <= atr300 ? "(NEAR LOW ATR)" : "";
    const char* nearHigh = t.high - current <= atr300 ? "(NEAR HIGH ATR)" : "";  // false for NaN
    std::string text =
        squeezeDoubleBlanks(fmt::format("{} {} {} {}", content, prefix, nearLow, nearHigh));
    speaker_.say({text, text, 60, clock_.nowSeconds() + 5, std::nullopt});
}

void ITicker::alertVwapCross(double current, double a30) {
    if (levels.empty() || (kind_ != ContractKind::Future && kind_ != ContractKind::Index)) return;
    const double vw = roundTo(vwap(), 3);
    // Written as a negation so that a NaN in either value also returns.
    if (!(a30 > 1 && vw > 1)) return;
    std::string text;
    // A cross shows as the average still on the old side with the price already on the new one:
    // a30 101.20, vw 101.00 and current 100.90 give VW DOWN. A price equal to vw gives nothing.
    if (a30 > vw && current < vw)
        text = name_ + " VW DOWN";
    else if (a30 < vw && current > vw)
        text = name_ + " VW UP";
    else
        return;
    speaker_.say({text, text, 60, std::nullopt, fmt::format(" @ {:.2f}", vw)});
}

void ITicker::alertLevelBreaches(double current, double a30) {
    for (const auto& [seconds, set] : levels) {
        if (!set.enabled) continue;
        for (const auto& level : set.levels) {
            const double l = level.level;
            const char* dir = nullptr;
            // Unlike the VWAP test, touching the level counts. When a30 and current both equal the
            // level, DOWN wins because it is tested first.
            if (a30 >= l && current <= l)
                dir = " DOWN ";
            else if (a30 <= l && current >= l)
                dir = " UP ";
            else
                continue;
            std::string text = name_ + dir + level.levelType + " " + level.lookbackName;
            if (set.durationName != level.lookbackName) text += ", " + set.durationName;
            speaker_.say({text, text, 60, std::nullopt, std::nullopt});
        }
    }
}

void ITicker::alertTrendUp() {
    if (kind_ != ContractKind::Future && kind_ != ContractKind::FuturesOption &&
        kind_ != ContractKind::Option)
        return;
    // The averages first: they are in the cache already, the contract seldom is.
    if (prevDirUp.value_or(false) || !(ema[60] - ema[120] > 0.05)) return;
    const std::string& sym = contract().localSymbol;
    // The flag is set only when there is a symbol to speak, so an update without one leaves the
    // alert available for a later update. While the flag stays true, UP is not repeated.
    if (!sym.empty()) {
        prevDirUp = true;
        speaker_.say({"UP", "UP " + sym, 10, std::nullopt, std::nullopt});
    }
}

void ITicker::logDeltaMove() {
    const auto& g = ticker_->modelGreeks;
    if (!g) return;
    const double d = g->delta.value_or(0.0);
    const double curDelta = present(d) ? std::fabs(d) : 0.0;
    const double deltaAlert = alertDelta;
    // Zero means no threshold yet: the first pass only sets one. A delta of 0.30 sets 0.35; a
    // later 0.36 logs a 3 % move and raises it to 0.41. A falling delta never lowers it, and the
    // absolute value treats negative deltas alike.
    if (deltaAlert == 0) {
        alertDelta = curDelta + 0.05;
        return;
    }
    const double next = curDelta + 0.05;
    if (curDelta >= deltaAlert) {
        spdlog::info("[{} :: {} :: {:>5}] {:.0f} % from {:>4.2f} -> {:>4.2f} (next: {:>4.2f})",
                     contract().localSymbol, name_, "DELTA",
                     100 * (curDelta - deltaAlert) / deltaAlert, deltaAlert, curDelta, next);
        alertDelta = next;
    }
}

void ITicker::logPremiumMove() {
    static constexpr int LOOKBACKS[] = {1800};
    static constexpr double STEPS[] = {0.1};
    const double baseline = roundTo(ema[15], 2);
    double before = 0.0;  // the look-back average processed before
    for (int lookback : LOOKBACKS) {
        const double startval = ema[lookback];
        // `before` starts at 0, so an average of zero is skipped before it can create an entry in
        // alerts.
        if (startval == before) continue;
        before = startval;
        auto& byStep = alerts[lookback];
        for (double step : STEPS) {
            const double nextalert = roundTo(baseline * (1 + step), 2);
            auto& saved = byStep[step];
            if (!saved) {
                // The first pass only stores a start and a threshold. With baseline 2.00 and
                // ema[1800] 1.90 that is 2.00 and 2.09; a later baseline of 2.10 passes 2.09, logs
                // 5% from 2.00 and sets the next threshold to 2.31.
                saved = std::pair{baseline, roundTo(startval * (1 + step), 2)};
                continue;
            }
            // Copied, because the entry is overwritten before the log line uses the old start.
            const auto [prev, found] = *saved;
            if (std::fabs(baseline) <= std::fabs(found)) continue;
            saved = std::pair{startval, nextalert};
            // Limits only the log line, keeping the division away from zero and tiny starts; the
            // threshold has already moved on.
            if (prev > 0.5) {
                const std::string& local = contract().localSymbol;
                spdlog::info("[{} :: {:>5}] {}% from {:>6.2f}  -> {:>6.2f}  (next: {:>6.2f})",
                             local.empty() ? name_ : local, lookback,
                             util::formatNumber(100 * (baseline - prev) / prev, ">5,.0f"), prev,
                             baseline, nextalert);
            }
        }
    }
}

}  // namespace kx::app::quote

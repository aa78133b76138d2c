#include "util/timer.hpp"

#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::util {
namespace {

double clockSeconds() {
    return defaultClock().monotonicSeconds();
}

bool falsy(const nlohmann::ordered_json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    return v.empty();
}

std::string extraText(const nlohmann::ordered_json& extra) {
    if (falsy(extra)) return "";
    std::string text;
    if (extra.is_number_integer())
        text = formatNumber(extra.get<int64_t>(), ",");
    else if (extra.is_number_unsigned())
        text = formatNumber(static_cast<int64_t>(extra.get<uint64_t>()), ",");
    else if (extra.is_number_float())
        text = formatNumber(extra.get<double>(), ",.4f");
    else if (extra.is_string())
        text = extra.get<std::string>();
    else
        text = extra.dump();
    return " (" + text + ")";
}

}  // namespace

Timer::Timer(const std::string& name, int64_t every, std::source_location scope)
    : name(name.empty() ? std::string() : "[" + name + "] "), every(every), scope_(scope) {
    start = clockSeconds();
    start_global = start;
}

Timer::~Timer() {
    try {
        if (count != 0) log(count, scope_);
        end = clockSeconds();
        interval = end - start;
        const double total = end - start_global;
        log::write("INFO", fmt::format("{}Duration: {}", name, formatNumber(total, ",.4f")),
                   log::sourceOf(scope_));
    } catch (...) {
        // A destructor runs during unwinding too; logging must never throw from here.
    }
}

void Timer::step(std::source_location origin) {
    if (every == 0) throw TimerError("integer modulo by zero");
    ++count;
    if (count % every == 0) log(count, origin);
}

void Timer::log(const nlohmann::ordered_json& extra, std::source_location origin) {
    end = clockSeconds();
    interval = end - start;
    if (count == 0) return;
    const std::string extrafmt = extraText(extra);
    start = clockSeconds();
    log::write("INFO",
               fmt::format("{}Duration{}: {}", name, extrafmt, formatNumber(interval, ",.4f")),
               log::sourceOf(origin));
}

}  // namespace kx::util

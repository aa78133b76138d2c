// The record's toolbar style, trading-day properties and the bar-feed binder.

#include <map>

#include "app/core/toolbarstyle.hpp"
#include "app/feeds/algobinder.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/marketcal.hpp"
#include "util/log.hpp"

namespace kx::app {

namespace log = util::log;

void AppRecord::updateToolbarStyle(const util::json& val) {
    if (!val.is_string())
        throw core::ToolbarStyleError("A toolbar style must be a text, not: " + val.dump());
    const std::map<std::string, std::string> schemes = {
        {"default", "fg:default bg:default"},
        {"solar1", "fg:#002B36 bg:#839496"},
    };
    const std::string text = val.get<std::string>();
    std::string styleText = text;
    // A known name is replaced by its style, so "solar1" becomes "fg:#002B36 bg:#839496"; other
    // text is taken as a style itself.
    if (auto it = schemes.find(text); it != schemes.end()) {
        log::info("Setting toolbar style ({}): {}", it->first, it->second);
        styleText = it->second;
    } else {
        log::info("Setting toolbar style: {}", text);
    }
    // The style is built before it is assigned, so if fromText throws, the current toolbar style
    // stays.
    toolbarStyle = core::ToolbarStyle::fromText(std::move(styleText));
}

long long AppRecord::dim() {
    return marketCal.tradingDaysRemainingInMonth();
}

long long AppRecord::diy() {
    return marketCal.tradingDaysRemainingInYear();
}

std::vector<trading::Instant> AppRecord::tradingDays(int days) {
    return marketCal.tradingDaysNextN(days);
}

bool AppRecord::algobinderStart() {
    // The binder is created on the first start and kept across stops; only the task is new each
    // time. It must exist before datafeed() is called on it.
    if (!algobinder) algobinder.emplace();
    // The task handle doubles as the running flag, so a second start changes nothing and returns
    // false.
    if (algobindertask) return false;
    log::info("Starting algo binder task...");
    algobindertask = task_create("Algo Binder Data Receiver", algobinder->datafeed());
    return true;
}

bool AppRecord::algobinderStop() {
    if (!algobindertask) return false;
    log::info("Stopping algo binder task...");
    algobindertask->stop();
    // Without this reset a later algobinderStart would still see a running task and refuse.
    algobindertask.reset();
    return true;
}

}  // namespace kx::app

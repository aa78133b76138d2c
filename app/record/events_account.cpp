// Account summary and profit state: summary, accountStatus and the profit percentages.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/record/record.hpp"
#include "app/watchlist/toolbar.hpp"
#include "broker/account.hpp"
#include "broker/unset.hpp"

namespace kx::app {

namespace {

using Entries = std::vector<std::pair<std::string, double>>;

// The summary tags converted into accountStatus: the toolbar's account value
// names, "BuyingPower" and "FullMaintMarginReq".
bool takenTag(const std::string& tag) {
    static const std::set<std::string> tags = [] {
        std::set<std::string> out;
        for (const auto& [name, _] : watchlist::liveAccountStatus()) out.insert(name);
        out.insert("BuyingPower");
        out.insert("FullMaintMarginReq");
        return out;
    }();
    return tags.count(tag) > 0;
}

// The broker's text as a number: the whole text, blanks around it allowed.
std::optional<double> numberOf(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return std::nullopt;
    return v;
}

void merge(util::OrderedMap<std::string, double>& into, const Entries& entries) {
    for (const auto& [k, v] : entries) into[k] = v;
}

std::string pnlText(double v) {
    return broker::isAbsent(v) ? std::string() : fmt::format("{}", v);
}

}  // namespace

void AppRecord::updateSummary(const broker::AccountValue& v) {
    summary[v.tag] = v.value;
    if (!isSandbox && !v.account.empty() && v.account != "All")
        isSandbox = v.account.front() == 'D';
    if (!takenTag(v.tag)) return;
    const std::optional<double> value = numberOf(v.value);
    if (!value) return;  // the text stays in summary only
    Entries entries;
    if (v.tag == "BuyingPower") {
        entries = {{"BuyingPower4", *value},
                   {"BuyingPower3", *value / 1.3333333333},
                   {"BuyingPower2", *value / 2}};
    } else {
        entries = {{v.tag, *value}};
    }
    merge(accountStatus, entries);
    if (v.tag == "NetLiquidation") updateURPLPercentages();
}

void AppRecord::updatePNL(const broker::PnL& v) {
    summary["UnrealizedPnL"] = pnlText(v.unrealizedPnL);
    summary["RealizedPnL"] = pnlText(v.realizedPnL);
    summary["DailyPnL"] = pnlText(v.dailyPnL);
    // All three or nothing: a missing value keeps the previous figures.
    if (broker::isAbsent(v.unrealizedPnL) || broker::isAbsent(v.realizedPnL) ||
        broker::isAbsent(v.dailyPnL))
        return;
    merge(accountStatus, {{"UnrealizedPnL", v.unrealizedPnL},
                          {"RealizedPnL", v.realizedPnL},
                          {"DailyPnL", v.dailyPnL}});
    updateURPLPercentages();
}

void AppRecord::updateURPLPercentages() {
    auto get = [this](const char* name, double fallback) {
        auto it = accountStatus.find(name);
        return it == accountStatus.end() ? fallback : it->second;
    };
    const double nl = get("NetLiquidation", 1);
    const double upl = get("UnrealizedPnL", 0);
    const double rpl = get("RealizedPnL", 0);
    // A zero divisor (no account value yet) keeps the previous percentages.
    if (nl - rpl == 0 || nl - upl == 0) return;
    const double realized = rpl / (nl - rpl) * 100;
    const double unrealized = upl / (nl - upl) * 100;
    merge(accountStatus, {{"RealizedPnL%", realized},
                          {"UnrealizedPnL%", unrealized},
                          {"TotalPnL%", realized + unrealized}});
}

void AppRecord::updatePNLSingle(const broker::PnLSingle& v) {
    pnlSingle[v.conId] = std::make_shared<broker::PnLSingle>(v);
}

}  // namespace kx::app

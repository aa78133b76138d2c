/*
 * Builds sort keys and one-line labels for positions and orders, and does two small price
 * calculations. The keys are texts compared element by element, so dates are kept as YYMMDD, which
 * sorts by time. Both key functions split the local symbol into words; portSort then puts the date
 * before the root, while tradeOrderCmp puts the order status first.
 */
#include "app/instruments/sorting.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/instruments/descriptors.hpp"
#include "app/instruments/errors.hpp"
#include "util/numfmt.hpp"

namespace kx::app {

namespace {

// Runs of blanks count as one separator, so padded option symbols give no empty words.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !space(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Two decimals, "," between groups of three integer digits, "-" when negative.
std::string grouped(double v) {
    return util::formatNumber(v, ",.2f");
}

}  // namespace

std::pair<std::string, std::string> sortLocalSymbol(const std::vector<std::string>& s) {
    return {s.at(0).substr(0, 6), s.at(1)};
}

SortKey portSort(const broker::PortfolioItem& p) {
    std::vector<std::string> w = words(p.contract.localSymbol);
    if (w.empty()) {
        throw InstrumentIndexError("Position without a local symbol: " +
                                   broker::toString(p.contract));
    }
    // After reversing, the last word comes first: NVDA 260501C00175000 gives the key 260501, NVDA.
    // With more than two words, only the last two count.
    std::reverse(w.begin(), w.end());
    if (w.size() == 1) return {w[0]};
    auto [date, root] = sortLocalSymbol(w);
    return {date, root};
}

std::string strFromPositionRow(const broker::PortfolioItem& o) {
    // An average cost of 250 with a multiplier of 100 shows as 2.50.
    double useAvgCost = o.averageCost / contractMultiplier(o.contract);
    return fmt::format("{} :: {} {} MKT:{} CB:{} :: {}", o.contract.localSymbol, o.contract.secType,
                       grouped(o.position), grouped(o.marketPrice), grouped(useAvgCost),
                       o.contract.conId);
}

std::array<std::string, 4> tradeOrderCmp(const broker::Trade& o) {
    // Without a local symbol, the symbol doubles as the name and the date stays -1.
    std::string useSym = o.contract.symbol, useName = useSym, useDate = "-1";
    std::vector<std::string> useKey = words(o.contract.localSymbol);
    if (!useKey.empty()) {
        useName = useKey[0];
        if (useKey.size() == 2) {
            useDate = useKey[1];
        } else {
            const std::string& d = o.contract.lastTradeDateOrContractMonth;
            // 20260619 becomes 260619; a contract without a date gets an empty text, which sorts
            // before -1.
            useDate = d.size() > 2 ? d.substr(2) : "";
        }
    }
    std::string status = o.log.empty() ? "" : o.log.back().status;
    return {status, useDate, useSym, useName};
}

std::pair<double, double> boundsByPercentDifference(double mid, double percent) {
    if (2 - percent == 0 || 2 + percent == 0) {
        throw InstrumentValueError(fmt::format("division by zero: percent {}", percent));
    }
    // The difference is measured against the average of both values: mid 100 and percent 0.1 give
    // about 90.48 and 110.53.
    return {(mid * (2 - percent)) / (2 + percent), (mid * (2 + percent)) / (2 - percent)};
}

int find_nearest(const std::vector<double>& lst, double target) {
    // idx is the last element below the target, or -1. In 10, 20, 30 a target of 25 gives idx 1,
    // and the tie keeps 20; 27 moves on to 30. Targets outside the list end at its first or last
    // element.
    int idx = static_cast<int>(std::lower_bound(lst.begin(), lst.end(), target) - lst.begin()) - 1;
    int size = static_cast<int>(lst.size());
    if (idx >= 0 && idx + 1 < size) {
        if (std::abs(target - lst[idx]) <= std::abs(target - lst[idx + 1])) return idx;
    }
    if (idx < size - 1) return idx + 1;
    return size - 1;
}

}  // namespace kx::app

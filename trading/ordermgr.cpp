/*
 * Fronts the position book: changes are passed to PositionBook, which updates memory and disk,
 * while summaries, groups and reports are worked out from its positions on each call.
 * position_groups walks the book to join legs that share order ids, and the summary by order
 * builds on it. Health checks and reports hand *this to helper classes, and debug_summary strings
 * their results into one text.
 */
#include "trading/ordermgr.hpp"

#include <algorithm>
#include <cctype>
#include <random>

#include "trading/ascii_case.hpp"
#include "trading/ordermgr_reports.hpp"

namespace kx::trading {

using util::Decimal;

// Any non-letter, digits included, starts a new word: "my book2b" becomes "My-Book2B". The result
// names the directory on disk, so a change to this rule makes existing books open elsewhere.
std::string normalizeBookNamespace(std::string name) {
    std::replace(name.begin(), name.end(), ' ', '-');
    bool afterLetter = false;
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool letter = std::isalpha(u) != 0;
        if (letter) c = afterLetter ? lowerAscii(c) : upperAscii(c);
        afterLetter = letter;
    }
    return name;
}

// ns_ is declared before positions_ and so is ready when the path is built from it; swapping the
// members would read an unset string.
OrderMgr::OrderMgr(std::string namespace_)
    : ns_(normalizeBookNamespace(std::move(namespace_))), positions_("./positions-" + ns_) {}

void OrderMgr::clear() {
    positions_.clear();
}

void OrderMgr::temp(const std::function<void(OrderMgr&)>& block, std::optional<std::string> name,
                    bool keep) {
    if (!name || name->empty()) {
        std::random_device rd;
        std::uniform_int_distribution<int> draw(0, 200000);
        name = "Test Instance " + std::to_string(draw(rd));
    }
    // The name is normalised like any other, so "Test Instance 7" lives in
    // ./positions-Test-Instance-7. A caller's name must not be that of a book worth keeping, as
    // its directory is removed below.
    OrderMgr mgr(*name);
    block(mgr);
    if (!keep) mgr.positions_.destroy();
}

bool OrderMgr::add_trade(const Key& key, const Trade& trade, bool commissionPending) {
    return positions_.addTrade(key, trade, commissionPending);
}

std::vector<bool> OrderMgr::add_trades(const std::vector<Booking>& fills) {
    return positions_.addTrades(fills);
}

bool OrderMgr::add_execution_commission(const Key& key, const std::string& execId,
                                        const Price& commission) {
    return positions_.addExecutionCommission(key, execId, commission);
}

void OrderMgr::update_commission(const Key& key, const OrderId& orderid, const Price& commission) {
    const std::shared_ptr<Position> pos = positions_.at(key);
    pos->add_commission(orderid, commission);
    // The trade was changed in place, so memory is already right; set is what marks the key dirty
    // and writes it to disk.
    positions_.set(key, pos);
}

PositionSummary OrderMgr::get_position_summary(const Key& key, const Percent& stopPct) const {
    const Position& p = *positions_.at(key);
    BookArithmetic ctx;
    const Price avg = p.average_price();
    const bool isLong = p.is_long();
    // The stop lies on the losing side: with an average of 100 and stopPct 0.1 it is 90 for a long
    // and 110 otherwise. abs drops whatever sign the average carries.
    const Price stop = (avg * (isLong ? Decimal(1) - stopPct : Decimal(1) + stopPct)).abs();
    return PositionSummary(p.qty().abs(), isLong ? avg : -avg, stop, p.total_commission(),
                           p.started());
}

std::optional<PositionSummary> OrderMgr::get_position_summary_by_order(
    const OrderId& orderid, const Percent& stopPct) const {
    const Groups groups = position_groups(orderid);
    if (groups.empty()) return std::nullopt;
    // Under a filter every position that passes holds orderid, so all of them join one group and
    // the first entry stands for it.
    return groups.begin()->second->summary(stopPct);
}

util::OrderedMap<std::string, PositionSummary> OrderMgr::get_portfolio_summary(
    const Percent& stopPct) const {
    util::OrderedMap<std::string, PositionSummary> out;
    for (const auto& [key, _] : positions_)
        out.insert_or_assign(key.text(), get_position_summary(key, stopPct));
    return out;
}

OrderMgr::Groups OrderMgr::position_groups(const std::optional<OrderId>& orderid) const {
    const bool filtered = orderid && !orderid->empty();
    auto passes = [&](const Position& p) { return !filtered || p.trades.contains(*orderid); };
    auto shareAnOrder = [](const Position& a, const Position& b) {
        return std::any_of(a.trades.begin(), a.trades.end(),
                           [&](const auto& t) { return b.trades.contains(t.first); });
    };

    // Connected sets: legs joined through shared order ids, directly or through
    // other legs; every leg is in exactly one group.
    Groups out;
    // Each position not yet in a group seeds one, and out doubles as the visited set. With
    // positions A{1}, B{1,2} and C{2}, A pulls in B and B pulls in C, though A and C share
    // nothing; filtered by order 1, C is left out.
    for (const auto& [k, pos] : positions_) {
        if (!passes(*pos) || out.find(k) != out.end()) continue;
        auto group = std::make_shared<PositionGroup>();
        std::vector<Key> queue{k};
        out.insert_or_assign(k, group);
        // The queue grows inside the loop, so it is walked by index; push_back could invalidate an
        // iterator. current refers into the book, not the queue.
        for (size_t next = 0; next < queue.size(); ++next) {
            const auto& current = positions_.at(queue[next]);
            group->add(current);
            for (const auto& [nk, npos] : positions_) {
                if (out.find(nk) != out.end() || !passes(*npos) || !shareAnOrder(*current, *npos))
                    continue;
                out.insert_or_assign(nk, group);
                queue.push_back(nk);
            }
        }
    }
    return out;
}

SystemHealthReport OrderMgr::health_check() const {
    return SystemDiagnostics(*this).health_check();
}

std::vector<ValidationResult> OrderMgr::validate_consistency() const {
    return DataValidator::validate_system_consistency(*this);
}

std::string OrderMgr::position_table() const {
    return SystemReporter(*this).position_table();
}

std::string OrderMgr::portfolio_report(const Percent& stopPct) const {
    return SystemReporter(*this).position_summary(stopPct);
}

std::string OrderMgr::spread_report() const {
    return SystemReporter(*this).spread_analysis();
}

std::optional<PositionAnalysis> OrderMgr::analyze_position(const Key& key) const {
    return SystemDiagnostics(*this).analyze_position(key);
}

std::string OrderMgr::debug_summary() const {
    const SystemHealthReport health = health_check();
    std::string status = health.status;
    upperInPlace(status);
    std::vector<std::string> lines = {"ORDERMGR DEBUG SUMMARY",
                                      std::string(80, '='),
                                      "",
                                      "SYSTEM HEALTH: " + status,
                                      "Total Positions: " + std::to_string(health.total_positions),
                                      "Total Trades: " + std::to_string(health.total_trades),
                                      ""};
    // An empty list adds neither title nor blank line.
    auto section = [&](const char* title, const std::vector<std::string>& items) {
        if (items.empty()) return;
        lines.push_back(title);
        for (const auto& item : items) lines.push_back("  - " + item);
        lines.push_back("");
    };
    section("WARNINGS:", health.warnings);
    section("ERRORS:", health.errors);
    lines.push_back("POSITION TABLE:");
    lines.push_back(position_table());
    lines.push_back("");
    lines.push_back(portfolio_report());
    lines.push_back("");
    lines.push_back(spread_report());
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace kx::trading

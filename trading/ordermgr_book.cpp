#include "trading/ordermgr_book.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace kx::trading {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using util::Decimal;

namespace {

Decimal decimalField(const json& j, const char* name) {
    Decimal out;
    if (!j.contains(name) || !j[name].is_string() ||
        !Decimal::tryParse(j[name].get<std::string>(), out))
        throw OrderMgrValueError(
            fmt::format("Stored trade without a valid {}: {}", name, j.dump()));
    return out;
}

}  // namespace

json positionToJson(const Position& p) {
    json trades = json::array();
    for (const auto& [_, t] : p.trades) {
        json stored = {{"orderid", t.orderid.json()},
                       {"price", t.price.toString()},
                       {"qty", t.qty.toString()},
                       {"commission", t.commission.toString()},
                       {"timestamp", t.timestamp.iso()}};
        // Only trades that carry execution ids store them, so older readers and
        // older files keep the same form.
        if (!t.execids.empty()) stored["execids"] = t.execids;
        trades.push_back(std::move(stored));
    }
    return {{"key", p.key.json()}, {"trades", std::move(trades)}};
}

Position positionFromJson(const json& j) {
    if (!j.is_object() || !j.contains("key") || !j.contains("trades") || !j["trades"].is_array())
        throw OrderMgrValueError(fmt::format("Not a stored position: {}", j.dump()));
    Position p(BookId::fromJson(j["key"]));
    for (const auto& t : j["trades"]) {
        if (!t.is_object() || !t.contains("orderid") || !t.contains("timestamp") ||
            !t["timestamp"].is_string())
            throw OrderMgrValueError(fmt::format("Not a stored trade: {}", t.dump()));
        Trade trade(BookId::fromJson(t["orderid"]), decimalField(t, "price"),
                    decimalField(t, "qty"), decimalField(t, "commission"),
                    Timestamp::parse(t["timestamp"].get<std::string>()));
        if (t.contains("execids")) {
            const json& ids = t["execids"];
            if (!ids.is_array())
                throw OrderMgrValueError(
                    fmt::format("Stored trade without valid execids: {}", t.dump()));
            for (const auto& id : ids) {
                if (!id.is_string())
                    throw OrderMgrValueError(
                        fmt::format("Stored trade without valid execids: {}", t.dump()));
                trade.execids.push_back(id.get<std::string>());
            }
        }
        const OrderId id = trade.orderid;  // the map indexes by this key after the move
        p.trades.try_emplace(id, std::move(trade));
    }
    return p;
}

PositionBook::PositionBook(fs::path directory)
    : directory_(std::move(directory)), disk_(std::make_unique<util::DiskCache>(directory_)) {
    std::vector<std::pair<Key, std::shared_ptr<Position>>> loaded;
    for (const auto& [k, v] : disk_->items())
        loaded.emplace_back(BookId::fromJson(k), std::make_shared<Position>(positionFromJson(v)));
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [k, p] : loaded) mem_.insert_or_assign(k, std::move(p));
}

const std::shared_ptr<Position>& PositionBook::at(const Key& key) const {
    auto it = mem_.find(key);
    if (it == mem_.end()) throw OrderMgrKeyError(key.text());
    return it->second;
}

std::shared_ptr<Position> PositionBook::get(const Key& key) const {
    auto it = mem_.find(key);
    return it == mem_.end() ? nullptr : it->second;
}

void PositionBook::set(const Key& key, std::shared_ptr<Position> position) {
    const json value = positionToJson(*position);
    mem_.insert_or_assign(key, std::move(position));
    if (!disk_) throw util::CacheDiskError("Position book directory was destroyed");
    disk_->set(key.json(), value);
}

void PositionBook::erase(const Key& key) {
    if (!mem_.erase(key)) throw OrderMgrKeyError(key.text());
    if (!disk_) throw util::CacheDiskError("Position book directory was destroyed");
    disk_->erase(key.json());
}

void PositionBook::clear() {
    mem_.clear();
    if (!disk_) throw util::CacheDiskError("Position book directory was destroyed");
    disk_->clear();
}

void PositionBook::destroy() {
    if (directory_.empty()) throw util::CacheDestroyRefused();
    auto canonical = [](const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
        return ec ? p.lexically_normal() : c;
    };
    std::vector<fs::path> refused = {"/", "/usr", "/tmp"};
    if (const char* home = std::getenv("HOME"); home && *home) refused.emplace_back(home);
    const fs::path target = canonical(directory_);
    for (const auto& r : refused)
        if (target == canonical(r) || target == r.lexically_normal())
            throw util::CacheDestroyRefused();
    disk_.reset();
    fs::remove_all(directory_);
}

}  // namespace kx::trading

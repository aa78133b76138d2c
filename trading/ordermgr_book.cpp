/*
 * Keeps positions in memory and makes changes durable through a journal in the same disk cache. A
 * taken fill changes memory first, then goes to disk as one small entry with a marker per
 * execution id; compact later writes the changed positions whole and deletes the entries. On
 * opening, the stored positions are loaded and the leftover entries replayed on top, so a stored
 * position must not yet contain a fill still in the journal. dirty_, dirtyTrades_ and journal_
 * describe what compact still owes the disk.
 */
#include "trading/ordermgr_book.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace kx::trading {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using util::Decimal;

namespace {

// Takes text only, not a JSON number, which could have passed through a binary double. Missing,
// non-text and unparsable values end in the same error, which names the field and quotes the
// trade.
Decimal decimalField(const json& j, const char* name) {
    Decimal out;
    if (!j.contains(name) || !j[name].is_string() ||
        !Decimal::tryParse(j[name].get<std::string>(), out))
        throw OrderMgrValueError(
            fmt::format("Stored trade without a valid {}: {}", name, j.dump()));
    return out;
}

}  // namespace

json tradeToJson(const Trade& t) {
    json stored = {{"orderid", t.orderid.json()},
                   {"price", t.price.toString()},
                   {"qty", t.qty.toString()},
                   {"commission", t.commission.toString()},
                   {"multiplier", t.multiplier.toString()},
                   {"timestamp", t.timestamp.iso()}};
    // Only trades that carry execution ids store them, so older readers and
    // older files keep the same form.
    if (!t.execids.empty()) stored["execids"] = t.execids;
    return stored;
}

Trade tradeFromJson(const json& t) {
    if (!t.is_object() || !t.contains("orderid") || !t.contains("timestamp") ||
        !t["timestamp"].is_string())
        throw OrderMgrValueError(fmt::format("Not a stored trade: {}", t.dump()));
    Trade trade(BookId::fromJson(t["orderid"]), decimalField(t, "price"), decimalField(t, "qty"),
                decimalField(t, "commission"), Timestamp::parse(t["timestamp"].get<std::string>()));
    // Books stored before trades kept their multiplier hold shares or have their
    // commission counted whole: 1.
    if (t.contains("multiplier")) {
        trade.multiplier = decimalField(t, "multiplier");
        if (!(trade.multiplier > Price(0)))
            throw OrderMgrValueError(
                fmt::format("Stored trade without a valid multiplier: {}", t.dump()));
    }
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
    return trade;
}

json positionToJson(const Position& p) {
    json trades = json::array();
    for (const auto& [_, t] : p.trades) trades.push_back(tradeToJson(t));
    return {{"key", p.key.json()}, {"trades", std::move(trades)}};
}

Position positionFromJson(const json& j) {
    if (!j.is_object() || !j.contains("key") || !j.contains("trades") || !j["trades"].is_array())
        throw OrderMgrValueError(fmt::format("Not a stored position: {}", j.dump()));
    // Trades go straight into the map and not through add_trade, so loading neither merges fills
    // nor closes a position. Of two trades with one order id the first is kept.
    Position p(BookId::fromJson(j["key"]));
    for (const auto& t : j["trades"]) {
        Trade trade = tradeFromJson(t);
        const OrderId id = trade.orderid;  // the map indexes by this key after the move
        p.trades.try_emplace(id, std::move(trade));
    }
    return p;
}

namespace {

// Journal keys are objects, which no position key is.
json journalKey(int64_t seq) {
    return {{"fill", seq}};
}
json bookedKey(const std::string& execId) {
    return {{"exec", execId}};
}
// The value of a booked execution id whose commission report has not come.
const char* const COMMISSION_PENDING = "commission pending";

}  // namespace

PositionBook::PositionBook(fs::path directory)
    : directory_(std::move(directory)), disk_(std::make_unique<util::DiskCache>(directory_)) {
    std::vector<std::pair<Key, std::shared_ptr<Position>>> loaded;
    std::vector<std::pair<int64_t, json>> fills;
    for (const auto& [k, v] : disk_->items()) {
        if (k.is_object()) {
            if (k.contains("fill") && k["fill"].is_number_integer())
                fills.emplace_back(k["fill"].get<int64_t>(), v);
            else if (k.contains("exec") && k["exec"].is_string()) {
                booked_.insert(k["exec"].get<std::string>());
                if (v == COMMISSION_PENDING) pending_.insert(k["exec"].get<std::string>());
            }
            continue;
        }
        loaded.emplace_back(BookId::fromJson(k), std::make_shared<Position>(positionFromJson(v)));
    }
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [k, p] : loaded) mem_.insert_or_assign(k, std::move(p));
    // Fills journaled after the last compaction, replayed in the order booked.
    std::sort(fills.begin(), fills.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [seq, entry] : fills) {
        journal_.push_back(seq);
        nextSeq_ = std::max(nextSeq_, seq + 1);
        const bool isFill = entry.is_object() && entry.contains("key") && entry.contains("trade");
        const bool isCommission = entry.is_object() && entry.contains("key") &&
                                  entry.contains("execid") && entry["execid"].is_string();
        if (!isFill && !isCommission)
            throw OrderMgrValueError(fmt::format("Not a journaled fill: {}", entry.dump()));
        const Key key = BookId::fromJson(entry["key"]);
        // Replay calls applyTrade and not stageTrade: the markers of booked ids were read into
        // booked_ above, so stageTrade would refuse these fills as repeats.
        if (isFill)
            applyTrade(key, tradeFromJson(entry["trade"]));
        else
            applyCommission(key, entry["execid"].get<std::string>(),
                            decimalField(entry, "commission"));
        noteDirty(key);
    }
    if (!journal_.empty()) {
        // A loaded book lists its keys in ascending order, replayed ones too.
        std::vector<std::pair<Key, std::shared_ptr<Position>>> all(mem_.begin(), mem_.end());
        std::stable_sort(all.begin(), all.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        mem_ = Map();
        for (auto& [k, p] : all) mem_.insert_or_assign(k, std::move(p));
        compact();
    }
}

util::DiskCache& PositionBook::disk() {
    if (!disk_) throw util::CacheDiskError("Position book directory was destroyed");
    return *disk_;
}

bool PositionBook::applyTrade(const Key& key, const Trade& trade) {
    std::shared_ptr<Position> pos = get(key);
    const bool existing = pos != nullptr;
    if (!pos) pos = std::make_shared<Position>(key);
    const size_t before = pos->trades.size();
    if (pos->add_trade(trade)) {
        mem_.insert_or_assign(key, pos);
        return true;
    }
    // A refused trade leaves the trades as they were; one that made the
    // position flat emptied them.
    const bool closed = before > 0 && pos->trades.empty();
    if (closed && existing) mem_.erase(key);
    return closed;
}

void PositionBook::noteDirty(const Key& key) {
    auto it = mem_.find(key);
    const size_t now = it == mem_.end() ? 0 : it->second->trades.size();
    auto at = dirty_.try_emplace(key, 0).first;
    // dirtyTrades_ is the sum of the counts in dirty_, so the key's old count is swapped for the
    // new one: a total of 10 with this key going from 3 to 4 becomes 11. A closed position counts
    // 0 yet stays listed, so that compact deletes it from disk.
    dirtyTrades_ = dirtyTrades_ - at->second + now;
    at->second = now;
}

void PositionBook::compactWhenDue() {
    // Compaction rewrites every dirty trade, so it waits for a number of entries in proportion:
    // 10000 dirty trades call for 5000 entries, unless COMPACT_EVERY is larger. This keeps the
    // rewriting per fill roughly constant as positions grow.
    if (journal_.size() >= std::max(COMPACT_EVERY, dirtyTrades_ / 2)) compact();
}

bool PositionBook::stageTrade(const Booking& fill, std::vector<util::DiskCache::Change>& changes,
                              std::vector<int64_t>& seqs) {
    const auto& [key, trade, commissionPending] = fill;
    for (const auto& id : trade.execids)
        if (booked(id)) return false;
    if (!applyTrade(key, trade)) return false;
    noteDirty(key);
    const int64_t seq = nextSeq_++;
    changes.push_back({journalKey(seq), json{{"key", key.json()}, {"trade", tradeToJson(trade)}},
                       std::nullopt});
    const json marker = commissionPending ? json(COMMISSION_PENDING) : json(true);
    // These markers outlast compaction, which deletes only the fill entry, so a replayed execution
    // can still be refused after its position has closed. Adding to booked_ at once also catches
    // the same id later in this batch.
    for (const auto& id : trade.execids) {
        changes.push_back({bookedKey(id), marker, EXEC_ID_KEEP_SECONDS});
        booked_.insert(id);
        if (commissionPending) pending_.insert(id);
    }
    seqs.push_back(seq);
    return true;
}

bool PositionBook::addTrade(const Key& key, const Trade& trade, bool commissionPending) {
    return addTrades({Booking{key, trade, commissionPending}}).front();
}

std::vector<bool> PositionBook::addTrades(const std::vector<Booking>& fills) {
    std::vector<bool> taken;
    taken.reserve(fills.size());
    std::vector<util::DiskCache::Change> changes;
    std::vector<int64_t> seqs;
    for (const Booking& fill : fills) taken.push_back(stageTrade(fill, changes, seqs));
    if (changes.empty()) return taken;
    // All entries go down in one apply, and their numbers enter journal_ only afterwards, so
    // journal_ lists nothing that apply failed to write.
    disk().apply(changes);
    journal_.insert(journal_.end(), seqs.begin(), seqs.end());
    compactWhenDue();
    return taken;
}

bool PositionBook::applyCommission(const Key& key, const std::string& execId,
                                   const Price& commission) {
    const std::shared_ptr<Position> pos = get(key);
    if (!pos) return false;
    const std::optional<OrderId> holder = pos->orderHolding(execId);
    if (!holder) return false;
    BookArithmetic ctx;
    Trade& t = pos->trades.at(*holder);
    // Adds to the commission already there, since a merged trade can hold several fills under one
    // order; update_commission replaces it instead.
    t.commission += commission;
    return true;
}

bool PositionBook::addExecutionCommission(const Key& key, const std::string& execId,
                                          const Price& commission) {
    // The pending id is the guard against counting a commission twice: a second report for the
    // same fill ends here.
    if (!commissionPending(execId)) return false;
    const bool held = applyCommission(key, execId, commission);
    std::vector<util::DiskCache::Change> changes;
    int64_t seq = 0;
    if (held) {
        seq = nextSeq_++;
        changes.push_back(
            {journalKey(seq),
             json{{"key", key.json()}, {"execid", execId}, {"commission", commission.toString()}},
             std::nullopt});
    }
    // The marker turns to true even when the position is gone, so the fill does not wait again
    // after a restart. It shares one apply with the commission entry.
    changes.push_back({bookedKey(execId), json(true), EXEC_ID_KEEP_SECONDS});
    disk().apply(changes);
    pending_.erase(execId);
    if (held) {
        noteDirty(key);
        journal_.push_back(seq);
        compactWhenDue();
    }
    return held;
}

void PositionBook::compact() {
    std::vector<util::DiskCache::Change> changes;
    for (const auto& [key, _] : dirty_) {
        auto it = mem_.find(key);
        if (it == mem_.end())
            changes.push_back({key.json(), std::nullopt, std::nullopt});
        else
            changes.push_back({key.json(), json(positionToJson(*it->second)), std::nullopt});
    }
    // The deletions belong in the same apply as the positions, which already include these fills;
    // an entry left behind would be replayed on top of them and counted twice.
    for (int64_t seq : journal_) changes.push_back({journalKey(seq), std::nullopt, std::nullopt});
    disk().apply(changes);
    // Cleared only once apply has returned, so after a failure the next compaction tries the same
    // work again.
    dirty_.clear();
    dirtyTrades_ = 0;
    journal_.clear();
}

// The reference points into the map and ends with the entry; a caller that goes on to change the
// book should copy the pointer, as get does.
const std::shared_ptr<Position>& PositionBook::at(const Key& key) const {
    auto it = mem_.find(key);
    if (it == mem_.end()) throw OrderMgrKeyError(key.text());
    return it->second;
}

std::shared_ptr<Position> PositionBook::get(const Key& key) const {
    auto it = mem_.find(key);
    return it == mem_.end() ? nullptr : it->second;
}

// A replacement has no journal form, so the position is written at once and the journal emptied
// with it: older entries must not be replayed over the new value.
void PositionBook::set(const Key& key, std::shared_ptr<Position> position) {
    mem_.insert_or_assign(key, std::move(position));
    noteDirty(key);
    compact();
}

void PositionBook::erase(const Key& key) {
    if (!mem_.erase(key)) throw OrderMgrKeyError(key.text());
    noteDirty(key);
    compact();
}

void PositionBook::clear() {
    mem_.clear();
    disk().clear();
    // Execution ids are forgotten too, so a fill booked before can be booked again. nextSeq_ is
    // not reset.
    booked_.clear();
    pending_.clear();
    dirty_.clear();
    dirtyTrades_ = 0;
    journal_.clear();
}

void PositionBook::destroy() {
    if (directory_.empty()) throw util::CacheDestroyRefused();
    // Resolves links and dots so that different spellings of one directory compare equal; on an
    // error the path is only tidied as text.
    auto canonical = [](const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
        return ec ? p.lexically_normal() : c;
    };
    std::vector<fs::path> refused = {"/", "/usr", "/tmp"};
    if (const char* home = std::getenv("HOME"); home && *home) refused.emplace_back(home);
    const fs::path target = canonical(directory_);
    // Only an exact match is refused; a book directory below one of these passes.
    for (const auto& r : refused)
        if (target == canonical(r) || target == r.lexically_normal())
            throw util::CacheDestroyRefused();
    // The cache is released before its files are removed, and later disk() calls then throw.
    disk_.reset();
    fs::remove_all(directory_);
}

}  // namespace kx::trading

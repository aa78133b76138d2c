/*
 * Keeps one record per key in a map and decides for each incoming message whether it is printed,
 * summed up or just counted. handle_message first drops expired records, then looks the key up, so
 * an expired key starts again as new. A repeat raises the record's count, and a due summary sets
 * it back to zero. Nothing here locks the registry, and nothing runs between calls, so a pending
 * count is reported only when its message comes again in time.
 */
#include "app/core/duplicate_messages.hpp"

#include <chrono>
#include <ctime>
#include <iostream>
#include <vector>

#include <fmt/format.h>

namespace kx::app {

std::string MessageRecord::get_summary(const std::string& message) const {
    std::time_t t = static_cast<std::time_t>(first_seen);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return fmt::format("{} (repeated {} times since {})", message, count, buf);
}

// first_seen is left alone: it keeps naming the first occurrence after a summary.
void MessageRecord::reset_counter(double now) {
    last_reported = now;
    last_updated = now;
    count = 0;
}

void MessageRecord::increment(double now) {
    count += 1;
    last_updated = now;
}

// With the default report interval of 30 and no expiry given, the expiry is 60 seconds.
DuplicateMessageHandler::DuplicateMessageHandler(double report_interval_,
                                                 std::optional<double> cache_expiry_interval_,
                                                 Clock clock)
    : report_interval(report_interval_),
      cache_expiry_interval(cache_expiry_interval_.value_or(report_interval_ * 2)),
      clock_(std::move(clock)) {}

double DuplicateMessageHandler::now() const {
    if (clock_) return clock_();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void DuplicateMessageHandler::_clean_stale_records() {
    const double t = now();
    const double expiry = cache_expiry_interval != 0 ? cache_expiry_interval : 0;
    // Keys are gathered first because erasing inside the range loop would invalidate its iterator.
    std::vector<std::string> stale;
    for (const auto& [key, record] : _message_registry) {
        if (record.is_stale(t, expiry)) stale.push_back(key);
    }
    for (const auto& key : stale) _message_registry.erase(key);
}

bool DuplicateMessageHandler::handle_message(const std::string& message,
                                             const std::optional<std::string>& key,
                                             const LogFunc& log_func) {
    _clean_stale_records();
    const std::string& k = key ? *key : message;
    const double t = now();
    auto emit = [&](const std::string& text) {
        if (log_func) {
            log_func(text);
        } else {
            std::cout << text << std::endl;
        }
    };
    auto it = _message_registry.find(k);
    if (it == _message_registry.end()) {
        _message_registry.emplace(k, MessageRecord{t, t, t, 1});
        emit(message);
        return true;
    }
    MessageRecord& record = it->second;
    // Counted before the summary is made, so the current repeat is included. At interval 30, calls
    // at 0, 10 and 30 seconds give a count of 3 at the last one.
    record.increment(t);
    if (record.should_report(t, report_interval)) {
        emit(record.get_summary(message));
        // Must follow get_summary, which reads the count that this clears.
        record.reset_counter(t);
        return true;
    }
    return false;
}

void DuplicateMessageHandler::clear(const std::optional<std::string>& key) {
    if (key) {
        _message_registry.erase(*key);
    } else {
        _message_registry.clear();
    }
}

}  // namespace kx::app

#pragma once
// Thinning out repeated log messages: the first occurrence of a message is
// logged in full, repeats within the report interval are only counted, the first
// repeat at or after it logs one summary line, and a key silent for the expiry
// interval is forgotten.

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kx::app {

struct MessageRecord {
    double first_seen;
    double last_reported;
    double last_updated;
    long count = 1;

    bool should_report(double now, double interval) const {
        return now - last_reported >= interval;
    }
    // "<message> (repeated N times since HH:MM:SS)", the time on the local clock.
    std::string get_summary(const std::string& message) const;
    void reset_counter(double now);
    void increment(double now);
    bool is_stale(double now, double expiry_interval) const {
        return now - last_updated >= expiry_interval;
    }
};

class DuplicateMessageHandler {
  public:
    using LogFunc = std::function<void(const std::string&)>;
    using Clock = std::function<double()>;  // seconds since the epoch

    // An absent expiry becomes twice the report interval.
    explicit DuplicateMessageHandler(double report_interval = 30.0,
                                     std::optional<double> cache_expiry_interval = std::nullopt,
                                     Clock clock = {});

    // True when a line was logged (the message or its summary). Without a key
    // the message is the key; without a log function it is printed on stdout.
    bool handle_message(const std::string& message,
                        const std::optional<std::string>& key = std::nullopt,
                        const LogFunc& log_func = {});
    void clear(const std::optional<std::string>& key = std::nullopt);

    double report_interval;
    double cache_expiry_interval;
    const std::map<std::string, MessageRecord>& registry() const { return _message_registry; }

  private:
    void _clean_stale_records();
    double now() const;

    Clock clock_;
    std::map<std::string, MessageRecord> _message_registry;
};

}  // namespace kx::app

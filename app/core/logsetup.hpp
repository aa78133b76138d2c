#pragma once
// Where the service's log lines go: a coloured console sink on standard output
// and, per run, three files under <data dir>/<log dir>/<year>/<month>/ named
// "kx-id=<client id>-<start time>" and one of the suffixes "-app.log" (every
// record, plain), "-app-color.log" (every record, coloured) and "-ibkr.log"
// (the broker channel, the spdlog logger named IBKR_CHANNEL, which receives
// every record logged by the broker client's sources, broker/).

#include <chrono>
#include <string>

#include <date/tz.h>

namespace kx::app {

inline constexpr const char* IBKR_CHANNEL = "ibkr";
// Lines below warning level reach the run-log files within this period.
inline constexpr std::chrono::milliseconds LOG_FLUSH_PERIOD{100};

struct LogSession {
    std::string prefix;  // the file path without its suffix
};

// "kx-id=7-2025-03-07_09:30:15.250113-05:00" for a start time in zone `tz`
// (the fraction left out when the microseconds are zero).
std::string logFileName(int clientId, const date::zoned_time<std::chrono::microseconds>& start);

// The plain name of a function from its full signature as the compiler spells it:
// "reconnect" of "boost::asio::awaitable<void> kx::app::AppRecord::reconnect()";
// a lambda is named by the function around it.
std::string logFunctionName(const char* pretty);

// Registers FRAME (25) and ARGS (40, blue), replaces every sink of the default
// logger, and opens the three run-log files. Reads KESTRELIX_DATA_DIR
// (required: throws util::Error when it is not set) and KESTRELIX_LOGDIR
// (default "runlogs"). The console threshold comes from the level variable.
// The run logs of earlier starts are kept within KESTRELIX_LOG_KEEP_MB and
// KESTRELIX_LOG_KEEP_DAYS (retentionSetting), oldest first: now, after a
// file rotates and hourly; the files a running service writes always stay.
LogSession setupLogging(int clientId, const date::time_zone* tz);

}  // namespace kx::app

#pragma once
// The quote dump of the quote update handler: every ticker of a batch as one
// JSON line in "tickers-<local date>-<client id>.json" in the working directory.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/retention.hpp"
#include "broker/ticker.hpp"

namespace kx::app {

// KESTRELIX_DUMP_QUOTES read once: on for any integer but 0, off when unset;
// throws util::Error for a value that is no whole number.
bool quoteDumpSetting();

// "tickers-2024-03-15-0.json" for client 0 on that local date.
std::string quoteDumpFileName(std::chrono::system_clock::time_point now, int clientId);
// One dump record: symbol (local symbol, else symbol, blanks removed), time,
// bid, bidSize, ask, askSize, volume, in that order; null for a missing value.
nlohmann::ordered_json quoteDumpRecord(const broker::Ticker& t);
// Appends one line per ticker to the day's file (created when absent) and
// returns its name; throws util::Error when the file cannot be opened or written.
std::string appendQuoteDump(const std::vector<std::shared_ptr<broker::Ticker>>& batch, int clientId,
                            std::chrono::system_clock::time_point now);
// Keeps the quote dumps of the working directory, of every client, within
// `bound`, oldest first; the files of the day of `current` (a dump file name)
// stay. Never throws.
void pruneQuoteDumps(const std::string& current, const RetentionBound& bound);

}  // namespace kx::app

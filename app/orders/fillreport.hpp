#pragma once
// FillReport: the commission report of one filled execution (one order can
// have several, a combination order one per instrument traded).

#include <chrono>
#include <cstdint>
#include <string>

namespace kx::app {

struct FillReport {
    int64_t orderId = 0;
    int64_t conId = 0;  // for a combination order, the combination's own id
    std::string sym;    // local symbol without blanks
    std::string side;   // "BOT" a purchase, "SLD" a sale
    double shares = 0;  // unsigned
    double price = 0;
    double pnl = 0;  // realized profit of this execution, as the broker reports it
    double commission = 0;
    std::chrono::system_clock::time_point when;
    std::string execId;     // the broker's execution id; empty for a hand-made report
    int64_t execConId = 0;  // the executed instrument (for a combination order, the leg)
    // False for a fill booked before its commission report came (commission 0 until then).
    bool commissionReported = true;
    // The executed instrument's multiplier as the broker sends it ("" for 1).
    std::string multiplier = "";

    // The quantity signed by side; trading::PreconditionError for another side.
    double qty() const;
};

}  // namespace kx::app

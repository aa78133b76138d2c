#pragma once
// One quote sample of a quote's bid/ask flow history.

namespace kx::app {

// Immutable: the fields are fixed at construction.
struct QuoteFlowPoint {
    const double bid;
    const double ask;
    const double timestamp;  // the quote's latest update time, in seconds

    bool operator==(const QuoteFlowPoint&) const = default;
};

}  // namespace kx::app

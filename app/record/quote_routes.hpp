#pragma once
// The record's notes of where a changed ticker's update goes (events_quotes.cpp).

#include <cstdint>
#include <deque>
#include <string>

#include "app/quote/ticker.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ifthen_runtime.hpp"

namespace kx::app {

// Where a changed ticker's update goes, found once and noted in the ticker
// (broker::Ticker::route): its live quote and its predicates' listing. The
// notes hold while the quote list and the predicate lists keep their keys.
struct AppRecord::QuoteRoute {
    watchlist::QuoteMap::iterator at;  // the quote's element
    quote::ITicker* quote = nullptr;   // null: the ticker has no live quote
    trading::IfThenRuntime::Listing listing;
    const std::string* key = nullptr;  // the predicates' symbol: the key's text or spreadKey
    std::string spreadKey;
};

struct AppRecord::QuoteRoutes {
    uint64_t epoch = 0;
    uint64_t quotesGeneration = 0;
    uint64_t listsGeneration = 0;
    const trading::IfThenRuntime* runtime = nullptr;
    std::deque<QuoteRoute> routes;  // stays put while more are added
};

}  // namespace kx::app

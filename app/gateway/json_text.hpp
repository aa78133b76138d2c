#pragma once
// The compact JSON text of an answer's value, exactly as the JSON library's
// dump(-1, ' ', false, replace) writes it. Objects, arrays, integers, booleans,
// null and strings of printable ASCII are written here in one pass; any other
// value (a float, a string that needs escaping or checking) is written by the
// library, so the text is the library's in every case, except that the
// service's secrets are masked in every string (util/secrets.hpp).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/dispatch.hpp"

namespace kx::app::gateway {

// Appends the text of `value` to `out`.
void appendJsonText(std::string& out, const util::json& value);

std::string jsonText(const util::json& value);

// Whether `value` has so many items in its two outer levels that writing or freeing
// it at once would hold the event loop (an expansion's list of results, say).
bool largeJson(const util::json& value);

// Appends the same text as appendJsonText, for a large value: the items of its two
// outer levels are written one at a time and the event loop is given back after every
// slice of text, so that other requests are answered meanwhile. `value` and `out` must
// stay alive and unchanged by others until the text is written.
boost::asio::awaitable<void> appendJsonTextInSlices(std::string& out, const util::json& value);

// Frees a large value a slice of items at a time, with the event loop given back
// between slices; `value` is null afterwards.
boost::asio::awaitable<void> releaseInSlices(util::json& value);

}  // namespace kx::app::gateway

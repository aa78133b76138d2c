#pragma once
// The compact JSON text of an answer's value, exactly as the JSON library's
// dump(-1, ' ', false, replace) writes it. Objects, arrays, integers, booleans,
// null and strings of printable ASCII are written here in one pass; any other
// value (a float, a string that needs escaping or checking) is written by the
// library, so the text is the library's in every case.

#include <string>

#include "util/dispatch.hpp"

namespace kx::app::gateway {

// Appends the text of `value` to `out`.
void appendJsonText(std::string& out, const util::json& value);

std::string jsonText(const util::json& value);

}  // namespace kx::app::gateway

#pragma once
// Cutting one command line into the commands it holds.

#include <string>
#include <string_view>
#include <vector>

namespace kx::app {

// Removes comments (white space, "#", rest of the line), then splits at ";"
// outside double quotes and not escaped by a backslash. Parts are trimmed;
// parts between two ";" may be empty; quotes and backslashes stay in the
// parts. Text is UTF-8; white space is Unicode's. Never throws.
std::vector<std::string> split_commands(std::string_view text);

}  // namespace kx::app

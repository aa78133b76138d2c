#pragma once
// Reader of `.env` files: KEY=VALUE lines, optional "export " prefix, "#" comments,
// single quotes (literal), double quotes (with \n \t \" \\ escapes, may span lines).
// Values are taken as written; no variable interpolation.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx::app {

using DotenvEntries = std::vector<std::pair<std::string, std::string>>;

// Parses the text of one `.env` file; malformed lines are skipped.
DotenvEntries parseDotenv(std::string_view text);

// Loads the file at `path` into the process environment. With `override` its
// values replace variables already set; without, those keep their values.
// Returns false when the file cannot be read (a directory, a missing file).
bool loadDotenv(const std::string& path, bool override);

}  // namespace kx::app

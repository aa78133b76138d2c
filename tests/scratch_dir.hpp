#pragma once
// A new, empty directory for one fixture's files, and the text of a file in it.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kx::test {

// Made by mkdtemp under the temporary directory, so no earlier run's files are in
// it: a run that was killed leaves its directory behind, and a later process can
// get the same pid.
inline std::filesystem::path scratchDir(const std::string& prefix) {
    std::string path = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(path.data())) throw std::runtime_error("mkdtemp failed for " + path);
    return path;
}

// The whole text of the file at `p`; empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace kx::test

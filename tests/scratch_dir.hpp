#pragma once
// A new, empty directory for one fixture's files, and the text of a file in it.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kx::test {

// Made by mkdtemp under the temporary directory, so no earlier run's files are in
// it: a run that was killed leaves its directory behind, and a later process can
// get the same pid.
inline std::filesystem::path scratchDir(const std::string& prefix) {
    std::string path = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(path.data())) throw std::runtime_error("mkdtemp failed for " + path);
    return path;
}

// A scratchDir removed with everything in it when the object goes.
struct ScratchDir {
    const std::filesystem::path path;

    explicit ScratchDir(const std::string& prefix) : path(scratchDir(prefix)) {}
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// A ScratchDir that is the working directory for the life of the object; the
// working directory before it is back before the directory goes.
struct ScratchWorkingDir : ScratchDir {
    explicit ScratchWorkingDir(const std::string& prefix)
        : ScratchDir(prefix), saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~ScratchWorkingDir() {
        std::error_code ec;
        std::filesystem::current_path(saved_, ec);
    }

  private:
    std::filesystem::path saved_;
};

// A ScratchDir that is the service's data directory (KESTRELIX_DATA_DIR) from now on.
struct DataDir : ScratchDir {
    explicit DataDir(const std::string& prefix) : ScratchDir(prefix) {
        ::setenv("KESTRELIX_DATA_DIR", path.c_str(), 1);
    }
};

// The whole text of the file at `p`; empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace kx::test

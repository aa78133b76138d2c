// Files read by name: regular files only, within a size bound, and a FIFO or
// a device refused without waiting or reading.
#include "util/readfile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kx::util {
namespace {

namespace fs = std::filesystem;

struct Dir {
    fs::path path = fs::temp_directory_path() / ("kx-readfile-" + std::to_string(::getpid()));
    Dir() { fs::create_directories(path); }
    ~Dir() { fs::remove_all(path); }
};

TEST(ReadNamedFile, RegularFilesOnlyAndWithinTheBound) {
    Dir dir;
    const fs::path small = dir.path / "small.ifthen";
    std::ofstream(small) << "a = \"if AAPL bid > 1: say a\"\n";
    const fs::path big = dir.path / "big.yaml";
    std::ofstream(big) << std::string(1001, 'x');
    const fs::path fifo = dir.path / "pipe.ifthen";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = dir.path / "link.ifthen";
    fs::create_symlink(small, link);

    EXPECT_EQ(readNamedFile(small.string()), "a = \"if AAPL bid > 1: say a\"\n");
    EXPECT_EQ(readNamedFile(link.string()), readNamedFile(small.string()));
    EXPECT_EQ(readNamedFile(big.string(), 1001).size(), 1001u);
    EXPECT_FALSE(readNamedFile("/proc/self/status").empty());  // a size of 0 that is not

    struct Refused {
        std::string path;
        size_t limit;
        const char* why;
    };
    for (const Refused& r :
         {Refused{"/dev/zero", kMaxNamedFileBytes, "not a regular file"},
          Refused{fifo.string(), kMaxNamedFileBytes, "not a regular file"},
          Refused{dir.path.string(), kMaxNamedFileBytes, "not a regular file"},
          Refused{(dir.path / "none").string(), kMaxNamedFileBytes, "No such file or directory"},
          Refused{big.string(), 1000, "larger than 1000 bytes"}}) {
        SCOPED_TRACE(r.path);
        try {
            readNamedFile(r.path, r.limit);
            ADD_FAILURE() << "read";
        } catch (const FileReadError& e) {
            EXPECT_STREQ(e.what(), r.why);
        }
    }
}

}  // namespace
}  // namespace kx::util

// Files read by name: regular files only, within a size bound, and a FIFO, a
// device or a file of the kernel's trees refused without waiting or reading.
#include "util/readfile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/scratch_dir.hpp"

namespace kx::util {
namespace {

namespace fs = std::filesystem;

struct Dir : test::ScratchDir {
    Dir() : ScratchDir("kx-readfile") {}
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

    const fs::path procLink = dir.path / "environ.ifthen";
    fs::create_symlink("/proc/self/environ", procLink);
    const char* kernel = "a file under /proc, /sys or /dev is not read";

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
          Refused{big.string(), 1000, "larger than 1000 bytes"},
          Refused{"/proc/self/status", kMaxNamedFileBytes, kernel},
          Refused{"/proc/self/../self/environ", kMaxNamedFileBytes, kernel},
          Refused{procLink.string(), kMaxNamedFileBytes, kernel}}) {
        SCOPED_TRACE(r.path);
        try {
            readNamedFile(r.path, r.limit);
            ADD_FAILURE() << "read";
        } catch (const FileReadError& e) {
            EXPECT_STREQ(e.what(), r.why);
        }
    }
}

TEST(ShownLine, ALineIsCutToTwoHundredCharactersKeepingThemWhole) {
    EXPECT_EQ(shownLine("short"), "short");
    EXPECT_EQ(shownLine(std::string(300, 'h')), std::string(200, 'h'));
    std::string accents;
    for (int i = 0; i < 250; ++i) accents += "\u00e9";
    EXPECT_EQ(shownLine(accents), accents.substr(0, 400));  // two bytes each
    EXPECT_EQ(shownLine(std::string(200, 'h')), std::string(200, 'h'));
}

}  // namespace
}  // namespace kx::util

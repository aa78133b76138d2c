// Files written whole: through a fresh file renamed over the target, so a link at
// the target is replaced and never followed, and a failed write leaves the target
// as it was; files appended to refuse a link at their name.
#include "util/writefile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/scratch_dir.hpp"

namespace kx::util {
namespace {

namespace fs = std::filesystem;
using test::fileText;

struct Dir : test::ScratchDir {
    Dir() : ScratchDir("kx-writefile") {}
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(path), {}));
    }
};

TEST(WriteFileReplacing, TheTargetIsReplacedWholeAndALinkThereIsNotFollowed) {
    Dir dir;
    const fs::path outside = dir.path / "outside";
    std::ofstream(outside) << "outside\n";
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> before;  // what is at the target's name
    };
    for (const Row& r : {
             Row{"nothing", [](const fs::path&) {}},
             Row{"a file", [](const fs::path& p) { std::ofstream(p) << "old text, longer\n"; }},
             Row{"a link to a file outside",
                 [&](const fs::path& p) { fs::create_symlink(outside, p); }},
             Row{"a link to nothing",
                 [&](const fs::path& p) { fs::create_symlink(dir.path / "none", p); }},
         }) {
        SCOPED_TRACE(r.name);
        const fs::path target = dir.path / (std::string(r.name) + ".txt");
        r.before(target);
        const size_t entries = dir.entries();
        writeFileReplacing(target, "new\n");
        EXPECT_EQ(fileText(target), "new\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(fileText(outside), "outside\n");
        // No temporary file is left: only a new name adds an entry.
        EXPECT_EQ(dir.entries(), entries + (std::string(r.name) == "nothing"));
        EXPECT_FALSE(fs::exists(dir.path / "none"));
    }

    // The mode of the file replaced stays.
    const fs::path kept = dir.path / "kept.txt";
    std::ofstream(kept) << "x";
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    writeFileReplacing(kept, "y");
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A folder that is not there: refused, nothing made.
    EXPECT_THROW(writeFileReplacing(dir.path / "no" / "file", "x"), FileWriteError);
    EXPECT_FALSE(fs::exists(dir.path / "no"));
}

TEST(OpenAppending, ALinkAtTheNameIsRefused) {
    Dir dir;
    const fs::path outside = dir.path / "outside";
    std::ofstream(outside) << "outside\n";
    fs::create_symlink(outside, dir.path / "log");
    EXPECT_EQ(openAppending(dir.path / "log"), -1);
    EXPECT_EQ(errno, ELOOP);
    const int fd = openAppending(dir.path / "fresh");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "a", 1), 1);
    ::close(fd);
    EXPECT_EQ(fileText(dir.path / "fresh"), "a");
    EXPECT_EQ(fileText(outside), "outside\n");
}

}  // namespace
}  // namespace kx::util

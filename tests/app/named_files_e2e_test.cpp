// Files that commands read by name, over the HTTP gateway of a service
// connected to kx-gateway-sim: a name that is no regular file or a file past
// the size bound is refused at once with a clear error.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/app/service_e2e.hpp"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

TEST(NamedFilesE2E, ANameThatIsNoRegularFileOrTooLargeIsRefused) {
    ServiceE2E s;
    ASSERT_EQ(::mkfifo((s.data / "pipe.ifthen").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((s.data / "pipe.tmpl").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", s.data / "zero.yaml");
    std::ofstream(s.data / "big.yaml") << std::string(5 << 20, '#');
    struct Row {
        std::string line;
        const char* why;
    };
    for (const Row& r : {
             Row{"ifgroup :load zero.yaml",
                 "Cannot read predicate file zero.yaml: not a regular file"},
             Row{"ifgroup :load pipe.ifthen",
                 "Cannot read predicate file pipe.ifthen: not a regular file"},
             Row{"ifgroup :load " + s.data.string(), ""},  // no suffix: logged, nothing read
             Row{"ifgroup :load big.yaml", "big.yaml: larger than 4194304 bytes"},
             Row{"auto start file:/dev/zero z", "/dev/zero: not a regular file"},
             Row{"auto preview file:pipe.tmpl z", "pipe.tmpl: not a regular file"},
             Row{"auto start file:big.yaml z", "big.yaml: larger than 4194304 bytes"},
         }) {
        SCOPED_TRACE(r.line);
        auto reply = s.execute(r.line);
        if (!*r.why) {
            EXPECT_EQ(reply.status, 200u) << reply.body.dump();
            continue;
        }
        EXPECT_GE(reply.status, 400u) << reply.body.dump();
        EXPECT_NE(reply.body.dump().find(r.why), std::string::npos) << reply.body.dump();
    }
    // The service still serves.
    EXPECT_EQ(s.get("/health").status, 200u);
}

}  // namespace
}  // namespace kx::test

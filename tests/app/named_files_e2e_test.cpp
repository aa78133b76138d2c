// Files that commands read by name, over the HTTP gateway of a service
// connected to kx-gateway-sim: a name that is missing, no regular file or a file
// past the size bound is refused at once as an error of the request.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "tests/app/service_e2e.hpp"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

TEST(NamedFilesE2E, ANameThatIsNoRegularFileOrTooLargeIsRefused) {
    ServiceE2E s;
    for (const std::string suffix : {".yaml", ".ifthen"}) {
        fs::create_directory(s.data / ("dir" + suffix));
        ASSERT_EQ(::mkfifo((s.data / ("pipe" + suffix)).c_str(), 0600), 0);
        std::ofstream(s.data / ("big" + suffix)) << std::string(5 << 20, '#');
    }
    fs::create_symlink("/dev/zero", s.data / "zero.yaml");

    // Each reader by name, over each kind of name it refuses: "{}" is the file's name.
    const std::string predicate = "Cannot read predicate file {}: ";
    struct Fault {
        std::string file, predicateWhy, templateWhy;
    };
    const std::vector<Fault> faults = {
        {"missing", predicate + "No such file or directory", "Template file not found: {}"},
        {"dir", predicate + "not a regular file",
         "Failed to read template file {}: Is a directory"},
        {"pipe", predicate + "not a regular file",
         "Failed to read template file {}: not a regular file"},
        {"big", predicate + "larger than 4194304 bytes",
         "Failed to read template file {}: larger than 4194304 bytes"},
    };
    struct Reader {
        std::string line, suffix;
        bool predicates;  // else a template
    };
    const std::vector<Reader> readers = {
        {"ifgroup :load {}", ".yaml", true},
        {"ifgroup :load {}", ".ifthen", true},
        {"auto start file:{} z", ".yaml", false},
        {"auto preview file:{} z", ".ifthen", false},
    };
    struct Row {
        std::string line, why;
    };
    std::vector<Row> rows = {
        {"ifgroup :load zero.yaml", "Cannot read predicate file zero.yaml: not a regular file"},
        {"auto start file:/dev/zero z",
         "Failed to read template file /dev/zero: not a regular file"},
    };
    for (const Reader& r : readers) {
        for (const Fault& f : faults) {
            const std::string name = f.file + r.suffix;
            rows.push_back(
                {fmt::format(fmt::runtime(r.line), name),
                 fmt::format(fmt::runtime(r.predicates ? f.predicateWhy : f.templateWhy), name)});
        }
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        auto reply = s.execute(r.line);
        EXPECT_EQ(reply.status, 400u) << reply.body.dump();
        EXPECT_EQ(reply.body["error"]["message"], r.why) << reply.body.dump();
    }
    // A name without a flow or YAML suffix is logged and nothing is read.
    EXPECT_EQ(s.execute("ifgroup :load " + s.data.string()).status, 200u);
    // The service still serves.
    EXPECT_EQ(s.get("/health").status, 200u);
}

}  // namespace
}  // namespace kx::test

// Files that commands read by name, over the HTTP gateway of a service
// connected to kx-gateway-sim: a name that is missing, no regular file, a file
// past the size bound or one of the kernel's trees (/proc, /sys, /dev) is refused
// at once as an error of the request, and a file that is no predicate file or
// template shows no more of itself than the line at fault.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/app/service/e2e.hpp"
#include "trading/ifthen_runtime.hpp"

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
    // A name without a flow or YAML suffix is refused and nothing is read.
    EXPECT_EQ(s.execute("ifgroup :load " + s.data.string()).status, 400u);
    // The service still serves.
    EXPECT_EQ(s.get("/health").status, 200u);
}

TEST(NamedFilesE2E, TheKernelsTreesAreRefusedWhateverLinkLeadsThere) {
    ServiceE2E s;
    const std::string flow = "a = \"if AAPL bid > 1: say a\"\nstart: a\n";
    // A regular file under /dev (its memory file system) that would load.
    const fs::path shm =
        fs::path("/dev/shm") / ("kx-named-" + std::to_string(::getpid()) + ".ifthen");
    std::ofstream(shm) << flow;
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove(p); }
    } removeShm{shm};
    fs::create_symlink("/proc/self/environ", s.data / "env.yaml");
    fs::create_symlink("/proc/self/environ", s.data / "env.ifthen");
    fs::create_symlink(s.data / "env.ifthen", s.data / "hop.ifthen");  // a link to a link
    fs::create_symlink("/proc", s.data / "proc");                      // a linked folder
    fs::create_symlink(shm, s.data / "shm.ifthen");

    const std::string refused = "a file under /proc, /sys or /dev is not read";
    const std::string predicate = "Cannot read predicate file ";
    const std::string templ = "Failed to read template file ";
    std::vector<std::pair<std::string, std::string>> rows = {
        {"ifgroup :load env.yaml", predicate + "env.yaml: " + refused},
        {"ifgroup :load hop.ifthen", predicate + "hop.ifthen: " + refused},
        {"ifgroup :load " + shm.string(), predicate + shm.string() + ": " + refused},
        {"ifgroup :load shm.ifthen", predicate + "shm.ifthen: " + refused},
        {"auto preview file:/proc/self/environ x", templ + "/proc/self/environ: " + refused},
        {"auto start file:proc/self/status x", templ + "proc/self/status: " + refused},
        {"auto preview file:env.ifthen x", templ + "env.ifthen: " + refused},
    };
    for (const char* sys : {"/sys/kernel/uevent_seqnum", "/sys/devices/system/cpu/online"}) {
        if (!fs::is_regular_file(sys)) continue;
        fs::create_symlink(sys, s.data / "sys.yaml");
        rows.push_back({"ifgroup :load sys.yaml", predicate + "sys.yaml: " + refused});
        rows.push_back({fmt::format("auto preview file:{} x", sys), templ + sys + ": " + refused});
        break;
    }
    for (const auto& [line, why] : rows) {
        SCOPED_TRACE(line);
        auto reply = s.execute(line);
        EXPECT_EQ(reply.status, 400u) << reply.body.dump();
        EXPECT_EQ(reply.body["error"]["message"], why) << reply.body.dump();
        EXPECT_EQ(reply.body.dump().find("KESTRELIX_DATA_DIR"), std::string::npos);
    }
    EXPECT_EQ(s.appLog().find("KESTRELIX_DATA_DIR="), std::string::npos);
    // The same flow text, kept where a user keeps files, loads.
    std::ofstream(s.data / "kept.ifthen") << flow;
    EXPECT_EQ(s.execute("ifgroup :load kept.ifthen").status, 200u);
}

TEST(NamedFilesE2E, AFileOfNoFormatShowsNoMoreThanTheLineAtFault) {
    ServiceE2E s;
    // A password file: a first line longer than any message shows, and more.
    const std::string first = "root:$6$" + std::string(300, 'h') + ":19000:0:99999:7:::";
    const std::string text = first + "\ndaemon:*:SECOND-LINE:0:99999:7:::\n";
    for (const char* name : {"shadow.yaml", "shadow.ifthen", "shadow.txt"})
        std::ofstream(s.data / name) << text;
    const std::string shown = first.substr(0, 200);
    struct Case {
        std::string line;
        bool showsLine;  // the message shows the cut line at fault
    };
    for (const Case& c : std::vector<Case>{{"ifgroup :load shadow.ifthen", true},
                                           {"ifgroup :load shadow.yaml", false},
                                           {"auto preview file:shadow.txt x", true},
                                           {"auto preview file:shadow.ifthen x", true},
                                           {"auto start file:shadow.txt y", true}}) {
        SCOPED_TRACE(c.line);
        auto reply = s.execute(c.line);
        EXPECT_GE(reply.status, 400u) << reply.body.dump();
        const std::string message = reply.body["error"]["message"].get<std::string>();
        const std::string answer = reply.body.dump();
        EXPECT_EQ(answer.find(first.substr(0, 201)), std::string::npos) << answer;
        EXPECT_EQ(answer.find("SECOND-LINE"), std::string::npos) << answer;
        if (c.showsLine) {
            EXPECT_NE(message.find("line 1"), std::string::npos) << message;
            EXPECT_NE(message.find("col 5"), std::string::npos) << message;
            EXPECT_NE(message.find("  " + shown + "\n      ^"), std::string::npos) << message;
        }
    }
    const std::string log = s.appLog();
    EXPECT_EQ(log.find(first.substr(0, 201)), std::string::npos);
    EXPECT_EQ(log.find("SECOND-LINE"), std::string::npos);
    EXPECT_EQ(s.execute("iflist").status, 200u);
    EXPECT_TRUE(s.onLoop([](app::AppRecord& r) { return r.ifthenRuntime->predicates.empty(); }));

    // A template that renders to flow text previews as before.
    std::ofstream(s.data / "good.ifthen") << "a = \"if {{ sym }} bid > 1: say a\"\nstart: a\n";
    auto reply = s.execute("auto preview file:good.ifthen x sym=AAPL");
    EXPECT_EQ(reply.status, 200u) << reply.body.dump();
    EXPECT_NE(reply.body.dump().find("if AAPL bid > 1: say a"), std::string::npos)
        << reply.body.dump();
}

}  // namespace
}  // namespace kx::test

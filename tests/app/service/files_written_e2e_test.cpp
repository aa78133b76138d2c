// Files the service writes, over the HTTP gateway of a service connected to
// kx-gateway-sim: a link planted at a file's name or at a temporary name beside
// it is replaced or passed by, never written through, and no temporary file is
// left behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/app/service/e2e.hpp"
#include "tests/scratch_dir.hpp"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

std::set<fs::path> filesIn(const fs::path& dir) {
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path());
    return out;
}

// Two files outside the service's folders, which links planted inside point at.
struct Outside {
    fs::path dir = scratchDir("kx-outside");
    fs::path target = dir / "target", temporary = dir / "temporary";
    Outside() {
        std::ofstream(target) << "outside\n";
        std::ofstream(temporary) << "outside\n";
    }
    ~Outside() { fs::remove_all(dir); }

    // Links `file` to the target and the old temporary name beside it to the other.
    void plant(const fs::path& file) const {
        fs::remove(file);
        fs::create_symlink(target, file);
        fs::create_symlink(temporary, file.string() + ".tmp");
    }
    void expectUntouched() const {
        EXPECT_EQ(fileText(target), "outside\n");
        EXPECT_EQ(fileText(temporary), "outside\n");
    }
};

// The file `file` is the service's own now, and its folder holds no file of a write
// left half done.
void expectWrittenInPlace(const fs::path& file) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
    for (const auto& p : filesIn(file.parent_path()))
        EXPECT_EQ(p.filename().string().find(".tmp-"), std::string::npos) << p;
}

TEST(FilesWrittenE2E, PlantedLinksAreReplacedNeverFollowed) {
    ServiceE2E s;
    const Outside outside;

    // The strike list of range (a stock's: range reads stock chains).
    const fs::path strikes = s.data / "strikes-AAPL.txt";
    outside.plant(strikes);
    auto reply = s.execute("range AAPL 5");
    ASSERT_EQ(reply.status, 200u) << reply.body.dump();
    outside.expectUntouched();
    expectWrittenInPlace(strikes);
    EXPECT_NE(fileText(strikes).find("AAPL"), std::string::npos) << fileText(strikes);

    // The bar tables of daydumper, on a stock and an option: a first dump
    // names each table, then links take its place and its old temporary name's.
    auto chains = s.execute("chains AAPL");
    ASSERT_EQ(chains.status, 200u) << chains.body.dump();
    const std::string expiry = chains.body["result"]["AAPL"].begin().key();
    const std::string option = "AAPL" + expiry.substr(2) + "C00190000";
    const fs::path bardb = s.data / "bardb";
    for (const std::string& symbol : {std::string("AAPL"), option}) {
        SCOPED_TRACE(symbol);
        const std::set<fs::path> before = fs::exists(bardb) ? filesIn(bardb) : std::set<fs::path>{};
        reply = s.execute("daydumper " + symbol + " 5");
        ASSERT_EQ(reply.status, 200u) << reply.body.dump();
        std::vector<fs::path> made;
        for (const auto& p : filesIn(bardb))
            if (!before.contains(p)) made.push_back(p);
        ASSERT_EQ(made.size(), 1u);
        outside.plant(made[0]);
        reply = s.execute("daydumper " + symbol + " 5");
        ASSERT_EQ(reply.status, 200u) << reply.body.dump();
        outside.expectUntouched();
        expectWrittenInPlace(made[0]);
        EXPECT_EQ(nlohmann::json::parse(fileText(made[0]))["data"].size(),
                  reply.body["result"]["bars"].size());
        fs::remove(made[0].string() + ".tmp");
    }
}

}  // namespace
}  // namespace kx::test

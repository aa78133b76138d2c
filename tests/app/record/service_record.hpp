/*
 * Builds a record that tests can drive by hand against a simulator port. The constructor wires the
 * fake command into the dispatcher and shortens the timeouts, but connects nothing: a test spawns
 * prepare() itself and then pumps the loop with runUntil. Progress is read from the record's task
 * list, the shared run counter and the last fatal status.
 */
#pragma once
// A service record (run logs, stores, connect and reconnect) over kx-gateway-sim, in
// a data directory of its own, with a fake "qsnapshot" that counts its runs.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>

#include "app/cmds/base.hpp"
#include "app/cmds/dispatch.hpp"
#include "app/record/record.hpp"
#include "tests/scratch_dir.hpp"

namespace kx::app::test_service {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// One counter for the whole test program, reset by each ServiceRecord, so two of them alive at
// once would mix their counts.
inline int snapshots = 0;

class FakeSnapshot : public util::Op {
  public:
    using util::Op::Op;
    std::vector<util::DArg> argmap() override { return {}; }
    asio::awaitable<util::json> run() override {
        ++snapshots;
        co_return util::json();
    }
};

// Checks `done` before each 10 ms slice and once more at the end; 15000 ms gives at most 1500
// slices, and less than 10 ms gives none.
template <class Pred>
bool runUntil(asio::io_context& io, Pred done, int ms = 15000) {
    for (int i = 0; i < ms / 10 && !done(); ++i) {
        // A context that ran out of work stays stopped, and run_for would then return at once
        // without this.
        io.restart();
        io.run_for(std::chrono::milliseconds(10));
    }
    return done();
}

struct ServiceRecord {
    // Declared before the record so that it outlives it; the same holds for snapshotCls, whose
    // address goes into the dispatcher's map.
    asio::io_context io;
    fs::path data = test::scratchDir("kx-core-record");
    cmds::CommandClass snapshotCls =
        cmds::commandClass<FakeSnapshot>("IOpFake", "kestrelix.cmds.quote_mgmt.fake", "fake");
    std::unique_ptr<AppRecord> record;
    int fatal = 0;

    // `extra`: categories the dispatcher holds besides the fake snapshot's.
    explicit ServiceRecord(int port, cmds::OpMap extra = {}) {
        snapshots = 0;
        ::setenv("KESTRELIX_DATA_DIR", data.c_str(), 1);
        auto saved = spdlog::default_logger();
        // A logger without sinks is the default during construction; the saved one returns
        // afterwards, so nothing the record does to the default logger reaches the test.
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("record-test"));
        cmds::OpMap map = {{"Quote Management", {{"qsnapshot", &snapshotCls}}}};
        for (auto& category : extra) map.push_back(std::move(category));
        // The position book opens in the working directory: keep it in the test's own.
        fs::create_directories(data);
        auto cwd = fs::current_path();
        fs::current_path(data);
        record = std::make_unique<AppRecord>(
            AppRecord::Args{.accountId = "DU1234567",
                                 .toolbarUpdateInterval = 3.33,
                                 .host = "127.0.0.1",
                                 .port = port,
                                 .clientId = 7,
                                 .dispatch = std::make_shared<cmds::Dispatch>(map),
                                 .executor = io.get_executor(),
                                 .customName = "",
                                 .service = true});
        fs::current_path(cwd);
        spdlog::set_default_logger(saved);
        record->reconnectPause = std::chrono::milliseconds(200);
        record->accountSummaryTimeout = std::chrono::milliseconds(3000);
        // Captures this, so the fixture must stay where it was built.
        record->onFatal = [this](int status) { fatal = status; };
    }
    ~ServiceRecord() {
        // The record goes first, since its stores live in the directory removed next.
        record.reset();
        fs::remove_all(data);
    }
    // Also true before any such task has started, so wait for a sign of the start first.
    bool restoreDone() const {
        for (const auto& t : record->tasks.list()) {
            if (t->name == "req mkt data" || t->name == "reconnect") return false;
        }
        return true;
    }
    size_t tasksNamed(const std::string& name) const {
        size_t n = 0;
        // The comparison adds 1 or 0.
        for (const auto& t : record->tasks.list()) n += t->name == name;
        return n;
    }
};

}  // namespace kx::app::test_service

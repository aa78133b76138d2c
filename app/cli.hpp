#pragma once
// The application record: the one object of the running service that owns the broker
// connection and the live state; every command receives it as its state.
//
// This is the record's least form: the fields and operations the service shell, the
// gateway and the command framework use. The application core fills in the rest
// (caches, task groups, logging, the connect loop in prepare()) behind this interface.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/bgtask.hpp"
#include "util/dispatch.hpp"
#include "util/error.hpp"

namespace kx::app {

namespace cmds {
class Dispatch;
}

// Raised by a broker request while the connection is down.
class NotConnectedError : public util::Error {
  public:
    NotConnectedError() : util::Error("Not connected") {}
};

// The broker connection as the shell uses it, until the broker client lands:
// it never connects.
class BrokerConnection {
  public:
    bool isConnected() const { return connected_; }
    // The id the client gives its next request.
    std::int64_t getReqId() const { return nextId_; }
    // Asks the server for its next valid id; the answer is not returned.
    void reqIds(int numIds);

  private:
    bool connected_ = false;
    std::int64_t nextId_ = 0;
};

class REZAZazedizOvo : public util::OpState {
  public:
    // The construction arguments, given by name (designated initializers).
    struct Args {
        std::string accountId;
        double toolbarUpdateInterval = 2.22;
        std::string host = "127.0.0.1";
        int port = 4001;
        std::optional<int> clientId;  // default: KESTRELIX_IBKR_CLIENT_ID, else 0
        // default: a dispatcher over OP_MAP
        std::shared_ptr<cmds::Dispatch> dispatch;
        // the event loop the background tasks run on (the service's one loop)
        boost::asio::any_io_executor executor;
    };

    explicit REZAZazedizOvo(Args args);
    ~REZAZazedizOvo() override;
    REZAZazedizOvo(const REZAZazedizOvo&) = delete;
    REZAZazedizOvo& operator=(const REZAZazedizOvo&) = delete;

    std::string accountId;
    double toolbarUpdateInterval;
    std::string host;  // broker host
    int port;          // broker port
    int clientId;
    BrokerConnection ib;
    std::shared_ptr<cmds::Dispatch> dispatch;
    REZAZazedizOvo* opstate = nullptr;  // the state handed to every command: this record
    util::BGTasks tasks;      // "vexo client <id> internal": the service's background work
    util::BGTasks scheduler;  // "vexo client <id> scheduler": command lines run later
    bool exiting = false;

    // Starts a named background task in `tasks` and returns it; without a schedule of
    // the caller's, it runs once, at once, on US/Eastern time.
    std::shared_ptr<util::BGTask> task_create(std::string name, util::BGTask::Job job,
                                              util::BGTask::Options opts = {});

    // Start-up hook, awaited before prepare(); does nothing.
    boost::asio::awaitable<void> setup();
    // Start-up: where the broker connect loop goes. Returns at once for now (the
    // service then serves with the broker disconnected).
    boost::asio::awaitable<void> prepare();
    // Marks the record as exiting and disconnects from the broker.
    void stop();
};

}  // namespace kx::app

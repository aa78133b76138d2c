/*
 * Builds the application record from its arguments and starts background work for it. The
 * constructor settles the client id first, because the names of both task groups contain it, and
 * task_create() later adds jobs to the first group.
 */
#include "app/cli.hpp"

#include <date/tz.h>
#include <cstdlib>

#include "app/cmds/dispatch.hpp"
#include "app/service/config.hpp"

namespace kx::app {

void BrokerConnection::reqIds(int /*numIds*/) {
    if (!connected_) throw NotConnectedError();
}

namespace {

// A given id wins, then the environment variable, then 0. The variable is not read or parsed when
// an id is given.
int clientIdOf(const std::optional<int>& given) {
    if (given) return *given;
    if (const char* v = std::getenv("KESTRELIX_IBKR_CLIENT_ID"))
        return service::parseConfigInt("KESTRELIX_IBKR_CLIENT_ID", v);
    return 0;
}

}  // namespace

// Members are initialized in declaration order, so clientId must stay declared before tasks and
// scheduler, which read it for their names.
REZAZazedizOvo::REZAZazedizOvo(Args args)
    : accountId(std::move(args.accountId)),
      toolbarUpdateInterval(args.toolbarUpdateInterval),
      host(std::move(args.host)),
      port(args.port),
      clientId(clientIdOf(args.clientId)),
      dispatch(std::move(args.dispatch)),
      tasks("vexo client " + std::to_string(clientId) + " internal", args.executor),
      scheduler("vexo client " + std::to_string(clientId) + " scheduler", args.executor) {
    if (!dispatch) dispatch = std::make_shared<cmds::Dispatch>();
    opstate = this;
}

REZAZazedizOvo::~REZAZazedizOvo() = default;

boost::asio::awaitable<void> REZAZazedizOvo::setup() {
    co_return;
}

boost::asio::awaitable<void> REZAZazedizOvo::prepare() {
    co_return;
}

void REZAZazedizOvo::stop() {
    exiting = true;
}

std::shared_ptr<util::BGTask> REZAZazedizOvo::task_create(std::string name, util::BGTask::Job job,
                                                          util::BGTask::Options opts) {
    // A caller's schedule is kept whole, including its time zone. Otherwise locate_zone() throws
    // if the time zone database lacks the zone, and no task is created.
    if (!opts.schedule) {
        util::BGScheduleOptions eastern;
        eastern.tz = date::locate_zone("US/Eastern");
        opts.schedule = util::BGSchedule(eastern);
    }
    return tasks.create(std::move(name), std::move(job), std::move(opts));
}

}  // namespace kx::app

/*
 * Ties a command to the application record: the untyped state is downcast once at construction,
 * and the helpers then forward to that record's dispatcher and task starter.
 */
#include "app/cmds/base.hpp"

#include "app/cmds/dispatch.hpp"
#include "app/core/commands.hpp"
#include "app/record/record.hpp"

namespace kx::app::cmds {
namespace {

AppRecord* recordOf(util::OpState* state) {
    // dynamic_cast gives null both for a null pointer and for a state of another type, so one test
    // covers both.
    auto* record = dynamic_cast<AppRecord*>(state);
    if (!record) throw AssertionError();
    return record;
}

}  // namespace

IOp::IOp(util::OpState* s, std::optional<std::string> oargs)
    : util::Op(s, std::move(oargs)), state(recordOf(s)), ib(state->ib) {}

boost::asio::awaitable<util::json> IOp::runoplive(std::string cmd, std::string args) {
    return state->dispatch->runop(std::move(cmd), std::move(args), state->opstate);
}

std::shared_ptr<util::BGTask> IOp::task_create(std::string name, util::BGTask::Job job,
                                               util::BGTask::Options opts) {
    return state->task_create(std::move(name), std::move(job), std::move(opts));
}

}  // namespace kx::app::cmds

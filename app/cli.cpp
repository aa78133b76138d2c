#include "app/cli.hpp"

#include <cstdlib>

#include "app/cmds/dispatch.hpp"
#include "app/service/config.hpp"

namespace kx::app {

void BrokerConnection::reqIds(int /*numIds*/) {
    if (!connected_) throw NotConnectedError();
}

REZAZazedizOvo::REZAZazedizOvo(Args args)
    : accountId(std::move(args.accountId)),
      toolbarUpdateInterval(args.toolbarUpdateInterval),
      host(std::move(args.host)),
      port(args.port),
      clientId(0),
      dispatch(std::move(args.dispatch)) {
    if (args.clientId) {
        clientId = *args.clientId;
    } else if (const char* v = std::getenv("KESTRELIX_IBKR_CLIENT_ID")) {
        clientId = service::parseConfigInt("KESTRELIX_IBKR_CLIENT_ID", v);
    }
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

}  // namespace kx::app

/*
 * Runs the HTTP gateway on one event loop until a signal or a failure ends it. runService wraps
 * the ready descriptor in two callbacks, spawns startGateway and runs the loop. startGateway
 * connects the application record first, then listens, then serves, and stops the record on the
 * way out. An exception leaving the coroutine reaches the completion handler as a pointer and is
 * thrown again to the caller of runService.
 */
#include "app/service/serve.hpp"

#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <csignal>
#include <memory>

#include "app/cmds/dispatch.hpp"
#include "app/gateway/api.hpp"
#include "app/gateway/server.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"

namespace kx::app::service {

namespace asio = boost::asio;

asio::awaitable<void> startGateway(std::string ACCOUNT_ID, std::string gateway_host,
                                   int gateway_port, std::string ibkr_host, int ibkr_port,
                                   double REFRESH, int CLIENT_ID,
                                   std::function<void()> onListening,
                                   std::function<void()> onWaitingForBroker) {
    kx::util::log::info("Starting Kestrelix Gateway on http://{}:{}, connecting to IBKR at {}:{}",
                        gateway_host, gateway_port, ibkr_host, ibkr_port);
    auto ex = co_await asio::this_coro::executor;
    AppRecord::Args args;
    args.accountId = ACCOUNT_ID;
    args.toolbarUpdateInterval = REFRESH;
    args.host = ibkr_host;
    args.port = ibkr_port;
    args.clientId = CLIENT_ID;
    args.executor = ex;
    args.service = true;
    args.dispatch = std::make_shared<cmds::Dispatch>();
    // Declared before app and server, so it is destroyed after both of them.
    auto owned = std::make_unique<AppRecord>(std::move(args));
    AppRecord& record = *owned;
    record.onConnectFailed = std::move(onWaitingForBroker);
    co_await record.setup();
    // Nothing listens on the gateway's port until the broker has connected once: a
    // client is refused at once instead of waiting on a gateway that cannot answer.
    co_await record.prepare();
    // The listening callback closes the ready descriptor, so the waiting callback must not be
    // called by the record after that.
    record.onConnectFailed = nullptr;
    auto app = gateway::create_api_app(record);
    gateway::HttpServer server(
        ex, *app, {.host = gateway_host, .port = static_cast<unsigned short>(gateway_port)});
    // Holding the exception lets the closing steps run before it goes on to the caller.
    std::exception_ptr failure;
    try {
        server.listen();
    } catch (const std::exception& e) {
        kx::util::log::error("Kestrelix Gateway server failed: {}", e.what());
        failure = std::current_exception();
    }
    if (failure) {
        record.stop();
        kx::util::log::info("Kestrelix Gateway stopped");
        std::rethrow_exception(failure);
    }

    asio::signal_set signals(ex, SIGTERM, SIGINT);
    // Cancelling the wait also calls this handler, with an error set, so server is touched only
    // when a signal really arrived.
    signals.async_wait([&server](const boost::system::error_code& ec, int) {
        if (!ec) server.shutdown();
    });
    try {
        // Called after listen() has succeeded, so the starter is not told of a gateway that failed
        // to bind.
        if (onListening) onListening();
        co_await server.run();
    } catch (const std::exception& e) {
        kx::util::log::error("Kestrelix Gateway server failed: {}", e.what());
        failure = std::current_exception();
    }
    boost::system::error_code ignored;
    signals.cancel(ignored);
    record.stop();
    kx::util::log::info("Kestrelix Gateway stopped");
    if (failure) std::rethrow_exception(failure);
}

int runService(const std::string& accountId, const StartOptions& opts, int clientId, double refresh,
               int readyFd) {
    // The starter stops reading after its wait: a write to the closed pipe must
    // not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    asio::io_context io;
    auto ready = [readyFd] {
        if (readyFd < 0) return;
        (void)!::write(readyFd, &READY_LISTENING, 1);
        ::close(readyFd);
    };
    // The flag lives in the callback itself, so repeated failed connects write one byte. The
    // descriptor stays open because the listening byte is still to come.
    auto waiting = [readyFd, told = false]() mutable {
        if (readyFd < 0 || told) return;
        told = true;
        (void)!::write(readyFd, &READY_WAITING, 1);
    };
    std::exception_ptr failure;
    asio::co_spawn(io,
                   startGateway(accountId, opts.host, opts.port, opts.ibkrHost, opts.ibkrPort,
                                refresh, clientId, ready, waiting),
                   [&](std::exception_ptr e) {
                       // The pointer is null after a normal end. Without the stop, pending work of
                       // open connections could keep run() from returning.
                       failure = e;
                       io.stop();  // connections still open end with the loop
                   });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return 0;
}

}  // namespace kx::app::service

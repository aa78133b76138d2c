#pragma once
// The running service as a trader reaches it: a service record connected to
// kx-gateway-sim with every registered command, and the HTTP gateway over it on a
// free loopback port. The event loop runs on the test's thread only inside
// runFor/waitFor, so the test reads the record and the log between them; HTTP
// requests are sent from a helper thread while the loop runs.

#include <chrono>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "app/cmds/registry/registry.hpp"
#include "app/gateway/api.hpp"
#include "app/gateway/server.hpp"
#include "app/quote/ticker.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "tests/app/core/logcapture.hpp"
#include "tests/app/record/service_record.hpp"
#include "tests/app/service/sim.hpp"
#include "trading/ifthen_runtime.hpp"

namespace kx::test {

class PredicateService {
  public:
    PredicateService()
        : svc_(sim.port, app::cmds::OP_MAP()),
          api_(*svc_.record, app::cmds::OP_MAP()),
          server_(svc_.io.get_executor(), api_, {.host = "127.0.0.1", .port = 0}) {
        server_.listen();
        boost::asio::co_spawn(svc_.io, server_.run(), [](std::exception_ptr) {});
        bool prepared = false;
        boost::asio::co_spawn(svc_.io, record().prepare(),
                              [&](std::exception_ptr) { prepared = true; });
        ready = waitFor([&] { return prepared && svc_.restoreDone(); }, 20000);
    }
    ~PredicateService() {
        server_.shutdown();
        runFor(std::chrono::milliseconds(50));
    }

    app::AppRecord& record() { return *svc_.record; }
    trading::IfThenRuntime& runtime() { return *record().ifthenRuntime; }
    bool restoreDone() const { return svc_.restoreDone(); }

    // POST /api/v1/execute with `cmd`; the answer's JSON (null when none came).
    nlohmann::ordered_json execute(const std::string& cmd) {
        const std::string body = nlohmann::json{{"cmd", cmd}}.dump();
        const unsigned short port = server_.port();
        auto reply = std::async(std::launch::async, [body, port] { return post(port, body); });
        waitFor([&] {
            return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }, 30000);
        std::string text = reply.get();
        return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(text);
    }

    template <class Pred>
    bool waitFor(Pred done, int ms = 10000) {
        return app::test_service::runUntil(svc_.io, done, ms);
    }
    void runFor(std::chrono::milliseconds ms) {
        svc_.io.restart();
        svc_.io.run_for(ms);
    }
    // Runs the loop until the service's quote of `symbol`, if it holds one, reads
    // `last` (a quote moved at the simulator reaches the service a little later).
    bool waitForHeldLast(const char* symbol, double last) {
        return waitFor([&] {
            const app::quote::ITicker* q = record().quotes.find(app::QuoteKey(symbol));
            return !q || q->ticker().last == last;
        });
    }

    LogCapture logs;  // before the record runs, so it sees every line
    GatewaySimProcess sim;
    bool ready = false;

  private:
    static std::string post(unsigned short port, const std::string& body) {
        namespace http = boost::beast::http;
        try {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket socket(io);
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
            http::request<http::string_body> req{http::verb::post, "/api/v1/execute", 11};
            req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
            req.set(http::field::content_type, "application/json");
            req.body() = body;
            req.prepare_payload();
            http::write(socket, req);
            boost::beast::flat_buffer buf;
            http::response<http::string_body> res;
            http::read(socket, buf, res);
            return res.body();
        } catch (const std::exception&) {
            return "";
        }
    }

    app::test_service::ServiceRecord svc_;
    app::gateway::ApiApp api_;
    app::gateway::HttpServer server_;
};

}  // namespace kx::test

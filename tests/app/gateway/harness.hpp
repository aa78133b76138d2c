/*
 * Runs the whole gateway inside the test process: the constructor builds a record, the app over it
 * and the server over the app, then starts one thread that runs their shared io_context. On the
 * client side get and post go through request, which writes the HTTP text by hand, and raw, which
 * opens a new connection for each call. The calling thread blocks in raw until the reply is in,
 * while the harness thread does the serving.
 */
#pragma once
// A gateway served on a free loopback port by a thread of its own, and a plain
// blocking HTTP client to talk to it over a real socket.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/cmds/dispatch.hpp"
#include "app/gateway/api.hpp"
#include "app/gateway/server.hpp"
#include "app/record/record.hpp"

namespace kx::test {

struct HttpReply {
    unsigned status = 0;
    std::string body;
    // Keeps the keys in the order of the body's text, so tests can check that order; a body that
    // isn't JSON throws.
    nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
};

class GatewayHarness {
  public:
    // Port 0 has the system pick a free port, which port() then reports. A null dispatch is
    // replaced by a fresh one.
    explicit GatewayHarness(const app::cmds::OpMap& map,
                            std::shared_ptr<app::cmds::Dispatch> dispatch = nullptr,
                            app::gateway::ServerSettings settings = {.host = "127.0.0.1",
                                                                     .port = 0})
        : record_(
              {.accountId = "DU1234567",
               .toolbarUpdateInterval = 3.33,
               .host = "127.0.0.1",
               .port = 4001,
               .clientId = 0,
               .dispatch = dispatch ? std::move(dispatch) : std::make_shared<app::cmds::Dispatch>(),
               .executor = io_.get_executor()}),
          app_(record_, map),
          server_(io_.get_executor(), app_, settings) {
        // Listening comes before the thread starts, so a test can connect as soon as the
        // constructor returns.
        server_.listen();
        // The handler drops the exception, so one that ends run() doesn't escape io_.run() and
        // terminate the process.
        boost::asio::co_spawn(io_, server_.run(), [](std::exception_ptr) {});
        thread_ = std::thread([this] { io_.run(); });
    }
    ~GatewayHarness() {
        boost::asio::post(io_, [this] { server_.shutdown(); });
        io_.stop();
        // Must finish before the members go: the thread still uses them, and destroying a joinable
        // std::thread terminates.
        thread_.join();
    }

    unsigned short port() const { return server_.port(); }
    app::AppRecord& record() { return record_; }

    HttpReply get(const std::string& target) { return request("GET", target, ""); }
    HttpReply post(const std::string& target, const std::string& body,
                   const std::string& contentType = "application/json") {
        return request("POST", target, body, {{"Content-Type", contentType}});
    }
    HttpReply request(const std::string& method, const std::string& target, const std::string& body,
                      std::map<std::string, std::string> headers = {}) {
        if (!headers.count("Host")) headers["Host"] = "127.0.0.1:" + std::to_string(port());
        std::string text = method + " " + target + " HTTP/1.1\r\n";
        for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        return raw(text + body);
    }

    // Sends `text` as it is and reads one answer. The server may answer and close
    // before it took the whole text (a refused body): the write may then fail.
    HttpReply raw(const std::string& text) {
        namespace http = boost::beast::http;
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port()});
        boost::system::error_code ignored;
        boost::asio::write(socket, boost::asio::buffer(text), ignored);
        boost::beast::flat_buffer buf;
        http::response<http::string_body> res;
        // This overload throws when the connection ends without a full answer, which fails the
        // test.
        http::read(socket, buf, res);
        return {res.result_int(), res.body()};
    }

  private:
    // Declared first, as the members below take its executor; it is thus destroyed after them.
    boost::asio::io_context io_;
    app::AppRecord record_;
    app::gateway::ApiApp app_;
    app::gateway::HttpServer server_;
    std::thread thread_;
};

}  // namespace kx::test

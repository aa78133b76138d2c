#pragma once
// The service as a trader reaches it, over real sockets: kx-gateway-sim in a child
// process, the service's record (run logs and stores in a data directory of its own,
// which is also the working directory) connected to it, and the HTTP gateway on a free
// loopback port, all on one event loop in a thread of its own. Commands go in as
// POST /api/v1/execute; the run log is read back from its file.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/cmds/dispatch.hpp"
#include "app/gateway/api.hpp"
#include "app/gateway/server.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "tests/app/service/sim.hpp"
#include "tests/scratch_dir.hpp"
#include "tests/startup.hpp"

namespace kx::test {

// Polls `done` every 50 ms for up to `limit`; its last answer.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One HTTP/1.1 request to 127.0.0.1:`port` (GET, or POST with a JSON `body`):
// the status and the body. Throws when the connection fails.
inline std::pair<unsigned, std::string> loopbackRequest(uint16_t port, const std::string& method,
                                                        const std::string& target,
                                                        const std::string& body) {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{method == "GET" ? http::verb::get : http::verb::post,
                                         target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (!body.empty()) req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buf;
    http::response_parser<http::string_body> res;
    res.body_limit(boost::none);  // an expansion's answer may be large
    http::read(socket, buf, res);
    return {res.get().result_int(), res.get().body()};
}

class ServiceE2E {
  public:
    // `env`: variables set for the service's life (TRADIER_KEY, say); removed afterwards.
    explicit ServiceE2E(std::map<std::string, std::string> env = {}) : env_(std::move(env)) {
        namespace fs = std::filesystem;
        data = scratchDir("kx-e2e");
        env_["KESTRELIX_DATA_DIR"] = data.string();
        for (const auto& [k, v] : env_) ::setenv(k.c_str(), v.c_str(), 1);
        savedCwd_ = fs::current_path();
        fs::current_path(data);  // the position books open in the working directory

        auto started = ready_.get_future();
        thread_ = std::thread([this] {
            boost::asio::co_spawn(io_, start(), [this](std::exception_ptr e) {
                if (e)
                    ready_.set_exception(e);
                else
                    ready_.set_value();
            });
            io_.run();
        });
        if (started.wait_for(STARTUP_LIMIT) != std::future_status::ready) {
            shutdown();
            throw std::runtime_error("the service did not start");
        }
        try {
            started.get();
        } catch (...) {
            shutdown();
            throw;
        }
        // The quote list restore of the first connect runs as a task: let it end.
        waitFor(
            [this] {
                return onLoop([](app::AppRecord& r) {
                    for (const auto& t : r.tasks.list())
                        if (t->name == "req mkt data") return false;
                    return true;
                });
            },
            STARTUP_LIMIT);
    }

    ~ServiceE2E() { shutdown(); }

    void shutdown() {
        if (!thread_.joinable()) return;
        boost::asio::post(io_, [this] {
            if (server_) server_->shutdown();
            if (record_) record_->stop();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        io_.stop();
        thread_.join();
        server_.reset();
        app_.reset();
        record_.reset();
        sim.kill();
        std::error_code ec;
        std::filesystem::current_path(savedCwd_, ec);
        for (const auto& [k, v] : env_) ::unsetenv(k.c_str());
        std::filesystem::remove_all(data, ec);
    }

    struct Reply {
        unsigned status = 0;
        nlohmann::ordered_json body;
    };

    // One command line through the gateway: the status and the answer's envelope.
    Reply execute(const std::string& line) {
        auto r = request("POST", "/api/v1/execute", nlohmann::json{{"cmd", line}}.dump());
        return {r.first, nlohmann::ordered_json::parse(r.second)};
    }
    Reply get(const std::string& target) {
        auto r = request("GET", target, "");
        return {r.first, nlohmann::ordered_json::parse(r.second)};
    }

    // Runs `f(record)` on the service's loop and waits for its value.
    template <class F>
    auto onLoop(F f) -> decltype(f(std::declval<app::AppRecord&>())) {
        using T = decltype(f(std::declval<app::AppRecord&>()));
        std::promise<T> p;
        auto fut = p.get_future();
        boost::asio::post(io_, [&] {
            try {
                if constexpr (std::is_void_v<T>) {
                    f(*record_);
                    p.set_value();
                } else {
                    p.set_value(f(*record_));
                }
            } catch (...) {
                p.set_exception(std::current_exception());
            }
        });
        return fut.get();
    }

    // One typed line through the record's line runner (";", "&", "(" and the rest),
    // to its end.
    void runLine(const std::string& line) {
        std::promise<void> done;
        auto fut = done.get_future();
        boost::asio::post(io_, [&] {
            boost::asio::co_spawn(io_, record_->buildAndRun(line),
                                  [&](std::exception_ptr e) {
                                      if (e)
                                          done.set_exception(e);
                                      else
                                          done.set_value();
                                  });
        });
        if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            throw std::runtime_error("the line did not end: " + line);
        fut.get();
    }

    // The run log "-app.log" with every line logged so far (lines below warning
    // level are otherwise written by the periodic flush); `suffix` names another
    // ("-ibkr.log": the broker client's).
    std::string appLog(const std::string& suffix = "-app.log") const {
        namespace fs = std::filesystem;
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
        for (const auto& e : fs::recursive_directory_iterator(data / "runlogs")) {
            const std::string name = e.path().filename().string();
            if (name.size() > suffix.size() && name.ends_with(suffix)) {
                std::ifstream in(e.path());
                std::stringstream s;
                s << in.rdbuf();
                return s.str();
            }
        }
        return {};
    }
    size_t logCount(const std::string& part) const {
        const std::string log = appLog();
        size_t n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
        return n;
    }

    // The gateway's port, for requests written by hand.
    unsigned short port() const { return port_; }

    GatewaySimProcess sim;
    std::filesystem::path data;

  private:
    boost::asio::awaitable<void> start() {
        app::AppRecord::Args args;
        args.accountId = "DU1234567";
        args.toolbarUpdateInterval = 3.33;
        args.host = "127.0.0.1";
        args.port = sim.port;
        args.clientId = 5;
        args.executor = io_.get_executor();
        args.dispatch = std::make_shared<app::cmds::Dispatch>();
        args.service = true;
        record_ = std::make_unique<app::AppRecord>(std::move(args));
        record_->reconnectPause = std::chrono::milliseconds(200);
        co_await record_->setup();
        co_await record_->prepare();
        app_ = app::gateway::create_api_app(*record_);
        server_ = std::make_unique<app::gateway::HttpServer>(
            io_.get_executor(), *app_,
            app::gateway::ServerSettings{.host = "127.0.0.1", .port = 0});
        server_->listen();
        port_ = server_->port();
        boost::asio::co_spawn(io_, server_->run(), [](std::exception_ptr) {});
    }

    std::pair<unsigned, std::string> request(const std::string& method, const std::string& target,
                                             const std::string& body) {
        return loopbackRequest(port_, method, target, body);
    }

    std::map<std::string, std::string> env_;
    std::filesystem::path savedCwd_;
    boost::asio::io_context io_;
    std::unique_ptr<app::AppRecord> record_;
    std::unique_ptr<app::gateway::ApiApp> app_;
    std::unique_ptr<app::gateway::HttpServer> server_;
    unsigned short port_ = 0;
    std::promise<void> ready_;
    std::thread thread_;
};

// A table of command lines: each row's line, its HTTP status and a check of its envelope.
struct Row {
    std::string line;
    unsigned status;
    std::function<void(const nlohmann::ordered_json& envelope)> check = {};
};

inline void runTable(ServiceE2E& s, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        auto reply = s.execute(row.line);
        EXPECT_EQ(reply.status, row.status) << reply.body.dump();
        if (row.check) row.check(reply.body);
    }
}

// Checks: the whole result, or the error's code (and message).
inline std::function<void(const nlohmann::ordered_json&)> result(nlohmann::ordered_json expected) {
    return [expected](const nlohmann::ordered_json& b) { EXPECT_EQ(b["result"], expected); };
}
inline std::function<void(const nlohmann::ordered_json&)> error(
    const char* code, std::optional<nlohmann::ordered_json> message = std::nullopt) {
    return [code, message](const nlohmann::ordered_json& b) {
        EXPECT_EQ(b["error"]["code"], code);
        if (message) {
            EXPECT_EQ(b["error"]["message"], *message);
        }
    };
}

// One service for all the tests of a suite, which derives from it as
// `struct SomeE2E : SharedServiceE2E<SomeE2E> {};`.
template <class Suite>
struct SharedServiceE2E : ::testing::Test {
    static void SetUpTestSuite() { service = std::make_unique<ServiceE2E>(); }
    static void TearDownTestSuite() { service.reset(); }
    static inline std::unique_ptr<ServiceE2E> service;
};

// The texts of an answer's `log`, one line each; the texts of its error lines.
inline std::string logText(const nlohmann::ordered_json& envelope) {
    std::string out;
    if (!envelope.contains("log")) return out;
    for (const auto& l : envelope.at("log")) out += l.at("text").get<std::string>() + "\n";
    return out;
}
inline std::vector<std::string> errorLines(const nlohmann::ordered_json& envelope) {
    std::vector<std::string> out;
    if (!envelope.contains("log")) return out;
    for (const auto& l : envelope.at("log"))
        if (l.at("level") == "ERROR" || l.at("level") == "CRITICAL")
            out.push_back(l.at("text").get<std::string>());
    return out;
}

// Whether the service's broker connection is up.
inline bool connected(ServiceE2E& s) {
    return s.onLoop([](app::AppRecord& r) { return r.ib.isConnected(); });
}

// The simulator's status of an order, or "" when it never arrived there.
inline std::string simStatus(ServiceE2E& s, int64_t orderId) {
    const std::string answer = s.sim.command("order " + std::to_string(orderId));
    const size_t at = answer.find(" status=");
    if (!answer.starts_with("ok ") || at == std::string::npos) return "";
    const size_t from = at + 8;
    return answer.substr(from, answer.find(' ', from) - from);
}

// The local symbol (no blanks) of the held instrument of `secType`; empty for none.
inline std::string heldLocalSymbol(ServiceE2E& s, const std::string& secType) {
    return s.onLoop([&](app::AppRecord& r) {
        for (const auto& item : r.ib.portfolio(r.accountId))
            if (item.contract.secType == secType) {
                std::string local = item.contract.localSymbol;
                std::erase(local, ' ');
                return local;
            }
        return std::string();
    });
}

}  // namespace kx::test

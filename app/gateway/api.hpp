#pragma once
// The gateway's web application: the routes GET /api/v1/search, POST /api/v1/execute,
// GET / and GET /health over the application record and the command map.
//
// The execute route answers only requests whose Content-Type is application/json and,
// while the server is bound to a loopback address, whose Host is that address or
// "localhost" with the port: a web page in the user's browser can neither post a
// simple cross-site form to it nor reach it through a rebound DNS name.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/cmds/base.hpp"
#include "app/gateway/request.hpp"

namespace kx::app {
class AppRecord;
}

namespace kx::app::gateway {

class ApiApp {
  public:
    // Starts nothing and touches neither the record nor the broker.
    ApiApp(AppRecord& record, const cmds::OpMap& opMap);

    // The start-up hook, run by the server before it accepts requests: until it has
    // run, /health and /api/v1/execute answer 500.
    void startup();

    // Routes one request; never raises.
    boost::asio::awaitable<Response> handle(const Request& req, const Binding& binding);

    Response search(const std::map<std::string, std::string>& params) const;
    Response root() const;
    Response health() const;
    boost::asio::awaitable<Response> execute(const std::string& body);

  private:
    AppRecord& record_;
    const cmds::OpMap& opMap_;
    bool started_ = false;  // set by startup()
};

// The gateway over the record and the command package's OP_MAP.
std::unique_ptr<ApiApp> create_api_app(AppRecord& record);

// The registered name `cmd_name` stands for: itself when registered, else the one
// name that starts with it; nothing when none or several do. Case-sensitive.
std::optional<std::string> find_command(const cmds::OpMap& opMap, const std::string& cmd_name);

// "req-" and 8 lower-case hexadecimal digits.
std::string makeRequestId();

}  // namespace kx::app::gateway

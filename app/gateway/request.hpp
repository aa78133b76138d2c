#pragma once
// One HTTP request and answer as the gateway's routes see them: the transport
// (server.cpp) fills a Request and writes the Response.

#include <string>

namespace kx::app::gateway {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path with query
    std::string host;    // the (first) Host header, as sent
    size_t hostCount = 1;  // Host headers in the request
    std::string contentType;
    std::string body;
};

struct Response {
    unsigned status = 200;
    std::string body;  // JSON text
};

// Where the server listens; the execute route's Host check uses it.
struct Binding {
    std::string host;
    unsigned short port = 0;
    bool loopback = false;
};

}  // namespace kx::app::gateway

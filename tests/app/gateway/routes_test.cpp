// The gateway's routes and transport over a real socket: search filters, root,
// health, validation answers, the execute route's refusals, and requests the
// parser refuses while the server keeps serving.

#include <gtest/gtest.h>

#include "tests/app/gateway/harness.hpp"

namespace {

using kx::app::cmds::CommandClass;
using kx::app::cmds::OpMap;
using kx::test::GatewayHarness;
using Json = nlohmann::ordered_json;

CommandClass positions{
    "IOpPositions", "kestrelix.cmds.portfolio.positions", {{}, "Show positions\n"}, {}, {}};
CommandClass balance{"IOpBalance", "kestrelix.cmds.portfolio.balance", {}, {}, {}};
CommandClass rid{"IOpRID", "kestrelix.cmds.connection.rid", {{}, "Request ids\n"}, {}, {}};

// ls and positions point at the same CommandClass, so both names show the same description while
// each remains an entry of its own. The search cases expect the entries in the order written here.
const OpMap& sampleMap() {
    static const OpMap map = {
        {"Connection", {{"rid", &rid}}},
        {"Portfolio", {{"balance", &balance}, {"positions", &positions}, {"ls", &positions}}},
    };
    return map;
}

// Keeps the order of the answer, so comparing with a list checks the order as well as the names.
std::vector<std::string> names(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& c : answer["data"]["commands"]) out.push_back(c["name"]);
    return out;
}

TEST(GatewayRoutes, SearchFiltersByExactCategoryAndNamePart) {
    GatewayHarness gw(sampleMap());
    using V = std::vector<std::string>;
    // The category must match in full and in case, and an empty one filters nothing. The query
    // matches anywhere in a name, whatever its case, and both filters must hold: l within
    // Portfolio leaves balance and ls. In the last case %50 decodes to P, so the category does
    // match, and the list is empty because no name holds a blank.
    struct Case {
        const char* target;
        V want;
    } cases[] = {
        {"/api/v1/search", {"rid", "balance", "positions", "ls"}},
        {"/api/v1/search?category=Portfolio", {"balance", "positions", "ls"}},
        {"/api/v1/search?category=portfolio", {}},
        {"/api/v1/search?category=", {"rid", "balance", "positions", "ls"}},
        {"/api/v1/search?query=POS", {"positions"}},
        {"/api/v1/search?query=show", {}},  // descriptions are not searched
        {"/api/v1/search?category=Portfolio&query=l", {"balance", "ls"}},
        {"/api/v1/search?category=Connection&query=pos", {}},
        {"/api/v1/search?category=%50ortfolio&query=+", {}},  // "+" is a blank
    };
    for (const auto& c : cases) {
        auto r = gw.get(c.target);
        ASSERT_EQ(r.status, 200u) << c.target;
        auto j = r.json();
        EXPECT_EQ(j["success"], true);
        EXPECT_EQ(names(j), c.want) << c.target;
    }
    // Comparing the dumped text also fixes the order of the keys, which a comparison of parsed
    // objects could let slip. The entry shows the alias with the description of the command it
    // points at.
    auto entry = gw.get("/api/v1/search?query=ls").json()["data"]["commands"][0];
    EXPECT_EQ(entry.dump(),
              R"({"name":"ls","category":"Portfolio","description":"Show positions\n"})");
}

TEST(GatewayRoutes, RootAndHealth) {
    GatewayHarness gw(sampleMap());
    auto root = gw.get("/");
    EXPECT_EQ(root.status, 200u);
    // The whole body is compared as text, so a change in key order or spacing fails here too.
    EXPECT_EQ(
        root.body,
        R"({"name":"Kestrelix Gateway API","version":"1.0.0","endpoints":{"search":"/api/v1/search","execute":"/api/v1/execute"}})");
    EXPECT_EQ(gw.get("/").body, root.body);
    auto health = gw.get("/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body, R"({"status":"ok","ib_connected":false,"account_id":"DU1234567"})");
}

TEST(GatewayRoutes, UnknownPathsAndMethods) {
    GatewayHarness gw(sampleMap());
    EXPECT_EQ(gw.get("/nope").status, 404u);
    // A path that exists but is asked with the wrong method gives 405, which keeps it apart from
    // the 404 of an unknown path.
    EXPECT_EQ(gw.get("/api/v1/execute").status, 405u);
    EXPECT_EQ(gw.post("/health", "{}").status, 405u);
}

TEST(GatewayRoutes, BodiesThatAreNotAnExecuteRequestGet422) {
    GatewayHarness gw(sampleMap());
    // loc tells how far validation got: body alone when the body is absent, is not JSON or is not
    // an object, and body with cmd when the object was read but the field is wrong. A null cmd
    // counts as a value of the wrong type, not as a missing one, and a misspelt key is reported as
    // the missing cmd.
    struct Case {
        const char* body;
        const char* type;
        Json loc;
    } cases[] = {
        {R"({"cmd": 5})", "string_type", {"body", "cmd"}},
        {R"({"command": "rid"})", "missing", {"body", "cmd"}},
        {R"(["rid"])", "model_attributes_type", {"body"}},
        {R"("rid")", "model_attributes_type", {"body"}},
        {R"({"cmd": )", "json_invalid", {"body"}},
        {"", "missing", {"body"}},
        {R"({"cmd": null})", "string_type", {"body", "cmd"}},
    };
    for (const auto& c : cases) {
        auto r = gw.post("/api/v1/execute", c.body);
        ASSERT_EQ(r.status, 422u) << c.body;
        auto j = r.json();
        // Fatal, because the checks below index into the list.
        ASSERT_TRUE(j["detail"].is_array()) << r.body;
        EXPECT_EQ(j["detail"][0]["type"], c.type) << c.body;
        EXPECT_EQ(j["detail"][0]["loc"], c.loc) << c.body;
        // A body that fails validation gets the detail list alone, without the request id.
        EXPECT_FALSE(j.contains("request_id"));
    }
}

TEST(GatewayRoutes, ExecuteNeedsJsonContentTypeAndALocalHost) {
    GatewayHarness gw(sampleMap());
    std::string port = std::to_string(gw.port());
    // A blank command is itself refused with 400. So 400 in the table means that the request got
    // past the content type and Host checks, and no command has to run to show it.
    const std::string body = R"({"cmd": "   "})";
    struct Case {
        const char* contentType;
        std::string host;
        unsigned want;
    } cases[] = {
        {"application/json", "127.0.0.1:" + port, 400},
        {"Application/JSON; charset=utf-8", "localhost:" + port, 400},
        {"application/json ;charset=utf-8", "LocalHost:" + port, 400},
        {"application/jsonx", "127.0.0.1:" + port, 415},
        {"text/plain", "127.0.0.1:" + port, 415},
        {"application/x-www-form-urlencoded", "127.0.0.1:" + port, 415},
        {"", "127.0.0.1:" + port, 415},
        {"application/json", "evil.example:" + port, 403},
        {"application/json", "127.0.0.1", 403},
        {"application/json", "localhost:1", 403},
        {"application/json", "127.0.0.1:" + port + "0", 403},
        {"application/json", "127.0.0.1:0" + port, 403},
        {"application/json", "x127.0.0.1:" + port, 403},
        {"application/json", "localhost" + port, 403},
        {"application/json", ":" + port, 403},
        {"application/json", "", 403},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> headers{{"Host", c.host}};
        // An empty contentType leaves the header out of the request, which must give 415 just as a
        // wrong type does.
        if (*c.contentType) headers["Content-Type"] = c.contentType;
        auto r = gw.request("POST", "/api/v1/execute", body, headers);
        EXPECT_EQ(r.status, c.want) << c.contentType << " / " << c.host;
    }
}

// A page that rebinds its own name to 127.0.0.1 sends its own Host: no route may
// answer it, and a second Host header cannot smuggle one past the check.
TEST(GatewayRoutes, EveryRouteChecksTheHostAndRefusesTwo) {
    GatewayHarness gw(sampleMap());
    const std::string good = "127.0.0.1:" + std::to_string(gw.port());
    // /nowhere is in the list to show that the Host is checked before the route is looked up: a
    // foreign name gets 403 there, not 404.
    for (const char* target : {"/health", "/", "/api/v1/search?query=a", "/nowhere"}) {
        EXPECT_EQ(gw.request("GET", target, "", {{"Host", "rebound.example:" +
                                                              std::to_string(gw.port())}})
                      .status,
                  403u)
            << target;
        // Only 403 is ruled out, because the right answer differs by target: /nowhere still ends
        // in 404.
        EXPECT_NE(gw.request("GET", target, "", {{"Host", good}}).status, 403u) << target;
        // Written out as raw text because the header map holds one value per name. The accepted
        // Host comes first, so a server that read only the first one would answer instead of
        // giving 400.
        std::string twice = std::string("GET ") + target + " HTTP/1.1\r\nHost: " + good +
                            "\r\nHost: rebound.example\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(gw.raw(twice).status, 400u) << target;
    }
}

TEST(GatewayRoutes, WildcardBindDoesNotCheckHost) {
    // Port 0 lets the system pick a free port. Bound to all interfaces, the server can be reached
    // under names it does not know, so trader-box:1 passes although neither name nor port fits,
    // and the 400 is the answer to the empty command.
    GatewayHarness gw(sampleMap(), nullptr, {.host = "0.0.0.0", .port = 0});
    auto r = gw.request("POST", "/api/v1/execute", R"({"cmd": ""})",
                        {{"Host", "trader-box:1"}, {"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400u);
}

TEST(GatewayRoutes, RefusedRequestsGetAnErrorAndTheServerKeepsServing) {
    // Limits of 1024 bytes let a body of 5000 and a header of 4000 go over them, so the cases can
    // stay small.
    GatewayHarness gw(sampleMap(), nullptr,
                      {.host = "127.0.0.1", .port = 0, .bodyLimit = 1024, .headerLimit = 1024});
    // Host x would be refused with 403 on this address. Getting 400, 413 and 431 instead shows
    // that broken or oversized requests are turned away before the Host is looked at.
    struct Case {
        std::string text;
        unsigned want;
    } cases[] = {
        {"NOT HTTP AT ALL\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400},
        {"POST /api/v1/execute HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Content-Length: 5000\r\n\r\n" +
             std::string(5000, 'x'),
         413},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4000, 'h') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gw.raw(c.text).status, c.want) << c.text.substr(0, 40);
        EXPECT_EQ(gw.get("/health").status, 200u);
    }
}

TEST(GatewayRoutes, KeepAliveServesSeveralRequestsOnOneConnection) {
    GatewayHarness gw(sampleMap());
    // No Connection header is sent: HTTP/1.1 keeps the connection open unless one side asks to
    // close it.
    std::string one =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gw.port()) + "\r\n\r\n";
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), gw.port()});
    // One buffer serves all the reads on this socket, because a read may take in bytes beyond the
    // response it returns and the next read needs them. The response object, in contrast, is new
    // each time, since the parser fills an empty message.
    boost::beast::flat_buffer buf;
    for (int i = 0; i < 3; ++i) {
        boost::asio::write(socket, boost::asio::buffer(one));
        http::response<http::string_body> res;
        http::read(socket, buf, res);
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_TRUE(res.keep_alive());
    }
}

// Whether a connection stays open after an answer follows the request's version and
// its first Connection header; the answer says so in its own Connection header.
// Headers after the request line are read for their values, whatever else they say.
TEST(GatewayRoutes, ConnectionHeadersDecideWhetherTheConnectionStaysOpen) {
    GatewayHarness gw(sampleMap());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(gw.port()) + "\r\n";
    namespace http = boost::beast::http;
    const struct {
        const char* what;
        std::string head;  // request line and headers but Host
        bool open;
        // The answer names its choice only where it departs from the default of the request's
        // version: close on an HTTP/1.1 connection that ends, keep-alive on an HTTP/1.0 connection
        // that stays. In the other cases the header is absent and reads as empty text. The chunks
        // of the last case, of 4, 8 and 2 bytes, join to {"cmd":"rid?"}.
        const char* connection;  // the answer's Connection header
    } cases[] = {
        {"HTTP/1.1 without the header", "GET /health HTTP/1.1\r\n", true, ""},
        {"HTTP/1.1 asking to close", "GET /health HTTP/1.1\r\nConnection: close\r\n", false,
         "close"},
        {"a token list, any case", "GET /health HTTP/1.1\r\nConnection: Keep-Alive, CLOSE\r\n",
         false, "close"},
        {"only the first header counts",
         "GET /health HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n", true, ""},
        {"a proxy's header is not ours",
         "GET /health HTTP/1.1\r\nProxy-Connection: close\r\n", true, ""},
        {"HTTP/1.0 without the header", "GET /health HTTP/1.0\r\n", false, ""},
        {"HTTP/1.0 asking to stay", "GET /health HTTP/1.0\r\nConnection: keep-alive\r\n",
         true, "keep-alive"},
        {"a chunked execute body",
         "POST /api/v1/execute HTTP/1.1\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"cm\r\n8\r\nd\":\"rid?\r\n2\r\n\"}\r\n0\r\n",
         true, ""},
    };
    const std::string health = "GET /health HTTP/1.1\r\n" + host + "\r\n";
    for (const auto& c : cases) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), gw.port()});
        // The chunked case carries its body after the headers; the others end with them.
        std::string text = c.head;
        // A head without a body ends in a single CRLF, so a blank line is found only in the
        // chunked case. There the Host goes in right after the request line, because text added at
        // the end would land behind the body.
        size_t bodyAt = text.find("\r\n\r\n");
        if (bodyAt == std::string::npos)
            text += host + "\r\n";
        else
            text.insert(text.find("\r\n") + 2, host);
        // The chunked text stops after the line of the zero-size chunk; this adds the empty line
        // that completes the body. Without it the server would go on waiting.
        if (bodyAt != std::string::npos) text += "\r\n";
        boost::asio::write(socket, boost::asio::buffer(text));
        // Shared by both reads below, so bytes of a second answer that arrive with the first are
        // not lost.
        boost::beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(socket, buf, res);
        EXPECT_EQ(res.result_int(), 200u) << c.what << ": " << res.body();
        EXPECT_EQ(std::string(res[http::field::connection]), c.connection) << c.what;
        // A second request is answered on an open connection; a closed one ends.
        boost::beast::error_code ec;
        // The result of the write is not checked, and the read overwrites ec. Writing to a
        // connection the peer has just closed can still succeed, so only the read tells whether
        // the connection is open.
        boost::asio::write(socket, boost::asio::buffer(health), ec);
        http::response<http::string_body> next;
        http::read(socket, buf, next, ec);
        if (c.open) {
            EXPECT_FALSE(ec) << c.what << ": " << ec.message();
            EXPECT_EQ(next.result_int(), 200u) << c.what;
        } else {
            EXPECT_TRUE(ec) << c.what << ": the connection stayed open";
        }
    }
}

}  // namespace

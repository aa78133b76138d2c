/*
 * Routes the gateway's HTTP requests and runs commands posted as text. handle() checks the Host,
 * matches the path and then the method, and turns an escaped exception into a 500. execute() takes
 * the command out of the body, completes its name against the command map, runs it through the
 * record's dispatcher with its log lines captured, and answers with the value, refusal or fault.
 * startup() has to come first: health() and execute() throw until then, while search() and root()
 * do not need it.
 */
#include "app/gateway/api.hpp"

#include <atomic>
#include <chrono>
#include <random>
#include <variant>

#include "app/cmds/dispatch.hpp"
#include "app/cmds/registry/registry.hpp"
#include "app/core/commands.hpp"
#include "app/gateway/command_body.hpp"
#include "app/gateway/envelope.hpp"
#include "app/gateway/http_helpers.hpp"
#include "app/gateway/json_text.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"
#include "util/log_capture.hpp"
#include "util/log_compiled.hpp"

namespace kx::app::gateway {

namespace asio = boost::asio;

// SplitMix64 over a random start: eight bytes of state, where a Mersenne Twister's
// 2.5 KB left the data cache on every request.
std::string makeRequestId() {
    static std::atomic<std::uint64_t> state = [] {
        std::random_device seed;
        return std::uint64_t{seed()} << 32 ^ seed();
    }();
    static const char* digits = "0123456789abcdef";
    // fetch_add() returns the value before the addition, so the constant is added again to get
    // this call's own state. The atomic step gives concurrent requests different states; relaxed
    // order is enough, as no other data hangs on it.
    std::uint64_t v =
        state.fetch_add(0x9e3779b97f4a7c15, std::memory_order_relaxed) + 0x9e3779b97f4a7c15;
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9;
    v = (v ^ (v >> 27)) * 0x94d049bb133111eb;
    v ^= v >> 31;
    char id[12] = {'r', 'e', 'q', '-'};
    // Writes the low 32 bits, highest digit first: 0x0000002a gives "req-0000002a". The upper half
    // of the state is not shown, so ids can repeat.
    for (int i = 0; i < 8; ++i) id[4 + i] = digits[(v >> (4 * (7 - i))) & 0xf];
    return std::string(id, sizeof id);
}

std::optional<std::string> find_command(const cmds::OpMap& opMap, const std::string& cmd_name) {
    std::optional<std::string> only;
    int starts = 0;
    for (const auto& [category, names] : opMap) {
        for (const auto& [name, cls] : names) {
            // Most names differ in their first letter: no call to compare them.
            if (!cmd_name.empty() && (name.empty() || name[0] != cmd_name[0])) continue;
            // An exact name wins at once, even when longer names begin with it: with "buy" and
            // "buys" registered, "buy" gives "buy" while "bu" gives nothing.
            if (name == cmd_name) return name;
            if (name.compare(0, cmd_name.size(), cmd_name) == 0) {
                ++starts;
                only = name;
            }
        }
    }
    if (starts == 1) return only;
    return std::nullopt;
}

// Holds references only: the record and the map must outlive the app and its running requests.
ApiApp::ApiApp(AppRecord& record, const cmds::OpMap& opMap)
    : record_(record), opMap_(opMap) {}

void ApiApp::startup() {
    started_ = true;
}

std::unique_ptr<ApiApp> create_api_app(AppRecord& record) {
    return std::make_unique<ApiApp>(record, cmds::OP_MAP());
}

asio::awaitable<Response> ApiApp::handle(const Request& req, const Binding& binding) {
    std::string_view target = req.target;
    size_t q = target.find('?');
    // Without a '?' the position is npos, and substr(0, npos) is the whole target. Both views
    // point into `req`, which must live until the request is answered.
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);
    // Every route answers only the addresses it is bound to (a page using DNS
    // rebinding must not read the account id either), and one Host only.
    if (req.hostCount > 1) co_return detail(400, "More than one Host header");
    if (!hostAllowed(req.host, binding)) co_return detail(403, "Host not allowed");
    try {
        // The method is tested inside the matched path, so a known path with the wrong method
        // gives 405 and an unknown path 404 for any method.
        if (path == "/api/v1/search") {
            if (req.method != "GET") co_return detail(405, "Method Not Allowed");
            co_return search(parseQuery(query));
        }
        if (path == "/api/v1/execute") {
            if (req.method != "POST") co_return detail(405, "Method Not Allowed");
            if (!mediaTypeIs(req.contentType, "application/json"))
                co_return detail(415, "Content-Type must be application/json");
            // Awaited within the try, so what execute() throws ends as the 500 below.
            co_return co_await execute(req.body);
        }
        if (path == "/") {
            if (req.method != "GET") co_return detail(405, "Method Not Allowed");
            co_return root();
        }
        if (path == "/health") {
            if (req.method != "GET") co_return detail(405, "Method Not Allowed");
            co_return health();
        }
        co_return detail(404, "Not Found");
    } catch (const std::exception& e) {
        kx::util::log::warning("Gateway request {} {} failed: {}", req.method, std::string(path),
                               e.what());
    }
    co_return detail(500, "Internal Server Error");
}

Response ApiApp::search(const std::map<std::string, std::string>& params) const {
    auto param = [&](const char* key) {
        auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    };
    std::string category = param("category");
    std::string query = trading::lowerText(param("query"));
    util::json commands = util::json::array();
    for (const auto& [title, names] : opMap_) {
        // The category must match exactly, case included, while the query is looked for anywhere
        // in the name in any case: "UY" finds "buy". An absent parameter reads as empty and
        // filters nothing.
        if (!category.empty() && category != title) continue;
        for (const auto& [name, cls] : names) {
            if (!query.empty() && trading::lowerText(name).find(query) == std::string::npos)
                continue;
            commands.push_back(
                {{"name", name}, {"category", title}, {"description", cls->description()}});
        }
    }
    return jsonAnswer(200, {{"success", true}, {"data", {{"commands", std::move(commands)}}}});
}

Response ApiApp::root() const {
    return jsonAnswer(
        200, {{"name", "Kestrelix Gateway API"},
              {"version", "1.0.0"},
              {"endpoints", {{"search", "/api/v1/search"}, {"execute", "/api/v1/execute"}}}});
}

Response ApiApp::health() const {
    if (!started_) throw std::logic_error("no application record attached");
    return jsonAnswer(200, {{"status", "ok"},
                            {"ib_connected", record_.ib.isConnected()},
                            {"account_id", record_.accountId}});
}

asio::awaitable<Response> ApiApp::execute(const std::string& body) {
    if (!started_) throw std::logic_error("no application record attached");
    auto command = commandOf(body);
    // A refused body is answered before a request id is made, so no id belongs to it.
    if (auto* refused = std::get_if<Response>(&command)) co_return std::move(*refused);
    const std::string cmd = std::move(std::get<std::string>(command));

    std::string requestId = makeRequestId();
    auto start = std::chrono::system_clock::now();
    CommandWords words = commandWords(cmd);
    // Blank text must stop here, as back() below needs at least one character. The message is
    // passed as JSON text, hence its inner quotes.
    if (words.first.empty())
        co_return errorAnswer(400, requestId, "EMPTY_COMMAND", R"("Empty command")");
    std::string typed = std::move(words.first);
    // "buy?" is looked up as "buy", and the mark is put back on the full name afterwards. A lone
    // "?" leaves an empty name, which is a prefix of every command and so is unknown unless just
    // one is registered.
    bool help = typed.back() == '?';
    if (help) typed.pop_back();
    std::optional<std::string> fullName = find_command(opMap_, typed);
    if (!fullName)
        co_return errorAnswer(404, requestId, "INVALID_COMMAND",
                              jsonText(util::json("Unknown command: " + typed)));
    const std::string args = std::move(words.rest);
    if (help) *fullName += "?";
    util::log::infoAt(util::log::here(), FMT_COMPILE("[{}] Executing command: {}, args: {}"),
                      requestId, *fullName, loggedArgs(args));

    // The command's handlers make this request's capture current, so the lines it
    // logs (and only those) land in it, also while other requests run.
    util::log::LineCapture capture;
    util::log::attachCaptureSink(*spdlog::default_logger_raw());
    try {
        auto work = record_.dispatch->runopReporting(*fullName, args, record_.opstate);
        // `capture` sits in this coroutine's frame, so it lasts through the suspension and is
        // still there when the answer is built.
        cmds::Dispatch::Outcome run = co_await util::log::captured(std::move(work), capture);
        util::json value = std::move(run.value);
        // A value holding nothing but `result` is unwrapped: {"result": 5} becomes 5, while
        // {"result": 5, "n": 1} stays whole. The inner value is moved out first, being part of the
        // object about to be overwritten.
        if (value.is_object() && value.size() == 1 && value.contains("result")) {
            util::json inner = std::move(value["result"]);
            value = std::move(inner);
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now() - start)
                           .count();
        util::log::infoAt(util::log::here(), FMT_COMPILE("[{}] Command completed: {}, time: {}ms"),
                          requestId, typed, elapsed);
        if (run.refused)
            co_return errorAnswer(400, requestId, "COMMAND_ERROR",
                                  jsonText(util::json(*run.refused)), elapsed, &capture);
        // Tested after the unwrapping, so {"result": {"error": "x"}} counts as a failure too.
        if (value.is_object() && value.contains("error"))
            co_return errorAnswer(400, requestId, "COMMAND_ERROR", jsonText(value["error"]),
                                  elapsed, &capture);
        co_return co_await resultAnswer(requestId, std::move(value), elapsed, capture);
    } catch (const std::exception& e) {
        // Caught here rather than in handle(), which knows neither the request id nor the captured
        // lines.
        kx::util::log::error("[{}] Command failed: {}, error: {}", requestId, typed, e.what());
        co_return faultAnswer(e, requestId, &capture);
    }
}

}  // namespace kx::app::gateway

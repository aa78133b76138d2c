#include "app/gateway/api.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <variant>

#include "app/cmds/dispatch.hpp"
#include "app/cmds/registry/registry.hpp"
#include "app/gateway/json_text.hpp"
#include "app/record/record.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/log_capture.hpp"
#include "util/log_compiled.hpp"

namespace kx::app::gateway {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

namespace {

Response json(unsigned status, const Json& body) {
    return {status, body.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Response detail(unsigned status, const char* text) {
    return json(status, {{"detail", text}});
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string urlDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() + 0 && hexValue(s[i + 1]) >= 0 &&
                   hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> parseQuery(std::string_view q) {
    std::map<std::string, std::string> params;
    while (!q.empty()) {
        size_t amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        size_t eq = pair.find('=');
        std::string key = urlDecode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : urlDecode(pair.substr(eq + 1));
        if (!key.empty()) params.emplace(std::move(key), std::move(value));  // first one wins
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return params;
}

// a == b, ASCII letters compared without case (std::tolower in the C locale, inline:
// the call per byte was most of the cost).
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;  // as most clients write it
    auto lowered = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lowered(x) == lowered(y); });
}

// Whether the media type of a Content-Type value, without parameters and the blanks
// around it, is `want` in any case.
bool mediaTypeIs(std::string_view contentType, std::string_view want) {
    std::string_view t = contentType.substr(0, contentType.find(';'));
    const size_t last = t.find_last_not_of(" \t");
    t = last == std::string_view::npos ? std::string_view() : t.substr(0, last + 1);
    t.remove_prefix(std::min(t.size(), t.find_first_not_of(" \t")));
    return sameIgnoringCase(t, want);
}

// A Host of a loopback binding names its address (an IPv6 one in brackets) or
// "localhost", in any case, and its port.
bool hostAllowed(std::string_view host, const Binding& b) {
    if (!b.loopback) return true;
    char digits[8];
    const char* written = std::to_chars(digits, digits + sizeof digits, b.port).ptr;
    const std::string_view port(digits, static_cast<size_t>(written - digits));
    if (host.size() <= port.size() || !host.ends_with(port) ||
        host[host.size() - port.size() - 1] != ':')
        return false;
    const std::string_view name = host.substr(0, host.size() - port.size() - 1);
    if (sameIgnoringCase(name, "localhost")) return true;
    if (b.host.find(':') == std::string::npos) return sameIgnoringCase(name, b.host);
    return name.size() == b.host.size() + 2 && name.front() == '[' && name.back() == ']' &&
           sameIgnoringCase(name.substr(1, b.host.size()), b.host);
}

// The deepest nesting of arrays and objects in a JSON text (strings skipped),
// counted without parsing, so no later step recurses over a hostile body.
size_t jsonNesting(const std::string& body) {
    size_t depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

constexpr size_t MAX_BODY_NESTING = 64;

Response validationError(Json item) {
    return json(422, {{"detail", Json::array({item})}});
}

// The command's first word, and the words after it joined by single spaces: one
// pass, no string made per word (a line may hold hundreds of thousands of them).
struct CommandWords {
    std::string first, rest;
};
CommandWords commandWords(const std::string& s) {
    // std::isspace in the C locale, inline: the call per byte is most of the cost.
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    CommandWords out;
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    out.first = s.substr(start, i - start);
    out.rest.reserve(s.size() - i);
    while (i < s.size()) {
        while (i < s.size() && blank(s[i])) ++i;
        const size_t from = i;
        while (i < s.size() && !blank(s[i])) ++i;
        if (i == from) break;
        if (!out.rest.empty()) out.rest += ' ';
        out.rest.append(s, from, i - from);
    }
    return out;
}

// The execute envelope, written field by field so its order is fixed:
// success, request_id, result or error, execution_time_ms, log.
std::string envelope(bool success, const std::string& requestId, const std::string& payload,
                     std::optional<long long> elapsed,
                     const util::log::LineCapture* capture = nullptr) {
    std::string out;
    out.reserve(80 + requestId.size() + payload.size() + (capture ? capture->jsonSize() : 2));
    out += success ? R"({"success":true,"request_id":")" : R"({"success":false,"request_id":")";
    out += requestId;
    out += success ? R"(","result":)" : R"(","error":)";
    out += payload;
    if (elapsed) {
        out += R"(,"execution_time_ms":)";
        out += std::to_string(*elapsed);
    }
    out += R"(,"log":)";
    if (capture)
        capture->appendJson(out);
    else
        out += "[]";
    out += '}';
    return out;
}

Response errorAnswer(unsigned status, const std::string& requestId, const char* code,
                     const std::string& messageJson, std::optional<long long> elapsed = {},
                     const util::log::LineCapture* capture = nullptr) {
    return {status,
            envelope(false, requestId,
                     std::string(R"({"code":")") + code + R"(","message":)" + messageJson + "}",
                     elapsed, capture)};
}

// The command of the usual body, {"cmd":"<text>"} (JSON whitespace allowed between
// the tokens, as most clients write it) with printable ASCII text and no escapes,
// read without the parser (which would give the same string).
std::optional<std::string> plainCommand(const std::string& body) {
    std::string_view b = body;
    auto skipBlanks = [&b] {
        while (!b.empty() && (b[0] == ' ' || b[0] == '\t' || b[0] == '\n' || b[0] == '\r'))
            b.remove_prefix(1);
    };
    auto take = [&](std::string_view token) {
        skipBlanks();
        if (!b.starts_with(token)) return false;
        b.remove_prefix(token.size());
        return true;
    };
    if (!take("{") || !take(R"("cmd")") || !take(":") || !take("\"")) return std::nullopt;
    size_t end = 0;
    for (; end < b.size() && b[end] != '"'; ++end) {
        const char c = b[end];
        if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    }
    if (end == b.size()) return std::nullopt;
    const std::string_view text = b.substr(0, end);
    b.remove_prefix(end + 1);
    if (!take("}")) return std::nullopt;
    skipBlanks();
    if (!b.empty()) return std::nullopt;
    return std::string(text);
}

// The answer to an exception a command raised: who is at fault decides it. The
// user's mistake and the broker's refusal are the caller's to mend (400); an
// outside service that is down (503) or failed (502) is named; anything else is
// a fault of this service (500), whatever its type.
Response faultAnswer(const std::exception& e, const std::string& requestId,
                     const util::log::LineCapture* capture) {
    const std::string message = jsonText(util::json(e.what()));
    switch (util::faultOf(e)) {
        case util::Fault::Input:
        case util::Fault::Refused:
            return errorAnswer(400, requestId, "COMMAND_ERROR", message, {}, capture);
        case util::Fault::Outside: {
            const auto& outside = dynamic_cast<const util::OutsideFault&>(e);
            const bool down = outside.down();
            const std::string text = fmt::format("{} {}: {}", outside.service(),
                                                 down ? "unavailable" : "failed", e.what());
            return {down ? 503u : 502u,
                    envelope(false, requestId,
                             fmt::format(R"({{"code":"{}","message":{},"service":{}}})",
                                         down ? "SERVICE_UNAVAILABLE" : "UPSTREAM_ERROR",
                                         jsonText(util::json(text)),
                                         jsonText(util::json(outside.service()))),
                             {}, capture)};
        }
        case util::Fault::Service:
            break;
    }
    return errorAnswer(500, requestId, "EXECUTION_ERROR", message, {}, capture);
}

// The "cmd" string of an execute body, or the answer that refuses the body.
std::variant<std::string, Response> commandOf(const std::string& body) {
    if (auto plain = plainCommand(body)) return std::move(*plain);
    if (jsonNesting(body) > MAX_BODY_NESTING)
        return validationError({{"type", "json_invalid"},
                                {"loc", {"body"}},
                                {"msg", "JSON nested too deeply"},
                                {"input", Json::object()}});
    Json parsed = Json::parse(body, nullptr, false);
    if (body.find_first_not_of(" \t\r\n") == std::string::npos)
        return validationError({{"type", "missing"},
                                {"loc", {"body"}},
                                {"msg", "Field required"},
                                {"input", nullptr}});
    if (parsed.is_discarded())
        return validationError({{"type", "json_invalid"},
                                {"loc", {"body"}},
                                {"msg", "JSON decode error"},
                                {"input", Json::object()}});
    if (!parsed.is_object())
        return validationError(
            {{"type", "model_attributes_type"},
             {"loc", {"body"}},
             {"msg", "Input should be a valid dictionary or object to extract fields from"},
             {"input", parsed}});
    auto cmdField = parsed.find("cmd");
    if (cmdField == parsed.end())
        return validationError({{"type", "missing"},
                                {"loc", {"body", "cmd"}},
                                {"msg", "Field required"},
                                {"input", parsed}});
    if (!cmdField->is_string())
        return validationError({{"type", "string_type"},
                                {"loc", {"body", "cmd"}},
                                {"msg", "Input should be a valid string"},
                                {"input", *cmdField}});
    return cmdField->get<std::string>();
}

// The command's arguments as the run log shows them: whole up to LOGGED_ARGS_BYTES,
// else their start (cut before a UTF-8 character) and their length.
constexpr size_t LOGGED_ARGS_BYTES = 4096;
std::string loggedArgs(std::string_view args) {
    if (args.size() <= LOGGED_ARGS_BYTES) return std::string(args);
    size_t cut = LOGGED_ARGS_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(args[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}… ({} bytes in all)", args.substr(0, cut), args.size());
}

}  // namespace

// SplitMix64 over a random start: eight bytes of state, where a Mersenne Twister's
// 2.5 KB left the data cache on every request.
std::string makeRequestId() {
    static std::atomic<std::uint64_t> state = [] {
        std::random_device seed;
        return std::uint64_t{seed()} << 32 ^ seed();
    }();
    static const char* digits = "0123456789abcdef";
    std::uint64_t v =
        state.fetch_add(0x9e3779b97f4a7c15, std::memory_order_relaxed) + 0x9e3779b97f4a7c15;
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9;
    v = (v ^ (v >> 27)) * 0x94d049bb133111eb;
    v ^= v >> 31;
    char id[12] = {'r', 'e', 'q', '-'};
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

ApiApp::ApiApp(AppRecord& record, const cmds::OpMap& opMap)
    : record_(record), opMap_(opMap) {}

void ApiApp::startup() {
    live_record_ = &record_;
}

std::unique_ptr<ApiApp> create_api_app(AppRecord& record) {
    return std::make_unique<ApiApp>(record, cmds::OP_MAP());
}

asio::awaitable<Response> ApiApp::handle(const Request& req, const Binding& binding) {
    std::string_view target = req.target;
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);
    // Every route answers only the addresses it is bound to (a page using DNS
    // rebinding must not read the account id either), and one Host only.
    if (req.hostCount > 1) co_return detail(400, "More than one Host header");
    if (!hostAllowed(req.host, binding)) co_return detail(403, "Host not allowed");
    try {
        if (path == "/api/v1/search") {
            if (req.method != "GET") co_return detail(405, "Method Not Allowed");
            co_return search(parseQuery(query));
        }
        if (path == "/api/v1/execute") {
            if (req.method != "POST") co_return detail(405, "Method Not Allowed");
            if (!mediaTypeIs(req.contentType, "application/json"))
                co_return detail(415, "Content-Type must be application/json");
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
    std::string query = lower(param("query"));
    Json commands = Json::array();
    for (const auto& [title, names] : opMap_) {
        if (!category.empty() && category != title) continue;
        for (const auto& [name, cls] : names) {
            if (!query.empty() && lower(name).find(query) == std::string::npos) continue;
            commands.push_back(
                {{"name", name}, {"category", title}, {"description", cls->description()}});
        }
    }
    return json(200, {{"success", true}, {"data", {{"commands", std::move(commands)}}}});
}

Response ApiApp::root() const {
    return json(200,
                {{"name", "Kestrelix Gateway API"},
                 {"version", "1.0.0"},
                 {"endpoints", {{"search", "/api/v1/search"}, {"execute", "/api/v1/execute"}}}});
}

Response ApiApp::health() const {
    if (!live_record_) throw std::logic_error("no application record attached");
    Json connected = false;
    try {
        connected = live_record_->ib.isConnected();
    } catch (const std::exception&) {
    }
    Json account = nullptr;
    try {
        account = live_record_->accountId;
    } catch (const std::exception&) {
    }
    return json(200, {{"status", "ok"}, {"ib_connected", connected}, {"account_id", account}});
}

asio::awaitable<Response> ApiApp::execute(const std::string& body) {
    if (!live_record_) throw std::logic_error("no application record attached");
    auto command = commandOf(body);
    if (auto* refused = std::get_if<Response>(&command)) co_return std::move(*refused);
    const std::string cmd = std::move(std::get<std::string>(command));

    AppRecord& live = *live_record_;
    std::string requestId = makeRequestId();
    auto start = std::chrono::system_clock::now();
    CommandWords words = commandWords(cmd);
    if (words.first.empty())
        co_return errorAnswer(400, requestId, "EMPTY_COMMAND", R"("Empty command")");
    std::string typed = std::move(words.first);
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
        auto work = live.dispatch->runopReporting(*fullName, args, live.opstate);
        cmds::Dispatch::Outcome run = co_await util::log::captured(std::move(work), capture);
        util::json value = std::move(run.value);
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
        if (value.is_object() && value.contains("error"))
            co_return errorAnswer(400, requestId, "COMMAND_ERROR", jsonText(value["error"]),
                                  elapsed, &capture);
        if (!largeJson(value))
            co_return Response{200, envelope(true, requestId, jsonText(value), elapsed, &capture)};
        // A large answer is written into its envelope and freed in slices: other
        // requests go on meanwhile.
        const std::string shell = envelope(true, requestId, "", elapsed, &capture);
        const size_t at = shell.find(R"("result":)") + 9;
        std::string text = shell.substr(0, at);
        co_await appendJsonTextInSlices(text, value);
        text.append(shell, at);
        co_await releaseInSlices(value);
        co_return Response{200, std::move(text)};
    } catch (const std::exception& e) {
        kx::util::log::error("[{}] Command failed: {}, error: {}", requestId, typed, e.what());
        co_return faultAnswer(e, requestId, &capture);
    }
}

}  // namespace kx::app::gateway

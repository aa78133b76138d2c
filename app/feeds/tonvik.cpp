/*
 * Asks a speech service over HTTP to speak a phrase or play a sound. say and sound build the
 * query, get turns it into a request with the help of targetFor, and httpGet sends it. Speech is
 * treated as optional: failures end as log warnings, while a cancellation is passed on to the
 * caller. say also limits repeated warnings through errorHistory, which holds the time of the last
 * warning for a phrase.
 */
#include "app/feeds/tonvik.hpp"

#include <algorithm>

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/feeds/http.hpp"
#include "trading/ascii_case.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/secrets.hpp"

namespace kx::app {

namespace asio = boost::asio;

namespace {

class SpeechError : public util::Error {
  public:
    using Error::Error;
};

bool isCancellation(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& se) {
        return se.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

}  // namespace

TonvikClient::TonvikClient(std::optional<std::string> url_, TonvikTimeouts timeouts_, Clock clock)
    : url(std::move(url_)), timeouts(timeouts_), clock_(std::move(clock)) {
    // Only an absent url falls back to the environment. An empty one stays empty and makes
    // targetFor throw.
    if (!url) {
        if (const char* v = std::getenv("KESTRELIX_TONVIK_URL")) url = v;
    }
}

double TonvikClient::now() const {
    if (clock_) return clock_();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

TonvikClient::Target TonvikClient::targetFor(const std::string& path, const Params& query) const {
    if (!url || url->empty()) throw SpeechError("no speech service url configured");
    const std::string& base = *url;
    const std::string scheme = "http://";
    if (trading::lowerText(base.substr(0, scheme.size())) != scheme)
        throw SpeechError(fmt::format("not an absolute http url: {}", util::withoutPassword(base)));
    std::string rest = base.substr(scheme.size());
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string basePath = slash == std::string::npos ? "" : rest.substr(slash);
    if (authority.empty())
        throw SpeechError(fmt::format("no host in url: {}", util::withoutPassword(base)));
    Target t;
    // The last colon starts a port only if no bracket closes after it. So [::1]:8080 splits into
    // ::1 and 8080, while [::1] has no port and gets 80. The brackets are stripped here and put
    // back by get.
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        t.host = authority.substr(0, colon);
        t.port = authority.substr(colon + 1);
    } else {
        t.host = authority;
        t.port = "80";
    }
    if (t.host.size() > 1 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
    t.target = basePath + path;
    if (t.target.empty() || t.target.front() != '/') t.target = "/" + t.target;
    for (size_t i = 0; i < query.size(); ++i) {
        t.target +=
            (i == 0 ? "?" : "&") + urlEncode(query[i].first) + "=" + urlEncode(query[i].second);
    }
    return t;
}

asio::awaitable<void> TonvikClient::get(const std::string& path, const Params& query) {
    Target t = targetFor(path, query);
    const bool v6 = t.host.find(':') != std::string::npos;
    HttpGetRequest request;
    request.url = "http://" + (v6 ? "[" + t.host + "]" : t.host) + ":" + t.port + t.target;
    // httpGet has one limit for all steps but the read, so the larger value is used: 1 s to
    // connect and 3 s to write gives 3 s for each.
    request.timeout = std::max(timeouts.connect, timeouts.write);
    request.readTimeout = timeouts.read;
    // The answer is discarded, status included: an error status from the service does not count as
    // a failure here.
    co_await httpGet(std::move(request));
}

asio::awaitable<void> TonvikClient::say(std::string voice, std::string phrase, int speed,
                                        Params extra) {
    // C++ does not allow co_await inside a catch block, so the exception is kept and handled after
    // it, where the cancellation state can be awaited.
    std::exception_ptr failure;
    try {
        Params query;
        query.emplace_back("voice", voice);
        query.emplace_back("say", phrase);
        query.emplace_back("speed", std::to_string(speed));
        query.emplace_back("prio", "-100");
        for (auto& [name, value] : extra) {
            // Thrown inside the try, so a clash with a built-in parameter ends in the warning
            // below and not at the caller.
            if (name == "voice" || name == "say" || name == "speed" || name == "prio")
                throw SpeechError(fmt::format("parameter given twice: {}", name));
            query.emplace_back(name, value);
        }
        co_await get("/say", query);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    auto state = co_await asio::this_coro::cancellation_state;
    // The exception alone is not enough: httpGet reports an aborted step as an HttpError, which
    // isCancellation does not recognise.
    if (state.cancelled() != asio::cancellation_type::none || isCancellation(failure))
        std::rethrow_exception(failure);
    std::string why;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown error";
    }
    const double t = now();
    auto it = errorHistory.find(phrase);
    const double last = it == errorHistory.end() ? 0.0 : it->second;
    // The time is stored only when a warning is written, so steady failures still log once per
    // window. With a window of 10 s, failures at 100, 105 and 110 s log at 100 and 110. A phrase
    // without an entry counts from 0, which the system clock is far beyond.
    if (t - last >= error_throttle_seconds) {
        // Masked before its case changes: a secret lower-cased is another text.
        util::maskSecrets(why);
        util::log::warning("Speaking failed ({}) for: {}", trading::lowerText(why), phrase);
        errorHistory[phrase] = t;
    }
}

asio::awaitable<void> TonvikClient::sound(std::string name) {
    std::exception_ptr failure;
    try {
        Params query;
        query.emplace_back("sound", name);
        co_await get("/play", query);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none || isCancellation(failure))
        std::rethrow_exception(failure);
    // Unlike say, this logs each failure, without a limit and without the reason.
    util::log::warning("Sound failed to send!");
}

}  // namespace kx::app

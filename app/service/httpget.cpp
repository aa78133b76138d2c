/*
 * Performs one blocking HTTP GET: a private io_context runs a coroutine that resolves, connects,
 * writes and reads, and the caller waits in run() until it ends. An exception in any of these
 * steps yields nullopt.
 */
#include "app/service/httpget.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kx::app::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<HttpAnswer> httpGet(const std::string& host, int port, const std::string& target,
                                  std::chrono::milliseconds timeout) {
    asio::io_context io;
    std::optional<HttpAnswer> answer;
    // The coroutine reaches its captures through this closure, so it stays a named local that
    // outlives run().
    auto get = [&]() -> asio::awaitable<void> {
        beast::tcp_stream stream(io);
        // Set once, so connect, write and read share one time limit instead of each getting a new
        // one.
        stream.expires_after(timeout);
        tcp::resolver resolver(io);
        auto endpoints =
            co_await resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
        auto ep = co_await stream.async_connect(endpoints, asio::use_awaitable);
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host,
                (ep.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(port));
        req.keep_alive(false);
        co_await http::async_write(stream, req, asio::use_awaitable);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        co_await http::async_read(stream, buf, res, asio::use_awaitable);
        // Reached only after the full response is read; any HTTP status counts as an answer, 404
        // included.
        answer = HttpAnswer{res.result_int(), std::move(res.body())};
    };
    try {
        // The handler drops the coroutine's exception, which leaves answer empty.
        asio::co_spawn(io, get(), [](std::exception_ptr) {});
        io.run();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return answer;
}

}  // namespace kx::app::service

#pragma once
// A plain HTTP server on 127.0.0.1 standing in for the speech service.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <vector>

namespace kx::test {

// Answers every request with `status`, or holds it unanswered when `silent`.
struct SpeechServer {
    boost::asio::io_context& io;
    boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    std::vector<std::string> targets;
    unsigned status = 200;
    bool silent = false;

    explicit SpeechServer(boost::asio::io_context& ctx) : io(ctx) {
        boost::asio::co_spawn(io, accept(), boost::asio::detached);
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    }
    boost::asio::awaitable<void> accept() {
        for (;;) {
            boost::asio::ip::tcp::socket s =
                co_await acceptor.async_accept(boost::asio::use_awaitable);
            boost::asio::co_spawn(io, serve(std::move(s)), boost::asio::detached);
        }
    }
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket s) {
        boost::beast::flat_buffer buf;
        boost::beast::http::request<boost::beast::http::string_body> req;
        co_await boost::beast::http::async_read(s, buf, req, boost::asio::use_awaitable);
        targets.push_back(std::string(req.target()));
        if (silent) {
            boost::asio::steady_timer t(io, std::chrono::seconds(5));
            co_await t.async_wait(boost::asio::use_awaitable);
            co_return;
        }
        boost::beast::http::response<boost::beast::http::string_body> res{
            static_cast<boost::beast::http::status>(status), 11};
        res.body() = "ok";
        res.prepare_payload();
        co_await boost::beast::http::async_write(s, res, boost::asio::use_awaitable);
    }
};

}  // namespace kx::test


#pragma once
// Test helpers for the network clients: a throwaway self-signed certificate
// for 127.0.0.1, a one-request-per-connection HTTPS server on 127.0.0.1, and
// a bounded run of one coroutine on an io_context, and a thread that serves one.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "tests/scratch_dir.hpp"

namespace kx::app::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A self-signed certificate (its own CA) for IP 127.0.0.1, in a temp dir.
struct TestCert {
    test::ScratchDir scratch;
    std::filesystem::path dir = scratch.path, certFile, keyFile;

    explicit TestCert(const std::string& tag) : scratch("kx-cert-" + tag) {
        certFile = dir / "cert.pem";
        keyFile = dir / "key.pem";
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x),
                         static_cast<long>(std::hash<std::string>{}(tag)&0x7fffffff));
        X509_gmtime_adj(X509_getm_notBefore(x), -60);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, key);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("kx test"), -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(x, key, EVP_sha256());
        FILE* f = std::fopen(certFile.c_str(), "w");
        PEM_write_X509(f, x);
        std::fclose(f);
        f = std::fopen(keyFile.c_str(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(x);
        EVP_PKEY_free(key);
    }
    TestCert(const TestCert&) = delete;
    TestCert& operator=(const TestCert&) = delete;
};

struct SeenRequest {
    std::string target, authorization, accept;
};
struct CannedAnswer {
    unsigned status = 200;
    std::string body;
    bool hang = false;  // accept the request and never answer
};

// Serves each connection one answer from `handler`, on 127.0.0.1.
class TestHttpsServer {
  public:
    using Handler = std::function<CannedAnswer(const SeenRequest&)>;

    TestHttpsServer(asio::io_context& io, const TestCert& cert, Handler handler)
        : io_(io),
          ctx_(asio::ssl::context::tls_server),
          acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}),
          handler_(std::move(handler)) {
        ctx_.use_certificate_chain_file(cert.certFile.string());
        ctx_.use_private_key_file(cert.keyFile.string(), asio::ssl::context::pem);
        asio::co_spawn(io, accept(), asio::detached);
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port()); }

    std::vector<SeenRequest> requests;

  private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        try {
            beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), ctx_);
            co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            beast::flat_buffer buffer;
            http::request<http::string_body> req;
            co_await http::async_read(stream, buffer, req, asio::use_awaitable);
            SeenRequest seen{std::string(req.target()),
                             std::string(req[http::field::authorization]),
                             std::string(req[http::field::accept])};
            requests.push_back(seen);
            CannedAnswer answer = handler_(seen);
            if (answer.hang) {
                asio::steady_timer wait(io_, std::chrono::seconds(30));
                co_await wait.async_wait(asio::use_awaitable);
                co_return;
            }
            http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
            res.set(http::field::content_type, "application/json");
            res.body() = answer.body;
            res.prepare_payload();
            co_await http::async_write(stream, res, asio::use_awaitable);
        } catch (const std::exception&) {
            // A client that gives up (bad certificate, time-out) ends the session.
        }
    }

    asio::io_context& io_;
    asio::ssl::context ctx_;
    asio::ip::tcp::acceptor acceptor_;
    Handler handler_;
};

// Runs `io` on a thread of its own until the end of the scope, also when an
// assertion ends the test early.
class ServingThread {
  public:
    explicit ServingThread(asio::io_context& io)
        : io_(io), guard_(asio::make_work_guard(io)), thread_([&io] { io.run(); }) {}
    ~ServingThread() {
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

  private:
    asio::io_context& io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// Runs `op` on `io` until it finishes (at most `limit`), then stops the loop.
template <typename T>
T runOn(asio::io_context& io, asio::awaitable<T> op,
        std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result = std::move(value);
        done = true;
        io.stop();
    });
    io.restart();
    io.run_for(limit);
    if (!done) throw std::runtime_error("the operation did not finish in time");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

}  // namespace kx::app::testing

// The floor of tick to order: a bare round trip over loopback TCP between two
// processes of the shape of the simulator and the service. One event loop on one
// thread each, Nagle off, framed messages: the "gateway" writes the frames of one
// quote step in one write, the "service" cuts the frames of each read and answers
// one order frame per read, and the gateway times the write to the order's
// arrival on its own clock. Nothing is decoded beyond the frame cut.
//   bench_loopback [samples, default 200] [interval ms, default 20]
// prints "RESULT loopback <median us> <p99 us> <samples>".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "broker/codec.hpp"
#include "broker/msg/events.hpp"
#include "broker/msg/orders.hpp"

namespace {

namespace asio = boost::asio;
namespace msg = kx::broker::msg;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr int VERSION = 187;

// The frames of one quote step of one stock, as the simulator writes them.
std::string quoteStep() {
    std::string out;
    out += kx::broker::encode(
        msg::TickPrice{.reqId = 7, .tickType = 1, .price = 201.25, .size = 300, .attrMask = 1},
        VERSION);
    out += kx::broker::encode(
        msg::TickPrice{.reqId = 7, .tickType = 2, .price = 201.27, .size = 400, .attrMask = 1},
        VERSION);
    out += kx::broker::encode(
        msg::TickPrice{.reqId = 7, .tickType = 4, .price = 201.26, .size = 100, .attrMask = 0},
        VERSION);
    out += kx::broker::encode(msg::TickSize{.reqId = 7, .tickType = 8, .size = 123456}, VERSION);
    out += kx::broker::encode(msg::TickString{.reqId = 7, .tickType = 45, .value = "1700000000"},
                              VERSION);
    out += kx::broker::encode(
        msg::TickString{
            .reqId = 7, .tickType = 48, .value = "201.26;100;1700000000000;123456;201.1000;true"},
        VERSION);
    return out;
}

// A one-share limit buy, as the service places it.
std::string orderFrame() {
    msg::PlaceOrder m;
    m.orderId = 42;
    m.contract.conId = 265598;
    m.contract.symbol = "AAPL";
    m.contract.secType = "STK";
    m.contract.exchange = "SMART";
    m.contract.currency = "USD";
    m.order.action = "BUY";
    m.order.totalQuantity = kx::util::Decimal(1);
    m.order.orderType = "LMT";
    m.order.lmtPrice = kx::util::Decimal(200);
    m.order.tif = "GTC";
    m.order.account = "DU1234567";
    return kx::broker::encode(m, VERSION);
}

// The service side: connects, answers each read that held whole frames with one order.
asio::awaitable<void> service(tcp::socket& s) {
    const std::string reply = orderFrame();
    kx::broker::FrameBuffer input;
    for (;;) {
        char* dst = input.prepare(64 * 1024);
        auto [ec, n] = co_await s.async_read_some(asio::buffer(dst, 64 * 1024), tuple_awaitable);
        if (ec) co_return;
        input.commit(n);
        bool any = false;
        while (input.next()) any = true;
        if (!any) continue;
        auto [wec, wn] = co_await asio::async_write(s, asio::buffer(reply), tuple_awaitable);
        if (wec) co_return;
    }
}

// The gateway side: `samples` quote steps `interval` apart, each timed to its order.
asio::awaitable<void> gateway(tcp::acceptor& acceptor, int samples,
                              std::chrono::milliseconds interval, std::vector<double>& micros) {
    auto [aec, s] = co_await acceptor.async_accept(tuple_awaitable);
    if (aec) co_return;
    s.set_option(tcp::no_delay(true));
    const std::string step = quoteStep();
    kx::broker::FrameBuffer input;
    asio::steady_timer pause(s.get_executor());
    for (int k = 0; k < samples; ++k) {
        pause.expires_after(interval);
        co_await pause.async_wait(tuple_awaitable);
        auto start = Clock::now();
        auto [wec, wn] = co_await asio::async_write(s, asio::buffer(step), tuple_awaitable);
        if (wec) co_return;
        for (;;) {
            if (input.next()) break;
            char* dst = input.prepare(64 * 1024);
            auto [ec, n] =
                co_await s.async_read_some(asio::buffer(dst, 64 * 1024), tuple_awaitable);
            if (ec) co_return;
            input.commit(n);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const auto interval =
        std::chrono::milliseconds(argc > 2 ? std::max(0, std::atoi(argv[2])) : 20);

    // The listening socket is made before the fork; each process then builds its
    // own event loop.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("bench_loopback: listen");
        return 1;
    }
    const uint16_t port = ntohs(addr.sin_port);

    pid_t child = ::fork();
    if (child < 0) {
        std::perror("bench_loopback: fork");
        return 1;
    }
    if (child == 0) {
        ::close(fd);
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (ec) std::_Exit(1);
        s.set_option(tcp::no_delay(true));
        asio::co_spawn(io, service(s), asio::detached);
        io.run();
        std::_Exit(0);
    }

    std::vector<double> micros;
    {
        asio::io_context io;
        tcp::acceptor acceptor(io);
        acceptor.assign(tcp::v4(), fd);
        asio::co_spawn(io, gateway(acceptor, samples, interval, micros), asio::detached);
        io.run();
    }  // closes the connection: the service side ends
    int status = 0;
    ::waitpid(child, &status, 0);
    if (micros.empty()) {
        std::fprintf(stderr, "bench_loopback: no round trip measured\n");
        return 1;
    }
    std::sort(micros.begin(), micros.end());
    const size_t n = micros.size();
    const double median = micros[(n - 1) / 2];
    const double p99 = micros[std::min(n - 1, static_cast<size_t>(n * 0.99 + 0.5) - 1)];
    std::printf("RESULT loopback %.1f %.1f %zu\n", median, p99, n);
    return 0;
}

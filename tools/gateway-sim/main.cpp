// kx-gateway-sim: a simulated IB Gateway on 127.0.0.1 for tests and local runs.

#include <csignal>
#include <cstdio>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "broker/wire.hpp"
#include "tools/gateway-sim/server.hpp"

// Parses the options, sets up logging, starts the simulator and announces its ports, then runs the
// loop on this thread until something stops it. Standard output carries the port lines, while the
// log goes to standard error or a file, so a parent process can read the ports without sorting out
// log text.
int main(int argc, char** argv) {
    kx::sim::SimOptions options;
    // The option is bound to a plain int, so the default is taken out of the options here and the
    // parsed value is put back after parsing.
    int tickMs = static_cast<int>(options.tickInterval.count());
    std::string logLevel = "warn";
    CLI::App app{
        "Simulated IB Gateway: speaks the broker's socket protocol on 127.0.0.1 with a handful\n"
        "of instruments of every kind, a random-walk quote feed, one account and news,\n"
        "orders filled against the quotes, executions, history and depth.\n\n"
        "On start it prints \"PORT=<n>\" and \"CONTROL_PORT=<n>\" on their own lines.\n"
        "Control channel (TCP on the control port, one command per line, one answer line):\n"
        "  drop          close every client connection\n"
        "  refuse <ms>   refuse new connections for <ms> milliseconds\n"
        "  accept        accept connections again now\n"
        "  status        ok sessions=<n> subscriptions=<m> depth=<d> listening=<0|1>\n"
        "                messages=<k> (received from the connected clients)\n"
        "  manual on|off orders fill only by the fill command / from the quote feed\n"
        "  fill <orderId> <qty> [price]  fill part of a working order now\n"
        "  reject <code> reject the next order placed with that error code\n"
        "  inactive <orderId>  the working order goes Inactive (held, not worked)\n"
        "  order <orderId>  ok status= action= qty= type= lmt= aux= tif= outsideRth=<0|1> algo=\n"
        "                of the order as the simulator holds it (none: no value; STP_LMT: STP "
        "LMT)\n"
        "  quote <symbol> <price>  move a stock's (or a future's, by local symbol: ESH7) quote\n"
        "                         to <price>; the walk goes on from there\n"
        "  pin <prefix> <bid> <ask> [delta]  hold the quotes (and model delta) of the options\n"
        "                whose local symbol starts with <prefix>; a negative price is none\n"
        "  arrived <orderId>  when the order's first placement arrived (Unix microseconds)\n"
        "  placed <orderId>  ok <n>: how many placements (modifications too) of it arrived\n"
        "  freeze        stop reading and writing on every connection, leaving it open (a\n"
        "                gateway that hangs); thaw  read and write again\n"
        "  arrivals <us>  ok <orderId>@<us> ... of the first placements that arrived after\n"
        "                <us> (Unix microseconds)\n"
        "  tick <symbol> <price>  move the quote as quote does and send its ticks now, outside\n"
        "                the feed's steps\n"
        "  ticked        ok <us>: when the last tick command's frames went to the socket\n"
        "  burst <n> [symbol] [clientId]  n one-share market orders filled at once (a stock's\n"
        "                symbol, a local symbol without blanks, or SYM:KIND for the first\n"
        "                instrument of that kind: AAPL:OPT, ES:FUT)\n"
        "  latecommissions <ms>|off  send the commission reports of an execution history\n"
        "                request <ms> after its end (off: each after its execution)\n"
        "  executions [symbol]  ok count=<n> net=<signed shares> of every execution\n"
        "  quit          stop the simulator\n"
        "SIGINT and SIGTERM stop it too.",
        "kx-gateway-sim"};
    app.add_option("--port", options.port, "API port (0 = pick a free one)");
    app.add_option("--control-port", options.controlPort, "control port (0 = pick a free one)");
    // The leading "!" makes this a negated flag: giving --no-control sets the field to false.
    app.add_flag("!--no-control", options.control, "serve no control channel");
    // The bounds are the wire code's own constants, so a version outside them is turned down while
    // parsing.
    app.add_option("--server-version", options.serverVersion, "highest server version to answer")
        ->check(CLI::Range(kx::broker::MIN_CLIENT_VERSION, kx::broker::MAX_CLIENT_VERSION));
    app.add_option("--account", options.account, "the simulated account id");
    app.add_option("--tick-ms", tickMs, "quote feed interval in milliseconds")
        ->check(CLI::Range(1, 60000));
    app.add_option("--seed", options.seed, "random seed of the quote feed");
    app.add_option("--extra-stocks", options.extraStocks,
                   "serve that many more stocks, KX0001, KX0002, ...")
        ->check(CLI::Range(0, 9999));
    // Not a field of the options: it is handed to the order book side once the simulator exists.
    bool manualFills = false;
    app.add_flag("--manual-fills", manualFills,
                 "orders fill only by the control channel's fill command");
    app.add_option("--log-level", logLevel, "trace, debug, info, warn, error");
    std::string logFile;
    app.add_option("--log-file", logFile,
                   "log there instead of on standard error; past --log-max-mb the file moves to "
                   "its name + \".1\" and starts anew");
    int logMaxMb = 64;
    app.add_option("--log-max-mb", logMaxMb, "size of the log file before it moves")
        ->check(CLI::Range(1, 1 << 20));
    // This macro returns from main by itself, with the exit code CLI11 chooses, after --help or a
    // parse error; nothing below runs then.
    CLI11_PARSE(app, argc, argv);
    options.tickInterval = std::chrono::milliseconds(tickMs);

    // The size is widened to size_t before the shift, since the largest allowed value, 1 << 20
    // megabytes, comes to 2^40 bytes and would not fit an int. The default of 64 is 67108864
    // bytes. The final 1 keeps one older file beside the current one.
    if (logFile.empty())
        spdlog::set_default_logger(spdlog::stderr_color_mt("kx-gateway-sim"));
    else
        spdlog::set_default_logger(spdlog::rotating_logger_mt(
            "kx-gateway-sim", logFile, static_cast<size_t>(logMaxMb) << 20, 1));
    // spdlog reads a name it does not know as "off", so a mistyped level gives no log rather than
    // an error.
    spdlog::set_level(spdlog::level::from_str(logLevel));
    // Declared before the simulator and the signal set, which use it, so it is destroyed after
    // both.
    boost::asio::io_context io;
    kx::sim::GatewaySim sim(io.get_executor(), options);
    // Lets the simulator end io.run() below; set before the start, so a stop finds it in place.
    sim.onStop([&io] { io.stop(); });
    // Set before the start, so no order can arrive while the fill mode is still the default.
    sim.orders().setManual(manualFills);
    try {
        sim.start();
    } catch (const std::exception& e) {
        // A failed start is reported on standard error with exit code 1 and no PORT line, so a
        // parent that waits for the ports should also watch for the exit.
        std::fprintf(stderr, "kx-gateway-sim: %s\n", e.what());
        return 1;
    }
    // Asked of the simulator after its start, not taken from the options, where 0 means that a
    // free port is to be picked.
    std::printf("PORT=%u\n", sim.port());
    if (options.control) std::printf("CONTROL_PORT=%u\n", sim.controlPort());
    // Standard output to a pipe is buffered in full, so without the flush a waiting parent would
    // not see the ports while the simulator runs.
    std::fflush(stdout);

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // Runs as an ordinary handler on the loop, not inside the signal itself, so it may call into
    // the simulator freely.
    signals.async_wait([&](boost::system::error_code, int) { sim.stop(); });
    io.run();
    return 0;
}

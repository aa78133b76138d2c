// The executable: the command group start, status, stop, restart and -V/--version.

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <CLI/CLI.hpp>
#include <clocale>
#include <csignal>
#include <iostream>
#include <unistd.h>

#include "app/cmds/registry/registry.hpp"
#include "app/core/config.hpp"
#include "app/core/exit.hpp"
#include "app/service/control.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"

namespace {

using namespace kx::app;
using namespace kx::app::service;

// Console logging of a command process goes to standard error, at the level the
// level variable names ("INFO" by default).
void setupConsoleLogging() {
    // Creating the logger also registers its name, and spdlog throws for a name already taken, so
    // this runs once per process. Using standard error keeps the version and help texts on
    // standard output free of log lines.
    auto logger = spdlog::stderr_color_mt("kestrelix");
    std::string level = std::getenv(LOG_LEVEL_VAR) ? std::getenv(LOG_LEVEL_VAR) : "INFO";
    kx::trading::lowerInPlace(level);
    if (level == "warning") level = "warn";
    if (level == "error") level = "err";
    if (level == "critical") level = "critical";
    auto lvl = spdlog::level::from_str(level);
    // from_str answers off for a name it does not know. Only a literal "off" may silence the log;
    // other unknown names fall back to info.
    logger->set_level(lvl == spdlog::level::off && level != "off" ? spdlog::level::info : lvl);
    logger->set_formatter(kx::util::log::makeFormatter("%Y-%m-%d %H:%M:%S.%e | %^%*%$ | %v"));
    spdlog::set_default_logger(logger);
}

// Ctrl-C while a command runs ends it with "Aborted!" and status 1.
void onInterrupt(int) {
    // A signal handler may call only async-signal-safe functions, hence write and _exit instead of
    // streams and exit. No destructors run and no buffers are flushed.
    static const char msg[] = "Aborted!\n";
    (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
    ::_exit(1);
}

// Parses the command line, runs at most one subcommand and returns the process status; exceptions
// from the service calls pass through to main.
int runit(int argc, char** argv) {
    CLI::App app{"", "kestrelix"};
    app.set_help_flag("--help", "Show this message and exit.");
    bool version = false;
    app.add_flag("-V,--version", version, "Show the version and exit.");
    // Zero subcommands must be allowed, or -V alone would be a parse error.
    app.require_subcommand(0, 1);

    StartArgs args{GATEWAY_HOST, GATEWAY_PORT, {}, {}, {}};
    std::string ibkrHost = DEFAULT_IBKR_HOST;
    int ibkrPort = DEFAULT_IBKR_PORT;
    int clientId = 0;
    auto* start = app.add_subcommand("start", "Start Kestrelix Gateway service.");
    start->set_help_flag("--help", "Show this message and exit.");
    start->add_option("--host", args.host, "API bind host")->capture_default_str();
    start->add_option("--port", args.port, "API bind port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    // default_str changes only the help text; the variable itself starts from the built-in
    // default.
    auto* ibkrHostOpt = start->add_option("--ibkr-host", ibkrHost, "IBKR Gateway host")
                            ->default_str("$KESTRELIX_IBKR_HOST or 127.0.0.1");
    auto* ibkrPortOpt = start->add_option("--ibkr-port", ibkrPort, "IBKR Gateway port")
                            ->default_str("$KESTRELIX_IBKR_PORT or 4001")
                            ->check(CLI::Range(1, 65535));
    auto* clientIdOpt = start->add_option(
        "--client-id", clientId, "IBKR Client ID (overrides KESTRELIX_IBKR_CLIENT_ID env var)");
    auto* status = app.add_subcommand("status", "Check Kestrelix Gateway service status.");
    auto* stop = app.add_subcommand("stop", "Stop Kestrelix Gateway service.");
    auto* restart = app.add_subcommand("restart", "Restart Kestrelix Gateway service.");
    for (auto* sub : {status, stop, restart})
        sub->set_help_flag("--help", "Show this message and exit.");

    std::signal(SIGINT, onInterrupt);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp derives from ParseError, so it has to be caught first to keep its success
        // status.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // exit prints the message, but its own code is dropped so that every usage error ends with
        // 2.
        app.exit(e);
        return 2;
    }
    // Checked before the subcommands, so -V together with start prints the version and starts
    // nothing.
    if (version) {
        std::cout << VERSION << " (Kestrelix)" << std::endl;
        return 0;
    }
    if (start->parsed()) {
        // Copied only when the option was typed, so that the service can tell a given value from
        // an absent one, even if it equals the default.
        if (ibkrHostOpt->count()) args.ibkrHost = ibkrHost;
        if (ibkrPortOpt->count()) args.ibkrPort = ibkrPort;
        if (clientIdOpt->count()) args.clientId = clientId;
        return kx::app::service::start(args);
    }
    if (status->parsed()) return kx::app::service::status();
    if (stop->parsed()) return kx::app::service::stop();
    if (restart->parsed()) return kx::app::service::restart();
    // Reached when neither a subcommand nor -V was given; the help goes out with the usage-error
    // status.
    std::cout << app.help();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Money texts follow the environment's LC_MONETARY; every other category stays "C"
    // so number texts and parsing are locale-free.
    std::setlocale(LC_MONETARY, "");
    applyLoadTimeEnvironment();
    // Set up before the commands are loaded, so that a failure there is logged through this
    // logger.
    setupConsoleLogging();
    try {
        kx::app::cmds::loadCommands();  // a duplicate name stops the executable here
    } catch (const std::exception& e) {
        kx::util::log::critical("{}", e.what());
        return 1;
    }
    try {
        return runit(argc, argv);
    } catch (const ExitRequest& e) {
        // Carries a status chosen deeper in the program out to here, so that the stack unwinds
        // before the process ends.
        return e.status();
    } catch (const std::exception& e) {
        kx::util::log::error("Kestrelix CLI error: {}", kx::util::log::describe(e));
        return 1;
    }
}

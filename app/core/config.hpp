#pragma once
// Configuration of the service commands: the configuration directory, the gateway's
// default address, the load-time environment defaults and the configuration read.

#include <string>

namespace kx::app {

inline constexpr const char* VERSION = "2.1.2";
inline constexpr const char* GATEWAY_HOST = "127.0.0.1";
inline constexpr int GATEWAY_PORT = 18080;
inline constexpr const char* DEFAULT_IBKR_HOST = "127.0.0.1";
inline constexpr int DEFAULT_IBKR_PORT = 4001;
// The logging facility's level variable (the level of its console output).
inline constexpr const char* LOG_LEVEL_VAR = "SPDLOG_LEVEL";

// `~/.kestrelix` with the home directory expanded; not moved by KESTRELIX_DATA_DIR.
std::string get_config_dir();

// The values the configuration read yields, in its order.
struct Config {
    std::string accountId;
    std::string ibkrHost;
    int ibkrPort = DEFAULT_IBKR_PORT;
    int clientId = 0;
    double refresh = 3.33;
};

// Entry load step: `./.env` without override, then the defaults of the log level
// variable ("INFO") and KESTRELIX_DATA_DIR (the configuration directory).
void applyLoadTimeEnvironment();

// Loads the first `.env` of `./.env`, `<config dir>/.env` that exists, overriding.
// A directory at the first path still stops the search (nothing is loaded).
void load_config();

// load_config(), then the five values. A missing account id logs
// "Please provide KESTRELIX_IBKR_ACCOUNT_ID" and raises ExitRequest(1); a value
// that does not convert raises util::Error naming the variable.
Config get_config();

// Conversions of configuration texts (white space around the number allowed).
int parseConfigInt(const std::string& name, const std::string& text);
double parseConfigFloat(const std::string& name, const std::string& text);

}  // namespace kx::app

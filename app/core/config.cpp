/*
 * Builds the program's configuration from environment variables, which dotenv files can supply.
 * applyLoadTimeEnvironment fills in defaults for logging and the data directory, while get_config
 * loads a dotenv file first and then reads and checks each setting. Malformed numbers throw an
 * error naming the variable; a missing account id logs a message and requests exit with code 1.
 */
#include "app/core/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "app/helpers/dotenv.hpp"
#include "app/core/exit.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace kx::app {
namespace {

std::string homeDir() {
    // An empty HOME counts as unset and falls through to the password database.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    throw util::Error("cannot find the home directory");
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // Only an unset variable takes the fallback; one set to empty text stays empty.
    return v ? std::string(v) : fallback;
}

}  // namespace

std::string get_config_dir() {
    return homeDir() + "/.kestrelix";
}

void applyLoadTimeEnvironment() {
    // This load precedes the defaults below, whose last argument 0 leaves existing values alone.
    loadDotenv(".env", false);
    ::setenv(LOG_LEVEL_VAR, "INFO", 0);
    ::setenv("KESTRELIX_DATA_DIR", get_config_dir().c_str(), 0);
}

void load_config() {
    // Only the first file found is loaded; the two are not merged. Both paths are built up front,
    // so a missing home directory throws even when a local file exists.
    for (const std::string& path : {std::string(".env"), get_config_dir() + "/.env"}) {
        if (exists(path)) {
            loadDotenv(path, true);
            return;
        }
    }
}

int parseConfigInt(const std::string& name, const std::string& text) {
    std::string t = trimmed(text);
    errno = 0;
    char* end = nullptr;
    long v = t.empty() ? 0 : std::strtol(t.c_str(), &end, 10);
    // The empty test must come first: strtol was not called then, and end is still null. ERANGE
    // catches values too big for long, and the limits catch those too big for int.
    if (t.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        throw util::Error(name + " must be an integer, not '" + text + "'");
    return static_cast<int>(v);
}

double parseConfigFloat(const std::string& name, const std::string& text) {
    std::string t = trimmed(text);
    char* end = nullptr;
    double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    // strtod accepts "inf" and "nan" and returns infinity on overflow, so the finite check is
    // needed as well.
    if (t.empty() || *end != '\0' || !std::isfinite(v))
        throw util::Error(name + " must be a number, not '" + text + "'");
    return v;
}

Config get_config() {
    load_config();
    Config c;
    const char* account = std::getenv("KESTRELIX_IBKR_ACCOUNT_ID");
    if (!account) {
        kx::util::log::error("Please provide KESTRELIX_IBKR_ACCOUNT_ID");
        throw ExitRequest(1);
    }
    c.accountId = account;
    // For the settings below, an unset variable keeps the value Config starts with, but an empty
    // one reaches the parser and throws.
    c.ibkrHost = envOr("KESTRELIX_IBKR_HOST", DEFAULT_IBKR_HOST);
    if (const char* v = std::getenv("KESTRELIX_IBKR_PORT"))
        c.ibkrPort = parseConfigInt("KESTRELIX_IBKR_PORT", v);
    if (const char* v = std::getenv("KESTRELIX_IBKR_CLIENT_ID"))
        c.clientId = parseConfigInt("KESTRELIX_IBKR_CLIENT_ID", v);
    if (const char* v = std::getenv("KESTRELIX_REFRESH"))
        c.refresh = parseConfigFloat("KESTRELIX_REFRESH", v);
    return c;
}

}  // namespace kx::app

/*
 * Saves the service's start options as one JSON object in the configuration directory and reads
 * them back for later commands. Writer and reader share the key names, so a key renamed in one
 * must change in the other. Reading gives a complete record or nothing.
 */
#include "app/service/options.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/core/config.hpp"
#include "util/error.hpp"
#include "util/writefile.hpp"

namespace kx::app::service {

std::string serviceOptionsFile() {
    return get_config_dir() + "/kestrelix.service.json";
}

void writeServiceOptions(const StartOptions& o) {
    nlohmann::ordered_json j = {{"host", o.host},
                                {"port", o.port},
                                {"ibkr_host", o.ibkrHost},
                                {"ibkr_port", o.ibkrPort},
                                {"client_id", nullptr}};
    // The key is written even without an id, as null, because the reader's at() throws when it is
    // missing.
    if (o.clientId) j["client_id"] = *o.clientId;
    if (!o.accountId.empty()) j["account_id"] = o.accountId;
    std::string path = serviceOptionsFile();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    util::writeFileReplacing(path, j.dump());
}

std::optional<StartOptions> readServiceOptions() {
    std::ifstream in(serviceOptionsFile());
    if (!in) return std::nullopt;
    try {
        auto j = nlohmann::ordered_json::parse(in);
        StartOptions o;
        o.host = j.at("host").get<std::string>();
        o.port = j.at("port").get<int>();
        o.ibkrHost = j.at("ibkr_host").get<std::string>();
        o.ibkrPort = j.at("ibkr_port").get<int>();
        if (!j.at("client_id").is_null()) o.clientId = j.at("client_id").get<int>();
        // Optional: a record without this key still loads and leaves accountId empty.
        if (auto a = j.find("account_id"); a != j.end() && a->is_string())
            o.accountId = a->get<std::string>();
        // One bad port, such as 0 or 70000, discards the whole record, just as a parse error does.
        if (o.port <= 0 || o.port > 65535 || o.ibkrPort <= 0 || o.ibkrPort > 65535)
            return std::nullopt;
        return o;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string connectHost(const std::string& host) {
    if (host == "0.0.0.0" || host.empty()) return "127.0.0.1";
    if (host == "::") return "::1";
    return host;
}

}  // namespace kx::app::service

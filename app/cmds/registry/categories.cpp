// The category packages of the command package and their CATEGORY.

#include <map>

#include "app/cmds/base.hpp"

namespace kx::app::cmds {

// Matches the whole path: "kestrelix.cmds.quotes" gives "Live Market Quotes", while a module path
// below it gives an empty outer optional.
std::optional<std::optional<std::string>> categoryPackage(const std::string& packagePath) {
    static const std::map<std::string, std::string> packages = {
        {"kestrelix.cmds.connection", "Connection"},
        {"kestrelix.cmds.indicators", "Technical Indicators"},
        {"kestrelix.cmds.orders", "Order Management"},
        {"kestrelix.cmds.portfolio", "Portfolio"},
        {"kestrelix.cmds.predicates", "Predicate Management"},
        {"kestrelix.cmds.quote_mgmt", "Quote Management"},
        {"kestrelix.cmds.quotes", "Live Market Quotes"},
        {"kestrelix.cmds.schedule", "Schedule Management"},
        {"kestrelix.cmds.tasks", "Task Management"},
        {"kestrelix.cmds.utilities", "Utilities"},
    };
    auto it = packages.find(packagePath);
    if (it == packages.end()) return std::nullopt;
    // Wrapped explicitly so that both optional layers are filled. A found package therefore has a
    // name, and only the outer layer signals "not a category package".
    return std::optional<std::string>(it->second);
}

}  // namespace kx::app::cmds

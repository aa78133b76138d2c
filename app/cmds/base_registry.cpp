/*
 * Keeps the list of registered command classes and turns it into the category, name and class map
 * that dispatching starts from. Decorating a class writes its names and category onto it and
 * appends its address; build_op_map later reads those fields, so it sees only classes decorated
 * before it runs. The registry holds plain pointers, so each registered class must outlive it.
 */
#include <algorithm>
#include <map>

#include "app/cmds/base.hpp"
#include "util/error.hpp"

namespace kx::app::cmds {
namespace {

std::vector<std::string> splitDots(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = path.find('.', start);
        // For the last piece `dot` is npos, and substr cuts the oversized length at the end of the
        // text. An empty path yields one empty part.
        parts.push_back(path.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

std::vector<CommandClass*>& _COMMAND_REGISTRY() {
    // A function-local static exists from its first use, so registration does not depend on the
    // order in which source files initialise.
    static std::vector<CommandClass*> registry;
    return registry;
}

std::unordered_map<const CommandClass*, std::string>& _COMMAND_SOURCES() {
    static std::unordered_map<const CommandClass*, std::string> sources;
    return sources;
}

command::command(std::vector<std::string> names, std::optional<std::string> category)
    : names_(std::move(names)), category_(std::move(category)) {}

command::command(const char* name) : names_{name} {}

CommandClass& command::operator()(CommandClass& cls) const {
    std::string category;
    if (category_) {
        category = *category_;
    } else {
        // "kestrelix.cmds.connection.rid" splits into four parts, and the first three form the
        // package "kestrelix.cmds.connection".
        auto parts = splitDots(cls.modulePath);
        if (parts.size() < 3 || parts[0] != "kestrelix" || parts[1] != "cmds")
            throw util::Error("Command " + cls.className +
                              " must be in kestrelix.cmds.<category> package structure");
        std::string package = parts[0] + "." + parts[1] + "." + parts[2];
        auto found = categoryPackage(package);
        if (!found)
            throw util::Error("Cannot import category package " + package + " for " +
                              cls.className);
        if (!*found)
            throw util::Error("Category package " + package + " must define CATEGORY constant");
        category = **found;
    }
    // Written only once the category is settled, so a throw above leaves the class and the
    // registry untouched.
    cls.__command_category__ = category;
    cls.__command_names__ = names_;
    _COMMAND_REGISTRY().push_back(&cls);
    return cls;
}

OpMap build_op_map(const std::vector<CommandClass*>& registry) {
    OpMap result;
    // Remembers which category and class took each name, so a clash between categories can name
    // both sides.
    std::map<std::string, std::pair<std::string, const CommandClass*>> seen;
    for (CommandClass* cls : registry) {
        const std::string& category = cls->__command_category__;
        auto cat = std::find_if(result.begin(), result.end(),
                                [&](const auto& c) { return c.first == category; });
        // Inserting may move the vector's elements, so `cat` takes the iterator that insert
        // returns.
        if (cat == result.end()) cat = result.insert(result.end(), {category, {}});
        for (const std::string& name : cls->__command_names__) {
            // Runs before the `seen` test, which also knows this category's names and would report
            // the clash as one across categories.
            auto here = std::find_if(cat->second.begin(), cat->second.end(),
                                     [&](const auto& e) { return e.first == name; });
            if (here != cat->second.end())
                throw util::Error("Duplicate command name '" + name + "' in category '" + category +
                                  "': " + here->second->className + " and " + cls->className);
            if (auto s = seen.find(name); s != seen.end())
                throw util::Error("Duplicate command name '" + name + "' across categories:\n  - " +
                                  s->second.first + ": " + s->second.second->className + "\n  - " +
                                  category + ": " + cls->className);
            seen.emplace(name, std::make_pair(category, cls));
            cat->second.emplace_back(name, cls);
        }
    }
    return result;
}

OpMap build_op_map() {
    return build_op_map(_COMMAND_REGISTRY());
}

}  // namespace kx::app::cmds

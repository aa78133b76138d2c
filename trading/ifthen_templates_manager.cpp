// The multi-template manager: executors registered by template name, and the
// instance operations forwarded under the full instance name.

#include "trading/ifthen_templates.hpp"

namespace kx::trading::templates {

namespace {

// Keeps one executor per template name and forwards instance operations to it. The from_ methods
// register an executor, or return the one already there when its source id matches; the other
// methods find it by name and pass on the full instance name built here, so template "flip" and
// instance "es" act on "flip.es". Methods differ in how they treat an unknown template: activation
// and rendering throw, while deactivation and most queries answer with false, zero or nothing. The
// executors share the manager's runtime and keep the instance records themselves.
std::string fullName(const std::string& templateName, const std::string& instanceName) {
    return templateName + "." + instanceName;
}

// Gives the form "['a', 'b']", or "[]" when no template is registered; pyRepr does the quoting of
// each name.
std::string pyNameList(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + tmpl::pyRepr(tmpl::Json(n));
    return "[" + out + "]";
}

// Only the common start of the message; from_builtin, from_file and from_string each add their own
// ending.
std::string clash(const std::string& name, const std::string& source) {
    return "Template name '" + name + "' already exists with source '" + source + "'";
}

}  // namespace

using Executor = IfThenMultiTemplateManager::Executor;

// builtin_name must be the full table key, suffix included. Registering the same builtin twice
// under one name returns the first executor with its instances intact.
Executor& IfThenMultiTemplateManager::from_builtin(const std::string& builtin_name,
                                                   std::optional<std::string> template_name) {
    std::string name = builtin_name;
    if (!template_name) {
        // Removes each ".dsl" wherever it stands, so "simple_flipper.dsl" is registered as
        // "simple_flipper". A name given by the caller is used unchanged.
        for (size_t at; (at = name.find(".dsl")) != std::string::npos;) name.erase(at, 4);
    } else {
        name = *template_name;
    }
    if (auto it = _executors.find(name); it != _executors.end()) {
        // The source id tells a repeated call from a real clash: the same id returns the existing
        // executor, another id under this name is refused so that running instances are not
        // replaced.
        if (it->second->template_source_id == "builtin:" + builtin_name) return *it->second;
        throw TemplateArgumentError(clash(name, it->second->template_source_id) +
                                    ", cannot register builtin '" + builtin_name +
                                    "' with the same name. Use a different template name.");
    }
    // Made before the map is touched, so an unknown builtin throws without leaving an entry
    // behind.
    auto made = Executor::from_builtin(ifthen_runtime, builtin_name);
    // The reference is to the executor and not to the map slot, so it stays valid while further
    // templates are registered.
    return *_executors.insert_or_assign(name, std::move(made)).first->second;
}

// Without a given name the file name without directory and last extension is used: "dir/flip.dsl"
// becomes "flip".
Executor& IfThenMultiTemplateManager::from_file(const std::filesystem::path& template_path,
                                                std::optional<std::string> template_name) {
    const std::string name = template_name ? *template_name : template_path.stem().string();
    if (auto it = _executors.find(name); it != _executors.end()) {
        // Only the normalised path is compared. A repeated call returns the registered executor
        // and does not read the file again.
        if (it->second->template_source_id == Executor::fileSourceId(template_path))
            return *it->second;
        throw TemplateArgumentError(clash(name, it->second->template_source_id) +
                                    ", cannot register file '" + template_path.string() +
                                    "' with the same name. Use a different template name.");
    }
    auto made = Executor::from_file(ifthen_runtime, template_path);
    return *_executors.insert_or_assign(name, std::move(made)).first->second;
}

Executor& IfThenMultiTemplateManager::from_string(const std::string& template_content,
                                                  const std::string& template_name) {
    // The id is derived from the content, so the same name with the same text is a repeat, and
    // with a changed text a clash.
    const std::string expected = "string:" + sha256Hex(template_content).substr(0, 12);
    if (auto it = _executors.find(template_name); it != _executors.end()) {
        if (it->second->template_source_id == expected) return *it->second;
        throw TemplateArgumentError(clash(template_name, it->second->template_source_id) +
                                    ", but expected '" + expected + "' for the provided content");
    }
    // The id is passed explicitly because Executor::from_string would otherwise make one from MD5,
    // which could not match the SHA-256 one expected on the next call.
    auto made = Executor::from_string(ifthen_runtime, template_content, expected);
    return *_executors.insert_or_assign(template_name, std::move(made)).first->second;
}

// Never creates an entry, unlike operator[] of the standard maps; an unknown name throws, and the
// message lists the registered names.
Executor& IfThenMultiTemplateManager::operator[](const std::string& template_name) {
    auto it = _executors.find(template_name);
    if (it == _executors.end())
        throw TemplateArgumentError(
            "Template '" + template_name +
            "' not found. You must explicitly create it first using from_builtin(), from_file(), "
            "or from_string(). Available templates: " +
            pyNameList(get_template_names()));
    return *it->second;
}

// The lookup behind activation, rendering and validation. It is const yet returns a changeable
// executor, because the map holds pointers and their targets are not part of the manager's
// constness.
Executor& IfThenMultiTemplateManager::_get_executor(const std::string& template_name) const {
    auto it = _executors.find(template_name);
    if (it == _executors.end())
        throw TemplateArgumentError(
            "Template '" + template_name +
            "' not found. You must explicitly create it first using from_builtin(), from_file(), "
            "or from_string().");
    return *it->second;
}

// The lookup for recording and reading performance events, with a shorter message than
// _get_executor.
Executor& IfThenMultiTemplateManager::found(const std::string& template_name) const {
    auto it = _executors.find(template_name);
    if (it == _executors.end())
        throw TemplateArgumentError("Template '" + template_name + "' not found");
    return *it->second;
}

// The lookup for queries where an unknown template is an ordinary answer; callers must test the
// result for null.
const Executor* IfThenMultiTemplateManager::soft(const std::string& template_name) const {
    auto it = _executors.find(template_name);
    return it == _executors.end() ? nullptr : it->second.get();
}

std::vector<std::string> IfThenMultiTemplateManager::get_template_names() const {
    std::vector<std::string> out;
    for (const auto& [name, e] : _executors) out.push_back(name);
    return out;
}

// Gives the names under which from_builtin registers by default, not the keys it looks up, which
// carry the suffix.
std::vector<std::string> IfThenMultiTemplateManager::get_available_builtin_names() {
    std::vector<std::string> out;
    for (const auto& [key, text] : BUILTIN_TEMPLATES()) {
        std::string name = key;
        for (size_t at; (at = name.find(".dsl")) != std::string::npos;) name.erase(at, 4);
        out.push_back(name);
    }
    return out;
}

IfThenMultiTemplateManager::LoadTriple IfThenMultiTemplateManager::activate(
    const std::string& template_name, const std::string& instance_name,
    const TemplateArgs& template_args, bool enable) {
    // The executor checks the arguments and renders before it stores anything, so missing
    // variables leave the runtime untouched.
    return _get_executor(template_name)
        .create_and_activate(fullName(template_name, instance_name), template_args, enable);
}

// For text that has been rendered already, for instance through populator. The parameters are only
// recorded for the metadata: they are neither rendered nor validated here.
IfThenMultiTemplateManager::LoadTriple IfThenMultiTemplateManager::activate_from_populated_dsl(
    const std::string& template_name, const std::string& instance_name, const std::string& dsl_text,
    bool enable, std::optional<TemplateArgs> template_parameters) {
    return _get_executor(template_name)
        .activate(fullName(template_name, instance_name), dsl_text, enable,
                  std::move(template_parameters));
}

// First half of an activation in steps: the caller steps the returned FlowStore until it is done
// and then calls record_instance with the same names.
FlowStore IfThenMultiTemplateManager::store_instance(const std::string& template_name,
                                                     const std::string& instance_name,
                                                     FlowPlan plan, bool enable) {
    return _get_executor(template_name)
        .store_instance(fullName(template_name, instance_name), std::move(plan), enable);
}

// Second half of an activation in steps. Until it succeeds the instance appears in no listing and
// deactivate cannot find it. It throws if the name has been taken in the meantime.
IfThenMultiTemplateManager::LoadTriple IfThenMultiTemplateManager::record_instance(
    const std::string& template_name, const std::string& instance_name, const std::string& dsl_text,
    FlowStore& stored, std::optional<TemplateArgs> template_parameters) {
    return _get_executor(template_name)
        .record_instance(fullName(template_name, instance_name), dsl_text, stored,
                         std::move(template_parameters));
}

bool IfThenMultiTemplateManager::deactivate(const std::string& template_name,
                                            const std::string& instance_name) {
    auto it = _executors.find(template_name);
    // An unknown template gives false just as an unknown instance does; the order of the two tests
    // keeps the end iterator from being used.
    return it != _executors.end() && it->second->deactivate(fullName(template_name, instance_name));
}

// Stops the instances but keeps the template registered, so it can be activated again without a
// new from_ call. Returns how many were stopped.
int64_t IfThenMultiTemplateManager::deactivate_template(const std::string& template_name) {
    auto it = _executors.find(template_name);
    return it == _executors.end() ? 0 : it->second->deactivate_all();
}

int64_t IfThenMultiTemplateManager::deactivate_all() {
    int64_t n = 0;
    // The executors stay in the map; only their instances are removed, and the counts add up
    // across templates.
    for (auto& [name, e] : _executors) n += e->deactivate_all();
    return n;
}

std::vector<std::string> IfThenMultiTemplateManager::list_all_active() const {
    std::vector<std::string> out;
    // Names come out grouped by template and already in full form. They are moved out of the
    // temporary list, which lives until the inner loop ends.
    for (const auto& [name, e] : _executors)
        for (auto& n : e->list_active()) out.push_back(std::move(n));
    return out;
}

std::vector<std::string> IfThenMultiTemplateManager::list_active_for_template(
    const std::string& template_name) const {
    const Executor* e = soft(template_name);
    // An empty list can mean an unknown template or one without active instances.
    return e ? e->list_active() : std::vector<std::string>{};
}

util::OrderedMap<std::string, ActiveTemplateSummary> IfThenMultiTemplateManager::get_active_summary()
    const {
    util::OrderedMap<std::string, ActiveTemplateSummary> out;
    for (const auto& [name, e] : _executors)
        for (auto& [k, v] : e->get_active_summary()) out.insert_or_assign(k, v);
    return out;
}

std::optional<TemplateInfo> IfThenMultiTemplateManager::get_template_info(
    const std::string& template_name) const {
    const Executor* e = soft(template_name);
    if (!e) return std::nullopt;
    auto vars = e->get_template_variables();
    // Taken once, so the list and the count beside it describe the same moment.
    auto active = e->list_active();
    return TemplateInfo{template_name, e->template_source_id,
                        std::vector<std::string>(vars.begin(), vars.end()), active,
                        static_cast<int64_t>(active.size())};
}

void IfThenMultiTemplateManager::state_update(const std::string& template_name,
                                              const std::string& instance_name,
                                              const tmpl::Json& event_data) {
    // Throws for an unknown template, but the instance name is not checked: a misspelt one starts
    // an event list of its own.
    found(template_name).state_update(fullName(template_name, instance_name), event_data);
}

PerformanceSummary IfThenMultiTemplateManager::get_performance_summary(
    const std::string& template_name, const std::string& instance_name) const {
    // An instance without events gets a summary with just its name set, not an error.
    return found(template_name).score_summary(fullName(template_name, instance_name));
}

util::OrderedMap<std::string, PerformanceSummary>
IfThenMultiTemplateManager::get_all_performance_summaries() const {
    util::OrderedMap<std::string, PerformanceSummary> out;
    for (const auto& [name, e] : _executors)
        for (const auto& n : e->list_active()) out.insert_or_assign(n, e->score_summary(n));
    return out;
}

std::vector<tmpl::Json> IfThenMultiTemplateManager::get_performance_events(
    const std::string& template_name, const std::string& instance_name) const {
    // The events come back oldest first, with their metadata merged in; an unknown instance gives
    // an empty list.
    return found(template_name).score_get(fullName(template_name, instance_name));
}

std::set<std::string> IfThenMultiTemplateManager::get_template_variables(
    const std::string& template_name) const {
    return _get_executor(template_name).get_template_variables();
}

// The first value is true when nothing is missing; otherwise the set names the variables that were
// not given.
std::pair<bool, std::set<std::string>> IfThenMultiTemplateManager::validate_template_args(
    const std::string& template_name, const TemplateArgs& template_args) const {
    return _get_executor(template_name).validate_template_args(template_args);
}

std::string IfThenMultiTemplateManager::preview_template(const std::string& template_name,
                                                         const TemplateArgs& template_args) const {
    // Rendering comes first and throws on missing variables, so the parser below sees only
    // complete text. It runs without a runtime and its result is dropped: it is called for the
    // error it may throw.
    std::string text = _get_executor(template_name).populate_template(template_args);
    // Shown only once it reads as the flow language: a file that is no template
    // renders to itself, and shows no further than the line at fault.
    IfThenDSLLoader(nullptr).parseText(text);
    return text;
}

// Missing variables throw here at once; the rendering waits until the returned function is called.
// That function holds copies, so it does not refer back to this manager.
std::function<std::string()> IfThenMultiTemplateManager::populator(
    const std::string& template_name, const TemplateArgs& template_args) const {
    return _get_executor(template_name).populator(template_args);
}

util::OrderedMap<std::string, TemplateMetadata>
IfThenMultiTemplateManager::get_all_active_templates_comprehensive() const {
    util::OrderedMap<std::string, TemplateMetadata> out;
    for (const auto& [name, e] : _executors)
        for (auto& [k, v] : e->get_all_active_metadata()) out.insert_or_assign(k, v);
    return out;
}

std::optional<TemplateMetadata> IfThenMultiTemplateManager::get_template_instance_metadata(
    const std::string& template_name, const std::string& instance_name) const {
    const Executor* e = soft(template_name);
    // An unknown template and an instance that is not active both give an empty optional.
    return e ? e->get_comprehensive_metadata(fullName(template_name, instance_name)) : std::nullopt;
}

std::optional<TemplateDebugInfo> IfThenMultiTemplateManager::get_template_debug_info(
    const std::string& template_name, const std::string& instance_name) const {
    const Executor* e = soft(template_name);
    // As with the metadata, nothing is thrown for a name that is not found.
    return e ? e->get_template_debug_info(fullName(template_name, instance_name)) : std::nullopt;
}

}  // namespace kx::trading::templates

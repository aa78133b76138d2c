// The template executor: its three sources, the compile cache, rendering, and the
// instances it loads into the shared predicate runtime.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "trading/ifthen_templates.hpp"
#include "util/readfile.hpp"

namespace kx::trading::templates {

namespace fs = std::filesystem;

namespace {

// Turns a template text into running predicate instances. The from_ methods obtain the text from
// the built-in table, a file or a string, and _create_from_content compiles it through a cache
// shared by the executors. populate_template checks the arguments and renders flow language;
// activate plans that text, stores it into the runtime step by step and records the instance by
// name. _active_templates and _created_ids are written together by record_instance and erased
// together by deactivate. This helper gives two lower-case hex digits per digest byte, so MD5
// yields 32 characters and SHA-256 yields 64.
std::string digestHex(const std::string& text, const EVP_MD* md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), out, &len, md, nullptr) != 1)
        throw util::Error("digest failed");
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
    return hex;
}

// Uses the system clock so that the value can be compared with those from mtimeOf, which count
// from the same epoch.
double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Seconds since the epoch of what exists at `path`, if anything does.
std::optional<double> mtimeOf(const std::string& path) {
    // The error_code overloads keep file system errors from throwing; a failed lookup is reported
    // like an absent file.
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    auto t = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

// "a//b/./c/" -> "a/b/c"; "" -> "."; ".." stays; nothing is resolved.
std::string normalPath(const fs::path& p) {
    const std::string text = p.string();
    // The leading slash must be noted before splitting, since the split drops empty parts and "/a"
    // would otherwise come out as "a".
    const bool absolute = !text.empty() && text.front() == '/';
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, '/');)
        if (!part.empty() && part != ".") parts.push_back(part);
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

}  // namespace

std::string md5Hex(const std::string& text) {
    return digestHex(text, EVP_md5());
}

std::string sha256Hex(const std::string& text) {
    return digestHex(text, EVP_sha256());
}

// One cache for the process, created on first use, so executors made from the same source id and
// text share the compile work.
TemplateCache& _template_cache() {
    static TemplateCache cache;
    return cache;
}

// Entries are keyed by template_path, and the hash of the content decides whether one still fits.
// Other content under the same key compiles afresh and replaces the entry.
tmpl::CompiledTemplate TemplateCache::get_template(const std::string& template_path,
                                                   const std::string& content) {
    const std::string hash = md5Hex(content);
    const std::optional<double> mtime = mtimeOf(template_path);
    if (auto it = _cache.find(template_path); it != _cache.end()) {
        const CachedTemplate& entry = it->second;
        // A modification time counts only when something exists at the path; then the entry must
        // also be at least as new as it. Otherwise the hash alone decides.
        if (entry.content_hash == hash && (!mtime || entry.mtime >= *mtime)) return entry.template_;
    }
    // Compiled before the cache is touched, so a compile that throws leaves the earlier entry in
    // place.
    tmpl::CompiledTemplate compiled = tmpl::compile(content);
    _cache.insert_or_assign(template_path, CachedTemplate{compiled, mtime.value_or(nowSeconds()), hash});
    return compiled;
}

// ---- sources -------------------------------------------------------------------------

IfThenRuntimeTemplateExecutor::Ptr IfThenRuntimeTemplateExecutor::_create_from_content(
    std::shared_ptr<IfThenRuntime> runtime, std::string source_id, std::string template_content) {
    Ptr e(new IfThenRuntimeTemplateExecutor());
    // The parameters are moved from here on, so the later lines read the members instead.
    e->ifthen_runtime = std::move(runtime);
    e->template_source_id = std::move(source_id);
    e->_template_content = std::move(template_content);
    e->_dsl_loader = std::make_unique<IfThenDSLLoader>(e->ifthen_runtime);
    e->_compiled_template = _template_cache().get_template(e->template_source_id, e->_template_content);
    // The set of undeclared variables is what validate_template_args requires of the arguments.
    // Names the template sets itself, such as algo_path in the algo flipper, do not belong to it.
    e->_template_vars = tmpl::compile(e->_template_content, e->template_env).undeclaredVariables();
    return e;
}

IfThenRuntimeTemplateExecutor::Ptr IfThenRuntimeTemplateExecutor::from_builtin(
    std::shared_ptr<IfThenRuntime> runtime, const std::string& template_name) {
    const std::string* text = builtinTemplate(template_name);
    if (!text) {
        std::string keys;
        // Lists the keys with their ".dsl" suffix, which is the form the lookup accepts.
        for (const auto& [k, v] : BUILTIN_TEMPLATES()) keys += (keys.empty() ? "" : ", ") + k;
        throw TemplateArgumentError("Built-in template '" + template_name +
                                    "' not found. Available: " + keys);
    }
    return _create_from_content(std::move(runtime), "builtin:" + template_name, *text);
}

// Must build the id just as from_file does, since the manager compares the two to recognise a file
// it has already registered. "a//b.dsl" and "a/b.dsl" agree; a relative and an absolute path to
// one file do not.
std::string IfThenRuntimeTemplateExecutor::fileSourceId(const fs::path& path) {
    return "file:" + normalPath(path);
}

IfThenRuntimeTemplateExecutor::Ptr IfThenRuntimeTemplateExecutor::from_file(
    std::shared_ptr<IfThenRuntime> runtime, const fs::path& template_path) {
    const std::string path = normalPath(template_path);
    std::error_code ec;
    if (!fs::exists(path, ec)) throw TemplateNotFoundError("Template file not found: " + path);
    // Checked before reading so that a directory gives a clear message of its own.
    if (fs::is_directory(path, ec))
        throw TemplateReadError("Failed to read template file " + path + ": Is a directory");
    std::string bytes;
    try {
        bytes = util::readNamedFile(path);
    } catch (const util::FileReadError& e) {
        throw TemplateReadError("Failed to read template file " + path + ": " + e.what());
    }
    std::string text;
    // Line ends become "\n": "a\r\nb\rc" turns into "a\nb\nc". The same template saved with other
    // line ends therefore has the same content hash.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            text += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            text += bytes[i];
        }
    }
    return _create_from_content(std::move(runtime), "file:" + path, std::move(text));
}

IfThenRuntimeTemplateExecutor::Ptr IfThenRuntimeTemplateExecutor::from_string(
    std::shared_ptr<IfThenRuntime> runtime, const std::string& template_content,
    std::optional<std::string> source_id) {
    // Also true for a text of length zero, so blank and empty content are refused alike.
    if (template_content.find_first_not_of(" \t\r\n\f\v") == std::string::npos)
        throw TemplateArgumentError("Template content cannot be empty");
    // The default id is "string:" and the first 12 hex digits of the MD5, so equal content gets an
    // equal id.
    std::string id = source_id ? *source_id : "string:" + md5Hex(template_content).substr(0, 12);
    return _create_from_content(std::move(runtime), std::move(id), template_content);
}

// ---- rendering -----------------------------------------------------------------------

std::pair<bool, std::set<std::string>> IfThenRuntimeTemplateExecutor::validate_template_args(
    const TemplateArgs& args) const {
    // Only presence counts: a null value passes and extra arguments are ignored. Arguments that
    // are no object leave every variable missing.
    std::set<std::string> missing;
    for (const auto& v : _template_vars)
        if (!args.is_object() || !args.contains(v)) missing.insert(v);
    return {missing.empty(), missing};
}

std::string IfThenRuntimeTemplateExecutor::populate_template(const TemplateArgs& template_args) const {
    return populator(template_args)();
}

std::function<std::string()> IfThenRuntimeTemplateExecutor::populator(
    const TemplateArgs& template_args) const {
    // Checked here and not inside the returned function, so missing variables are reported at once
    // and not when rendering starts.
    auto [ok, missing] = validate_template_args(template_args);
    if (!ok) {
        std::string names;
        for (const auto& m : missing) names += (names.empty() ? "'" : ", '") + m + "'";
        throw TemplateArgumentError("Missing required template variables: {" + names + "}");
    }
    if (!_compiled_template) throw TemplateArgumentError("Template not compiled - this should not happen");
    // The function holds its own copies of the compiled template and the arguments, so it can run
    // later and does not depend on the executor still existing.
    return [compiled = *_compiled_template, args = template_args] {
        try {
            return compiled.render(args);
        } catch (const tmpl::TemplateError& e) {
            throw TemplateArgumentError(std::string("Template rendering failed: ") + e.what());
        }
    };
}

// ---- instances -----------------------------------------------------------------------

IfThenRuntimeTemplateExecutor::LoadTriple IfThenRuntimeTemplateExecutor::activate(
    const std::string& name, const std::string& dsl_text, bool enable,
    std::optional<TemplateArgs> template_parameters) {
    // The plan is made before the name is checked. store_instance and record_instance are separate
    // so that a caller can drive the steps itself; here they run in one go.
    FlowStore stored = store_instance(name, _dsl_loader->plan(dsl_text), enable);
    while (!stored.done()) stored.step();
    return record_instance(name, dsl_text, stored, std::move(template_parameters));
}

FlowStore IfThenRuntimeTemplateExecutor::store_instance(const std::string& name, FlowPlan plan,
                                                        bool enable) {
    // An early refusal, before anything is stored. It does not reserve the name, so
    // record_instance has to check again.
    if (_active_templates.contains(name))
        throw TemplateArgumentError("Template '" + name + "' is already active");
    return _dsl_loader->store(std::move(plan), enable);
}

IfThenRuntimeTemplateExecutor::LoadTriple IfThenRuntimeTemplateExecutor::record_instance(
    const std::string& name, const std::string& dsl_text, FlowStore& stored,
    std::optional<TemplateArgs> template_parameters) {
    LoadTriple loaded = stored.finish();
    if (_active_templates.contains(name)) {
        // Another load may have taken the name while this one was being stepped. The predicates
        // created by this load are removed, since no record would exist through which deactivate
        // could find them.
        for (PredicateId pid : loaded.createdIds) ifthen_runtime->remove(pid);
        throw TemplateArgumentError("Template '" + name + "' is already active");
    }
    // activated_at is the moment of recording, after the storing has finished. The template text
    // and source id are copied into the record.
    _active_templates.insert_or_assign(
        name, ActiveTemplate{name, dsl_text, loaded.created, loaded.startIds, loaded.allIds,
                             localNow(), _template_content, std::move(template_parameters),
                             template_source_id});
    _created_ids[name] = loaded.createdIds;
    return loaded;
}

IfThenRuntimeTemplateExecutor::LoadTriple IfThenRuntimeTemplateExecutor::create_and_activate(
    const std::string& name, const TemplateArgs& template_args, bool enable) {
    std::string text = populate_template(template_args);
    // The arguments go along with the text so that the metadata can later show and validate them.
    return activate(name, text, enable, template_args);
}

bool IfThenRuntimeTemplateExecutor::deactivate(const std::string& name) {
    auto it = _active_templates.find(name);
    if (it == _active_templates.end()) return false;
    // The set merges the instance's ids with those created by its load, so an id found in both is
    // removed from the runtime once. It is a copy, independent of the record erased below.
    std::set<PredicateId> ids = it->second.all_ids;
    if (auto created = _created_ids.find(name); created != _created_ids.end())
        ids.insert(created->second.begin(), created->second.end());
    for (PredicateId pid : ids) ifthen_runtime->remove(pid);
    _active_templates.erase(name);
    _created_ids.erase(name);
    return true;
}

int64_t IfThenRuntimeTemplateExecutor::deactivate_all() {
    int64_t n = 0;
    // list_active returns a copy of the names, so erasing records inside the loop does not disturb
    // it. Each success adds 1.
    for (const auto& name : list_active()) n += deactivate(name);
    return n;
}

std::vector<std::string> IfThenRuntimeTemplateExecutor::list_active() const {
    std::vector<std::string> out;
    for (const auto& [name, rec] : _active_templates) out.push_back(name);
    return out;
}

// Points at the executor's own record, so changes through it take effect; it must not be used
// after the instance is deactivated.
ActiveTemplate* IfThenRuntimeTemplateExecutor::get_active_info(const std::string& name) {
    auto it = _active_templates.find(name);
    return it == _active_templates.end() ? nullptr : &it->second;
}

util::OrderedMap<std::string, ActiveTemplateSummary> IfThenRuntimeTemplateExecutor::get_active_summary()
    const {
    util::OrderedMap<std::string, ActiveTemplateSummary> out;
    for (const auto& [name, rec] : _active_templates)
        out.insert_or_assign(name, ActiveTemplateSummary{rec.activated_at, rec.created_count,
                                                         static_cast<int64_t>(rec.all_ids.size()),
                                                         static_cast<int64_t>(rec.start_ids.size())});
    return out;
}

}  // namespace kx::trading::templates

#pragma once
// Predicate templates: texts in the template markup (trading/template_engine.hpp)
// that render into flow-language programs. An executor holds one template (from a
// built-in, a file or a text) and runs its renderings as named instances in the
// shared predicate runtime; the manager registers executors by template name and
// forwards to them under the full instance name "<template>.<instance>".
//
// Everything is synchronous and in memory; the runtime is shared, not owned.
// Failures are TemplateArgumentError (bad names, texts, arguments),
// TemplateNotFoundError (no template file), TemplateReadError (an unreadable one);
// the flow loader's and the engine's errors pass through unchanged.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "trading/ifthen_dsl.hpp"
#include "trading/ifthen_runtime.hpp"
#include "trading/ifthen_templates_records.hpp"
#include "util/error.hpp"
#include "util/ordered_map.hpp"

namespace kx::trading::templates {

// A bad template name, text or argument: an error of the request.
class TemplateArgumentError : public util::InputError {
  public:
    using util::InputError::InputError;
};
// A template file named in the request that is missing or cannot be read: an
// error of the request.
class TemplateNotFoundError : public util::InputError {
  public:
    using util::InputError::InputError;
};
class TemplateReadError : public util::InputError {
  public:
    using util::InputError::InputError;
};

// The five built-in templates by key ("algo_flipper.dsl", ...), in their order.
const std::vector<std::pair<std::string, std::string>>& BUILTIN_TEMPLATES();
const std::string* builtinTemplate(const std::string& key);

// Lower-case hexadecimal digests of the UTF-8 bytes of `text`.
std::string md5Hex(const std::string& text);
std::string sha256Hex(const std::string& text);

// The process-wide cache of compiled templates by source id.
class TemplateCache {
  public:
    // The cached compilation when the key's entry holds the same content (and, when
    // a file exists at the key's path, is not older than it); else compiles afresh
    // with the engine's default settings and stores it.
    tmpl::CompiledTemplate get_template(const std::string& template_path,
                                        const std::string& content);
    void clear() { _cache.clear(); }
    size_t size() const { return _cache.size(); }

    std::map<std::string, CachedTemplate> _cache;
};
TemplateCache& _template_cache();

class IfThenRuntimeTemplateExecutor {
  public:
    using Ptr = std::shared_ptr<IfThenRuntimeTemplateExecutor>;
    using LoadTriple = IfThenLoadResult;

    // Factories. from_builtin: a key of BUILTIN_TEMPLATES, ".dsl" included.
    static Ptr from_builtin(std::shared_ptr<IfThenRuntime> runtime,
                            const std::string& template_name);
    static Ptr from_file(std::shared_ptr<IfThenRuntime> runtime,
                         const std::filesystem::path& template_path);
    static Ptr from_string(std::shared_ptr<IfThenRuntime> runtime,
                           const std::string& template_content,
                           std::optional<std::string> source_id = std::nullopt);
    // "file:" + the path in normal form: what from_file records for `path`.
    static std::string fileSourceId(const std::filesystem::path& path);

    // Sources and rendering.
    std::set<std::string> get_template_variables() const { return _template_vars; }
    std::pair<bool, std::set<std::string>> validate_template_args(const TemplateArgs& args) const;
    std::string populate_template(const TemplateArgs& template_args) const;
    // populate_template in two steps: the arguments are checked now, the returned
    // call renders and owns all it reads, so it may run on another thread.
    std::function<std::string()> populator(const TemplateArgs& template_args) const;

    // Instances. `enable` activates the flow's start names at the load; the load
    // reports the start ids either way.
    LoadTriple activate(const std::string& name, const std::string& dsl_text, bool enable = true,
                        std::optional<TemplateArgs> template_parameters = std::nullopt);
    LoadTriple create_and_activate(const std::string& name, const TemplateArgs& template_args,
                                   bool enable = true);
    // activate() in steps, for a caller on the event loop: the store of a text
    // planned beforehand (IfThenDSLLoader::plan), refused for a name already
    // active; then, once the caller has run it to its end, the instance's record.
    // When a start of the same name was recorded meanwhile, that one stays: what
    // this store made is removed and the name refused as already active.
    FlowStore store_instance(const std::string& name, FlowPlan plan, bool enable = true);
    LoadTriple record_instance(const std::string& name, const std::string& dsl_text,
                               FlowStore& stored,
                               std::optional<TemplateArgs> template_parameters = std::nullopt);
    // Removes every predicate the instance's load created, inner trees and groups
    // included; false when the name is not active.
    bool deactivate(const std::string& name);
    int64_t deactivate_all();
    std::vector<std::string> list_active() const;
    ActiveTemplate* get_active_info(const std::string& name);
    util::OrderedMap<std::string, ActiveTemplateSummary> get_active_summary() const;

    // Performance events.
    void state_update(const std::string& name, const tmpl::Json& event_data);
    std::vector<tmpl::Json> score_get(const std::string& name) const;
    PerformanceSummary score_summary(const std::string& name) const;

    // Metadata.
    std::optional<TemplateMetadata> get_comprehensive_metadata(const std::string& name) const;
    util::OrderedMap<std::string, TemplateMetadata> get_all_active_metadata() const;
    std::optional<TemplateDebugInfo> get_template_debug_info(const std::string& name) const;

    std::shared_ptr<IfThenRuntime> ifthen_runtime;
    std::string template_source_id;
    tmpl::Settings template_env{.trimBlocks = true, .lstripBlocks = true, .limits = {}};
    std::string _template_content;
    std::set<std::string> _template_vars;
    std::optional<tmpl::CompiledTemplate> _compiled_template;
    util::OrderedMap<std::string, ActiveTemplate> _active_templates;
    std::map<std::string, std::vector<PerformanceEvent>> _performance_events;

  private:
    IfThenRuntimeTemplateExecutor() = default;
    static Ptr _create_from_content(std::shared_ptr<IfThenRuntime> runtime, std::string source_id,
                                    std::string template_content);
    std::unique_ptr<IfThenDSLLoader> _dsl_loader;
    // Per instance: every id its load stored (the named ones are in all_ids).
    std::map<std::string, std::set<PredicateId>> _created_ids;
};

// Argument maps for the flipper templates.
TemplateArgs create_template_args_for_algo_flipper(
    const std::string& algo_symbol, const std::string& watch_symbol,
    const std::string& trade_symbol, const std::string& evict_symbol, int64_t timeframe,
    const std::string& algo, int64_t qty, std::optional<double> offset = std::nullopt,
    std::optional<int64_t> profit_pts = std::nullopt,
    std::optional<int64_t> loss_pts = std::nullopt, const std::string& flip_sides = "both");
TemplateArgs create_symbol_config_for_flipper(const std::string& algo_symbol,
                                              const std::string& watch_symbol,
                                              const std::string& trade_symbol,
                                              const std::string& evict_symbol,
                                              std::optional<int64_t> timeframe = std::nullopt,
                                              std::optional<std::string> algo = std::nullopt,
                                              std::optional<int64_t> qty = std::nullopt);

class IfThenMultiTemplateManager {
  public:
    using Executor = IfThenRuntimeTemplateExecutor;
    using LoadTriple = IfThenLoadResult;

    explicit IfThenMultiTemplateManager(std::shared_ptr<IfThenRuntime> runtime)
        : ifthen_runtime(std::move(runtime)) {}

    // Registration: the executor registered under the name once the call returns.
    Executor& from_builtin(const std::string& builtin_name,
                           std::optional<std::string> template_name = std::nullopt);
    Executor& from_file(const std::filesystem::path& template_path,
                        std::optional<std::string> template_name = std::nullopt);
    Executor& from_string(const std::string& template_content, const std::string& template_name);

    Executor& operator[](const std::string& template_name);
    bool contains(const std::string& template_name) const { return _executors.contains(template_name); }
    std::vector<std::string> get_template_names() const;
    static std::vector<std::string> get_available_builtin_names();

    LoadTriple activate(const std::string& template_name, const std::string& instance_name,
                        const TemplateArgs& template_args, bool enable = true);
    LoadTriple activate_from_populated_dsl(
        const std::string& template_name, const std::string& instance_name,
        const std::string& dsl_text, bool enable = true,
        std::optional<TemplateArgs> template_parameters = std::nullopt);
    // The executor's store_instance and record_instance under the full instance name.
    FlowStore store_instance(const std::string& template_name, const std::string& instance_name,
                             FlowPlan plan, bool enable = true);
    LoadTriple record_instance(const std::string& template_name, const std::string& instance_name,
                               const std::string& dsl_text, FlowStore& stored,
                               std::optional<TemplateArgs> template_parameters = std::nullopt);
    bool deactivate(const std::string& template_name, const std::string& instance_name);
    int64_t deactivate_template(const std::string& template_name);
    int64_t deactivate_all();
    std::vector<std::string> list_all_active() const;
    std::vector<std::string> list_active_for_template(const std::string& template_name) const;
    util::OrderedMap<std::string, ActiveTemplateSummary> get_active_summary() const;
    std::optional<TemplateInfo> get_template_info(const std::string& template_name) const;
    void state_update(const std::string& template_name, const std::string& instance_name,
                      const tmpl::Json& event_data);
    PerformanceSummary get_performance_summary(const std::string& template_name,
                                               const std::string& instance_name) const;
    util::OrderedMap<std::string, PerformanceSummary> get_all_performance_summaries() const;
    std::vector<tmpl::Json> get_performance_events(const std::string& template_name,
                                                   const std::string& instance_name) const;
    std::set<std::string> get_template_variables(const std::string& template_name) const;
    std::pair<bool, std::set<std::string>> validate_template_args(
        const std::string& template_name, const TemplateArgs& template_args) const;
    std::string preview_template(const std::string& template_name,
                                 const TemplateArgs& template_args) const;
    // The executor's populator (checks the arguments now, renders when called).
    std::function<std::string()> populator(const std::string& template_name,
                                           const TemplateArgs& template_args) const;
    util::OrderedMap<std::string, TemplateMetadata> get_all_active_templates_comprehensive() const;
    std::optional<TemplateMetadata> get_template_instance_metadata(
        const std::string& template_name, const std::string& instance_name) const;
    std::optional<TemplateDebugInfo> get_template_debug_info(
        const std::string& template_name, const std::string& instance_name) const;

    // Reports (trading/ifthen_templates_reports.cpp).
    SystemHealthReport get_system_health_report() const;
    util::OrderedMap<std::string, TemplateValidationResult> validate_all_templates() const;
    TemplateUsageStatistics get_template_usage_statistics() const;
    TemplateConfigurationExport export_template_configurations(bool include_performance = true) const;
    PerformanceAnalytics get_performance_analytics() const;
    void clear_template_cache();
    bool remove_template(const std::string& template_name);

    std::shared_ptr<IfThenRuntime> ifthen_runtime;
    util::OrderedMap<std::string, std::shared_ptr<Executor>> _executors;

  private:
    Executor& _get_executor(const std::string& template_name) const;
    const Executor* soft(const std::string& template_name) const;
    Executor& found(const std::string& template_name) const;  // the not-found failure
    // One entry per active instance over all templates: full name, metadata, template.
    struct WalkEntry {
        std::string name;
        TemplateMetadata metadata;
        std::string templateName;
    };
    std::vector<WalkEntry> walk() const;
};

}  // namespace kx::trading::templates

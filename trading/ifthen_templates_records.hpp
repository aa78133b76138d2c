/*
 * Carries results between the template code and its callers as value types with no shared state
 * and no required order of calls. The manager's report methods fill these structs and return them,
 * and text() turns one into a single line, calling text() on any record nested inside. An empty
 * optional means that the value is absent and prints as None. Several records are built elsewhere
 * with positional brace lists, so the order of the fields matters to more than the text. Most
 * records compare field by field; CachedTemplate and the three that hold an OrderedMap declare no
 * equality.
 */
#pragma once
// The records of the predicate template library: the compile cache entry, one
// running instance, performance events and their summary, instance metadata, and
// the manager's report, export and analytics records. Plain structs with fields in
// a fixed order; text() is the record's name with its fields as name=value pairs.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "trading/ifthen_records.hpp"
#include "trading/template_engine.hpp"
#include "util/ordered_map.hpp"

namespace kx::trading::templates {

using TemplateArgs = tmpl::Json;  // a JSON object: variable name -> value

// "2025-01-02T09:05:03.000250", the fraction only when not zero.
std::string isoText(const LocalTime& t);

struct CachedTemplate {
    // The trailing underscore is needed because template is a C++ keyword; text() still labels the
    // field "template".
    tmpl::CompiledTemplate template_;
    double mtime = 0;
    std::string content_hash;
    std::string text() const;
};

struct ActiveTemplate {
    std::string name;
    std::string dsl_text;
    int64_t created_count = 0;
    // Being sets, both id fields drop duplicates and iterate in ascending order, so equality and
    // text() don't depend on the order of insertion.
    std::set<PredicateId> start_ids;
    std::set<PredicateId> all_ids;
    LocalTime activated_at;
    std::optional<std::string> raw_template;
    // No value and an empty object are different states here, both for operator== and in the text.
    std::optional<TemplateArgs> template_parameters;
    std::optional<std::string> template_source_id;
    std::string text() const;
    bool operator==(const ActiveTemplate&) const = default;
};

struct PerformanceEvent {
    LocalTime timestamp;
    double profit = 0;
    bool win = false;
    // Starts as an empty object, not as JSON null, so an event without metadata prints "{}" and
    // keys can be added directly.
    tmpl::Json metadata = tmpl::Json::object();
    std::string text() const;
    bool operator==(const PerformanceEvent&) const = default;
};

// operator== compares the doubles exactly, so summaries whose totals were added up in a different
// order may come out unequal.
struct PerformanceSummary {
    std::string name;
    int64_t total_events = 0;
    double total_profit = 0;
    int64_t win_count = 0;
    int64_t loss_count = 0;
    double win_rate = 0;
    int64_t current_streak = 0;
    // Starts as "none", whereas the streak_type in ExportPerformanceData starts empty and relies
    // on being copied from here.
    std::string streak_type = "none";
    double runtime_seconds = 0;
    std::optional<LocalTime> first_event;
    std::optional<LocalTime> last_event;
    double avg_profit_per_trade = 0;
    std::string text() const;
    bool operator==(const PerformanceSummary&) const = default;
};

struct TemplateMetadata {
    std::string instance_name;
    std::string template_source_id;
    std::string raw_template;
    TemplateArgs template_parameters = TemplateArgs::object();
    std::string rendered_dsl;
    LocalTime activated_at;
    int64_t created_count = 0;
    int64_t predicate_count = 0;
    int64_t start_predicate_count = 0;
    std::optional<PerformanceSummary> performance_summary;
    // An unset optional is distinct from a set with no names in it.
    std::optional<std::set<std::string>> template_variables;
    std::optional<std::string> validation_status;
    std::optional<LocalTime> last_checked;
    std::string text() const;
    bool operator==(const TemplateMetadata&) const = default;
};

struct SystemHealthReport {
    int64_t total_templates = 0;
    int64_t total_active_instances = 0;
    int64_t templates_with_instances = 0;
    // Counts only the instances whose summary has at least one event, so it can be lower than
    // total_active_instances.
    int64_t instances_with_performance = 0;
    double total_system_profit = 0;
    int64_t total_system_events = 0;
    // Highest profit first, five entries at most, as filled by get_system_health_report.
    std::vector<std::pair<std::string, double>> top_performers;
    std::vector<std::string> template_names;
    std::vector<std::string> active_instance_names;
    std::string report_generated_at;
    std::string text() const;
    bool operator==(const SystemHealthReport&) const = default;
};

// validate_all_templates sets status to "valid" or "error". Warnings can accompany "valid"; an
// "error" result carries the exception text in errors and leaves the other fields empty or zero.
struct TemplateValidationResult {
    std::string status;
    std::vector<std::string> template_variables;
    int64_t active_instances = 0;
    std::string source_id;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::string text() const;
    bool operator==(const TemplateValidationResult&) const = default;
};

struct TemplateUsageStatistics {
    int64_t total_instances = 0;
    int64_t total_templates = 0;
    // A template without instances has no key here and is listed in unused_templates instead.
    util::OrderedMap<std::string, int64_t> template_usage_counts;
    std::optional<std::pair<std::string, int64_t>> most_used_template;
    // Chosen among templates that have at least one instance, so its count is never 0 when the
    // manager fills it.
    std::optional<std::pair<std::string, int64_t>> least_used_template;
    double avg_instances_per_template = 0;
    std::vector<std::string> unused_templates;
    std::string text() const;
};

// Both fields have the same type and are set by position, so swapping their order would compile
// and silently exchange the two counts.
struct SystemInfo {
    int64_t total_templates = 0;
    int64_t total_active_instances = 0;
    std::string text() const;
    bool operator==(const SystemInfo&) const = default;
};

struct TemplateDefinition {
    std::string source_id;
    std::vector<std::string> template_variables;
    std::string raw_template;
    std::string text() const;
    bool operator==(const TemplateDefinition&) const = default;
};

// A reduced copy of PerformanceSummary. total_profit and win_rate are adjacent doubles set by
// position, so their order must match the brace list in export_template_configurations.
struct ExportPerformanceData {
    int64_t total_events = 0;
    double total_profit = 0;
    double win_rate = 0;
    int64_t current_streak = 0;
    std::string streak_type;
    std::string text() const;
    bool operator==(const ExportPerformanceData&) const = default;
};

struct InstanceConfiguration {
    std::string template_name;
    TemplateArgs template_parameters = TemplateArgs::object();
    std::string rendered_dsl;
    // Holds ISO text made by isoText, not a LocalTime.
    std::string activated_at;
    int64_t predicate_count = 0;
    int64_t start_predicate_count = 0;
    // Empty when the export was asked to leave performance out, and also when the instance has no
    // summary.
    std::optional<ExportPerformanceData> performance;
    std::string text() const;
    bool operator==(const InstanceConfiguration&) const = default;
};

struct TemplateConfigurationExport {
    std::string export_timestamp;
    SystemInfo system_info;
    util::OrderedMap<std::string, TemplateDefinition> templates;
    // Keyed by instance name; template_name in the value leads back to an entry in templates.
    util::OrderedMap<std::string, InstanceConfiguration> instances;
    std::string text() const;
};

struct SystemMetrics {
    double total_profit = 0;
    int64_t total_events = 0;
    int64_t total_wins = 0;
    // A fraction from 0 to 1, not a percentage: wins divided by events over all counted instances.
    double system_win_rate = 0;
    int64_t active_instances_with_data = 0;
    std::string text() const;
    bool operator==(const SystemMetrics&) const = default;
};

struct InstancePerformanceData {
    std::string instance_name;
    std::string template_name;
    double total_profit = 0;
    double win_rate = 0;
    int64_t total_events = 0;
    int64_t current_streak = 0;
    std::string text() const;
    bool operator==(const InstancePerformanceData&) const = default;
};

// Running sums for one template. No average is stored, so a reader must divide by instances, which
// is 0 in a default-constructed record.
struct TemplatePerformanceAggregate {
    double total_profit = 0;
    int64_t total_events = 0;
    int64_t total_wins = 0;
    int64_t instances = 0;
    std::string text() const;
    bool operator==(const TemplatePerformanceAggregate&) const = default;
};

struct PerformanceAnalytics {
    SystemMetrics system_metrics;
    std::optional<InstancePerformanceData> best_instance;
    std::optional<InstancePerformanceData> worst_instance;
    // Ranked by average profit per instance, although the aggregate stored beside the name holds
    // totals.
    std::optional<std::pair<std::string, TemplatePerformanceAggregate>> best_template;
    util::OrderedMap<std::string, TemplatePerformanceAggregate> template_performance;
    std::vector<InstancePerformanceData> all_performance_data;
    std::string text() const;
};

struct TemplateDebugInfo {
    std::string instance_name;
    std::string template_source_id;
    std::vector<std::string> template_variables;
    std::string validation_status;
    std::string activated_at;
    double runtime_seconds = 0;
    int64_t predicate_count = 0;
    int64_t start_predicate_count = 0;
    int64_t performance_events_count = 0;
    bool has_performance_data = false;
    TemplateArgs template_parameters = TemplateArgs::object();
    // Only the lengths of the two texts are kept, which keeps the record short however large the
    // template is.
    int64_t rendered_dsl_length = 0;
    int64_t raw_template_length = 0;
    std::string text() const;
    bool operator==(const TemplateDebugInfo&) const = default;
};

struct ActiveTemplateSummary {
    LocalTime activated_at;
    int64_t created_count = 0;
    int64_t predicate_count = 0;
    int64_t start_predicate_count = 0;
    std::string text() const;
    bool operator==(const ActiveTemplateSummary&) const = default;
};

// active_count is stored apart from active_instances and nothing here ties them together, so the
// code that fills the record must keep them in step.
struct TemplateInfo {
    std::string template_name;
    std::string source_id;
    std::vector<std::string> template_variables;
    std::vector<std::string> active_instances;
    int64_t active_count = 0;
    std::string text() const;
    bool operator==(const TemplateInfo&) const = default;
};

}  // namespace kx::trading::templates

// Text forms of the template records, written as their fields' Python forms.

#include "trading/ifthen_templates_records.hpp"

#include <fmt/format.h>

#include "trading/ifthen_value.hpp"

namespace kx::trading::templates {

namespace {

// Wraps the text in a Json string so that it passes through the same pyRepr that writes whole JSON
// values. Quoting and escaping therefore agree between plain string fields and strings nested
// inside parameters or metadata.
std::string str(const std::string& s) {
    return tmpl::pyRepr(tmpl::Json(s));
}
// Floating-point fields take this overload and int64_t fields the one below. A plain int argument
// would be ambiguous between the two, so a new count field should be int64_t or be cast before the
// call.
std::string num(double d) {
    return doubleText(d);
}
std::string num(int64_t i) {
    return std::to_string(i);
}
// Python writes its booleans with a capital letter, so the usual lower-case C++ spelling would not
// fit the rest of the text.
std::string flag(bool b) {
    return b ? "True" : "False";
}
// Writes the constructor-call form of a Python datetime, with no zero padding and with trailing
// zero parts dropped. For 2025-01-02 09:05:00 the result is "datetime.datetime(2025, 1, 2, 9, 5)".
std::string time(const LocalTime& t) {
    // Flooring rounds towards the past, not towards zero, so the time of day left by t - day is
    // never negative, even for dates before 1970.
    auto day = date::floor<date::days>(t);
    date::year_month_day ymd(day);
    date::hh_mm_ss<std::chrono::microseconds> hms(t - day);
    std::string out = fmt::format("datetime.datetime({}, {}, {}, {}, {}", int(ymd.year()),
                                  unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                  hms.minutes().count());
    // The arguments are positional, so the seconds must appear whenever microseconds follow, even
    // when they are 0: 09:05:00.000250 ends in "9, 5, 0, 250)". Without the second half of this
    // test, 250 would land in the seconds place.
    if (hms.seconds().count() || hms.subseconds().count()) out += fmt::format(", {}", hms.seconds().count());
    if (hms.subseconds().count()) out += fmt::format(", {}", hms.subseconds().count());
    return out + ")";
}
// Dereferencing picks the LocalTime overload above, so this doesn't call itself. An absent time
// becomes None.
std::string time(const std::optional<LocalTime>& t) {
    return t ? time(*t) : "None";
}
// An absent string prints as None without quotes, while a present but empty one prints as a quoted
// empty string, so the two stay distinct.
std::string opt(const std::optional<std::string>& s) {
    return s ? str(*s) : "None";
}
// An empty set needs its own form because "{}" in Python is an empty dict. Otherwise the ids come
// out in the ascending order of std::set, for example "{3, 7, 12}".
std::string ids(const std::set<PredicateId>& s) {
    if (s.empty()) return "set()";
    std::string out;
    // The separator depends on whether anything has been written yet, which works because an id
    // always adds at least one digit. The other joining helpers here use the same test.
    for (PredicateId id : s) out += (out.empty() ? "" : ", ") + std::to_string(id);
    return "{" + out + "}";
}
// Keeps the vector's order and its duplicates, as a Python list does; an empty vector gives "[]"
// with no special case.
std::string names(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + str(s);
    return "[" + out + "]";
}
// The set overload prints in sorted order and, like ids, must write "set()" when there is nothing
// to list.
std::string names(const std::set<std::string>& v) {
    if (v.empty()) return "set()";
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + str(s);
    return "{" + out + "}";
}
// Works for a record type T that has a text() method, so nested records print in full inside their
// parent.
template <class T>
std::string rec(const std::optional<T>& r) {
    return r ? r->text() : "None";
}
// Gives a Python tuple such as "('a', 3)", or None. It accepts only an int64_t second part; pairs
// with other second types are put together where they are used.
std::string pair(const std::optional<std::pair<std::string, int64_t>>& p) {
    return p ? "(" + str(p->first) + ", " + num(p->second) + ")" : "None";
}
// Prints a Python dict in the map's own iteration order, for example "{'a': 2, 'b': 1}". An empty
// map needs no special case, since "{}" is already the empty dict.
template <class T>
std::string mapOf(const util::OrderedMap<std::string, T>& m) {
    std::string out;
    for (const auto& [k, v] : m) {
        // The choice must be made at compile time: int64_t has no text() method, so an ordinary if
        // would fail to compile for maps of counts.
        if constexpr (std::is_same_v<T, int64_t>) {
            out += (out.empty() ? "" : ", ") + str(k) + ": " + num(v);
        } else {
            out += (out.empty() ? "" : ", ") + str(k) + ": " + v.text();
        }
    }
    return "{" + out + "}";
}

// Name(field=value, ...)
class Fields {
  public:
    // Opens the parenthesis at once, so a record is only complete after done() has closed it.
    explicit Fields(const char* name) : out_(std::string(name) + "(") {}
    // Appends the value exactly as given, so the caller must already have put it in its Python
    // form through str, num or a similar helper. Returning *this lets a whole record be built in a
    // single expression on a temporary.
    Fields& add(const char* field, const std::string& value) {
        out_ += (first_ ? "" : ", ") + std::string(field) + "=" + value;
        first_ = false;
        return *this;
    }
    // Adds the closing parenthesis to a copy and leaves out_ open. The result is an independent
    // string, so it outlives the temporary Fields it came from.
    std::string done() const { return out_ + ")"; }

  private:
    std::string out_;
    // A separate flag is needed because out_ already holds the name and parenthesis before the
    // first field, so testing it for emptiness would put a comma in front of that field.
    bool first_ = true;
};

}  // namespace

// Unlike time(), this pads each part and always writes the seconds, so midnight gives
// "2025-01-02T00:00:00".
std::string isoText(const LocalTime& t) {
    auto day = date::floor<date::days>(t);
    date::hh_mm_ss<std::chrono::microseconds> hms(t - day);
    std::string out = date::format("%Y-%m-%dT", day) +
                      fmt::format("{:02}:{:02}:{:02}", hms.hours().count(), hms.minutes().count(),
                                  hms.seconds().count());
    // Padding to six digits keeps the value right: 250 microseconds must read ".000250", as ".250"
    // would mean a quarter of a second.
    if (hms.subseconds().count()) out += fmt::format(".{:06}", hms.subseconds().count());
    return out;
}

// The compiled template is written as a fixed text, so two entries that differ only in template_
// have the same text form.
std::string CachedTemplate::text() const {
    return Fields("CachedTemplate")
        .add("template", "<Template>")
        .add("mtime", num(mtime))
        .add("content_hash", str(content_hash))
        .done();
}

// Parameters that are absent print as None, while an empty JSON object still goes through pyRepr,
// so the two cases can be told apart.
std::string ActiveTemplate::text() const {
    return Fields("ActiveTemplate")
        .add("name", str(name))
        .add("dsl_text", str(dsl_text))
        .add("created_count", num(created_count))
        .add("start_ids", ids(start_ids))
        .add("all_ids", ids(all_ids))
        .add("activated_at", time(activated_at))
        .add("raw_template", opt(raw_template))
        .add("template_parameters", template_parameters ? tmpl::pyRepr(*template_parameters) : "None")
        .add("template_source_id", opt(template_source_id))
        .done();
}

std::string PerformanceEvent::text() const {
    return Fields("PerformanceEvent")
        .add("timestamp", time(timestamp))
        .add("profit", num(profit))
        .add("win", flag(win))
        .add("metadata", tmpl::pyRepr(metadata))
        .done();
}

// The two event times use the optional overload of time() and print as None when unset.
std::string PerformanceSummary::text() const {
    return Fields("PerformanceSummary")
        .add("name", str(name))
        .add("total_events", num(total_events))
        .add("total_profit", num(total_profit))
        .add("win_count", num(win_count))
        .add("loss_count", num(loss_count))
        .add("win_rate", num(win_rate))
        .add("current_streak", num(current_streak))
        .add("streak_type", str(streak_type))
        .add("runtime_seconds", num(runtime_seconds))
        .add("first_event", time(first_event))
        .add("last_event", time(last_event))
        .add("avg_profit_per_trade", num(avg_profit_per_trade))
        .done();
}

// The summary is expanded in place through rec. Absent template_variables print as None, but a
// present empty set prints as "set()".
std::string TemplateMetadata::text() const {
    return Fields("TemplateMetadata")
        .add("instance_name", str(instance_name))
        .add("template_source_id", str(template_source_id))
        .add("raw_template", str(raw_template))
        .add("template_parameters", tmpl::pyRepr(template_parameters))
        .add("rendered_dsl", str(rendered_dsl))
        .add("activated_at", time(activated_at))
        .add("created_count", num(created_count))
        .add("predicate_count", num(predicate_count))
        .add("start_predicate_count", num(start_predicate_count))
        .add("performance_summary", rec(performance_summary))
        .add("template_variables", template_variables ? names(*template_variables) : "None")
        .add("validation_status", opt(validation_status))
        .add("last_checked", time(last_checked))
        .done();
}

// The performers are joined by hand into a list of tuples because pair() takes neither a bare pair
// nor a double. report_generated_at is already text, so it prints as a quoted string and not as a
// datetime.
std::string SystemHealthReport::text() const {
    std::string top;
    for (const auto& [n, p] : top_performers) top += (top.empty() ? "" : ", ") + fmt::format("({}, {})", str(n), num(p));
    return Fields("SystemHealthReport")
        .add("total_templates", num(total_templates))
        .add("total_active_instances", num(total_active_instances))
        .add("templates_with_instances", num(templates_with_instances))
        .add("instances_with_performance", num(instances_with_performance))
        .add("total_system_profit", num(total_system_profit))
        .add("total_system_events", num(total_system_events))
        .add("top_performers", "[" + top + "]")
        .add("template_names", names(template_names))
        .add("active_instance_names", names(active_instance_names))
        .add("report_generated_at", str(report_generated_at))
        .done();
}

std::string TemplateValidationResult::text() const {
    return Fields("TemplateValidationResult")
        .add("status", str(status))
        .add("template_variables", names(template_variables))
        .add("active_instances", num(active_instances))
        .add("source_id", str(source_id))
        .add("errors", names(errors))
        .add("warnings", names(warnings))
        .done();
}

// The counts take the integer branch of mapOf. With no instances the dict is empty and both the
// most and least used entries print as None.
std::string TemplateUsageStatistics::text() const {
    return Fields("TemplateUsageStatistics")
        .add("total_instances", num(total_instances))
        .add("total_templates", num(total_templates))
        .add("template_usage_counts", mapOf(template_usage_counts))
        .add("most_used_template", pair(most_used_template))
        .add("least_used_template", pair(least_used_template))
        .add("avg_instances_per_template", num(avg_instances_per_template))
        .add("unused_templates", names(unused_templates))
        .done();
}

std::string SystemInfo::text() const {
    return Fields("SystemInfo")
        .add("total_templates", num(total_templates))
        .add("total_active_instances", num(total_active_instances))
        .done();
}

std::string TemplateDefinition::text() const {
    return Fields("TemplateDefinition")
        .add("source_id", str(source_id))
        .add("template_variables", names(template_variables))
        .add("raw_template", str(raw_template))
        .done();
}

std::string ExportPerformanceData::text() const {
    return Fields("ExportPerformanceData")
        .add("total_events", num(total_events))
        .add("total_profit", num(total_profit))
        .add("win_rate", num(win_rate))
        .add("current_streak", num(current_streak))
        .add("streak_type", str(streak_type))
        .done();
}

// activated_at is stored as text here and comes out quoted, in contrast to ActiveTemplate, which
// holds a time and prints a datetime call.
std::string InstanceConfiguration::text() const {
    return Fields("InstanceConfiguration")
        .add("template_name", str(template_name))
        .add("template_parameters", tmpl::pyRepr(template_parameters))
        .add("rendered_dsl", str(rendered_dsl))
        .add("activated_at", str(activated_at))
        .add("predicate_count", num(predicate_count))
        .add("start_predicate_count", num(start_predicate_count))
        .add("performance", rec(performance))
        .done();
}

// The nesting goes down several levels: each instance in the map calls its own text(), which in
// turn expands its optional performance record.
std::string TemplateConfigurationExport::text() const {
    return Fields("TemplateConfigurationExport")
        .add("export_timestamp", str(export_timestamp))
        .add("system_info", system_info.text())
        .add("templates", mapOf(templates))
        .add("instances", mapOf(instances))
        .done();
}

std::string SystemMetrics::text() const {
    return Fields("SystemMetrics")
        .add("total_profit", num(total_profit))
        .add("total_events", num(total_events))
        .add("total_wins", num(total_wins))
        .add("system_win_rate", num(system_win_rate))
        .add("active_instances_with_data", num(active_instances_with_data))
        .done();
}

std::string InstancePerformanceData::text() const {
    return Fields("InstancePerformanceData")
        .add("instance_name", str(instance_name))
        .add("template_name", str(template_name))
        .add("total_profit", num(total_profit))
        .add("win_rate", num(win_rate))
        .add("total_events", num(total_events))
        .add("current_streak", num(current_streak))
        .done();
}

std::string TemplatePerformanceAggregate::text() const {
    return Fields("TemplatePerformanceAggregate")
        .add("total_profit", num(total_profit))
        .add("total_events", num(total_events))
        .add("total_wins", num(total_wins))
        .add("instances", num(instances))
        .done();
}

// best_template becomes a tuple of the quoted name and the full aggregate record, built inline
// because pair() handles only integer second parts.
std::string PerformanceAnalytics::text() const {
    std::string all;
    for (const auto& d : all_performance_data) all += (all.empty() ? "" : ", ") + d.text();
    return Fields("PerformanceAnalytics")
        .add("system_metrics", system_metrics.text())
        .add("best_instance", rec(best_instance))
        .add("worst_instance", rec(worst_instance))
        .add("best_template",
             best_template ? "(" + str(best_template->first) + ", " + best_template->second.text() + ")"
                           : "None")
        .add("template_performance", mapOf(template_performance))
        .add("all_performance_data", "[" + all + "]")
        .done();
}

// The field names and their order are spelled out by hand, as in the other text() methods, so a
// field added to the struct stays out of the text until it is added here too.
std::string TemplateDebugInfo::text() const {
    return Fields("TemplateDebugInfo")
        .add("instance_name", str(instance_name))
        .add("template_source_id", str(template_source_id))
        .add("template_variables", names(template_variables))
        .add("validation_status", str(validation_status))
        .add("activated_at", str(activated_at))
        .add("runtime_seconds", num(runtime_seconds))
        .add("predicate_count", num(predicate_count))
        .add("start_predicate_count", num(start_predicate_count))
        .add("performance_events_count", num(performance_events_count))
        .add("has_performance_data", flag(has_performance_data))
        .add("template_parameters", tmpl::pyRepr(template_parameters))
        .add("rendered_dsl_length", num(rendered_dsl_length))
        .add("raw_template_length", num(raw_template_length))
        .done();
}

std::string ActiveTemplateSummary::text() const {
    return Fields("ActiveTemplateSummary")
        .add("activated_at", time(activated_at))
        .add("created_count", num(created_count))
        .add("predicate_count", num(predicate_count))
        .add("start_predicate_count", num(start_predicate_count))
        .done();
}

std::string TemplateInfo::text() const {
    return Fields("TemplateInfo")
        .add("template_name", str(template_name))
        .add("source_id", str(source_id))
        .add("template_variables", names(template_variables))
        .add("active_instances", names(active_instances))
        .add("active_count", num(active_count))
        .done();
}

}  // namespace kx::trading::templates

// The manager's reports over every template and active instance, the compile-cache
// clear and the removal of a template.

#include <algorithm>

#include "trading/ifthen_templates.hpp"

namespace kx::trading::templates {

// Collects the active instances of every executor into one list in which each instance name occurs
// once. The entries are copies, so the reports work on a snapshot and can't change an executor's
// metadata through it.
std::vector<IfThenMultiTemplateManager::WalkEntry> IfThenMultiTemplateManager::walk() const {
    std::vector<WalkEntry> out;
    for (const auto& [templateName, e] : _executors) {
        for (auto& [name, meta] : e->get_all_active_metadata()) {
            auto same = std::find_if(out.begin(), out.end(), [&](auto& w) { return w.name == name; });
            WalkEntry entry{name, meta, templateName};
            // When two templates have an instance of the same name, the later one takes over the
            // earlier one's slot. The list keeps its length and order, so totals count that name
            // once, under the later template.
            if (same != out.end()) *same = std::move(entry);
            else out.push_back(std::move(entry));
        }
    }
    return out;
}

SystemHealthReport IfThenMultiTemplateManager::get_system_health_report() const {
    // Walking once gives all the figures below the same set of instances.
    auto entries = walk();
    SystemHealthReport r;
    r.total_templates = static_cast<int64_t>(_executors.size());
    r.total_active_instances = static_cast<int64_t>(entries.size());
    std::set<std::string> templates;
    std::vector<std::pair<std::string, double>> top;
    for (const auto& w : entries) {
        templates.insert(w.templateName);
        r.active_instance_names.push_back(w.name);
        const auto& perf = w.metadata.performance_summary;
        // An instance without a summary has already been counted and named above; it is left out
        // of the profit, event and ranking figures only.
        if (!perf) continue;
        r.total_system_profit += perf->total_profit;
        r.total_system_events += perf->total_events;
        // A summary with no events still had its totals added, but it must not count as having
        // performance or enter the ranking.
        if (perf->total_events > 0) {
            ++r.instances_with_performance;
            top.emplace_back(w.name, perf->total_profit);
        }
    }
    // The stable sort leaves instances with equal profit in walk order, so the cut to five below
    // gives a repeatable choice: of seven candidates, the two lowest go.
    std::stable_sort(top.begin(), top.end(), [](auto& a, auto& b) { return a.second > b.second; });
    if (top.size() > 5) top.resize(5);
    r.top_performers = std::move(top);
    r.templates_with_instances = static_cast<int64_t>(templates.size());
    r.template_names = get_template_names();
    r.report_generated_at = isoText(localNow());
    return r;
}

util::OrderedMap<std::string, TemplateValidationResult> IfThenMultiTemplateManager::validate_all_templates()
    const {
    util::OrderedMap<std::string, TemplateValidationResult> out;
    for (const auto& [name, e] : _executors) {
        // The try block sits inside the loop, so a template that throws gets an "error" entry and
        // the remaining ones are still checked. Only exceptions derived from std::exception are
        // turned into entries.
        try {
            auto vars = e->get_template_variables();
            auto info = get_template_info(name);
            std::vector<std::string> warnings;
            if (vars.empty()) warnings.push_back("No template variables found");
            // Missing info is treated like a count of zero. Neither warning changes the status,
            // which stays "valid".
            if (!info || info->active_count == 0) warnings.push_back("No active instances");
            out.insert_or_assign(
                name, TemplateValidationResult{"valid", std::vector<std::string>(vars.begin(), vars.end()),
                                               static_cast<int64_t>(e->list_active().size()),
                                               e->template_source_id, {}, std::move(warnings)});
        } catch (const std::exception& err) {
            out.insert_or_assign(name, TemplateValidationResult{"error", {}, 0, "", {err.what()}, {}});
        }
    }
    return out;
}

TemplateUsageStatistics IfThenMultiTemplateManager::get_template_usage_statistics() const {
    auto entries = walk();
    TemplateUsageStatistics s;
    // Relies on a new map entry starting at 0. Only templates with an instance gain a key, which
    // the average and the unused list below depend on.
    for (const auto& w : entries) ++s.template_usage_counts[w.templateName];
    int64_t sum = 0;
    for (const auto& [name, n] : s.template_usage_counts) {
        sum += n;
        // Strict comparisons keep the first template on a tie. With counts A 2, B 2, C 1, the most
        // used is A and the least used is C; a single template fills both places.
        if (!s.most_used_template || n > s.most_used_template->second) s.most_used_template = {name, n};
        if (!s.least_used_template || n < s.least_used_template->second) s.least_used_template = {name, n};
    }
    // The average covers used templates only. Three templates with 4, 2 and 0 instances give 6 / 2
    // = 3, not 2. The check avoids dividing by zero when nothing is active.
    if (!s.template_usage_counts.empty())
        s.avg_instances_per_template =
            static_cast<double>(sum) / static_cast<double>(s.template_usage_counts.size());
    s.total_instances = static_cast<int64_t>(entries.size());
    s.total_templates = static_cast<int64_t>(_executors.size());
    for (const auto& [name, e] : _executors)
        if (!s.template_usage_counts.contains(name)) s.unused_templates.push_back(name);
    return s;
}

TemplateConfigurationExport IfThenMultiTemplateManager::export_template_configurations(
    bool include_performance) const {
    auto entries = walk();
    TemplateConfigurationExport x;
    // Definitions come from the executors, not from the walked entries, so templates without
    // instances are exported too.
    for (const auto& [name, e] : _executors) {
        auto vars = e->get_template_variables();
        x.templates.insert_or_assign(
            name, TemplateDefinition{e->template_source_id,
                                     std::vector<std::string>(vars.begin(), vars.end()),
                                     e->_template_content});
    }
    for (const auto& w : entries) {
        const TemplateMetadata& m = w.metadata;
        InstanceConfiguration c{w.templateName, m.template_parameters, m.rendered_dsl,
                                isoText(m.activated_at), m.predicate_count,
                                m.start_predicate_count, std::nullopt};
        // A summary with zero events is exported as well, unlike in get_performance_analytics,
        // which skips it.
        if (include_performance && m.performance_summary) {
            const auto& p = *m.performance_summary;
            c.performance = ExportPerformanceData{p.total_events, p.total_profit, p.win_rate,
                                                  p.current_streak, p.streak_type};
        }
        x.instances.insert_or_assign(w.name, std::move(c));
    }
    x.system_info = SystemInfo{static_cast<int64_t>(_executors.size()),
                               static_cast<int64_t>(entries.size())};
    x.export_timestamp = isoText(localNow());
    return x;
}

PerformanceAnalytics IfThenMultiTemplateManager::get_performance_analytics() const {
    PerformanceAnalytics a;
    int64_t wins = 0;
    for (const auto& w : walk()) {
        const auto& perf = w.metadata.performance_summary;
        // This filter ensures that an aggregate is created only together with a counted instance,
        // so agg.instances is at least 1 when it is used as a divisor further down.
        if (!perf || perf->total_events <= 0) continue;
        a.all_performance_data.push_back(InstancePerformanceData{
            w.name, w.templateName, perf->total_profit, perf->win_rate, perf->total_events,
            perf->current_streak});
        auto& agg = a.template_performance[w.templateName];
        agg.total_profit += perf->total_profit;
        agg.total_events += perf->total_events;
        agg.total_wins += perf->win_count;
        agg.instances += 1;
        // Counted exactly: a win rate times the events need not give back the wins.
        wins += perf->win_count;
    }
    SystemMetrics& sm = a.system_metrics;
    for (const auto& d : a.all_performance_data) {
        sm.total_profit += d.total_profit;
        sm.total_events += d.total_events;
    }
    sm.total_wins = wins;
    // Pools wins and events instead of averaging the rates: 1 win in 1 event and 1 in 9 give 2 /
    // 10 = 0.2, not the mean of about 0.56.
    sm.system_win_rate = sm.total_events > 0
                             ? static_cast<double>(sm.total_wins) / static_cast<double>(sm.total_events)
                             : 0.0;
    sm.active_instances_with_data = static_cast<int64_t>(a.all_performance_data.size());
    for (const auto& d : a.all_performance_data) {
        // Ties keep the earlier instance, and with a single instance the best and the worst are
        // the same record.
        if (!a.best_instance || d.total_profit > a.best_instance->total_profit) a.best_instance = d;
        if (!a.worst_instance || d.total_profit < a.worst_instance->total_profit) a.worst_instance = d;
    }
    for (const auto& [name, agg] : a.template_performance) {
        // Averaging stops a template from winning by number of instances alone: a total of 100
        // over 4 instances is 25 each and loses to 60 over 2, which is 30 each.
        const double avg = agg.total_profit / static_cast<double>(agg.instances);
        if (!a.best_template ||
            avg > a.best_template->second.total_profit /
                      static_cast<double>(a.best_template->second.instances))
            a.best_template = std::make_pair(name, agg);
    }
    return a;
}

// Leaves _executors untouched, so the registered templates stay registered.
void IfThenMultiTemplateManager::clear_template_cache() {
    _template_cache().clear();
}

// Returns false for an unknown name without changing anything. True means that the entry was found
// and erased.
bool IfThenMultiTemplateManager::remove_template(const std::string& template_name) {
    if (!_executors.contains(template_name)) return false;
    // Must come before the erase, while the name can still be looked up in _executors. If this
    // call throws, the template stays registered.
    deactivate_template(template_name);
    _executors.erase(template_name);
    return true;
}

}  // namespace kx::trading::templates

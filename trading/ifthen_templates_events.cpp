// The executor's performance events, instance metadata and debug information, and
// the argument maps of the flipper templates.

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "trading/ifthen_templates.hpp"

namespace kx::trading::templates {

namespace {

// Records trade results per instance name and reports on them and on the active instances.
// state_update checks an event and appends it under the name; score_get and score_summary read the
// events back in time order, and the metadata and debug calls combine them with the records in
// _active_templates. Events are keyed by name alone, so they can be recorded for an instance that
// is not active and they outlast deactivate. The last two functions build argument objects in the
// shape the flipper templates read. The type names given by this helper serve the error texts of
// state_update.
std::string pyType(const tmpl::Json& v) {
    switch (v.type()) {
        case tmpl::Json::value_t::null: return "NoneType";
        case tmpl::Json::value_t::boolean: return "bool";
        case tmpl::Json::value_t::number_integer:
        case tmpl::Json::value_t::number_unsigned: return "int";
        case tmpl::Json::value_t::number_float: return "float";
        case tmpl::Json::value_t::string: return "str";
        case tmpl::Json::value_t::array: return "list";
        default: return "dict";
    }
}

// A time stamp given as ISO text ("2025-01-02T09:05:03[.000250]").
std::optional<LocalTime> parseIso(const std::string& text) {
    // used must start at 0 and is set by %n to the count of characters read, 19 for a full date
    // and time.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
    // %n is not counted in the result of sscanf, so six conversions mean that every date and time
    // field was read.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) < 6)
        return std::nullopt;
    long micros = 0;
    // Anything after the seconds must be a dot and a fraction six characters long that ends the
    // text. For "2025-01-02T09:05:03.000250", used is 19, more is 6, and 19 + 1 + 6 equals the
    // length 26, giving 250 microseconds. A trailing "Z" or a three-digit fraction is refused.
    if (text.size() > static_cast<size_t>(used)) {
        int more = 0;
        if (text[used] != '.' || std::sscanf(text.c_str() + used + 1, "%6ld%n", &micros, &more) < 1 ||
            used + 1 + more != static_cast<int>(text.size()) || more != 6)
            return std::nullopt;
    }
    date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)),
                             date::day(static_cast<unsigned>(d))};
    // ok() refuses dates that do not exist, such as 30 February; a seconds value of 60 is refused
    // too.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    // The fields are taken as local wall-clock time as they stand, with no zone conversion.
    return LocalTime(date::local_days(ymd).time_since_epoch()) + std::chrono::hours(h) +
           std::chrono::minutes(mi) + std::chrono::seconds(sec) + std::chrono::microseconds(micros);
}

// The pointers refer into the caller's vector, so the result must not be kept past a change to
// that vector.
std::vector<const PerformanceEvent*> inTimeOrder(const std::vector<PerformanceEvent>& events) {
    std::vector<const PerformanceEvent*> out;
    for (const auto& e : events) out.push_back(&e);
    // Events may arrive with an older ts than those already stored, so arrival order is not time
    // order. The stable sort keeps arrival order between equal time stamps, which decides the
    // latest event and so the streak.
    std::stable_sort(out.begin(), out.end(),
                     [](auto* a, auto* b) { return a->timestamp < b->timestamp; });
    return out;
}

double seconds(LocalTime from, LocalTime to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Everything is checked before the single push_back at the end, so a refused event leaves the
// stored events as they were.
void IfThenRuntimeTemplateExecutor::state_update(const std::string& name,
                                                 const tmpl::Json& event_data) {
    // An absent key, a null value and event data that is no object all come back as null, so they
    // lead to the same "must contain" error.
    auto value = [&](const char* key) -> const tmpl::Json* {
        if (!event_data.is_object()) return nullptr;
        auto it = event_data.find(key);
        return it == event_data.end() || it->is_null() ? nullptr : &*it;
    };
    const tmpl::Json* profit = value("profit");
    const tmpl::Json* win = value("win");
    if (!profit) throw TemplateArgumentError("Event data must contain 'profit' field");
    if (!win) throw TemplateArgumentError("Event data must contain 'win' field");
    double p = 0;
    // A boolean counts as a number here: true is 1 and false is 0.
    if (profit->is_boolean()) {
        p = profit->get<bool>() ? 1 : 0;
    } else if (profit->is_number()) {
        p = profit->get<double>();
    } else {
        bool ok = false;
        if (profit->is_string()) {
            // The whole text must be one number with optional blanks around it: " 12.5 " gives
            // 12.5, while "12x" fails because characters remain after the number.
            std::istringstream in(profit->get<std::string>());
            ok = static_cast<bool>(in >> p) && (in >> std::ws).eof();
        }
        if (!ok)
            throw TemplateArgumentError("Event data 'profit' must be a number, got " + pyType(*profit));
    }
    // No conversion is made for win; 1 or "true" is refused.
    if (!win->is_boolean())
        throw TemplateArgumentError("Event data 'win' must be a boolean, got " + pyType(*win));
    LocalTime ts = localNow();
    // Only an absent ts falls back to the current time. A ts that is present but null is an error,
    // unlike a key looked up through value.
    if (event_data.contains("ts")) {
        const tmpl::Json& given = event_data.at("ts");
        auto parsed = given.is_string() ? parseIso(given.get<std::string>()) : std::nullopt;
        if (!parsed)
            throw TemplateArgumentError("Event data 'ts' must be a date-time, got " + pyType(given));
        ts = *parsed;
    }
    // The remaining keys are kept as metadata. Leaving these three out is what lets score_get
    // merge the metadata back without overwriting its own fields.
    tmpl::Json metadata = tmpl::Json::object();
    for (const auto& [k, v] : event_data.items())
        if (k != "profit" && k != "win" && k != "ts") metadata[k] = v;
    // operator[] creates the event list on the first event for a name; no check is made that such
    // an instance exists.
    _performance_events[name].push_back(PerformanceEvent{ts, p, win->get<bool>(), metadata});
}

std::vector<tmpl::Json> IfThenRuntimeTemplateExecutor::score_get(const std::string& name) const {
    std::vector<tmpl::Json> out;
    auto it = _performance_events.find(name);
    if (it == _performance_events.end()) return out;
    for (const PerformanceEvent* e : inTimeOrder(it->second)) {
        tmpl::Json j = tmpl::Json::object();
        j["ts"] = isoText(e->timestamp);
        j["profit"] = e->profit;
        j["win"] = e->win;
        for (const auto& [k, v] : e->metadata.items()) j[k] = v;
        out.push_back(std::move(j));
    }
    return out;
}

// With no events only the name is filled in, and the early return also keeps the two divisions by
// total_events away from zero.
PerformanceSummary IfThenRuntimeTemplateExecutor::score_summary(const std::string& name) const {
    PerformanceSummary s;
    s.name = name;
    auto it = _performance_events.find(name);
    if (it == _performance_events.end() || it->second.empty()) return s;
    auto events = inTimeOrder(it->second);
    s.total_events = static_cast<int64_t>(events.size());
    for (const auto* e : events) {
        s.win_count += e->win;
        s.total_profit += e->profit;
    }
    // An event is either a win or a loss by its flag alone; the sign of profit plays no part.
    s.loss_count = s.total_events - s.win_count;
    s.win_rate = static_cast<double>(s.win_count) / static_cast<double>(s.total_events);
    const bool lastWin = events.back()->win;
    s.streak_type = lastWin ? "win" : "loss";
    // Counts back from the latest event until the result changes: win, loss, win, win gives a win
    // streak of 2.
    for (auto e = events.rbegin(); e != events.rend() && (*e)->win == lastWin; ++e) ++s.current_streak;
    s.first_event = events.front()->timestamp;
    s.last_event = events.back()->timestamp;
    // The span between first and last event, not up to now; a single event gives 0.
    s.runtime_seconds = seconds(*s.first_event, *s.last_event);
    s.avg_profit_per_trade = s.total_profit / static_cast<double>(s.total_events);
    return s;
}

std::optional<TemplateMetadata> IfThenRuntimeTemplateExecutor::get_comprehensive_metadata(
    const std::string& name) const {
    auto it = _active_templates.find(name);
    if (it == _active_templates.end()) return std::nullopt;
    const ActiveTemplate& a = it->second;
    std::optional<PerformanceSummary> perf;
    // The summary stays unset when there are no events, so a reader can tell "no trades yet" from
    // a real total of zero.
    if (auto ev = _performance_events.find(name); ev != _performance_events.end() && !ev->second.empty())
        perf = score_summary(name);
    // Null, a non-object and an empty object all count as no parameters; they skip validation and
    // are reported as an empty object.
    const bool hasParams =
        a.template_parameters && a.template_parameters->is_object() && !a.template_parameters->empty();
    std::string status = "valid";
    // Parameters given straight to activate are stored unchecked, so an instance can be running
    // and still be reported as invalid here.
    if (hasParams && !validate_template_args(*a.template_parameters).first) status = "invalid";
    TemplateMetadata m;
    m.instance_name = name;
    // The record's own source id and raw template win; the executor's values fill in when those
    // are unset or empty.
    m.template_source_id = a.template_source_id && !a.template_source_id->empty()
                               ? *a.template_source_id
                               : template_source_id;
    m.raw_template = a.raw_template && !a.raw_template->empty() ? *a.raw_template : _template_content;
    m.template_parameters = hasParams ? *a.template_parameters : TemplateArgs::object();
    m.rendered_dsl = a.dsl_text;
    m.activated_at = a.activated_at;
    m.created_count = a.created_count;
    m.predicate_count = static_cast<int64_t>(a.all_ids.size());
    m.start_predicate_count = static_cast<int64_t>(a.start_ids.size());
    m.performance_summary = perf;
    m.template_variables = _template_vars;
    m.validation_status = status;
    m.last_checked = localNow();
    return m;
}

util::OrderedMap<std::string, TemplateMetadata> IfThenRuntimeTemplateExecutor::get_all_active_metadata()
    const {
    util::OrderedMap<std::string, TemplateMetadata> out;
    // Follows the order of list_active, and each name gets a full metadata object of its own.
    for (const auto& name : list_active())
        if (auto m = get_comprehensive_metadata(name)) out.insert_or_assign(name, std::move(*m));
    return out;
}

std::optional<TemplateDebugInfo> IfThenRuntimeTemplateExecutor::get_template_debug_info(
    const std::string& name) const {
    auto it = _active_templates.find(name);
    if (it == _active_templates.end()) return std::nullopt;
    const ActiveTemplate& a = it->second;
    auto meta = get_comprehensive_metadata(name);
    auto ev = _performance_events.find(name);
    // find is used because this method is const and must not create an empty event list by asking.
    const int64_t events = ev == _performance_events.end() ? 0 : static_cast<int64_t>(ev->second.size());
    TemplateDebugInfo d;
    d.instance_name = name;
    d.template_source_id = template_source_id;
    d.template_variables.assign(_template_vars.begin(), _template_vars.end());
    d.validation_status = meta && meta->validation_status ? *meta->validation_status : "valid";
    d.activated_at = isoText(a.activated_at);
    // Time since activation, unlike runtime_seconds in score_summary, which spans the events.
    d.runtime_seconds = seconds(a.activated_at, localNow());
    d.predicate_count = static_cast<int64_t>(a.all_ids.size());
    d.start_predicate_count = static_cast<int64_t>(a.start_ids.size());
    d.performance_events_count = events;
    d.has_performance_data = events > 0;
    d.template_parameters = meta ? meta->template_parameters : TemplateArgs::object();
    d.rendered_dsl_length = static_cast<int64_t>(a.dsl_text.size());
    d.raw_template_length = static_cast<int64_t>(_template_content.size());
    return d;
}

TemplateArgs create_template_args_for_algo_flipper(
    const std::string& algo_symbol, const std::string& watch_symbol,
    const std::string& trade_symbol, const std::string& evict_symbol, int64_t timeframe,
    const std::string& algo, int64_t qty, std::optional<double> offset,
    std::optional<int64_t> profit_pts, std::optional<int64_t> loss_pts,
    const std::string& flip_sides) {
    // Unset options become null instead of being left out: validate_template_args wants each
    // template variable present as a key, and null still makes the {% if %} tests drop that part
    // of the order.
    auto orNone = [](const auto& v) { return v ? TemplateArgs(*v) : TemplateArgs(); };
    TemplateArgs a = TemplateArgs::object();
    a["algo_symbol"] = algo_symbol;
    a["watch_symbol"] = watch_symbol;
    a["trade_symbol"] = trade_symbol;
    a["evict_symbol"] = evict_symbol;
    a["timeframe"] = timeframe;
    a["algo"] = algo;
    a["qty"] = qty;
    a["offset"] = orNone(offset);
    a["profit_pts"] = orNone(profit_pts);
    a["loss_pts"] = orNone(loss_pts);
    a["flip_sides"] = flip_sides;
    return a;
}

// Builds one entry for the symbols list of multi_symbol_flipper.dsl; the algo symbol goes under
// "name" because the template reads symbol_config.name.
TemplateArgs create_symbol_config_for_flipper(const std::string& algo_symbol,
                                              const std::string& watch_symbol,
                                              const std::string& trade_symbol,
                                              const std::string& evict_symbol,
                                              std::optional<int64_t> timeframe,
                                              std::optional<std::string> algo,
                                              std::optional<int64_t> qty) {
    TemplateArgs c = TemplateArgs::object();
    c["name"] = algo_symbol;
    c["watch_symbol"] = watch_symbol;
    c["trade_symbol"] = trade_symbol;
    c["evict_symbol"] = evict_symbol;
    // Unset options are left out, not set to null, so that the template's get('timeframe',
    // base_timeframe) and its like fall back to the base values.
    if (timeframe) c["timeframe"] = *timeframe;
    if (algo) c["algo"] = *algo;
    if (qty) c["qty"] = *qty;
    return c;
}

}  // namespace kx::trading::templates

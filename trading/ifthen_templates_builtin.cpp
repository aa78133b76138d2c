// The five built-in predicate templates.

#include "trading/ifthen_templates.hpp"

namespace kx::trading::templates {

namespace {

// Holds the texts of the five built-in templates and the table that names them. Each text has {{
// }} and {% %} parts filled from arguments, and renders to flow language: named predicates, flows
// that join them with | and ->, and a start line. BUILTIN_TEMPLATES pairs each text with its key,
// and builtinTemplate looks a key up for the executor's from_builtin. In this first text a null
// offset, profit_pts or loss_pts drops its piece of the order: offset 4 gives (+ live 4) in the
// short order and (- live 4) in the long one, while null gives plain live.
const char* ALGO_FLIPPER = R"TPL(# Algo Flipper Template
# Monitors an algorithm and flips positions when it stops
# Template variables: watch_symbol, algo_symbol, trade_symbol, evict_symbol, timeframe, algo, qty, offset, profit_pts, loss_pts, flip_sides

# Build algo datafeed path like: MNQ.35.algos.temathma-5x-12x-vwap
{% set algo_path = algo_symbol + '.' + timeframe|string + '.algos.' + algo %}

# Build short action trigger
{% set short_action -%}
cancel {{ evict_symbol }}*; evict {{ evict_symbol }}* -1 0 MKT{% if flip_sides == 'short' or flip_sides == 'both' %}; buy {{ trade_symbol }} -{{ qty }} LIM @ {% if offset %}(+ live {{ offset }}){% else %}live{% endif %}{% if profit_pts %} + {{ profit_pts }}{% endif %}{% if loss_pts %} - {{ loss_pts }}{% endif %}{% endif %}
{%- endset %}

# Build long action trigger
{% set long_action -%}
cancel {{ evict_symbol }}*; evict {{ evict_symbol }}* -1 0 MKT{% if flip_sides == 'long' or flip_sides == 'both' %}; buy {{ trade_symbol }} {{ qty }} LIM @ {% if offset %}(- live {{ offset }}){% else %}live{% endif %}{% if profit_pts %} + {{ profit_pts }}{% endif %}{% if loss_pts %} - {{ loss_pts }}{% endif %}{% endif %}
{%- endset %}

check_short = "if {{ watch_symbol }} { {{ algo_path }}.stopped is True and ({{ algo_path }}.be is 'short') }: {{ short_action }}"

check_long = "if {{ watch_symbol }} { {{ algo_path }}.stopped is True and ({{ algo_path }}.be is 'long') }: {{ long_action }}"

unstopped = "if {{ watch_symbol }} { {{ algo_path }}.stopped is False }: say algo reset"

flow primary:
    check_short | check_long

flow entrypoint:
    primary -> unstopped -> @

start: entrypoint)TPL";

// The arguments are whole conditions and actions, not single values: buy_condition "ES last > 5"
// with action_buy "say up" renders to "if ES last > 5: say up". The text adds no check of its own,
// so what the caller passes must read as flow language inside a double-quoted predicate.
const char* SIMPLE_FLIPPER = R"TPL(# Simple Buy/Sell Flipper Template
# Basic pattern for alternating between buy and sell signals
# Template variables: symbol, buy_condition, sell_condition, qty, action_buy, action_sell

buy_signal = "if {{ buy_condition }}: {{ action_buy }}"
sell_signal = "if {{ sell_condition }}: {{ action_sell }}"

flow trade_signals:
    buy_signal | sell_signal

flow rotate:
    trade_signals -> @

start: rotate)TPL";

// The downward order is written as a buy with a minus sign, so qty is expected positive: qty 2
// gives 2 above high_level and -2 below low_level. The start line names the flow directly, without
// the "-> @" step that the flippers end on.
const char* BREAKOUT_MONITOR = R"TPL(# Breakout Monitor Template
# Monitors for price breakouts above/below key levels
# Template variables: symbol, high_level, low_level, timeframe, qty

breakout_high = "if {{ symbol }} last > {{ high_level }}: buy {{ symbol }} {{ qty }} MKT; say BREAKOUT HIGH at {{ symbol }}.last"
breakout_low = "if {{ symbol }} last < {{ low_level }}: buy {{ symbol }} -{{ qty }} MKT; say BREAKOUT LOW at {{ symbol }}.last"

flow breakouts:
    breakout_high | breakout_low

start: breakouts)TPL";

// Both comparisons are strict. With rsi_low 30, rsi_high 70 and qty 2, a reading of 29 buys 2, a
// reading of 71 buys -2, and exactly 30 or 70 matches neither predicate.
const char* MEAN_REVERSION = R"TPL(# Mean Reversion Template
# Monitors for oversold/overbought conditions and trades mean reversion
# Template variables: symbol, timeframe, rsi_high, rsi_low, qty

oversold = "if {{ symbol }} rsi {{ timeframe }} < {{ rsi_low }}: buy {{ symbol }} {{ qty }} LIM; say OVERSOLD ENTRY"
overbought = "if {{ symbol }} rsi {{ timeframe }} > {{ rsi_high }}: buy {{ symbol }} -{{ qty }} LIM; say OVERBOUGHT ENTRY"

flow mean_revert:
    oversold | overbought

start: mean_revert)TPL";

// Each entry of symbols renders its own predicates and flows, prefixed with its name, so two
// entries with one name would define the same names twice. get() falls back to the base value when
// an entry lacks the key. loop.last keeps the comma off the final item: entries A and B give
// "start: A_entrypoint, B_entrypoint".
const char* MULTI_SYMBOL_FLIPPER = R"TPL(# Multi-Symbol Algo Flipper Template
# Demonstrates the template engine's power with loops and conditionals
# Template variables: symbols (list), base_timeframe, base_algo, default_qty

{% for symbol_config in symbols %}
# {{ symbol_config.name }} Configuration
{% set algo_symbol = symbol_config.name %}
{% set timeframe = symbol_config.get('timeframe', base_timeframe) %}
{% set algo = symbol_config.get('algo', base_algo) %}
{% set qty = symbol_config.get('qty', default_qty) %}
{% set watch_symbol = symbol_config.watch_symbol %}
{% set trade_symbol = symbol_config.trade_symbol %}
{% set evict_symbol = symbol_config.evict_symbol %}

{{ algo_symbol }}_check_short = "if {{ watch_symbol }} { {{ algo_symbol }}.{{ timeframe }}.algos.{{ algo }}.stopped is True and ({{ algo_symbol }}.{{ timeframe }}.algos.{{ algo }}.be is 'short') }: cancel {{ evict_symbol }}*; evict {{ evict_symbol }}* -1 0 MKT; buy {{ trade_symbol }} -{{ qty }} LIM @ live + 4 - 7"

{{ algo_symbol }}_check_long = "if {{ watch_symbol }} { {{ algo_symbol }}.{{ timeframe }}.algos.{{ algo }}.stopped is True and ({{ algo_symbol }}.{{ timeframe }}.algos.{{ algo }}.be is 'long') }: cancel {{ evict_symbol }}*; evict {{ evict_symbol }}* -1 0 MKT; buy {{ trade_symbol }} {{ qty }} LIM @ live + 4 - 7"

{{ algo_symbol }}_unstopped = "if {{ watch_symbol }} { {{ algo_symbol }}.{{ timeframe }}.algos.{{ algo }}.stopped is False }: say {{ algo_symbol }} algo reset"

flow {{ algo_symbol }}_primary:
    {{ algo_symbol }}_check_short | {{ algo_symbol }}_check_long

flow {{ algo_symbol }}_entrypoint:
    {{ algo_symbol }}_primary -> {{ algo_symbol }}_unstopped -> @

{% endfor %}

start: {% for symbol_config in symbols %}{{ symbol_config.name }}_entrypoint{% if not loop.last %}, {% endif %}{% endfor %})TPL";

}  // namespace

// A vector of pairs keeps the order written here, which is the order in which from_builtin's error
// text and the manager's get_available_builtin_names show the names.
const std::vector<std::pair<std::string, std::string>>& BUILTIN_TEMPLATES() {
    // Built on the first call and kept until the program ends. builtinTemplate hands out pointers
    // into it, so its strings must stay in place.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"algo_flipper.dsl", ALGO_FLIPPER},
        {"simple_flipper.dsl", SIMPLE_FLIPPER},
        {"breakout_monitor.dsl", BREAKOUT_MONITOR},
        {"mean_reversion.dsl", MEAN_REVERSION},
        {"multi_symbol_flipper.dsl", MULTI_SYMBOL_FLIPPER},
    };
    return table;
}

// The key must match exactly, suffix included: "algo_flipper.dsl" is found, "algo_flipper" is not.
// The caller does not own the returned string; an unknown key gives null, which from_builtin turns
// into an error.
const std::string* builtinTemplate(const std::string& key) {
    // Bound by reference because the address of text is returned; a copied pair would die with its
    // iteration.
    for (const auto& [k, text] : BUILTIN_TEMPLATES())
        if (k == key) return &text;
    return nullptr;
}

}  // namespace kx::trading::templates

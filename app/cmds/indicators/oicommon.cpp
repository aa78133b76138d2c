#include "app/cmds/indicators/oicommon.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <set>

#include "app/record/record.hpp"
#include "util/error.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::indicators {
namespace {

std::string padTwo(const std::string& s) {
    return s.size() >= 2 ? s : std::string(2 - s.size(), '0') + s;
}

bool allDigits(const std::string& s) {
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !s.empty();
}

}  // namespace

Expiration parseExpiration(const std::string& input) {
    Expiration e;
    if (input.size() > 10 && std::isalpha(static_cast<unsigned char>(input[0]))) {
        const size_t from = input.size() >= 15 ? input.size() - 15 : 0;
        const size_t to = input.size() - 9;
        e.expiration = input.substr(from, to > from ? to - from : 0);
    } else if (auto dash = input.find('-'); dash != std::string::npos) {
        if (input.find('-', dash + 1) != std::string::npos)
            throw util::Error("Expiration '" + input + "' is not MM-DD");
        e.expiration = "26" + padTwo(input.substr(0, dash)) + padTwo(input.substr(dash + 1));
    } else {
        e.expiration = input;
    }
    const std::string& x = e.expiration;
    e.tradier = x.size() == 6 && allDigits(x)
                    ? "20" + x.substr(0, 2) + "-" + x.substr(2, 2) + "-" + x.substr(4, 2)
                    : x;
    return e;
}

const broker::Ticker* liveTicker(const AppRecord& app, const std::string& key) {
    const quote::ITicker* q = app.quotes.find(QuoteKey(key));
    return q ? &q->ticker() : nullptr;
}

util::json spotPrice(const AppRecord& app, const std::string& symbol) {
    const broker::Ticker* t = liveTicker(app, symbol);
    if (!t) return 0.0;
    for (double p : {t->last, t->bid, t->ask})
        if (broker::isPresent(p) && p != 0) return p;
    return 0;
}

std::string optionKey(const std::string& symbol, const std::string& expiration, char right,
                      double strike) {
    return fmt::format("{}{}{}{:08d}", symbol, expiration, right,
                       static_cast<long long>(std::nearbyint(strike * 1000)));
}

OpenInterestBySide splitOpenInterest(const TradierOpenInterest& table) {
    OpenInterestBySide out;
    std::set<double> strikes;
    for (const auto& [key, oi] : table) {
        const auto& [strike, type] = key;
        (type == "call" ? out.call : out.put)[strike] += oi;
        (type == "call" ? out.totalCall : out.totalPut) += oi;
        strikes.insert(strike);
    }
    out.strikes.assign(strikes.begin(), strikes.end());
    return out;
}

util::json fetchError(const std::string& symbol, const std::string& tradierExp) {
    return {
        {"error", "Could not fetch OI data for " + symbol + " " + tradierExp + " from Tradier"}};
}

util::json missingGreeksError(const std::vector<std::pair<double, std::string>>& missing) {
    std::string list;
    for (const auto& [strike, side] : missing)
        list +=
            (list.empty() ? "" : ", ") + fmt::format("({}, '{}')", util::reprDouble(strike), side);
    return {
        {"error", fmt::format("Missing IBKR Greeks data for {} contracts. Use 'money' parameter "
                              "for estimation. Full list: [{}]",
                              missing.size(), list)}};
}

bool wantsMoneyness(const util::json& words) {
    for (const auto& w : words) {
        std::string s = w.get<std::string>();
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s.find("money") != std::string::npos) return true;
    }
    return false;
}

double roundWhole(double x) {
    return std::nearbyint(x);
}

}  // namespace kx::app::cmds::indicators

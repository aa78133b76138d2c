/*
 * Builds the cache keys and converts between JSON records and the texts or contracts the quote
 * commands work with. The form of a record is told from its JSON shape alone, so the writers
 * setValue and snapshotValue must stay in step with the readers isSet, isSnapshot, texts and
 * snapshotContracts. The remaining functions serve single steps of those commands: qualifying
 * typed texts, finding expired options and quoting words for another command. No state is kept
 * here; the cache and the broker are reached through the record passed in.
 */
#include "app/cmds/quote_mgmt/groups.hpp"

#include <map>

#include <date/tz.h>

#include "app/record/record.hpp"
#include "app/instruments/instruments.hpp"
#include "app/placement/contract_json.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quote_mgmt {

namespace {
// JSON has no set type, so a set is an object with this one key. The key is part of the stored
// data: with another value, groups already saved would no longer be recognised as sets.
constexpr const char* SET_TAG = "__set__";
}

json groupKey(const std::string& name) {
    return json::array({"quotes", name});
}

json colorsKey(int clientId) {
    // The second part equals clientSnapshotName's text, but the first part differs, so colours and
    // snapshots of one client do not collide.
    return json::array({"colors", "client-" + std::to_string(clientId)});
}

json clientIdWord(const json& words, int own) {
    if (!words.is_array() || words.empty()) return own;
    const std::string w = words.at(0).get<std::string>();
    size_t used = 0;
    int id = 0;
    try {
        // stoi stops at the first character that does not fit, so the count of characters used is
        // compared with the length below: "12x" uses 2 of 3 and is refused. Text without digits
        // and numbers too large for int throw, which sets the count to 0 and ends in the same
        // error.
        id = std::stoi(w, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != w.size()) throw util::Error("Not a client id: " + w);
    return id;
}

void applyToolbarStyle(AppRecord& app, const json& style) {
    app.updateToolbarStyle(style);
}

std::string clientSnapshotName(int clientId) {
    return "client-" + std::to_string(clientId);
}

util::DiskCache& multipurposeCache(AppRecord& app) {
    if (!app.cache) throw util::Error("The multipurpose disk cache is not open");
    return *app.cache;
}

json setValue(const std::set<std::string>& texts) {
    return json{{SET_TAG, json(std::vector<std::string>(texts.begin(), texts.end()))}};
}

bool isSet(const json& v) {
    // The tag must be the only key; an object with further keys is treated as a mapping.
    return v.is_object() && v.size() == 1 && v.contains(SET_TAG) && v[SET_TAG].is_array();
}

bool isTextList(const json& v) {
    return v.is_array();
}

bool isSnapshot(const json& v) {
    return v.is_object() && !isSet(v) && v.contains("contracts");
}

bool isEmptyValue(const json& v) {
    if (v.is_null()) return true;
    if (isSet(v)) return v[SET_TAG].empty();
    // The comparison with "" is needed because empty() on a JSON string is false even when the
    // text has no characters.
    if (v.is_array() || v.is_object() || v.is_string()) return v.empty() || v == json("");
    return false;
}

std::vector<std::string> texts(const json& v) {
    const json* items = isSet(v) ? &v[SET_TAG] : v.is_array() ? &v : nullptr;
    std::vector<std::string> out;
    if (!items) return out;
    for (const auto& item : *items) {
        if (!item.is_string())
            throw util::Error("A quote group member is not a text: " + item.dump());
        out.push_back(item.get<std::string>());
    }
    return out;
}

json snapshotValue(const std::vector<broker::Contract>& contracts) {
    json list = json::array();
    for (const auto& c : contracts) list.push_back(placement::storedContract(c));
    return json{{"contracts", std::move(list)}};
}

std::vector<broker::Contract> snapshotContracts(const json& v) {
    std::vector<broker::Contract> out;
    if (!v.is_object()) return out;
    auto it = v.find("contracts");
    // A missing or null list reads as no contracts, while any other type that is not a list is an
    // error.
    if (it == v.end() || it->is_null()) return out;
    if (!it->is_array()) throw util::Error("A snapshot's contracts are not a list");
    for (const auto& c : *it) out.push_back(placement::contractFromStored(c));
    return out;
}

boost::asio::awaitable<Resolved> resolveTexts(AppRecord& app,
                                              const std::vector<std::string>& symbols) {
    std::vector<broker::Contract> contracts;
    // Every text is turned into a contract before the broker is asked, so an error in the notation
    // stops the whole batch. The caller must keep symbols alive until this coroutine ends, as it
    // is read again after the await.
    for (const auto& text : symbols) contracts.push_back(contractForName(text));
    Resolved out;
    if (contracts.empty()) co_return out;
    auto answers = co_await app.qualify(std::move(contracts));
    for (size_t i = 0; i < symbols.size(); ++i) {
        // Answers are matched to texts by position. A missing answer, an empty one and a conId of
        // 0 all count as failed.
        bool ok = i < answers.size() && answers[i] && answers[i]->conId != 0;
        (ok ? out.added : out.failed).push_back(symbols[i]);
    }
    co_return out;
}

std::string expiryCutoff(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    date::zoned_time eastern("US/Eastern", time_point_cast<seconds>(now));
    auto local = eastern.get_local_time();
    auto day = date::floor<date::days>(local);
    date::hh_mm_ss tod{local - day};
    // The pair compares hours first, then minutes: on the 10th, 16:14 gives the 9th and 16:15
    // gives the 10th. The day is taken off before the split into year and month, so the 1st rolls
    // back correctly.
    if (std::pair(tod.hours().count(), tod.minutes().count()) < std::pair(16L, 15L))
        day -= date::days(1);
    date::year_month_day ymd{day};
    return fmt::format("{}{:02}{:02}", static_cast<int>(ymd.year()) - 2000,
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::vector<std::string> expiredMembers(const std::vector<std::string>& members,
                                        const std::string& cutoff) {
    std::vector<std::string> out;
    for (const auto& m : members) {
        // Also keeps the unsigned subtraction below from wrapping around for short texts.
        if (m.size() <= 10) continue;
        size_t from = m.size() >= 15 ? m.size() - 15 : 0;
        // For AAPL250117C00150000, 19 characters long, from is 4 and the length is 19 - 9 - 4 = 6,
        // giving "250117". With equal widths and the year first, comparing as text orders by date,
        // and a date equal to the cut-off counts as expired.
        std::string date = m.substr(from, m.size() - 9 - from);
        if (date <= cutoff) out.push_back(m);
    }
    return out;
}

std::string bracketList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", '" : "'") + texts[i] + "'";
    return out + "]";
}

std::string quotedWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += '"';
        for (char ch : w) {
            // Quotes and backslashes inside a word are escaped so they cannot end it early: the
            // words a b and c"d become "a b" "c\"d".
            if (ch == '"' || ch == '\\') out += '\\';
            out += ch;
        }
        out += '"';
    }
    return out;
}

}  // namespace kx::app::cmds::quote_mgmt

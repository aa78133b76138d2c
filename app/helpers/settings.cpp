/*
 * Supplies fixed lookup tables, a thin JSON wrapper and the settings that are worked out once per
 * process. sharedSettings() gathers the local date, an environment lookup and the path ".env", and
 * hands them to computeSharedSettings, which takes them as parameters and so can run with other
 * inputs. The tables and the settings are function-local statics: they are built on first call,
 * and the references returned stay valid until the program exits.
 */
#include "app/helpers/settings.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/helpers/dotenv.hpp"
#include "trading/cal.hpp"

namespace kx::app {

const util::Decimal& D100() {
    static const util::Decimal hundred{100};
    return hundred;
}

const util::OrderedMap<std::string, std::string>& FUTS_MONTH_MAPPING() {
    static const util::OrderedMap<std::string, std::string> months{
        {"F", "01"}, {"G", "02"}, {"H", "03"}, {"J", "04"}, {"K", "05"}, {"M", "06"},
        {"N", "07"}, {"Q", "08"}, {"U", "09"}, {"V", "10"}, {"X", "11"}, {"Z", "12"},
    };
    return months;
}

const util::OrderedMap<std::string, std::string>& ALGOMAP() {
    // Several keys share one value, for example LMT, LIM and LIMIT, so a value cannot be traced
    // back to a single abbreviation.
    static const util::OrderedMap<std::string, std::string> algos{
        {"LMT", "LMT"},
        {"LIM", "LMT"},
        {"LIMIT", "LMT"},
        {"AF", "LMT + ADAPTIVE + FAST"},
        {"AS", "LMT + ADAPTIVE + SLOW"},
        {"MID", "MIDPRICE"},
        {"MIDPRICE", "MIDPRICE"},
        {"SNAPMID", "SNAP MID"},
        {"SNAPMKT", "SNAP MKT"},
        {"SNAPREL", "SNAP PRIM"},
        {"SNAPPRIM", "SNAP PRIM"},
        {"MTL", "MTL"},
        {"PRTMKT", "MKT PRT"},
        {"PRTSTOP", "STP PRT"},
        {"PRTSTP", "STP PRT"},
        {"PEGMID", "PEG MID"},
        {"REL", "REL"},
        {"STOP", "STP"},
        {"STP", "STP"},
        {"STPLMT", "STP LMT"},
        {"STP_LMT", "STP LMT"},
        {"TSL", "TRAIL LIMIT"},
        {"MKT", "MKT"},
        {"MIT", "MIT"},
        {"LIT", "LIT"},
        {"AFM", "MKT + ADAPTIVE + FAST"},
        {"AMF", "MKT + ADAPTIVE + FAST"},
        {"ASM", "MKT + ADAPTIVE + SLOW"},
        {"AMS", "MKT + ADAPTIVE + SLOW"},
        {"MOO", "MOO"},
        {"MOC", "MOC"},
    };
    return algos;
}

namespace ourjson {
nlohmann::ordered_json loads(std::string_view text) {
    return nlohmann::ordered_json::parse(text);
}
std::string dumps(const nlohmann::ordered_json& value) {
    return value.dump();
}
}  // namespace ourjson

namespace {

// The last value of `key` in a `.env` file; nullopt when the file or the key is missing.
std::optional<std::string> dotenvValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    std::optional<std::string> found;
    for (auto& [name, value] : app::parseDotenv(text.str())) {
        if (name == key) found = value;
    }
    return found;
}

}  // namespace

SharedSettings computeSharedSettings(date::year_month_day today, const SettingLookup& environment,
                                     const std::string& dotenvPath) {
    SharedSettings s;
    s.USE_TZ = environment("KESTRELIX_TIMEZONE").value_or("US/Eastern");
    // The roll date is looked up from two days ahead; going through sys_days carries over month
    // ends, so 30 January becomes 1 February. It is computed even when FUT_EXP is overridden
    // below, so the two can name different months.
    s.futexp =
        trading::nextFuturesRollDate(date::year_month_day{date::sys_days{today} + date::days{2}});
    // The process environment wins over the .env file, which is not opened when the variable is
    // set; the computed month comes last.
    if (auto env = environment("KESTRELIX_FUT_EXP")) {
        s.FUT_EXP = *env;
    } else if (auto file = dotenvValue(dotenvPath, "KESTRELIX_FUT_EXP")) {
        s.FUT_EXP = *file;
    } else {
        // The month is padded to two digits: a roll date in March 2025 gives "202503".
        s.FUT_EXP = fmt::format("{}{:02}", static_cast<int>(s.futexp.year()),
                                static_cast<unsigned>(s.futexp.month()));
    }
    return s;
}

const SharedSettings& sharedSettings() {
    // Initialization of a local static is thread-safe and completes once, so later changes to the
    // environment or the file are not seen.
    static const SharedSettings settings = [] {
        auto lookup = [](const std::string& name) -> std::optional<std::string> {
            if (const char* v = std::getenv(name.c_str())) return std::string(v);
            return std::nullopt;
        };
        // The local calendar date.
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 mean March 2025.
        date::year_month_day today{date::year{local.tm_year + 1900},
                                   date::month{static_cast<unsigned>(local.tm_mon + 1)},
                                   date::day{static_cast<unsigned>(local.tm_mday)}};
        return computeSharedSettings(today, lookup, ".env");
    }();
    return settings;
}

}  // namespace kx::app

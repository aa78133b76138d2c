// daydumper: bar history of one instrument with moving averages, close-against-average
// markers, Bollinger bands and z-score, bar range and ATR; saved as a Table Schema
// JSON file under <data dir>/bardb, and turned into a level set on the instrument's
// live quote. Returns the bars and the levels.

// g++ 12 reports a false maybe-uninitialized inside date's parser.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <date/tz.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/utilities/barindicators.hpp"
#include "app/cmds/utils.hpp"
#include "app/cmds/utils/rounding.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "util/frame.hpp"
#include "util/log.hpp"
#include "util/off_loop.hpp"
#include "util/writefile.hpp"

namespace kx::app::cmds::utilities {
namespace {

constexpr const char* HELP =
    R"(Save bar history for a symbol to disk using IBKR data APIs.

    Usage:
        daydumper <symbol> [back] [interval]

    Arguments:
        * symbol: Symbol to fetch historical data for
        * back: Number of days to look back (default: 7)
        * interval: Bar interval (default: '1 day')

    Returns:
        Dictionary with historical data and analysis (saved to bardb directory)

    Examples:
        # Get 7 days of daily bars
        daydumper AAPL

        # Get 30 days
        daydumper AAPL 30

        # Get 5 minute bars for 10 days
        daydumper /ES 10 "5 mins"
    )";

// Keys are the accepted spellings of an interval, matched exactly: "5 mins" is found, "5 min" is
// not. The map is built once and returned by reference, so an iterator from one call can be
// compared with end() from another and stays valid for the rest of run.
const std::map<std::string, int>& durationMap() {
    static const std::map<std::string, int> m = {
        {"1 secs", 1},       {"5 secs", 5},       {"10 secs", 10},     {"15 secs", 15},
        {"30 secs", 30},     {"1 min", 60},       {"2 mins", 120},     {"3 mins", 180},
        {"5 mins", 300},     {"10 mins", 600},    {"15 mins", 900},    {"20 mins", 1200},
        {"30 mins", 1800},   {"1 hour", 3600},    {"2 hours", 7200},   {"3 hours", 10800},
        {"4 hours", 14400},  {"8 hours", 28800},  {"1 day", 86400},    {"1 week", 604800},
        {"1 month", 2592000}};
    return m;
}

// "7 D" up to a year, else whole years rounded up ("2 Y").
std::string durationText(long long back) {
    // 365 gives "365 D". From 366 on, adding 364 before the whole-number division rounds up: 366
    // gives 730 / 365 = "2 Y", 730 gives 1094 / 365 = "2 Y", and 731 gives "3 Y". The answer may
    // therefore reach further back than was asked.
    if (back <= 365) return fmt::format("{} D", back);
    return fmt::format("{} Y", (back + 364) / 365);
}

// A bar's date as ISO text: plain dates stay dates; times lose their zone and keep
// their US/Eastern wall-clock value.
struct BarTime {
    std::string iso;
    // True when the text was parsed as a date with a clock time; buildTable uses it to choose
    // between "datetime" and "string" in the saved schema.
    bool isTime = false;
};
BarTime barTime(const std::string& text) {
    // Eight characters are taken as yyyymmdd without checking for digits: "20240105" becomes
    // "2024-01-05", and isTime keeps its default of false.
    if (text.size() == 8) return {text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2)};
    // Seventeen characters hold exactly "yyyymmdd hh:mm:ss"; whatever follows, such as a zone
    // name, is cut off before parsing.
    std::istringstream in(text.substr(0, 17));
    // Parsing into sys_seconds takes the clock in the text as UTC, and make_zoned then gives the
    // Eastern wall clock for that moment: "20240105 14:30:00" becomes "2024-01-05T09:30:00.000".
    date::sys_seconds t;
    in >> date::parse("%Y%m%d %H:%M:%S", t);
    // Text in another form is passed on unchanged, so an odd date still gets its row in the table.
    if (in.fail()) return {text, false};
    auto local = date::make_zoned("US/Eastern", t).get_local_time();
    return {date::format("%Y-%m-%dT%H:%M:%S.000", local), true};
}

// Decides whether a column is saved as integers. Missing values are skipped, so a column of
// nothing but nulls counts as whole, while a single NaN makes the column fractional because NaN
// never equals its own floor.
bool isWhole(const Column& c) {
    for (const auto& v : c)
        if (v && std::floor(*v) != *v) return false;
    return true;
}

// Turns one value into JSON. Missing, NaN and infinite values become null, which also keeps the
// cast to long long away from values it cannot hold. `whole` has to be the isWhole result for the
// entire column, otherwise the cast would drop fractions.
util::json cell(const std::optional<double>& v, bool whole) {
    if (!v || !std::isfinite(*v)) return nullptr;
    if (whole) return static_cast<long long>(*v);
    return *v;
}

// A column of the bar table: numbers, or texts (dates and markers).
struct TableColumn {
    std::string name = {};
    Column numbers = {};
    std::vector<std::string> texts = {};
    // Tells which of the two vectors is filled: `texts` when true, `numbers` when false. The other
    // one stays empty, so code must test this flag before indexing by row.
    bool text = false;
    bool isTime = false;
};

// The command runs in one pass: resolve the symbol, fetch bars, build and save the table on a
// worker, then derive levels from the last rows and attach them to the live quote. The file is on
// disk before the level step begins, so a failure there leaves the saved history in place.
class IOpDayDumper : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "symbol", .convert = upperWord},
                {.name = "back", .convert = wholeNumberWord, .default_ = 7},
                {.name = "interval", .default_ = "1 day"}};
    }

    boost::asio::awaitable<util::json> run() override {
        std::string symbol = arg("symbol").get<std::string>();
        const long long back = arg("back").get<long long>();
        const std::string interval = arg("interval").get<std::string>();

        auto bar = durationMap().find(interval);
        if (bar == durationMap().end()) {
            // The map is ordered by text, which would list "10 mins" before "2 mins". Sorting
            // pairs with the seconds first lists the sizes from shortest to longest in the
            // message.
            std::vector<std::pair<int, std::string>> sizes;
            for (const auto& [name, seconds] : durationMap()) sizes.emplace_back(seconds, name);
            std::sort(sizes.begin(), sizes.end());
            std::string known;
            for (const auto& size : sizes) known += (known.empty() ? "" : ", ") + size.second;
            throw util::InputError("Unknown bar size: " + interval + " (known: " + known + ")");
        }

        auto [found, originalContract] = co_await state->positionalQuoteRepopulate(symbol);
        if (!found || found->empty()) {
            util::log::error("Symbol not found? Can't perform a lookup!");
            co_return util::json{{"error", "Symbol not found: " + symbol}};
        }
        // The lookup can answer with a different name from the one typed; messages and the result
        // use the resolved name from here on.
        symbol = *found;
        if (!originalContract) throw util::Error("Not all legs of the spread qualified: " + symbol);
        // A copy, because the next line may change its type while the original is still needed for
        // the price decimals.
        broker::Contract contract = *originalContract;
        // A dated future is requested as the continuous contract, so the history is not limited to
        // the life of one expiry. The file name and the quote key below are made from this changed
        // contract too.
        if (broker::kindOf(contract) == broker::ContractKind::Future) contract.secType = "CONTFUT";

        // By the broker API's convention an empty end time means up to now, and the false flag
        // asks for trading outside regular hours as well.
        auto bars = co_await ib.reqHistoricalData(contract, "", durationText(back), interval,
                                                  "TRADES", false, 1, std::chrono::seconds(6));
        const int digits = state->decimals(*originalContract);
        // No bars is answered with an error object, before any path is made or file touched.
        if (bars.empty()) {
            util::log::error("No result?");
            co_return util::json{
                {"error", fmt::format("No bar history for {} ({} of {} days)", symbol, interval, back)}};
        }

        const char* dataDir = std::getenv("KESTRELIX_DATA_DIR");
        if (!dataDir) throw util::Error("KESTRELIX_DATA_DIR is not set");
        std::string printName = state->nameForContract(contract);
        std::replace(printName.begin(), printName.end(), ' ', '_');
        // The slash has to go because it would split the name into folders: a name of "/ES" with 5
        // minute bars is saved as ",ES.300.table.json". printName keeps its slash for the log. The
        // seconds in the name give each bar size its own file, and a later run with the same size
        // overwrites it.
        std::string fileName = printName;
        std::replace(fileName.begin(), fileName.end(), '/', ',');
        const int barDiffSec = bar->second;
        const std::filesystem::path filename =
            std::filesystem::path(dataDir) / "bardb" /
            fmt::format("{}.{}.table.json", fileName, barDiffSec);
        // A year of minute bars takes long to lay out and write: a worker does it.
        const size_t count = bars.size();
        // The closure owns its bars and holds copies of digits and the path, and dumpTable is
        // static, so the worker touches neither this command object nor the shared state.
        auto dump = [bars = std::move(bars), digits, filename] {
            return dumpTable(bars, digits, filename);
        };
        Dumped dumped = co_await util::offLoop(std::move(dump));
        // A reference into `dumped`, which therefore has to stay alive until the levels are built.
        // Moving out dumped.rows at the end leaves the table alone.
        const std::vector<TableColumn>& table = dumped.table;
        util::log::info("{}", broker::toString(contract));
        util::printFrame(dumped.frame, symbol + " History");
        util::log::info("Bar length: {} ({} seconds)", interval, barDiffSec);
        util::log::info("Saved to: {}", filename.string());

        // Checked after the save: a single bar is still written and printed, but ends in this
        // error. It also guarantees that last - 1 is a valid row below.
        if (count < 2)
            throw util::InputError(fmt::format(
                "A level set needs two bars: {} days of {} bars gave {}", back, interval, count));
        LevelBuilder builder{barDiffSec};
        const std::string today = localToday();
        // Collects the numeric cells of one row as (column name, value) pairs for the level
        // builder. The names given in buildTable are thus what the builder sees, so renaming a
        // column there changes its input.
        auto rowAt = [&](size_t r) {
            std::vector<std::pair<std::string, std::optional<double>>> row;
            for (const auto& c : table)
                if (!c.text) row.emplace_back(c.name, c.numbers[r]);
            return row;
        };
        // Compares text, which works because both sides are zero-padded year-month-day. The first
        // ten characters cut a time off: "2024-01-05T09:30:00.000" is compared as "2024-01-05".
        auto isToday = [&](size_t r) { return table[0].texts[r].substr(0, 10) >= today; };
        const size_t last = count - 1;
        // Bars of five minutes or longer also contribute the row before the last. With "1 min" (60
        // seconds) the last row alone supplies the levels.
        if (barDiffSec >= 300) builder.buildLevelsFromRow(rowAt(last - 1), "previous", false, isToday(last - 1));
        builder.buildLevelsFromRow(rowAt(last), "today", true, isToday(last));
        // Has to come after the builder calls above, since it takes the levels gathered so far.
        quote::LevelBreacher lb(barDiffSec, builder.levels);
        util::log::info("[{}] Created Level Breacher alerting hierarchy:\n{}", printName, lb.toString());

        bool installed = false;
        if (auto key = lookupKey(contract)) {
            if (quote::ITicker* q = state->quotes.find(*key)) {
                // Levels are stored on the quote by bar length: a second run with "1 day" replaces
                // the entry under 86400 and leaves one under 300 as it was.
                q->levels.insert_or_assign(barDiffSec, lb);
                installed = true;
            } else {
                util::log::warning(
                    "[{}] Symbol not tracked in quoteState, skipping level update (run 'add {}' "
                    "first to enable live tracking)",
                    app::toString(*key), symbol);
            }
        }

        // Read from the breacher rather than the builder, so the answer shows the levels as the
        // breacher holds them.
        util::json levels = util::json::array();
        for (const auto& l : lb.levels)
            levels.push_back({{"levelType", l.levelType},
                              {"lookback", l.lookback},
                              {"lookbackName", l.lookbackName},
                              {"level", l.level}});
        co_return util::json{{"symbol", symbol},
                             {"interval", interval},
                             {"barSeconds", barDiffSec},
                             {"file", filename.string()},
                             {"bars", std::move(dumped.rows)},
                             {"levels", levels},
                             {"installed", installed}};
    }

  private:
    // The bar table, its rows as the answer shows them and as the run log shows them;
    // the file holds the rows too.
    struct Dumped {
        std::vector<TableColumn> table = {};
        util::json rows = {};
        util::Frame frame = {};
    };

    // Makes the table of `bars` and writes it over `path` (its folder made first).
    static Dumped dumpTable(const std::vector<broker::BarData>& bars, int digits,
                            const std::filesystem::path& path) {
        // The order matters: the whole-number flags are taken from the finished, rounded table,
        // and the log frame, the answer rows and the file schema share them, so the three agree on
        // which columns are integers.
        Dumped d{.table = buildTable(bars, digits)};
        std::vector<bool> whole;
        // A text column has no numbers and would pass isWhole, so it is excluded explicitly.
        for (const auto& c : d.table) whole.push_back(!c.text && isWhole(c.numbers));
        d.frame = frameOf(d.table, whole);
        d.rows = dataRows(d.table, whole);
        std::filesystem::create_directories(path.parent_path());
        writeTable(path, d.table, whole, d.rows);
        return d;
    }

    // The calendar date in the host's own time zone. tm counts years from 1900 and months from 0,
    // hence the two additions.
    static std::string localToday() {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }

    // Lays out the columns, which must all have one value per bar. Positions matter to the code
    // here and in run: 0 is the date, 2 the high, 3 the low and 4 the close. Inserting a column
    // before these means changing the indexes.
    static std::vector<TableColumn> buildTable(const std::vector<broker::BarData>& bars, int digits) {
        std::vector<TableColumn> t;
        TableColumn date{.name = "date", .text = true};
        for (const auto& b : bars) {
            BarTime bt = barTime(b.date);
            date.texts.push_back(bt.iso);
            date.isTime = date.isTime || bt.isTime;
        }
        t.push_back(std::move(date));
        auto numeric = [&](const char* name, auto get) {
            TableColumn c{.name = name};
            for (const auto& b : bars) c.numbers.push_back(get(b));
            t.push_back(std::move(c));
        };
        numeric("open", [](const auto& b) { return b.open; });
        numeric("high", [](const auto& b) { return b.high; });
        numeric("low", [](const auto& b) { return b.low; });
        numeric("close", [](const auto& b) { return b.close; });
        numeric("volume", [](const auto& b) { return b.volume; });
        numeric("average", [](const auto& b) { return b.average; });
        numeric("barCount", [](const auto& b) { return static_cast<double>(b.barCount); });
        // A copy, not a reference: later push_backs can move the columns in memory, and the
        // indicators need the closes as received, before the rounding at the end.
        const Column close = t[4].numbers;

        // The first bar has no predecessor and gets null; closes of 100, 102 and 101 give null, 2
        // and -1.
        TableColumn diff{.name = "diff"};
        for (size_t r = 0; r < close.size(); ++r)
            diff.numbers.push_back(r == 0 ? std::nullopt : std::optional(*close[r] - *close[r - 1]));
        t.push_back(std::move(diff));
        for (int n : {5, 10, 20, 30, 60, 220, 325}) {
            // The average is rounded before the marker is chosen, so the close is compared with
            // the value that the table shows. With two digits an average of 100.004 is compared as
            // 100.
            TableColumn sma{.name = fmt::format("sma_{}", n), .numbers = rollingMean(close, n)};
            for (auto& v : sma.numbers)
                if (v) v = roundTo(*v, digits);
            TableColumn marker{.name = fmt::format("{}\u00b1", n), .text = true};
            for (size_t r = 0; r < close.size(); ++r)
                marker.texts.push_back(closeMarker(close[r], sma.numbers[r]));
            t.push_back(std::move(sma));
            t.push_back(std::move(marker));
        }
        for (auto& [name, column] : bollinger_bands(close, 20, {2, 0, -2}, "bb_"))
            t.push_back({.name = name, .numbers = column});
        t.push_back({.name = "bb_zscore", .numbers = bollinger_zscore(close, 20)});
        TableColumn range{.name = "range"};
        for (const auto& b : bars) range.numbers.push_back(b.high - b.low);
        t.push_back(std::move(range));
        t.push_back({.name = "atr", .numbers = atr(t[2].numbers, t[3].numbers, close, 6)});
        // Rounding comes last so that the indicators are computed from full-precision prices. It
        // also affects the integer test that follows: with two digits 100.001 becomes 100 and no
        // longer makes its column fractional. NaN and infinity are left for cell to turn into
        // null.
        for (auto& c : t)
            for (auto& v : c.numbers)
                if (v && std::isfinite(*v)) v = roundTo(*v, digits);
        return t;
    }

    // `whole`: for each column, whether its numbers are all whole.
    static util::Frame frameOf(const std::vector<TableColumn>& t, const std::vector<bool>& whole) {
        util::Frame f;
        for (const auto& c : t) f.columns.push_back(c.name);
        // The row count comes from the date column, which has to be first and has to be a text
        // column.
        const size_t n = t.front().texts.size();
        for (size_t r = 0; r < n; ++r) {
            std::vector<util::json> row;
            for (size_t k = 0; k < t.size(); ++k)
                row.push_back(t[k].text ? util::json(t[k].texts[r])
                                        : cell(t[k].numbers[r], whole[k]));
            f.rows.push_back(std::move(row));
        }
        return f;
    }

    // Makes one object per bar, keyed by column name plus a running "index" from 0. Column names
    // must be unique and differ from "index", or a later value would overwrite an earlier one.
    static util::json dataRows(const std::vector<TableColumn>& t, const std::vector<bool>& whole) {
        util::json rows = util::json::array();
        const size_t n = t.front().texts.size();
        for (size_t r = 0; r < n; ++r) {
            util::json row = {{"index", r}};
            for (size_t k = 0; k < t.size(); ++k)
                row[t[k].name] = t[k].text ? util::json(t[k].texts[r]) : cell(t[k].numbers[r], whole[k]);
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // The Table Schema layout: {"schema": {"fields", "primaryKey", "pandas_version"}, "data"},
    // written whole over `path`; `rows` lend themselves to the text and come back.
    static void writeTable(const std::filesystem::path& path, const std::vector<TableColumn>& t,
                           const std::vector<bool>& whole, util::json& rows) {
        util::json fields = util::json::array({{{"name", "index"}, {"type", "integer"}}});
        for (size_t k = 0; k < t.size(); ++k) {
            const TableColumn& c = t[k];
            if (c.text) {
                fields.push_back({{"name", c.name}, {"type", c.isTime ? "datetime" : "string"}});
            } else if (whole[k]) {
                // Int64 with a capital letter is the pandas integer type that allows missing
                // values, so a column such as diff can be whole and still begin with null.
                fields.push_back({{"name", c.name}, {"type", "integer"}, {"extDtype", "Int64"}});
            } else {
                fields.push_back({{"name", c.name}, {"type", "number"}, {"extDtype", "Float64"}});
            }
        }
        util::json doc = {
            {"schema",
             {{"fields", fields}, {"primaryKey", {"index"}}, {"pandas_version", "1.4.0"}}},
            {"data", nullptr}};
        // The rows are moved in and out again to avoid copying a large history. Between the two
        // moves the caller's `rows` must not be used.
        doc["data"] = std::move(rows);
        const std::string text = doc.dump(-1, ' ', true);
        rows = std::move(doc["data"]);
        util::writeFileReplacing(path, text);
    }
};

}  // namespace

void load_daydumper() {
    commandModule<IOpDayDumper>(command("daydumper"), "IOpDayDumper",
                                "kestrelix.cmds.utilities.daydumper", HELP);
}

}  // namespace kx::app::cmds::utilities

// The quote update handler: live quotes brought up to date, the predicates of
// every updated quote checked, fired command lines started as background
// tasks; and the optional quote dump.

#include "app/record/events_quotes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <variant>

#include <date/date.h>
#include <fmt/format.h>

#include "app/core/config.hpp"
#include "app/record/quote_routes.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"
#include "trading/ifthen_runtime.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/stage_marks.hpp"

namespace kx::app {

namespace log = util::log;
using nlohmann::ordered_json;

namespace {

ordered_json numberOrNull(double v) {
    return std::isnan(v) ? ordered_json(nullptr) : ordered_json(v);
}

std::string withoutBlanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

// "2024-03-15 14:30:00.250000+00:00"; the fraction only when it is not zero.
std::string stampText(std::chrono::system_clock::time_point t) {
    auto us = std::chrono::floor<std::chrono::microseconds>(t);
    auto secs = std::chrono::floor<std::chrono::seconds>(us);
    std::string text = date::format("%Y-%m-%d %H:%M:%S", secs);
    if (auto frac = (us - secs).count(); frac != 0) text += fmt::format(".{:06d}", frac);
    return text + "+00:00";
}

}  // namespace

bool quoteDumpSetting() {
    static const bool on = [] {
        const char* v = std::getenv("KESTRELIX_DUMP_QUOTES");
        return v && app::parseConfigInt("KESTRELIX_DUMP_QUOTES", v) != 0;
    }();
    return on;
}

std::string quoteDumpFileName(std::chrono::system_clock::time_point now, int clientId) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    return fmt::format("tickers-{:04d}-{:02d}-{:02d}-{}.json", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, clientId);
}

ordered_json quoteDumpRecord(const broker::Ticker& t) {
    const auto& c = t.contract;
    ordered_json j;
    j["symbol"] = withoutBlanks(c.localSymbol.empty() ? c.symbol : c.localSymbol);
    j["time"] = t.time ? ordered_json(stampText(*t.time)) : ordered_json(nullptr);
    j["bid"] = numberOrNull(t.bid);
    j["bidSize"] = numberOrNull(t.bidSize);
    j["ask"] = numberOrNull(t.ask);
    j["askSize"] = numberOrNull(t.askSize);
    j["volume"] = numberOrNull(t.volume);
    return j;
}

std::string appendQuoteDump(const std::vector<std::shared_ptr<broker::Ticker>>& batch, int clientId,
                            std::chrono::system_clock::time_point now) {
    const std::string name = quoteDumpFileName(now, clientId);
    // A link at the name is refused, not followed: the dump writes only its own file.
    const int fd = ::open(
        name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        throw util::Error(
            fmt::format("Cannot open the quote dump {}: {}", name,
                        errno == ELOOP ? "it is a symbolic link" : std::strerror(errno)));
    std::string lines;
    for (const auto& t : batch) lines += quoteDumpRecord(*t).dump() + '\n';
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const std::string why = ok ? "" : "not a regular file";
    for (size_t done = 0; ok && done < lines.size();) {
        const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    const std::string error = ok ? "" : why.empty() ? std::strerror(errno) : why;
    ::close(fd);
    if (!ok) throw util::Error(fmt::format("Cannot write the quote dump {}: {}", name, error));
    return name;
}

void pruneQuoteDumps(const std::string& current, const RetentionBound& bound) {
    // "tickers-YYYY-MM-DD-": the prefix of the day's files of every client.
    constexpr size_t DAY_PREFIX = 19;
    auto isDump = [](std::string_view name) {
        return name.size() > DAY_PREFIX && name.starts_with("tickers-") &&
               name[DAY_PREFIX - 1] == '-' && name.ends_with(".json");
    };
    if (!isDump(current)) return;
    const std::string_view today = std::string_view(current).substr(0, DAY_PREFIX);
    try {
        std::vector<std::filesystem::path> dumps;
        for (const auto& e : std::filesystem::directory_iterator(".")) {
            if (isDump(e.path().filename().native())) dumps.push_back(e.path());
        }
        pruneOldest(dumps, bound, [today](const std::filesystem::path& p) {
            return p.filename().native().starts_with(today);
        });
    } catch (const std::exception&) {
        // A working directory that cannot be read is left as it is.
    }
}

bool AppRecord::quoteRoutesCurrent() const {
    const QuoteRoutes& r = quoteRoutes_;
    const trading::IfThenRuntime& rt = *ifthenRuntime;
    return r.quotesGeneration == quotes.quoteState.generation() &&
           r.listsGeneration == rt.listsGeneration() && r.runtime == &rt && r.epoch != 0;
}

const AppRecord::QuoteRoute* AppRecord::notedRoute(const broker::Ticker& t) const {
    if (t.route.epoch != quoteRoutes_.epoch || !quoteRoutesCurrent()) return nullptr;
    const auto* route = static_cast<const QuoteRoute*>(t.route.to);
    return route->quote && route->at->second.get() == route->quote ? route : nullptr;
}

// The routes' reads form chains (ticker, route, quote element, list slot, list,
// entries): each prefetch step reads only lines an earlier one loaded, so the
// misses of one chain overlap the work on the quotes before it.
void AppRecord::prefetchRoutes(const std::vector<std::shared_ptr<broker::Ticker>>& tickr) const {
    if (tickr.size() < 2 || !quoteRoutesCurrent()) return;
    const uint64_t epoch = quoteRoutes_.epoch;
    for (const auto& t : tickr)
        if (t->route.epoch == epoch) __builtin_prefetch(t->route.to);
    for (const auto& t : tickr) {
        if (t->route.epoch != epoch) continue;
        const auto* route = static_cast<const QuoteRoute*>(t->route.to);
        if (!route->quote) continue;
        __builtin_prefetch(&*route->at);
        ifthenRuntime->prefetchListing(route->listing);
    }
}

void AppRecord::prefetchUpdate(const std::vector<std::shared_ptr<broker::Ticker>>& tickr,
                               size_t next) const {
    if (next + 1 < tickr.size())
        if (const QuoteRoute* later = notedRoute(*tickr[next + 1])) {
            later->quote->prefetchBlock();
            ifthenRuntime->prefetchList(later->listing);
        }
    if (next < tickr.size())
        if (const QuoteRoute* route = notedRoute(*tickr[next])) {
            route->quote->prefetch();
            ifthenRuntime->prefetchEntries(route->listing);
        }
}

const AppRecord::QuoteRoute* AppRecord::quoteRoute(broker::Ticker& t) {
    QuoteRoutes& r = quoteRoutes_;
    const trading::IfThenRuntime& rt = *ifthenRuntime;
    if (!quoteRoutesCurrent()) {
        // Epochs are unique in the process: no note of another record's ever matches.
        static std::atomic<uint64_t> epochs{0};
        r.epoch = ++epochs;
        r.quotesGeneration = quotes.quoteState.generation();
        r.listsGeneration = rt.listsGeneration();
        r.runtime = &rt;
        r.routes.clear();
    }
    QuoteRoute* route = nullptr;
    if (t.route.epoch == r.epoch) {
        route = static_cast<QuoteRoute*>(const_cast<void*>(t.route.to));
        // A key keeps its element, but the element may have been given another quote.
        if (!route->quote || route->at->second.get() == route->quote)
            return route->quote ? route : nullptr;
    }
    const std::optional<QuoteKey> key = lookupKey(t.contract);
    if (!key) return nullptr;  // not noted: the next update logs it again
    if (!route) {
        route = &r.routes.emplace_back();
        t.route = {route, r.epoch};
    }
    route->at = quotes.quoteState.find(*key);
    if (route->at == quotes.quoteState.end()) {
        route->quote = nullptr;  // no live quote for it
        return nullptr;
    }
    route->quote = route->at->second.get();
    // A single instrument's key is its symbol: only a spread's is written out.
    route->key = std::get_if<std::string>(&route->at->first);
    if (!route->key) {
        route->spreadKey = toString(*key);
        route->key = &route->spreadKey;
    }
    route->listing = rt.listing(*route->key);
    return route;
}

void AppRecord::tickersUpdate(const std::vector<std::shared_ptr<broker::Ticker>>& tickr) {
    try {
        util::mark("quotes update");
        prefetchRoutes(tickr);
        for (size_t i = 0; i < tickr.size(); ++i) {
            const auto& t = tickr[i];
            const QuoteRoute* route = quoteRoute(*t);
            prefetchUpdate(tickr, i + 1);
            if (!route) continue;
            route->quote->processTickerUpdate();
            // A copy: what a check starts may change the quote list before the warnings.
            const std::string quotekey = *route->key;
            for (auto& result : ifthenRuntime->check(quotekey, route->listing)) {
                if (auto* ok = std::get_if<trading::IfThenRuntimeSuccess>(&result)) {
                    util::mark("predicate fired");
                    // The predicate that fired, not the whole group around it; its
                    // text as it is now, before its command may change it.
                    const trading::CheckableRuntime* fired =
                        ok->fired ? ok->fired : ok->predicate.get();
                    const std::string firedText = fired ? fired->text() : "";
                    // The command starts at once and runs up to its first wait: its
                    // lines wait for its own first line (an order's, once its frame
                    // is out), or for that wait.
                    const log::WrittenBeforeNext lines([&] {
                        log::info("Predicate Complete: {}", firedText);
                        log::info("[{}] Predicate scheduling command: {}", ok->pid, ok->cmd);
                    });
                    task_create(fmt::format("[{}] predicate command execution", ok->pid),
                                [this, cmd = ok->cmd]() -> boost::asio::awaitable<void> {
                                    util::mark("fired task start");
                                    co_await buildAndRun(cmd);
                                });
                } else if (auto* bad = std::get_if<trading::IfThenRuntimeError>(&result)) {
                    log::warning("[{} :: [predicateId {}]] Check failed for predicate: {}",
                                 quotekey, bad->pid, bad->message);
                }
            }
        }
    } catch (const std::exception& e) {
        // The rest of this batch is neither updated nor dumped; the next one is.
        log::error("Quote update failed; rest of the batch skipped: {}", e.what());
        return;
    }
    if (!quoteDump) return;
    try {
        const std::string name = appendQuoteDump(tickr, clientId, util::defaultClock().now());
        // A new day's file: the older ones make room for it.
        if (name != quoteDumpBounded) {
            pruneQuoteDumps(name, quoteDumpKept);
            quoteDumpBounded = name;
        }
    } catch (const std::exception& e) {
        log::error("{}", e.what());
    }
}

}  // namespace kx::app

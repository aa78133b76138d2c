/*
 * Runs named coroutines in the background, once or repeatedly, with a start time, a stop time and
 * pauses, and records when each round began and ended. BGTask::create() spawns the starter() loop;
 * when that ends, finish() stores the outcome, wakes the waiters and posts task_done(), which runs
 * the done callbacks. stop() sets a flag and posts a cancellation; the flag later tells a
 * requested stop from a failure. BGTasks keeps tasks in a set and drops those it created through a
 * done callback. No locks are taken, so calls on a task must not run concurrently with its loop.
 */
#include "util/bgtask.hpp"

#include <algorithm>
#include <random>

#include <fmt/format.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"
#include "util/log.hpp"

namespace kx::util {
namespace asio = boost::asio;
using namespace std::chrono;

namespace {

const date::time_zone* utc() {
    static const date::time_zone* z = date::locate_zone("UTC");
    return z;
}

std::string newId() {
    static std::mt19937_64 gen{std::random_device{}()};
    return fmt::format("{:08x}", static_cast<uint32_t>(gen()));
}

std::string listOf(const std::vector<ZonedTime>& times) {
    std::string out = "[";
    for (size_t i = 0; i < times.size(); ++i) {
        if (i) out += ", ";
        out += formatTime(times[i]);
    }
    return out + "]";
}

std::string optTime(const std::optional<ZonedTime>& t) {
    return t ? formatTime(*t) : "None";
}

std::string num(double v) {
    return fmt::format("{}", v);
}

// meta counts as empty when null, false, zero, or an empty text or collection.
bool metaEmpty(const nlohmann::ordered_json& m) {
    if (m.is_null()) return true;
    if (m.is_boolean()) return !m.get<bool>();
    if (m.is_number()) return m.get<double>() == 0;
    if (m.is_string()) return m.get_ref<const std::string&>().empty();
    if (m.is_array() || m.is_object()) return m.empty();
    return false;
}

}  // namespace

std::string formatTime(const ZonedTime& t) {
    auto local = t.get_local_time();
    auto day = date::floor<date::days>(local);
    date::year_month_day ymd{day};
    date::hh_mm_ss<microseconds> hms{local - day};
    std::string out =
        fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    if (auto us = hms.subseconds().count()) out += fmt::format(".{:06}", us);
    // The sign is written apart and both parts use the absolute value: an offset of -210 minutes
    // gives -03:30, where plain division and remainder would give two negative numbers.
    auto offset = duration_cast<minutes>(t.get_info().offset).count();
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                       std::abs(offset) % 60);
    return out;
}

// ---- BGSchedule ----

BGSchedule::BGSchedule() : BGSchedule(Options{}) {}

// tz reads the zone back from created, so created must stay declared before tz in the class:
// members are initialised in declaration order.
BGSchedule::BGSchedule(Options o)
    : start(std::move(o.start)),
      stop(std::move(o.stop)),
      delay(o.delay),
      runtimes(o.runtimes),
      pause(o.pause),
      // Made from its zone at once: a default zoned time would look up UTC first.
      created(o.tz ? o.tz : utc(), date::floor<microseconds>(defaultClock().now())),
      tz(created.get_time_zone()) {
    if (!start) start = created;
    if (delay != 0) {
        // delay is in days, so 0.5 moves the start by 43200 seconds. The shift is applied to
        // system time, which makes a day 24 hours even across a clock change. It also moves a
        // start given by the caller.
        auto shift = duration_cast<microseconds>(duration<double, std::ratio<86400>>(delay));
        start = ZonedTime(start->get_time_zone(), start->get_sys_time() + shift);
    }
}

ZonedTime BGSchedule::now() const {
    return ZonedTime(tz, date::floor<microseconds>(defaultClock().now()));
}

// Times are compared as instants, whatever zone they carry, but tz must be the same zone object.
// created takes part, so schedules made at different moments differ.
bool BGSchedule::operator==(const BGSchedule& o) const {
    auto same = [](const std::optional<ZonedTime>& a, const std::optional<ZonedTime>& b) {
        return a.has_value() == b.has_value() && (!a || a->get_sys_time() == b->get_sys_time());
    };
    auto sameList = [](const std::vector<ZonedTime>& a, const std::vector<ZonedTime>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            return x.get_sys_time() == y.get_sys_time();
        });
    };
    return same(start, o.start) && same(stop, o.stop) && delay == o.delay &&
           runtimes == o.runtimes && pause == o.pause &&
           created.get_sys_time() == o.created.get_sys_time() && sameList(started, o.started) &&
           sameList(stopped, o.stopped) && runcount == o.runcount && tz == o.tz;
}

std::string BGSchedule::pretty(size_t width) const {
    const std::vector<std::string> fields = {
        "start=" + optTime(start),
        "stop=" + optTime(stop),
        "delay=" + num(delay),
        "runtimes=" + std::to_string(runtimes),
        "pause=" + num(pause),
        "created=" + formatTime(created),
        "started=" + listOf(started),
        "stopped=" + listOf(stopped),
        "runcount=" + std::to_string(runcount),
        "tz=" + std::string(tz->name()),
    };
    const std::string head = "BGSchedule(";
    std::string flat = head;
    for (size_t i = 0; i < fields.size(); ++i) flat += (i ? ", " : "") + fields[i];
    flat += ")";
    if (flat.size() <= width) return flat;
    std::string out = head;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ",\n" + std::string(head.size(), ' ');
        out += fields[i];
    }
    return out + ")";
}

// ---- BGTask ----

BGTask::BGTask(asio::any_io_executor ex, std::string name, Job job, Options opts)
    : name(std::move(name)),
      id(opts.id ? std::move(*opts.id) : newId()),
      schedule(opts.schedule ? std::move(*opts.schedule) : BGSchedule()),
      meta(std::move(opts.meta)),
      ex_(std::move(ex)),
      job_(std::move(job)),
      functionJob_(std::holds_alternative<Function>(*job_)),
      doneSignal_(ex_, steady_clock::time_point::max()) {}

// Goes by the stored flag because starter() moves the job out of job_.
std::string BGTask::jobText() const {
    return functionJob_ ? fmt::format("<coroutine function at {}>", fmt::ptr(this))
                        : fmt::format("<coroutine object at {}>", fmt::ptr(this));
}

std::shared_ptr<BGTask> BGTask::create(asio::any_io_executor ex, std::string name, Job job,
                                       Options opts) {
    std::shared_ptr<BGTask> task(new BGTask(ex, std::move(name), std::move(job), std::move(opts)));
    asio::co_spawn(ex, starter(task),
                   asio::bind_cancellation_slot(task->cancel_.slot(),
                                                [task](std::exception_ptr e) { task->finish(e); }));
    return task;
}

// The loop holds its task, so a task is destroyed only once done or when its
// io_context is torn down; nothing may be posted then.
BGTask::~BGTask() {
    stopRequested_ = true;
}

size_t BGTask::hash() const {
    size_t h1 = std::hash<std::string>{}(name);
    size_t h2 = std::hash<int64_t>{}(schedule.created.get_sys_time().time_since_epoch().count());
    return h1 ^ (h2 + 0x9e3779b97f4a7c15ULL + (h1 << 6) + (h1 >> 2));
}

// The first callback for a key stays and a later one is dropped. Callbacks have to be added before
// task_done() copies the list; one added afterwards is stored but not run.
void BGTask::add_done_callback(const void* key, DoneCallback cb) {
    for (const auto& [k, _] : final_)
        if (k == key) return;
    final_.emplace_back(key, std::move(cb));
}

// True means that a stop was requested, not that the task has ended. The flag is set at once, so a
// loop that has not begun yet quits before running the job.
bool BGTask::stop() {
    if (done_) return false;
    stopRequested_ = true;
    // Emitted from the loop, never from inside the task's own frame (a task may stop itself).
    asio::post(ex_, [self = weak_from_this()] {
        if (auto task = self.lock(); task && !task->done_)
            task->cancel_.emit(asio::cancellation_type::terminal);
    });
    return true;
}

// Without a requested stop, an aborted operation inside the job counts as an ordinary failure. An
// exception_ptr can be examined only by rethrowing it, hence the try block.
bool BGTask::isCancellation(std::exception_ptr e) const {
    if (!stopRequested_ || !e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const TaskCancelled&) {
        return true;
    } catch (const boost::system::system_error& se) {
        return se.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

asio::awaitable<void> BGTask::sleep(double seconds) {
    SteadyTimer timer(ex_, duration_cast<AsioClock::duration>(duration<double>(seconds)));
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> BGTask::starter(std::shared_ptr<BGTask> self) {
    BGSchedule& s = self->schedule;
    if (self->stopRequested_) throw TaskCancelled();

    // The job moves into this coroutine's frame and stays until the loop ends: a coroutine made
    // from a lambda still uses the captures held in the lambda object.
    Job job = std::move(*self->job_);
    self->job_.reset();
    Function* function = std::get_if<Function>(&job);
    std::optional<asio::awaitable<void>> active;
    if (!function) {
        // A coroutine object can be awaited once, so repeats need a function that makes a new one.
        // The error reaches the caller through wait(), not create().
        if (s.runtimes > 1)
            throw BGTaskError(
                "For repeating events, you must provide a coroutine _function_ instead of a single "
                "coroutine");
        active = std::move(std::get<asio::awaitable<void>>(job));
    }

    // A start in the past gives a negative wait and the first round begins at once. A stop during
    // this wait leaves starter() with no round recorded.
    double wait = duration<double>(s.start->get_sys_time() - s.now().get_sys_time()).count();
    if (wait > 0) co_await self->sleep(wait);

    // Read once, so changing runtimes later does not affect a running loop, whereas pause is read
    // anew in each round. Zero or less means no rounds.
    const int64_t rounds = s.runtimes;
    for (int64_t round = 0; round < rounds; ++round) {
        ZonedTime began = s.now();
        s.started.push_back(began);
        // The runs end once the stop time has been reached.
        const bool stopTime = s.stop && began.get_sys_time() >= s.stop->get_sys_time();
        std::exception_ptr error;
        if (!stopTime) {
            try {
                if (function) active = (*function)();
                co_await std::move(*active);
                active.reset();
            } catch (...) {
                // Kept for later because co_await is not allowed inside a catch block, and the
                // pause below may have to be awaited first.
                error = std::current_exception();
            }
        }
        const bool cancelled = self->isCancellation(error);
        if (error && !cancelled) {
            s.pause = 0;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log::error("[{}] Exception: {}", self->name, log::describe(e));
            } catch (...) {
                log::error("[{}] Exception: unknown error", self->name);
            }
        }
        // Failed, cancelled and stop-time rounds are recorded too, so runcount can be higher than
        // the number of times the job ran.
        s.stopped.push_back(s.now());
        s.runcount += 1;
        if (s.pause != 0) {
            // A run cancelled mid-way still waits its pause; a second stop() ends that wait.
            if (cancelled) co_await asio::this_coro::reset_cancellation_state();
            // After a cancelled run the reset has to come first, or this co_await would throw at
            // once. The pause also follows the last round, so finish() and the done callbacks come
            // after it.
            co_await self->sleep(s.pause);
        }
        if (error) std::rethrow_exception(error);
        if (stopTime) break;
    }
}

void BGTask::finish(std::exception_ptr e) {
    done_ = true;
    // Waiters see TaskCancelled for a requested stop, even when the job ended with an aborted
    // operation. A null e, meaning success, stays null.
    error_ = isCancellation(e) ? std::make_exception_ptr(TaskCancelled()) : e;
    doneSignal_.cancel();
    // Posted so that callbacks run outside the coroutine's completion; the captured pointer keeps
    // the task alive until they are done.
    asio::post(ex_, [self = shared_from_this()] { self->task_done(); });
}

void BGTask::task_done() {
    finalRan_ = true;
    // Works on a copy because a callback may add another, which could move the elements of final_
    // during the loop.
    auto callbacks = final_;
    for (auto& [key, cb] : callbacks) {
        try {
            cb(*this);
        } catch (const std::exception& e) {
            log::error("[{}] Exception in done callback: {}", name, log::describe(e));
            return;
        }
    }
}

asio::awaitable<void> BGTask::wait() {
    // Taken when the coroutine is first awaited, not when wait() is called, so the caller must
    // hold the task until then.
    auto self = shared_from_this();
    // The timer is set to the end of time and finish() cancels it as the wake-up signal, so the
    // resulting error code is ignored. A task already done skips the wait, since that signal has
    // passed.
    if (!done_) {
        boost::system::error_code ec;
        co_await doneSignal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (error_) std::rethrow_exception(error_);
}

void BGTask::report() const {
    const std::string when = formatTime(schedule.created);
    const std::string metaPart =
        metaEmpty(meta)
            ? ""
            : " :: [" + (meta.is_string() ? meta.get<std::string>() : meta.dump()) + "] ";
    log::info("[{} :: {}{} :: {}] {}", when, name, metaPart, identity(), jobText());
    log::info("[{} :: {}{}] Schedule: {}", when, name, metaPart, schedule.pretty());
    log::info("[{} :: {}{}] Started: {} Stopped: {}", when, name, metaPart,
              listOf(schedule.started), listOf(schedule.stopped));
    std::string durations = "[";
    // A round in progress has a start but no end yet: with 3 starts and 2 stops, two durations are
    // shown.
    size_t n = std::min(schedule.started.size(), schedule.stopped.size());
    for (size_t i = 0; i < n; ++i) {
        auto d = schedule.stopped[i].get_sys_time() - schedule.started[i].get_sys_time();
        durations += fmt::format("{}{:.6f}s", i ? ", " : "", duration<double>(d).count());
    }
    log::info("[{} :: {}{}] Durations: {}", when, name, metaPart, durations + "]");
}

// ---- BGTasks ----

BGTasks::BGTasks(std::string name, asio::any_io_executor ex, std::set<TaskPtr> tasks,
                 std::function<void()> final)
    : name(std::move(name)),
      ex_(std::move(ex)),
      tasks_(std::move(tasks)),
      final_(std::move(final)),
      alive_(std::make_shared<BGTasks*>(this)) {}

// stop() just posts the cancellation, so tasks may end after the registry is gone. Their callbacks
// hold a weak pointer to alive_ and then do nothing.
BGTasks::~BGTasks() {
    for (const auto& t : tasks_) t->stop();
}

BGTasks::TaskPtr BGTasks::create(std::string taskName, BGTask::Job job, BGTask::Options opts) {
    TaskPtr task = BGTask::create(ex_, std::move(taskName), std::move(job), std::move(opts));
    tasks_.insert(task);
    std::weak_ptr<BGTasks*> alive = alive_;
    task->add_done_callback(this, [alive](BGTask& t) {
        if (auto registry = alive.lock()) (*registry)->cleanup(t);
    });
    return task;
}

// A text is matched against id and a number against identity(). The oldest match alone is stopped;
// false means no match or a task already done.
bool BGTasks::stopId(const std::variant<std::string, uint64_t>& taskId) {
    for (const auto& t : list()) {
        if (const auto* text = std::get_if<std::string>(&taskId)) {
            if (t->id == *text) return t->stop();
        } else if (t->identity() == std::get<uint64_t>(taskId)) {
            return t->stop();
        }
    }
    return false;
}

std::set<BGTasks::TaskPtr> BGTasks::cancel(const std::string& taskName) {
    std::set<TaskPtr> found;
    for (const auto& t : std::set<TaskPtr>(tasks_)) {
        if (t->name != taskName) continue;
        found.insert(t);
        t->stop();
    }
    return found;
}

// final_ runs for each finished task, while that task is still in the set. Erasing it does not
// destroy it here, as the posted task_done() still holds a pointer.
void BGTasks::cleanup(BGTask& task) {
    if (final_) final_();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->get() == &task) {
            tasks_.erase(it);
            break;
        }
    }
}

std::vector<BGTasks::TaskPtr> BGTasks::list() const {
    std::vector<TaskPtr> out(tasks_.begin(), tasks_.end());
    std::stable_sort(out.begin(), out.end(), [](const TaskPtr& a, const TaskPtr& b) {
        return a->schedule.created.get_sys_time() < b->schedule.created.get_sys_time();
    });
    return out;
}

void BGTasks::report() const {
    for (const auto& t : list()) t->report();
}

}  // namespace kx::util

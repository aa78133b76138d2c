#pragma once
// Background tasks on the one io_context, under simple schedules, and the
// named registries that hold them.
//
// BGSchedule: begin at `start` (+ `delay` days), run `runtimes` times, wait
// `pause` seconds after every run, end the runs once `stop` has been reached;
// it keeps the start and end time of every run.
// BGTask: owns the coroutine that carries a schedule out. The job is either a
// function returning a fresh awaitable for every run, or one awaitable
// (which can run only once). stop() requests cancellation, which takes
// effect at the task's next wait. Done callbacks run at a later turn of the
// loop, once, with the task.
// BGTasks: a named registry; a task made by create() leaves it by itself
// once done.
//
// Times come from defaultClock() and waits follow it (util/clock.hpp), so a
// test can run schedules on a ManualClock. Everything runs on the event
// loop's thread; nothing here locks.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <date/tz.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace kx::util {

using ZonedTime = date::zoned_time<std::chrono::microseconds>;

// "2025-03-04 09:30:00.250000-05:00" (no fraction when the microseconds are 0).
std::string formatTime(const ZonedTime& t);

// A single awaitable given for a repeating schedule (an assertion failure).
class BGTaskError : public Error {
  public:
    using Error::Error;
};

// What awaiting a task raises when it ended by stop().
class TaskCancelled : public Error {
  public:
    TaskCancelled() : Error("Task was cancelled") {}
};

struct BGScheduleOptions {
    std::optional<ZonedTime> start = {};
    std::optional<ZonedTime> stop = {};
    double delay = 0;  // days, added to start
    int64_t runtimes = 1;
    double pause = 0;                     // seconds after each run
    const date::time_zone* tz = nullptr;  // UTC when null
};

class BGSchedule {
  public:
    using Options = BGScheduleOptions;

    BGSchedule();
    explicit BGSchedule(Options o);

    ZonedTime now() const;

    std::optional<ZonedTime> start;
    std::optional<ZonedTime> stop;
    double delay = 0;
    int64_t runtimes = 1;
    double pause = 0;
    ZonedTime created;
    std::vector<ZonedTime> started;
    std::vector<ZonedTime> stopped;
    int64_t runcount = 0;
    const date::time_zone* tz;

    bool operator==(const BGSchedule& o) const;
    // BGSchedule(start=..., ..., tz=UTC); one field per line past `width` columns.
    std::string pretty(size_t width = 80) const;
};

struct BGTaskOptions {
    std::optional<std::string> id = {};  // 8 lowercase hex digits when not given
    std::optional<BGSchedule> schedule = {};
    nlohmann::ordered_json meta = {};
};

class BGTask : public std::enable_shared_from_this<BGTask> {
  public:
    using Options = BGTaskOptions;
    using Function = std::function<boost::asio::awaitable<void>()>;
    using Job = std::variant<Function, boost::asio::awaitable<void>>;
    using DoneCallback = std::function<void(BGTask&)>;

    // Builds the task and hands its loop to `ex`; the loop begins at a later
    // turn, never inside this call.
    static std::shared_ptr<BGTask> create(boost::asio::any_io_executor ex, std::string name,
                                          Job job, Options opts = {});
    ~BGTask();
    BGTask(const BGTask&) = delete;
    BGTask& operator=(const BGTask&) = delete;

    const std::string name;
    const std::string id;
    BGSchedule schedule;
    const nlohmann::ordered_json meta;

    const ZonedTime& created() const { return schedule.created; }
    const std::vector<ZonedTime>& started() const { return schedule.started; }
    const std::vector<ZonedTime>& stopped() const { return schedule.stopped; }

    // Unique among live tasks, fixed for the task's life (its address).
    uint64_t identity() const { return reinterpret_cast<uintptr_t>(this); }
    size_t hash() const;  // of (name, created)
    std::string jobText() const;

    // A callback under a key already present is not added again. Callbacks run
    // once, when the task is done; one added after that pass never runs.
    void add_done_callback(const void* key, DoneCallback cb);
    // Requests cancellation; true when the task was not done yet. Never waits.
    bool stop();
    bool done() const { return done_; }
    // Completes when the task is done; rethrows its error, or TaskCancelled.
    boost::asio::awaitable<void> wait();
    // Four info lines: job, schedule, start and stop times, durations.
    void report() const;

  private:
    BGTask(boost::asio::any_io_executor ex, std::string name, Job job, Options opts);
    static boost::asio::awaitable<void> starter(std::shared_ptr<BGTask> self);
    void finish(std::exception_ptr e);
    void task_done();
    bool isCancellation(std::exception_ptr e) const;
    boost::asio::awaitable<void> sleep(double seconds);

    boost::asio::any_io_executor ex_;
    std::optional<Job> job_;  // taken by the loop when it begins
    bool functionJob_;        // a function to call, not a single coroutine
    boost::asio::cancellation_signal cancel_;
    bool stopRequested_ = false;
    bool done_ = false;
    std::exception_ptr error_;              // how the loop ended (null: normally)
    boost::asio::steady_timer doneSignal_;  // cancelled when done, wakes wait()
    std::vector<std::pair<const void*, DoneCallback>> final_;
    bool finalRan_ = false;
};

class BGTasks {
  public:
    using TaskPtr = std::shared_ptr<BGTask>;

    BGTasks(std::string name, boost::asio::any_io_executor ex, std::set<TaskPtr> tasks = {},
            std::function<void()> final = {});
    ~BGTasks();
    BGTasks(const BGTasks&) = delete;
    BGTasks& operator=(const BGTasks&) = delete;

    const std::string name;

    // Builds, registers and returns a task; it leaves the registry once done.
    TaskPtr create(std::string name, BGTask::Job job, BGTask::Options opts = {});
    bool stop(BGTask& task) { return task.stop(); }
    // A text matches a task's id, an integer its identity number.
    bool stopId(const std::variant<std::string, uint64_t>& taskId);
    // Stops every task of that name; returns them (also ones already done).
    std::set<TaskPtr> cancel(const std::string& taskName);
    void cleanup(BGTask& task);
    size_t size() const { return tasks_.size(); }
    // A snapshot, sorted by schedule creation time.
    std::vector<TaskPtr> list() const;
    void report() const;

  private:
    boost::asio::any_io_executor ex_;
    std::set<TaskPtr> tasks_;
    std::function<void()> final_;
    std::shared_ptr<BGTasks*> alive_;  // lets done callbacks outlive the registry safely
};

// Basis for schedules that survive a restart: request name -> the function
// that serves it. Nothing uses it yet.
struct BGTasksAvailable {
    std::map<std::string, BGTask::Function> requestTarget;
};

}  // namespace kx::util

// buy: following a walked order through its status updates in short wait slices,
// and timing the price steps (at least 1.25 seconds after the previous one unless a
// status change comes first).

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "app/cmds/orders/buy_run.hpp"
#include "app/orders/brokerdict.hpp"
#include "broker/client.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::orders {

using util::json;

namespace {

// The wait between price steps is cut into slices of at most MESSAGE_UPDATE_DURATION, so progress
// is logged while waiting. One full wait of 1.25 s takes about five slices of 0.222 s (1.11 s) and
// a last one of 0.14 s.
constexpr double PRICE_UPDATE_WAIT_DURATION = 1.25;
constexpr double MESSAGE_UPDATE_DURATION = 0.222;
constexpr double TOO_FAST = 0.01;
constexpr double TOO_FAST_PAUSE = 0.333;

// A negative duration counts as zero, so an overdue wait ends at once. The fraction survives down
// to the nanosecond: 0.222 becomes 222,000,000 ns.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::nanoseconds(static_cast<int64_t>(std::max(0.0, s) * 1e9));
}

// A flag that a status handler sets and the tracker waits for, with a time limit.
class StatusFlag {
  public:
    explicit StatusFlag(boost::asio::any_io_executor ex) : timer_(ex) {}
    void set() {
        // The flag has to be up before the timer is cancelled: wait() tells a wake-up from a
        // cancelled task by the flag alone, since both end the timer with operation_aborted.
        set_ = true;
        timer_.cancel();
    }
    // Whoever has handled the event must call this, or the next wait() returns at once.
    void clear() { set_ = false; }
    // True when set (now or within `limit` seconds). Throws system_error
    // operation_aborted when the waiting task is cancelled.
    boost::asio::awaitable<bool> wait(double limit) {
        // A change that came while nobody was waiting is still reported here, so it is not lost
        // between two slices.
        if (set_) co_return true;
        boost::system::error_code ec;
        timer_.expires_after(seconds(limit));
        // The error goes into ec instead of being thrown, because an aborted timer is also the
        // normal way for set() to wake the waiter.
        co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (set_) co_return true;
        // Aborted without the flag: the task itself was cancelled. When the time limit simply ran
        // out, ec is clear and the answer is false.
        if (ec == boost::asio::error::operation_aborted)
            throw boost::system::system_error(ec, "wait cancelled");
        co_return false;
    }

  private:
    util::SteadyTimer timer_;
    bool set_ = false;
};

// What the status handler shares with the tracker; the handler outlives the run.
struct StatusState {
    explicit StatusState(boost::asio::any_io_executor ex) : event(ex) {}
    StatusFlag event;
    // The values of the latest update. The handler replaces them after each one, including updates
    // that do not raise the event.
    std::string prevStatus;
    Decimal prevRemaining;
    std::string prevMessage;
};

// An empty text stands for an empty log; the status handler does not report it as a new message.
std::string lastMessage(const broker::Trade& t) {
    return t.log.empty() ? std::string() : t.log.back().message;
}

std::string statusText(const broker::OrderStatus& s) {
    return fmt::format(
        "OrderStatus(orderId={}, status='{}', filled={}, remaining={}, avgFillPrice={}, "
        "permId={}, parentId={}, lastFillPrice={}, clientId={}, whyHeld='{}', mktCapPrice={})",
        s.orderId, s.status, s.filled, s.remaining, util::reprDouble(s.avgFillPrice), s.permId,
        s.parentId, util::reprDouble(s.lastFillPrice), s.clientId, s.whyHeld,
        util::reprDouble(s.mktCapPrice));
}

// Recognises the exception StatusFlag::wait() throws on cancellation. Any other type, or another
// error code, counts as a real failure.
bool isCancellation(const std::exception& e) {
    const auto* se = dynamic_cast<const boost::system::system_error*>(&e);
    return se && se->code() == boost::asio::error::operation_aborted;
}

std::string progress(const broker::Trade& t) {
    return fmt::format("{} :: {} :: {} of {}", t.order.orderId, t.orderStatus.status,
                       t.orderStatus.filled, t.orderStatus.total());
}

// Why a done order never worked: the broker's error that ended it, or the reason
// it never reached the broker; none for one that filled or was cancelled.
std::optional<std::string> refusalOf(const broker::Trade& t) {
    // A single fill is enough to rule out a refusal, even when the rest of the order ended with an
    // error.
    if (t.orderStatus.status == "Filled" || !t.fills.empty()) return std::nullopt;
    for (const auto& e : t.log) {
        // The answers to a cancel are no refusal.
        if (e.errorCode == 161 || e.errorCode == 202 || e.errorCode == 10147 ||
            e.errorCode == 10148)
            continue;
        // The log is read from its start and the first real error wins. Warnings are passed over,
        // so an order that has only warnings gives no reason.
        if (e.errorCode != 0 && !broker::isWarningCode(e.errorCode))
            return fmt::format("error {}: {}", e.errorCode, e.message);
        // An entry without an error code counts only when its text begins with the not-sent
        // marker; other plain status entries are ignored.
        if (e.errorCode == 0 && e.message.starts_with(broker::NOT_SENT)) return e.message;
    }
    return std::nullopt;
}

}  // namespace

json BuyRun::doneAnswer() const {
    // Needs a placed trade: the pointer is used without a check. A refusal replaces the whole
    // answer, so the collected result is dropped in that case.
    if (auto why = refusalOf(*trade)) {
        const std::string text = fmt::format("[{}] Order {} was not accepted: {}", op.symbol,
                                             trade->order.orderId, *why);
        util::log::error("{}", text);
        return notPlaced(text);
    }
    // Works on a copy, as the method is const. Order and status are written last, so they replace
    // values of the same name that the result may already carry.
    json out = result;
    out["order"] = orderDict(trade->order);
    out["status"] = orderStatusDict(trade->orderStatus);
    return out;
}

// The innermost loop waits for a status change or for the next step to fall due, and the loop
// around it decides whether the order is done, not live yet, just gone live or ready for
// priceStep(). Cancelling the task stops the tracking only; no cancel for the order is sent from
// here.
boost::asio::awaitable<json> BuyRun::track() {
    auto ex = co_await boost::asio::this_coro::executor;
    auto& clock = util::defaultClock();

    // The handler captures this pointer by value, so the state it writes to does not depend on the
    // coroutine's frame. Starting from the trade's present values keeps a repeat of the same
    // status from counting as a change.
    auto st = std::make_shared<StatusState>(ex);
    st->prevStatus = trade->orderStatus.status;
    st->prevRemaining = trade->orderStatus.remaining;
    st->prevMessage = lastMessage(*trade);
    util::log::info(
        "Starting with trade status: {{'prevStatus': '{}', 'prevRemaining': {}, 'prevMessage': "
        "'{}'}}",
        st->prevStatus, st->prevRemaining, st->prevMessage);

    // Detached when the run ends, however it ends.
    broker::ScopedConnection statusHandler = trade->statusEvent.connect([st](const broker::Trade& tr) {
        util::log::info("Got status update: {}", statusText(tr.orderStatus));
        const std::string& status = tr.orderStatus.status;
        // Only a different status wakes the tracker; a further partial fill that leaves it at
        // Submitted does not. ValidationError does not wake it either, but is still stored below,
        // so a return from ValidationError to Submitted counts as a change.
        if (status != "ValidationError" && status != st->prevStatus) {
            util::log::info("[{} -> {}] Status updated!", st->prevStatus, status);
            st->event.set();
        } else {
            util::log::info(
                "[{} -> {}] Not triggering status update event because order hasn't made market "
                "progress",
                status, st->prevStatus);
        }
        std::string message = lastMessage(tr);
        if (!message.empty() && message != st->prevMessage)
            util::log::info("[{} :: {}] New message: {}", tr.order.orderId, status, message);
        st->prevStatus = status;
        st->prevRemaining = tr.orderStatus.remaining;
        st->prevMessage = message;
    });

    const double started = clock.nowSeconds();
    // Zero means that no step has been timed yet. The three lambdas below test for it, so a stamp
    // must be a nonzero clock value.
    double PREVIOUS_UPDATE_AT = 0.0;
    // An order already working when tracking starts gets its first timed step
    // like one that has just gone live; without the stamp it would never walk.
    if (trade->isWorking()) PREVIOUS_UPDATE_AT = started;
    auto howlong = [&] { return clock.nowSeconds() - started; };
    // Time elapsed between now and the previous trigger time.
    auto howlongevent = [&] {
        // NaN marks the missing stamp in the log line; the trigger test below checks the stamp
        // itself before it compares.
        return PREVIOUS_UPDATE_AT ? clock.nowSeconds() - PREVIOUS_UPDATE_AT : std::nan("");
    };
    auto readyForNextUpdateTrigger = [&] {
        return PREVIOUS_UPDATE_AT && howlongevent() >= PRICE_UPDATE_WAIT_DURATION;
    };
    // Next time to run a price check in seconds, from the wait between updates and
    // the previous attempt.
    auto nextTriggerDuration = [&] {
        if (!PREVIOUS_UPDATE_AT) return PRICE_UPDATE_WAIT_DURATION;
        // With the last stamp 1.1 s ago, 0.15 s remain, so the next slice lasts 0.15 s instead of
        // 0.222 s and the step is not late by part of a slice.
        return std::max(0.0,
                        PRICE_UPDATE_WAIT_DURATION - (clock.nowSeconds() - PREVIOUS_UPDATE_AT));
    };

    while (!trade->isDone()) {
        while (!trade->isDone()) {
            // Taken before the wait, so that the check after it can tell an order that went live
            // during the wait from one that was already working.
            bool currentlyWorking = trade->isWorking();
            while (!trade->isDone()) {
                double timeout = std::min(MESSAGE_UPDATE_DURATION, nextTriggerDuration());
                bool cancelled = false;
                try {
                    util::log::info(
                        "[{} :: {} :: lmt ${} :: {} seconds since last event; {} seconds total] "
                        "Waiting {} s for next update...",
                        trade->order.orderId, trade->orderStatus.status,
                        util::formatNumber(trade->order.lmtPrice, fmt::format(",.{}f", digits)),
                        util::formatNumber(howlongevent(), ",.2f"),
                        util::formatNumber(howlong(), ",.2f"), util::formatNumber(timeout, ",.2f"));
                    if (co_await st->event.wait(timeout)) {
                        // Cleared before leaving the loop; otherwise the following wait would end
                        // at once on the same event.
                        st->event.clear();
                        util::log::info(
                            "[{}] Received status update in wait cycle... checking for "
                            "completeness...",
                            progress(*trade));
                        break;
                    }
                    // The slice ran out without an event. Unless a full 1.25 s has passed since
                    // the stamp, the loop starts another slice.
                    if (readyForNextUpdateTrigger()) {
                        util::log::info("Ready for next price update check...");
                        break;
                    }
                } catch (const std::exception& e) {
                    // Only cancellation ends the tracking. Another exception is logged and the
                    // wait is tried again, as the order may still be live.
                    if (isCancellation(e))
                        cancelled = true;
                    else
                        util::log::error("Something else broke?\n{}", util::log::describe(e));
                }
                if (cancelled) {
                    util::log::warning(
                        "[{}] User canceled waiting before order checks completed! Order still "
                        "live.",
                        trade->orderStatus.orderId);
                    co_return json(false);
                }
            }

            // The order can finish during the wait, so this is tested again before anything below
            // could change the price of a completed order.
            if (trade->isDone()) {
                util::log::info(
                    "[{}] Order is marked as complete! Not running further price updates.",
                    progress(*trade));
                break;
            }
            // The stamp is not touched here. For an order that has not been live yet it stays
            // zero, so the timer cannot trigger a step and a status change has to end the wait.
            if (trade->isWaiting()) {
                util::log::info(
                    "[{}] Order is marked as not live yet! Not running price updates until order "
                    "goes live.",
                    progress(*trade));
                continue;
            }

            double TIME_CHECK = clock.nowSeconds();
            // A status change can arrive right after the previous stamp: with stamps 100.000 and
            // 100.004 the gap is 0.004 s, so the loop pauses. After the pause it carries on with
            // this round instead of skipping it.
            if (std::fabs(TIME_CHECK - PREVIOUS_UPDATE_AT) <= TOO_FAST) {
                util::log::error(
                    "We don't support updates this fast! Attempted loop after only {} - {} = {} "
                    "seconds. Pausing to continue...",
                    util::reprDouble(TIME_CHECK), util::reprDouble(PREVIOUS_UPDATE_AT),
                    util::reprDouble(TIME_CHECK - PREVIOUS_UPDATE_AT));
                bool interrupted = false;
                try {
                    util::SteadyTimer pause(ex);
                    pause.expires_after(seconds(TOO_FAST_PAUSE));
                    // No error code is redirected here, so a cancelled pause throws and ends the
                    // tracking with the result collected so far.
                    co_await pause.async_wait(boost::asio::use_awaitable);
                } catch (const std::exception&) {
                    interrupted = true;
                }
                if (interrupted) {
                    util::log::error(
                        "User stooped live order update tracking. Order is still active.");
                    co_return result;
                }
            }

            // Stamped before the step, so the time priceStep() takes counts towards the 1.25 s
            // until the next one.
            PREVIOUS_UPDATE_AT = clock.nowSeconds();
            // An order that has just gone live gets a full interval to fill at its first price. If
            // it goes live at 2.0 s, the stamp above is 2.0 and the first timed step comes at
            // about 3.25 s, unless another status change comes sooner.
            if (!currentlyWorking && trade->isWorking()) {
                if (trade->orderStatus.status != "Submitted")
                    util::log::warning("BUG: Why isn't status Submitted here?");
                util::log::info(
                    "[{}] Received first Submitted status update... pausing {} seconds to wait "
                    "for live fills now...",
                    progress(*trade), util::reprDouble(PRICE_UPDATE_WAIT_DURATION));
                continue;
            }

            // Reached by the timer and by a status change of a working order alike. Without an
            // answer the loop goes back to waiting, and the new limit is given its own interval.
            if (auto end = co_await priceStep()) co_return *end;
        }
    }
    // The loops are left this way only when the trade is done, which is what doneAnswer() relies
    // on.
    co_return doneAnswer();
}

}  // namespace kx::app::cmds::orders

#pragma once
// The log lines of one piece of work, such as one gateway request's command.
//
// Work on the one event loop interleaves, so a line belongs to the work whose
// handler is running when it is logged. Work runs on a capturing executor over a
// CaptureSlot, and each handler it runs makes the slot's capture current for as
// long as the handler runs. A slot serves one piece of work at a time (a gateway
// connection's requests, one after the other): a Turn gives it the work's
// capture for its scope. A copy of the executor made during a turn (work started
// from a handler with `co_await this_coro::executor`, say) keeps to that turn:
// its lines land in that turn's capture and in no later one. The capture sink
// (on the default logger) hands each record at INFO level and above to the
// current capture.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace spdlog {
class logger;
}

namespace kx::util::log {

class LineCapture {
  public:
    // The bounds count the JSON the lines are written as in an answer's `log`
    // (room for the line that counts those left out included); a line longer than
    // MAX_LINE_BYTES is cut to it, with a marker that says how much was cut.
    static constexpr size_t MAX_LINES = 1000;
    static constexpr size_t MAX_BYTES = 256 * 1024;
    static constexpr size_t MAX_LINE_BYTES = 16 * 1024;

    // Keeps a line within the bounds (cut when it is too long, its secrets
    // masked); counts it as left out when it does not fit, and later lines still come.
    void add(std::string_view level, std::string_view text);

    size_t size() const { return lines_; }
    size_t leftOut() const { return leftOut_; }
    // Appends the lines as the JSON list of an answer's `log`: {"level":…,"text":…}
    // each, in order, then one line that counts those the bounds left out.
    void appendJson(std::string& out) const;
    // The bytes appendJson() writes, at most.
    size_t jsonSize() const;

  private:
    std::string json_;  // the kept lines' objects, a comma between two
    size_t lines_ = 0;
    size_t bytes_ = 0;
    size_t leftOut_ = 0;
};

// Where the captures of one piece of work at a time come from. Slots are kept
// for the life of the process and handed out again (SlotLease), so an executor
// that outlives its work never points at freed memory: its turn, or its lease,
// is over, so it captures nothing.
class CaptureSlot {
  public:
    // `capture` is the slot's current one for its scope.
    class Turn {
      public:
        Turn(CaptureSlot& slot, LineCapture& capture) : slot_(slot) { slot_.capture_ = &capture; }
        ~Turn() {
            slot_.capture_ = nullptr;
            ++slot_.turn_;
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

      private:
        CaptureSlot& slot_;
    };

    // What an executor made outside every turn carries: it captures for
    // whichever turn of this lease is on.
    std::uint64_t anyTurn() const { return ANY_TURN | lease_; }
    // What a copy of an executor that carries `from` carries: a copy made
    // during a turn belongs to that turn.
    std::uint64_t copied(std::uint64_t from) const {
        return (from & ANY_TURN) && capture_ ? turn_ : from;
    }
    // The capture of an executor that carries `mark`, or null once its turn or lease is over.
    LineCapture* captureOf(std::uint64_t mark) const {
        return mark == turn_ || mark == (ANY_TURN | lease_) ? capture_ : nullptr;
    }

  private:
    friend class SlotLease;
    static constexpr std::uint64_t ANY_TURN = std::uint64_t{1} << 63;
    CaptureSlot() = default;
    LineCapture* capture_ = nullptr;
    std::uint64_t turn_ = 0;   // counts the turns; never reaches ANY_TURN
    std::uint64_t lease_ = 0;  // counts the leases
};

// A slot of the pool for as long as it is held.
class SlotLease {
  public:
    SlotLease();
    ~SlotLease();
    SlotLease(SlotLease&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    SlotLease& operator=(SlotLease&&) = delete;

    CaptureSlot& slot() const { return *slot_; }

  private:
    CaptureSlot* slot_;
};

// The capture of the handler running on this thread, or null.
LineCapture* currentCapture();

// Makes `slot`'s capture for an executor that carries `mark` current for its
// scope (the previous one comes back after).
class CaptureScope {
  public:
    CaptureScope(const CaptureSlot* slot, std::uint64_t mark);
    ~CaptureScope();
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

  private:
    const CaptureSlot* savedSlot_;
    std::uint64_t savedMark_;
};

// Adds the capture sink to `logger` unless it is there already.
void attachCaptureSink(spdlog::logger& logger);

// An executor that runs each handler of `inner` with its slot's capture current.
// It is three words, so an any_io_executor holds one over an io_context's own
// executor without a heap block.
template <class Inner>
class BasicCapturingExecutor {
  public:
    BasicCapturingExecutor(Inner inner, CaptureSlot& slot) noexcept
        : inner_(std::move(inner)), slot_(&slot), mark_(slot.anyTurn()) {}
    BasicCapturingExecutor(Inner inner, CaptureSlot& slot, std::uint64_t mark) noexcept
        : inner_(std::move(inner)), slot_(&slot), mark_(mark) {}
    BasicCapturingExecutor(const BasicCapturingExecutor& other) noexcept
        : inner_(other.inner_), slot_(other.slot_), mark_(other.slot_->copied(other.mark_)) {}
    BasicCapturingExecutor(BasicCapturingExecutor&&) noexcept = default;
    BasicCapturingExecutor& operator=(const BasicCapturingExecutor& other) noexcept {
        inner_ = other.inner_;
        slot_ = other.slot_;
        mark_ = other.slot_->copied(other.mark_);
        return *this;
    }
    BasicCapturingExecutor& operator=(BasicCapturingExecutor&&) noexcept = default;

    CaptureSlot& slot() const { return *slot_; }

    template <class Property>
    auto query(const Property& p) const
        -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
        return boost::asio::query(inner_, p);
    }
    template <class Property>
    auto require(const Property& p) const -> BasicCapturingExecutor<
        std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>> {
        return {boost::asio::require(inner_, p), *slot_, slot_->copied(mark_)};
    }
    template <class Property>
    auto prefer(const Property& p) const -> BasicCapturingExecutor<
        std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), p))>> {
        return {boost::asio::prefer(inner_, p), *slot_, slot_->copied(mark_)};
    }

    template <class F>
    void execute(F&& f) const {
        inner_.execute([slot = slot_, mark = mark_, f = std::forward<F>(f)]() mutable {
            CaptureScope scope(slot, mark);
            std::move(f)();
        });
    }

    friend bool operator==(const BasicCapturingExecutor& a,
                           const BasicCapturingExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.slot_ == b.slot_ && a.mark_ == b.mark_;
    }
    friend bool operator!=(const BasicCapturingExecutor& a,
                           const BasicCapturingExecutor& b) noexcept {
        return !(a == b);
    }

  private:
    Inner inner_;
    CaptureSlot* slot_;
    std::uint64_t mark_;  // the turn it was copied in, or any turn of a lease
};

// A capturing executor over `ex` and `slot`, outside every turn.
boost::asio::any_io_executor capturingExecutor(const boost::asio::any_io_executor& ex,
                                               CaptureSlot& slot);
// The slot of a capturing executor, or null for any other executor.
CaptureSlot* slotOf(const boost::asio::any_io_executor& ex);

// Awaits `work` with the lines it logs in `capture`: in place, on the capturing
// executor the caller runs on (a gateway connection's), else on one of its own.
template <class T>
boost::asio::awaitable<T> captured(boost::asio::awaitable<T> work, LineCapture& capture) {
    const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
    if (CaptureSlot* slot = slotOf(ex)) {
        CaptureSlot::Turn turn(*slot, capture);
        // Resumed on the capturing executor: from here on every handler of the work
        // runs with the capture current, this one too.
        co_await boost::asio::dispatch(boost::asio::use_awaitable);
        co_return co_await std::move(work);
    }
    SlotLease lease;
    CaptureSlot::Turn turn(lease.slot(), capture);
    co_return co_await boost::asio::co_spawn(capturingExecutor(ex, lease.slot()), std::move(work),
                                             boost::asio::use_awaitable);
}

}  // namespace kx::util::log

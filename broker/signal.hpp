#pragma once
// A small signal: connect callbacks, emit to all of them in connection order.
//
//   auto handle = client.errorEvent.connect([](const ErrorEvent& e) { ... });
//   handle.disconnect();   // or let a ScopedConnection do it
//
// Single-threaded (the event loop). Slots may connect or disconnect slots,
// including themselves, while the signal is being emitted: a slot connected
// during an emit is first called by the next emit; one disconnected is not
// called again. The signal must outlive the handles' disconnect() calls or the
// handles must not be used after it is gone (disconnect() is then a no-op).

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kx::broker {

class SignalConnection {
  public:
    SignalConnection() = default;
    explicit SignalConnection(std::function<void()> disconnect)
        : disconnect_(std::move(disconnect)) {}
    void disconnect() {
        if (disconnect_) std::exchange(disconnect_, nullptr)();
    }

  private:
    std::function<void()> disconnect_;
};

// Disconnects when it goes out of scope.
class ScopedConnection {
  public:
    ScopedConnection() = default;
    ScopedConnection(SignalConnection c) : c_(std::move(c)) {}
    ScopedConnection(ScopedConnection&&) = default;
    ScopedConnection& operator=(ScopedConnection&& o) {
        c_.disconnect();
        c_ = std::move(o.c_);
        return *this;
    }
    ~ScopedConnection() { c_.disconnect(); }

  private:
    SignalConnection c_;
};

template <class... Args>
class Signal {
  public:
    using Slot = std::function<void(Args...)>;

    Signal() : slots_(std::make_shared<Slots>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    SignalConnection connect(Slot slot) {
        uint64_t id = ++slots_->lastId;
        slots_->list.push_back({id, std::make_shared<Slot>(std::move(slot)), true});
        std::weak_ptr<Slots> weak = slots_;
        return SignalConnection([weak, id] {
            if (auto s = weak.lock()) s->remove(id);
        });
    }

    void emit(Args... args) {
        auto keep = slots_;
        ++keep->emitting;
        // Slots connected meanwhile land past `n` and wait for the next emit; the
        // slot is held by its own pointer, so the list may change under it.
        for (size_t k = 0, n = keep->list.size(); k < n; ++k) {
            if (!keep->list[k].live) continue;
            auto fn = keep->list[k].fn;
            (*fn)(args...);
        }
        if (--keep->emitting == 0 && keep->dirty) keep->compact();
    }
    void operator()(Args... args) { emit(args...); }

    bool empty() const {
        for (const auto& e : slots_->list) {
            if (e.live) return false;
        }
        return true;
    }

  private:
    struct Entry {
        uint64_t id;
        std::shared_ptr<Slot> fn;
        bool live;
    };
    struct Slots {
        std::vector<Entry> list;
        uint64_t lastId = 0;
        int emitting = 0;
        bool dirty = false;
        void remove(uint64_t id) {
            for (auto& e : list) {
                if (e.id == id) e.live = false;
            }
            dirty = true;
            if (emitting == 0) compact();
        }
        void compact() {
            std::erase_if(list, [](const Entry& e) { return !e.live; });
            dirty = false;
        }
    };
    std::shared_ptr<Slots> slots_;
};

}  // namespace kx::broker

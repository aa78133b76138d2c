/*
 * Checks when a Signal calls its slots and what ends a connection: an explicit disconnect, a
 * scoped handle or the signal's own end. The slots append to a list, so both the order and the
 * number of calls can be compared.
 */
#include "broker/signal.hpp"

#include <gtest/gtest.h>

namespace kx::broker {
namespace {

TEST(Signal, CallsSlotsInOrderUntilDisconnected) {
    Signal<int> s;
    std::vector<std::string> calls;
    auto a = s.connect([&](int v) { calls.push_back("a" + std::to_string(v)); });
    auto b = s.connect([&](int v) { calls.push_back("b" + std::to_string(v)); });
    s.emit(1);
    a.disconnect();
    s(2);
    a.disconnect();  // twice is harmless
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "b2"}));
    {
        ScopedConnection scoped = s.connect([&](int) { calls.push_back("scoped"); });
    }
    s.emit(3);
    EXPECT_EQ(calls.back(), "b3");
}

TEST(Signal, SlotsMayChangeTheSignalWhileItEmits) {
    Signal<> s;
    std::vector<std::string> calls;
    // The handles are declared before any slot because the first slot captures them by reference
    // and uses them during the emit.
    SignalConnection self, later, victim;
    self = s.connect([&] {
        calls.push_back("self");
        self.disconnect();  // once only
        later = s.connect([&] { calls.push_back("later"); });
        victim.disconnect();
    });
    victim = s.connect([&] { calls.push_back("victim"); });
    s.emit();
    // The victim is disconnected before its turn and is skipped, while a slot added during an emit
    // first runs in the next one.
    EXPECT_EQ(calls, (std::vector<std::string>{"self"}));
    s.emit();
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "later"}));
}

TEST(Signal, HandleOutlivingTheSignalIsHarmless) {
    SignalConnection c;
    {
        Signal<> s;
        c = s.connect([] {});
    }
    c.disconnect();
}

}  // namespace
}  // namespace kx::broker

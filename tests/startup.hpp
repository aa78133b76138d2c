#pragma once
// How long a test waits for what it starts (a simulator's ports, a broker
// connect, a service's first answer). A machine busy with a build starts
// processes slowly, so the limit is generous; every wait still ends as soon as
// what it checks holds.

#include <chrono>

namespace kx::test {

inline constexpr std::chrono::seconds STARTUP_LIMIT{60};

}  // namespace kx::test

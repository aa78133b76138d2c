#pragma once
// A bound on the call stack a recursive reader may use, so a text that needs
// more is refused before the stack runs out.

#include <cstddef>
#include <cstdint>

namespace kx::util {

class StackBudget {
  public:
    // Takes the caller's frame as where the reading begins.
    explicit StackBudget(size_t bytes) : bytes_(static_cast<intptr_t>(bytes)) {
        char here = 0;
        base_ = reinterpret_cast<uintptr_t>(&here);
    }

    // Whether the caller's frame lies more than the budget below the start. The
    // stack grows down; a frame the compiler placed above the start uses none.
    bool exceeded() const {
        char here = 0;
        return static_cast<intptr_t>(base_ - reinterpret_cast<uintptr_t>(&here)) > bytes_;
    }

  private:
    uintptr_t base_;
    intptr_t bytes_;
};

}  // namespace kx::util

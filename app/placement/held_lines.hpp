#pragma once
// Log lines of one placement held back until its first order frame is written,
// so the broker gets the order without waiting on them. Each line is a closure
// that writes it; release() writes the held ones in order, and from then on a
// line is written as it is added. Code that may log on its own releases them
// first, so the run log keeps its order. Destroyed unreleased (an error on the
// way), the held lines are written then.

#include <functional>
#include <utility>
#include <vector>

namespace kx::app::placement {

class HeldLines {
  public:
    HeldLines() = default;
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;
    ~HeldLines() { release(); }

    // Writes the line now once released, else holds it.
    template <class F>
    void add(F&& line) {
        if (released_)
            line();
        else
            lines_.emplace_back(std::forward<F>(line));
    }

    void release() noexcept {
        if (released_) return;
        released_ = true;
        for (auto& line : lines_) {
            try {
                line();
            } catch (...) {  // a line that fails to write costs only itself
            }
        }
        lines_.clear();
    }

  private:
    std::vector<std::function<void()>> lines_;
    bool released_ = false;
};

}  // namespace kx::app::placement

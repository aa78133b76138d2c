#pragma once
// The read side of a set of indicator windows over one price stream: for each
// window, in the order the windows were added, its key in seconds and a view of
// it. The views and their list sit on the heap, away from the state an update
// writes, so that state holds one pointer of what only readers need. Views
// point into their set, so a set is neither copied nor moved.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace kx::app::tinyalgo {

template <typename View>
class WindowViews {
  public:
    WindowViews() = default;
    WindowViews(const WindowViews&) = delete;
    WindowViews& operator=(const WindowViews&) = delete;

    using Entry = std::pair<int, View>;  // (window in seconds, its view)
    using value_type = Entry;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    size_t size() const { return entries_->size(); }
    bool empty() const { return entries_->empty(); }
    const Entry& operator[](size_t i) const { return (*entries_)[i]; }
    const_iterator begin() const { return entries_->begin(); }
    const_iterator end() const { return entries_->end(); }

  protected:
    void addView(int seconds, View view) { entries_->emplace_back(seconds, view); }

  private:
    std::unique_ptr<std::vector<Entry>> entries_ = std::make_unique<std::vector<Entry>>();
};

}  // namespace kx::app::tinyalgo

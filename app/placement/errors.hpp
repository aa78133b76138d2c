#pragma once
// Errors of order placement's internal checks.

#include "util/error.hpp"

namespace kx::app::placement {

// An internal check failed (mostly without a message); reaches the caller.
class PlacementAssertionError : public util::Error {
  public:
    PlacementAssertionError() : util::Error("") {}
    using util::Error::Error;
};

}  // namespace kx::app::placement

#pragma once
// The project's exception base: every error the system raises derives from it,
// so the line runner and the gateway can turn them into their messages.

#include <stdexcept>
#include <string>

namespace kx::util {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kx::util

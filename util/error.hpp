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

// Marks an error that comes from the user's text (it does not parse, a value is
// refused, a name is unknown, a row is past the list), not from the service: the
// gateway answers it as the caller's error. Mixed into error classes beside Error.
class InputFault {
  public:
    virtual ~InputFault() = default;
};

class InputError : public Error, public InputFault {
  public:
    using Error::Error;
};

}  // namespace kx::util

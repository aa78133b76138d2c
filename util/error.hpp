#pragma once
// The project's exception base: every error the system raises derives from it,
// so the line runner and the gateway can turn them into their messages.
//
// An error also tells who is at fault, which decides how it is answered: the
// place that raises it knows, so it mixes in the family (InputFault, RefusedFault,
// OutsideFault). An error without a family is a fault of the service itself, as is
// any exception that is not ours (a std::out_of_range from our own indexing is a
// slip of ours, never the user's mistake).

#include <stdexcept>
#include <string>
#include <utility>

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

// Marks the broker's refusal of what was asked (an order it will not take, a
// request it answers with an error about the request itself).
class RefusedFault {
  public:
    virtual ~RefusedFault() = default;
};

// Marks an outside service (the broker's connection, an options data feed, a speech
// service) that is down or answered with a failure; it carries the service's name.
class OutsideFault {
  public:
    explicit OutsideFault(std::string service, bool down = true)
        : service_(std::move(service)), down_(down) {}
    virtual ~OutsideFault() = default;
    const std::string& service() const { return service_; }
    // Down (not reached, not connected, timed out) rather than a failed answer.
    bool down() const { return down_; }

  private:
    std::string service_;
    bool down_;
};

class InputError : public Error, public InputFault {
  public:
    using Error::Error;
};

class RefusedError : public Error, public RefusedFault {
  public:
    using Error::Error;
};

class OutsideError : public Error, public OutsideFault {
  public:
    OutsideError(std::string service, const std::string& what, bool down = true)
        : Error(what), OutsideFault(std::move(service), down) {}
};

enum class Fault { Input, Refused, Outside, Service };

// The family of any exception; Service unless its raiser gave it another.
inline Fault faultOf(const std::exception& e) {
    if (dynamic_cast<const InputFault*>(&e)) return Fault::Input;
    if (dynamic_cast<const RefusedFault*>(&e)) return Fault::Refused;
    if (dynamic_cast<const OutsideFault*>(&e)) return Fault::Outside;
    return Fault::Service;
}

}  // namespace kx::util

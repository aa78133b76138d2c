#pragma once
// An exit request: ends the command process with the status it carries.
// It is not an error; the entry's runner turns it into the exit status.

#include <exception>

namespace kx::app {

class ExitRequest : public std::exception {
  public:
    explicit ExitRequest(int status) : status_(status) {}
    int status() const { return status_; }
    const char* what() const noexcept override { return "exit request"; }

  private:
    int status_;
};

}  // namespace kx::app

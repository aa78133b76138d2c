#pragma once
// Failures of the predicate language beside the parse errors shared with the
// order languages (trading/buylang.hpp).

#include <string>

#include "trading/buylang.hpp"
#include "util/error.hpp"

namespace kx::trading {

// A consistency check failed: a lookup without a reader, a call without a
// handler or scheduler. Most carry no message.
class IfThenAssertion : public util::Error {
  public:
    IfThenAssertion() : util::Error("") {}
    using util::Error::Error;
};

// Values of kinds that do not combine or order (a text against a number, an
// absent price in arithmetic).
class IfThenTypeError : public util::Error {
  public:
    using util::Error::Error;
};

// Division by zero.
class IfThenDivisionError : public util::Error {
  public:
    using util::Error::Error;
};

// A mapping lacks a key (a mailbox with entries but no "result").
class IfThenKeyError : public util::Error {
  public:
    explicit IfThenKeyError(std::string key) : util::Error("'" + key + "'"), key(std::move(key)) {}
    std::string key;
};

// An abstract operation was reached.
class IfThenNotImplemented : public util::Error {
  public:
    IfThenNotImplemented() : util::Error("") {}
};

// A predicate text nests deeper, or takes more parse steps, than the parser
// allows; refused before anything is built.
class PredicateTooComplex : public ParseError {
  public:
    using ParseError::ParseError;
};

}  // namespace kx::trading

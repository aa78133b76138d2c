#pragma once
// Errors of the instrument reference data, by cause, so callers can tell a
// typing mistake (value) from a broken invariant (assertion) or a failed lookup.

#include "util/error.hpp"

namespace kx::app {

// A text that does not read as an instrument (e.g. an option right that is not C or P).
class InstrumentError : public util::Error {
  public:
    using util::Error::Error;
};

// A futures root or prefix the notation does not know, a bad month letter, a text that is no
// number.
class InstrumentValueError : public InstrumentError, public util::InputFault {
  public:
    using InstrumentError::InstrumentError;
};

// A contract kind that cannot be written, a malformed month code, a table that contradicts itself.
class InstrumentAssertionError : public InstrumentError {
  public:
    using InstrumentError::InstrumentError;
};

// A key that a reference table does not hold.
class InstrumentKeyError : public InstrumentError {
  public:
    using InstrumentError::InstrumentError;
};

// A text too short for the part it must hold, or a search that found nothing.
class InstrumentIndexError : public InstrumentError {
  public:
    using InstrumentError::InstrumentError;
};

// The two above found in the user's instrument text: a futures root the table does
// not hold, a text too short for its parts.
class InstrumentTextKeyError : public InstrumentKeyError, public util::InputFault {
  public:
    using InstrumentKeyError::InstrumentKeyError;
};
class InstrumentTextIndexError : public InstrumentIndexError, public util::InputFault {
  public:
    using InstrumentIndexError::InstrumentIndexError;
};

// A contract that cannot serve as a key (not qualified and not a spread).
class InstrumentTypeError : public InstrumentError {
  public:
    using InstrumentError::InstrumentError;
};

}  // namespace kx::app

#pragma once
// Errors raised by the order language beside the parse errors of
// trading/buylang.hpp.

#include <exception>
#include <string>
#include <utility>

#include "util/error.hpp"

namespace kx::trading {

// A rule handler failed on a text the grammar accepts; names the rule and
// carries the handler's own message.
class RuleError : public util::Error {
  public:
    RuleError(std::string rule, const std::string& cause)
        : util::Error("Error trying to process rule \"" + rule + "\":\n\n" + cause),
          rule(std::move(rule)),
          cause(cause) {}
    std::string rule;
    std::string cause;
};

// A RuleError whose cause is a mistake in the user's text (a calculation where a
// number must stand, a value out of its range).
class InputRuleError : public RuleError, public util::InputFault {
  public:
    using RuleError::RuleError;
};

// The RuleError of `rule` for the failure `cause`, of the cause's family.
[[noreturn]] inline void throwRuleError(std::string rule, const std::exception& cause) {
    if (util::faultOf(cause) == util::Fault::Input)
        throw InputRuleError(std::move(rule), cause.what());
    throw RuleError(std::move(rule), cause.what());
}

// A derived value of a purchase intent read while a precondition does not
// hold (the quantity is not long or short). Carries no message.
class PreconditionError : public util::Error {
  public:
    PreconditionError() : util::Error("") {}
};

// An operation on a value of the wrong kind: an absent limit compared with 0,
// a calculation used as a number, an absent quantity multiplied; each a word of
// the user's order text that is missing or of another kind.
class OrderTypeError : public util::Error, public util::InputFault {
  public:
    using util::Error::Error;
};

// A scale description that cannot make a ladder.
class LadderError : public util::Error, public util::InputFault {
  public:
    using util::Error::Error;
};

// A handler received a value the grammar never produces.
class OrderLangAssertion : public util::Error {
  public:
    using util::Error::Error;
};

}  // namespace kx::trading

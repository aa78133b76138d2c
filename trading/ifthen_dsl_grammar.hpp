#pragma once
// The flow language's grammar, its parser and the transformer into the
// syntax records (trading/ifthen_dsl_ast.hpp):
//
//   entry = "if AAPL mid > 200: buy AAPL 100 LMT"
//   stop  = "if AAPL mid < 190: sell AAPL 100 MKT"
//   flow bracket: entry -> (stop | profit)
//   start: bracket
//
// The parser reads the text in one pass, trying at each position only the
// terminals the grammar admits there ("flow" and "start" are keywords only
// where one may stand, names anywhere else).

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "trading/buylang.hpp"
#include "trading/ifthen_dsl_ast.hpp"

namespace kx::trading {

// The grammar as text, for reference and help output.
extern const std::string_view IFTHEN_GRAMMAR;

// Flow expressions nest at most this deep (parentheses and arrows).
inline constexpr size_t kMaxFlowNesting = 500;

// A text the grammar does not accept: at a character (line and column from 1,
// one column per character) that no admissible terminal matches, or at the end
// of the text (no position).
class FlowSyntaxError : public ParseError {
  public:
    FlowSyntaxError(std::string_view text, size_t pos, std::set<std::string> expected);
    explicit FlowSyntaxError(std::set<std::string> expected);
    std::optional<size_t> line, column;
    std::set<std::string> expected;  // names of the terminals admissible there
};

// A flow text nests deeper than kMaxFlowNesting.
class FlowTooComplex : public ParseError {
  public:
    using ParseError::ParseError;
};

// A malformed escape in a quoted predicate text.
class FlowDecodeError : public util::Error {
  public:
    using util::Error::Error;
};

// A parse: the program with each predicate text still as its quoted token.
struct FlowParseTree {
    FlowProgram program;
};

class IfThenDSLParser {
  public:
    // Parses the whole text; throws FlowSyntaxError or FlowTooComplex.
    FlowParseTree parse(std::string_view text) const;
};

class IfThenDSLTransformer {
  public:
    // Decodes every quoted predicate text; throws FlowDecodeError.
    FlowProgram transform(FlowParseTree tree) const;
};

// The text between the quotes of a STRING token with its backslash escapes
// decoded; bytes outside escapes become the characters of the same codes.
std::string decodeFlowString(std::string_view token);

}  // namespace kx::trading

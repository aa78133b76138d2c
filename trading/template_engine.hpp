#pragma once
// A small text template engine for the Jinja-style markup of predicate templates:
// {{ expression }}, {% statement %}, {# comment #}, "-" white-space control inside
// the delimiters; set (one line or a captured block), if/elif/else, for with the
// loop state; names, attribute-or-key access, subscripts, the methods get, keys,
// values and items of maps, calls of range, + - * / on numbers, + on texts and
// lists, ~, comparisons, in, and/or/not, literals, the string filter.
//
// Values are JSON values (text, integer, double, boolean, null, list, map) plus
// an undefined value, which prints as empty text, tests false and iterates as
// empty; any other use of it is an UndefinedError. Values print as Python's
// str() does: 0.5, 4.0, True, None.
//
// Template text can come from a file or a request, so nesting, output size and
// work are bounded (TemplateLimitError). Compiling and rendering never touch
// the file system.

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace kx::trading::tmpl {

using Json = nlohmann::ordered_json;

// Every failure the engine itself reports.
class TemplateError : public util::Error {
  public:
    using util::Error::Error;
};
// Markup that does not parse; the message ends with the line number.
class TemplateSyntaxError : public TemplateError {
  public:
    using TemplateError::TemplateError;
};
// An undefined value used other than printed, tested or iterated.
class UndefinedError : public TemplateError {
  public:
    using TemplateError::TemplateError;
};
// Nesting, output or work beyond the limits.
class TemplateLimitError : public TemplateError {
  public:
    using TemplateError::TemplateError;
};
// Operands of kinds that do not combine ("can only concatenate str (not "int") to
// str"); not a template error.
class TemplateTypeError : public util::Error {
  public:
    using util::Error::Error;
};
// include, import or extends: no other template can be looked up; not a template error.
class TemplateLoaderError : public util::Error {
  public:
    using util::Error::Error;
};

struct Limits {
    int maxNesting = 64;                  // blocks inside blocks, and expression depth
    size_t maxOutput = size_t{4} << 20;   // bytes of any rendered text
    size_t maxSteps = 2'000'000;          // evaluations and loop passes of one render
    size_t maxRange = 100'000;            // elements of one range()
};

struct Settings {
    bool trimBlocks = false;    // drop the newline after a block tag
    bool lstripBlocks = false;  // drop blanks before a block tag on its line
    Limits limits;
};

struct CompiledNodes;  // the parsed template

class CompiledTemplate {
  public:
    // Renders with `vars` (a JSON object: name -> value). Throws TemplateError,
    // TemplateTypeError or TemplateLoaderError.
    std::string render(const Json& vars) const;
    // The names the template reads without defining them (set, for), leaving out
    // the built-in names (range, loop inside a for).
    const std::set<std::string>& undeclaredVariables() const;

  private:
    friend CompiledTemplate compile(std::string_view, const Settings&);
    std::shared_ptr<const CompiledNodes> nodes_;
};

// Parses `source` (one final newline dropped). Throws TemplateSyntaxError or
// TemplateLimitError.
CompiledTemplate compile(std::string_view source, const Settings& settings = {});

// Python's str() and repr() of a value.
std::string pyStr(const Json& v);
std::string pyRepr(const Json& v);

}  // namespace kx::trading::tmpl

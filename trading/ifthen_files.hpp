#pragma once
// A predicate file read by name. Its text is handed out only once it reads as
// its format, so a file that is none (a system file, named by mistake or on
// purpose) shows in no message and no log beyond the one line at fault.

#include <string>

namespace kx::trading {

enum class PredicateFileFormat { Yaml, Flow };

// The text of the predicate file at `path`. Throws util::FileReadError when it
// is not read (util/readfile.hpp); IfThenYamlError or IfThenAssertion for a
// YAML text that is no predicate file, DSLValidationError for a text that is
// not the flow language, as the loaders do.
std::string readPredicateFile(const std::string& path, PredicateFileFormat format);

}  // namespace kx::trading

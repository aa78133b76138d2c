/*
 * Loads a file and runs its loader purely as a check: a throw there keeps the text from the
 * caller.
 */
#include "trading/ifthen_files.hpp"

#include "trading/ifthen_dsl.hpp"
#include "trading/ifthen_yaml.hpp"
#include "util/readfile.hpp"

namespace kx::trading {

std::string readPredicateFile(const std::string& path, PredicateFileFormat format) {
    std::string text = util::readNamedFile(path);
    // Any format other than Yaml, including one added later, is checked as flow text.
    if (format == PredicateFileFormat::Yaml)
        IfThenConfigLoader::checkText(text);
    else
        IfThenDSLLoader(nullptr).parseText(text);
    return text;
}

}  // namespace kx::trading

#pragma once
// IfThenConfigLoader turns one YAML document of named predicates, trees and
// peer groups into entries of a predicate runtime:
//
//   predicates:
//     entry:   {if: 'if AAPL mid > 200: say entry'}
//     profit:  {if: 'if AAPL mid > 210: say profit'}
//     loss:    {if: 'if AAPL mid < 190: say loss'}
//     exits:   {peers: [profit, loss]}
//     bracket: {active: entry, waiting: exits}
//   start: [bracket]
//
// Names live only inside one load. A load catches nothing and undoes nothing:
// what was created before a failure stays stored and inactive.

#include <memory>
#include <set>
#include <string_view>

#include "trading/ifthen_loading.hpp"
#include "trading/ifthen_runtime.hpp"

namespace kx::trading {

// A text that is not a valid YAML document; the message is the reader's.
class IfThenYamlError : public util::Error {
  public:
    using util::Error::Error;
};

class IfThenConfigLoader {
  public:
    explicit IfThenConfigLoader(
        std::shared_ptr<IfThenRuntime> runtime = std::make_shared<IfThenRuntime>())
        : ifthenRuntime(std::move(runtime)) {}

    // Creates every entry of the document, inactive, in dependency order, and
    // with `activate` activates the start names. Failures: IfThenYamlError,
    // IfThenAssertion, IfThenTypeError, IfThenKeyError, IfThenValueError,
    // IfThenCycleError and the predicate parser's errors.
    IfThenLoadResult load(std::string_view yamltext, bool activate = true);
    // Activates each id (without the once flag); throws for one not stored.
    void activate(const std::set<PredicateId>& pids);
    // Reads the text as load does up to its first entry, storing nothing: one YAML
    // document whose "predicates" is a map. Throws IfThenYamlError (which names the
    // line and column at fault) or IfThenAssertion.
    static void checkText(std::string_view yamltext);

    std::shared_ptr<IfThenRuntime> ifthenRuntime;
};

}  // namespace kx::trading

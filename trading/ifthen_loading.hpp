#pragma once
// What the two predicate loaders (YAML files, flow texts) share: their answer,
// their failures and the dependency order they create entries in.

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "trading/ifthen_records.hpp"
#include "util/error.hpp"

namespace kx::trading {

// The answer of a load: how many names received an id, the ids of the start
// names (activated or not) and the ids of every name.
struct IfThenLoadResult {
    int64_t created = 0;
    std::set<PredicateId> startIds;
    std::set<PredicateId> allIds;
    // Every id the load stored, the unnamed trees and groups inside flows included:
    // what must go to take the whole load out of the runtime.
    std::set<PredicateId> createdIds;
};

// The self marker: stands for the tree being defined until every entry exists.
inline constexpr const char* kSelfMarker = ":self";

// A value of the wrong kind where a load needed another.
class IfThenValueError : public util::Error {
  public:
    using util::Error::Error;
};

// Dependencies that hold a cycle; the message names the values of one cycle.
class IfThenCycleError : public util::Error {
  public:
    explicit IfThenCycleError(std::vector<std::string> cycle);
    std::vector<std::string> cycle;  // first value repeated at the end
};

// Each name with the values it depends on, in order (values are distinct).
using DependencyMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Names in the order first added, each once; a list may name thousands.
class UniqueNames {
  public:
    explicit UniqueNames(std::vector<std::string>& out) : out_(out) {}
    void add(const std::string& name) {
        if (seen_.insert(name).second) out_.push_back(name);
    }

  private:
    std::vector<std::string>& out_;
    std::unordered_set<std::string> seen_;
};

// Every value met in `deps` (names and values alike), each after everything it
// depends on: Kahn's method with a first-in first-out queue, values numbered in
// the order first met and dependants released in the order met. Throws
// IfThenCycleError when values are left over.
std::vector<std::string> dependencyOrder(const DependencyMap& deps);

}  // namespace kx::trading

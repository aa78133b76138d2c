// Arbitrary texts given to the loaders fail with errors of the project, never
// anything worse: mutations of valid flow texts and YAML documents.
#include <gtest/gtest.h>

#include <random>

#include "trading/ifthen_dsl.hpp"
#include "trading/ifthen_yaml.hpp"

namespace kx::trading {
namespace {

const char* kFlow = R"(a = "while AAPL bid > 1: say a"  # c
b = "if AAPL { mid > ema 20 }: say \"b\\n\""
flow f: a -> (b | @) -> @
flow g: (f | a) -> b
start: f, g
)";

const char* kYaml = R"(predicates:
  a: {if: 'while AAPL bid > 1: say a'}
  b: {if: 'if AAPL mid > 2: say b'}
  g: {peers: [a, b]}
  t: {active: a, waiting: ':self'}
  u: {active: g, waiting: [t]}
start: [t, u]
)";

// The text with a few random bytes replaced, inserted or removed.
std::string mutate(std::string s, std::mt19937& rng) {
    const std::string alphabet = "ab@|()->:=\"\\#\n {}[],'%!&*";
    std::uniform_int_distribution<int> edits(1, 4);
    for (int n = edits(rng); n > 0 && !s.empty(); --n) {
        size_t at = std::uniform_int_distribution<size_t>(0, s.size() - 1)(rng);
        char c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
        switch (rng() % 3) {
            case 0:
                s[at] = c;
                break;
            case 1:
                s.insert(s.begin() + static_cast<long>(at), c);
                break;
            default:
                s.erase(at, 1);
        }
    }
    return s;
}

TEST(IfThenLoadersFuzz, MutatedTextsFailCleanly) {
    std::mt19937 rng(20261219);
    auto runtime = std::make_shared<IfThenRuntime>();
    IfThenDSLLoader flows(runtime);
    IfThenConfigLoader yaml(runtime);
    for (int i = 0; i < 3000; ++i) {
        runtime->clear();
        std::string f = mutate(kFlow, rng), y = mutate(kYaml, rng);
        try {
            flows.load(f);
        } catch (const util::Error&) {
        }
        try {
            yaml.load(y);
        } catch (const util::Error&) {
        }
        for (const char* s : {"AAPL", "XX"}) runtime->check(s);
    }
}

}  // namespace
}  // namespace kx::trading

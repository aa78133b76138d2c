#include "app/cmds/utils/glob.hpp"

#include <string>

namespace kx::app::cmds {

namespace {

// The set at pattern[i] == '[': its end (index of "]") or npos when unclosed.
size_t setEnd(const std::string& p, size_t i) {
    size_t j = i + 1;
    if (j < p.size() && p[j] == '!') ++j;
    if (j < p.size() && p[j] == ']') ++j;
    while (j < p.size() && p[j] != ']') ++j;
    return j < p.size() ? j : std::string::npos;
}

bool inSet(const std::string& p, size_t open, size_t close, char ch) {
    size_t j = open + 1;
    bool negate = j < close && p[j] == '!';
    if (negate) ++j;
    bool found = false;
    for (size_t k = j; k < close; ++k) {
        if (k + 2 < close && p[k + 1] == '-') {
            if (p[k] <= ch && ch <= p[k + 2]) found = true;
            k += 2;
        } else if (p[k] == ch) {
            found = true;
        }
    }
    return found != negate;
}

// Greedy matching that remembers only the last "*": on a mismatch the text
// position after that star moves on by one. Without path rules an earlier star
// never needs to be revisited, so the work is at most pattern x text steps.
bool matchGlob(const std::string& p, const std::string& t) {
    size_t pi = 0, ti = 0;
    size_t starPi = std::string::npos, starTi = 0;
    while (ti < t.size()) {
        if (pi < p.size()) {
            char pc = p[pi];
            if (pc == '*') {
                while (pi < p.size() && p[pi] == '*') ++pi;
                if (pi == p.size()) return true;
                starPi = pi;
                starTi = ti;
                continue;
            }
            if (pc == '?') {
                ++pi, ++ti;
                continue;
            }
            if (pc == '[' && setEnd(p, pi) != std::string::npos) {
                size_t close = setEnd(p, pi);
                if (inSet(p, pi, close, t[ti])) {
                    pi = close + 1, ++ti;
                    continue;
                }
            } else if (pc == t[ti]) {
                ++pi, ++ti;
                continue;
            }
        }
        if (starPi == std::string::npos) return false;
        pi = starPi;
        ti = ++starTi;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace

bool globMatch(const std::string& pattern, const std::string& text) {
    return matchGlob(pattern, text);
}

}  // namespace kx::app::cmds

#include "util/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kx::util {

namespace {

std::mutex secretsMutex;
std::vector<std::string> secrets;  // longest first, so a secret inside another goes too
std::atomic<bool> anySecret{false};

}  // namespace

void addSecret(std::string_view value) {
    if (value.size() < kMinSecretSize) return;
    std::lock_guard lock(secretsMutex);
    if (std::find(secrets.begin(), secrets.end(), value) != secrets.end()) return;
    secrets.emplace_back(value);
    std::stable_sort(
        secrets.begin(), secrets.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    anySecret.store(true, std::memory_order_release);
}

void addSecretsFromEnvironment() {
    if (const char* v = std::getenv("TRADIER_KEY")) addSecret(v);
    if (const char* v = std::getenv("KESTRELIX_TONVIK_URL")) {
        // scheme://user:password@host...
        const std::string_view url = v;
        const size_t start = url.find("://");
        const size_t at = url.find('@', start == std::string_view::npos ? 0 : start + 3);
        if (start != std::string_view::npos && at != std::string_view::npos) {
            const std::string_view user = url.substr(start + 3, at - start - 3);
            if (const size_t colon = user.find(':'); colon != std::string_view::npos)
                addSecret(user.substr(colon + 1));
        }
    }
}

std::optional<std::string> maskedSecrets(std::string_view text) {
    if (!anySecret.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<std::string> out;
    std::lock_guard lock(secretsMutex);
    for (const std::string& s : secrets) {
        const std::string_view now = out ? std::string_view(*out) : text;
        size_t at = now.find(s);
        if (at == std::string_view::npos) continue;
        // One pass whatever the number of places: a long line may hold it many times.
        std::string masked;
        masked.reserve(now.size());
        size_t from = 0;
        for (; at != std::string_view::npos; at = now.find(s, from)) {
            masked.append(now, from, at - from).append("***");
            from = at + s.size();
        }
        masked.append(now, from);
        out = std::move(masked);
    }
    return out;
}

bool maskSecrets(std::string& text) {
    auto masked = maskedSecrets(text);
    if (!masked) return false;
    text = std::move(*masked);
    return true;
}

}  // namespace kx::util

#include "util/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/url.hpp"

namespace kx::util {

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct NoCaseHash {
    size_t operator()(char c) const { return std::hash<char>()(lowerAscii(c)); }
};
struct NoCaseEqual {
    bool operator()(char a, char b) const { return lowerAscii(a) == lowerAscii(b); }
};

// One form of a secret with its searcher, built once: every log line is searched
// for every form. Held by pointer, so the searcher's view of the text never moves.
struct Form {
    explicit Form(std::string t)
        : text(std::move(t)), search(text.begin(), text.end(), NoCaseHash(), NoCaseEqual()) {}
    const std::string text;
    const std::boyer_moore_horspool_searcher<std::string::const_iterator, NoCaseHash, NoCaseEqual>
        search;
};

std::mutex secretsMutex;
// Every form of every secret, lower-cased, longest first, so that a secret
// inside another goes too.
std::vector<std::unique_ptr<const Form>> forms;
std::atomic<bool> anySecret{false};

std::string lowerCased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// The text as a JSON string holds it between its quotes.
std::string jsonEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                else
                    out += c;
        }
    }
    return out;
}

// Where the user part "user:password@" of a URL keeps its password, if it has
// one: the user part runs to the last "@" of the authority, or, when a raw "/"
// in the password cut the authority short, to the first "@" after it.
std::optional<std::pair<size_t, size_t>> passwordSpan(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    const size_t from = scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", from), url.size());
    size_t at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < from) at = url.find('@', from);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t colon = url.substr(0, at).find(':', from);
    if (colon == std::string_view::npos) return std::nullopt;
    return std::make_pair(colon + 1, at);
}

}  // namespace

void addSecret(std::string_view value) {
    if (value.size() < kMinSecretSize) return;
    std::lock_guard lock(secretsMutex);
    for (std::string form :
         {lowerCased(value), lowerCased(jsonEscaped(value)), lowerCased(urlEncode(value))}) {
        if (std::none_of(forms.begin(), forms.end(),
                         [&](const auto& f) { return f->text == form; }))
            forms.push_back(std::make_unique<const Form>(std::move(form)));
    }
    std::stable_sort(forms.begin(), forms.end(),
                     [](const auto& a, const auto& b) { return a->text.size() > b->text.size(); });
    anySecret.store(true, std::memory_order_release);
}

void addSecretsFromEnvironment() {
    if (const char* v = std::getenv("TRADIER_KEY")) addSecret(v);
    if (const char* v = std::getenv("KESTRELIX_TONVIK_URL")) {
        const std::string_view url = v;
        if (auto span = passwordSpan(url)) {
            // As written in the URL, and as the password it stands for.
            const std::string_view password = url.substr(span->first, span->second - span->first);
            addSecret(password);
            addSecret(urlDecode(password));
        }
    }
}

std::optional<std::string> maskedSecrets(std::string_view text) {
    if (!anySecret.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<std::string> out;
    std::lock_guard lock(secretsMutex);
    for (const auto& form : forms) {
        const std::string_view now = out ? std::string_view(*out) : text;
        const auto& search = form->search;
        auto [at, atEnd] = search(now.begin(), now.end());
        if (at == now.end()) continue;
        // One pass whatever the number of places: a long line may hold it many times.
        std::string masked;
        masked.reserve(now.size());
        auto from = now.begin();
        for (; at != now.end(); std::tie(at, atEnd) = search(from, now.end())) {
            masked.append(from, at).append("***");
            from = atEnd;
        }
        masked.append(from, now.end());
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

std::string withoutPassword(std::string_view url) {
    auto span = passwordSpan(url);
    if (!span) return std::string(url);
    std::string out(url.substr(0, span->first));
    out += "***";
    out += url.substr(span->second);
    return out;
}

}  // namespace kx::util

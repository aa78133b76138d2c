#pragma once
// The secret values the service holds (an API token, a password): every log
// line and every answer goes through maskSecrets, so none of them is shown.
// A secret is found in any case and in the forms a text takes on its way out:
// as it is, JSON-escaped and URL-encoded.

#include <optional>
#include <string>
#include <string_view>

namespace kx::util {

// Shorter values are not kept: masking them would blank ordinary words.
inline constexpr size_t kMinSecretSize = 4;

// Adds `value` to the secrets; thread-safe, kept for the process's life.
void addSecret(std::string_view value);

// Adds the value of each environment variable that holds a secret
// (TRADIER_KEY; the password of a speech service URL "http://user:pass@host").
void addSecretsFromEnvironment();

// `text` with every secret replaced by "***", or nullopt when it holds none
// (no copy made); thread-safe.
std::optional<std::string> maskedSecrets(std::string_view text);
// The same in place; answers whether anything was replaced.
bool maskSecrets(std::string& text);

// `url` with the password of its user part ("scheme://user:password@host")
// replaced by "***", for a message that names the URL.
std::string withoutPassword(std::string_view url);

}  // namespace kx::util

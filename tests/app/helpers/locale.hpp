#pragma once
// Test helper: makes a money locale available without root by compiling it
// with localedef into a temporary LOCPATH, and sets LC_MONETARY for a scope.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace kx::app::testing {

// Compiles `name` (e.g. "en_US") once into the build tree, shared by test
// runs; false when localedef or the locale sources are missing.
inline bool ensureLocale(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(KX_BINARY_DIR) / "test-locales";
    auto target = dir / (name + ".UTF-8");
    if (!std::filesystem::exists(target / "LC_MONETARY")) {
        std::filesystem::create_directories(dir);
        // Compiled aside, then renamed into place: parallel tests may race here.
        auto scratch = dir / (name + ".UTF-8." + std::to_string(getpid()));
        std::string cmd =
            "localedef -i " + name + " -f UTF-8 '" + scratch.string() + "' >/dev/null 2>&1";
        int rc = std::system(cmd.c_str());
        std::error_code ec;
        if (std::filesystem::exists(scratch / "LC_MONETARY")) {
            std::filesystem::rename(scratch, target, ec);
        }
        std::filesystem::remove_all(scratch, ec);
        if (!std::filesystem::exists(target / "LC_MONETARY")) return false;
        (void)rc;
    }
    setenv("LOCPATH", dir.c_str(), 1);
    return true;
}

// Sets LC_MONETARY for the life of the object, then puts "C" back.
class MoneyLocale {
  public:
    explicit MoneyLocale(const std::string& locale) {
        ok_ = std::setlocale(LC_MONETARY, locale.c_str()) != nullptr;
    }
    ~MoneyLocale() { std::setlocale(LC_MONETARY, "C"); }
    MoneyLocale(const MoneyLocale&) = delete;
    MoneyLocale& operator=(const MoneyLocale&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

}  // namespace kx::app::testing

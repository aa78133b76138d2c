#pragma once
// Test helper: makes a money locale available without root by compiling it
// with localedef into a temporary LOCPATH, and sets LC_MONETARY for a scope.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace kx::app::testing {

// Compiles `name` (e.g. "en_US") once per process; false when localedef or
// the locale sources are missing.
inline bool ensureLocale(const std::string& name) {
    static std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kx-locales-" + std::to_string(getpid()));
    auto target = dir / (name + ".UTF-8");
    if (!std::filesystem::exists(target)) {
        std::filesystem::create_directories(dir);
        std::string cmd =
            "localedef -i " + name + " -f UTF-8 '" + target.string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(target / "LC_MONETARY")) {
            return false;
        }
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

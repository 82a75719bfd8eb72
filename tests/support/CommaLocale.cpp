/*
 * Builds the locale in a private folder, points the C library there through LOCPATH, then switches
 * the process to it; a failed step leaves its reason in unavailable_.
 */
#include "tests/support/CommaLocale.hpp"

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "tests/support/ChildProcess.hpp"

namespace vd::test {

CommaLocale::CommaLocale() {
    if (findProgram("localedef").empty()) {
        unavailable_ = "localedef is not installed";
        return;
    }
    const auto folder = dir_ / "locales";
    std::filesystem::create_directories(folder);
    // localedef warns (and exits 1) about the sources yet writes the locale.
    runCommand("localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1 || true");
    ::setenv("LOCPATH", folder.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        ::unsetenv("LOCPATH");
        unavailable_ = "no German locale could be built (the locales package's sources are missing)";
    }
}

// Runs before dir_ is destroyed, so the process has left the locale before its folder's owner
// goes.
CommaLocale::~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace vd::test

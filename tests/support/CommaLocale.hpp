#pragma once

// The process under a German locale, whose decimal point is a comma, as Qt
// leaves a program a German user starts. The locale is built from the
// system's sources (the locales package) into a folder of its own, so no
// generated locale is needed; the C locale comes back at the end.

#include <string>

#include "tests/support/TempHome.hpp"

namespace vd::test {

class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Empty when the locale is in force; otherwise why not (a reason to skip).
    const std::string& unavailable() const { return unavailable_; }

private:
    TempDir dir_;
    std::string unavailable_;
};

}  // namespace vd::test

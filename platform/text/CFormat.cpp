#include "platform/text/CFormat.hpp"

#include <locale.h>

#include <cstdarg>
#include <cstdio>

namespace vd::text {

namespace {

locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

std::string formatC(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    // The locale of this thread alone, for this call: other threads keep
    // theirs, and the process's stays as it is.
    const locale_t c = cLocale();
    const locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, pattern, args);
    std::string text;
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(length));
    } else if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    }
    if (previous) uselocale(previous);
    va_end(again);
    va_end(args);
    return text;
}

}  // namespace vd::text

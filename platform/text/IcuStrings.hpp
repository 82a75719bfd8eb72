#pragma once

// UTF-8 to ICU strings and back, for the .cpp files of this layer that use
// ICU (never included by callers).

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace vd::unicode::icu_strings {

inline icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

inline std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace vd::unicode::icu_strings

#pragma once

// The polyphone label catalogue: readings in bopomofo with their tone marks.

#include <string>
#include <string_view>

namespace vd::speech {

class MandarinPolyphoneCatalog {
public:
    // BOPOMOFO with a trailing tone mark as the same with a trailing digit
    // ("ㄐㄩㄝˊ" → "ㄐㄩㄝ2"); unmarked text is tone 1, text already ending
    // in a digit 1–5 (and empty text) is returned as it is.
    static std::string toneDigitForm(std::string_view bopomofo);
};

}  // namespace vd::speech

/*
 * Turns written forms into spoken words by handing a terminated copy of the text to a C normalizer
 * and copying its answer into a std::string. normalize selects the grammars by language code,
 * speakEnglish takes the sentence driver, and both fall back to their input.
 */
#include "speech/TTS/Shared/NemoTextNormalizer.hpp"

#include <memory>

#include "textnorm/textnorm.h"

namespace vd::speech::NemoTextNormalizer {

std::string_view rawValue(Language language) {
    switch (language) {
        case Language::english: return "en";
        case Language::mandarin: return "zh";
        case Language::japanese: return "ja";
        case Language::french: return "fr";
        case Language::spanish: return "es";
        case Language::german: return "de";
        case Language::hindi: return "hi";
    }
    // Reached only by a value outside the enumerators, since each of them returns inside the
    // switch.
    return "en";
}

std::string normalize(std::string_view text, Language language) {
    // The C entry reads up to the first NUL: a text holding one would come
    // back cut short.
    if (text.find('\0') != std::string_view::npos) return std::string(text);
    const std::string input(text);
    const std::string code(rawValue(language));
    // The pointer owns the C string, so nemo_free_string runs even if the copy below throws; a
    // null result skips it.
    const std::unique_ptr<char, void (*)(char*)> spoken(nemo_tn_fst(input.c_str(), code.c_str()), nemo_free_string);
    if (!spoken) return input;
    return std::string(spoken.get());
}

std::string speakEnglish(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::string(text);
    const std::string input(text);
    const std::unique_ptr<char, void (*)(char*)> spoken(nemo_tn_normalize_sentence(input.c_str()), nemo_free_string);
    if (!spoken) return input;
    return std::string(spoken.get());
}

}  // namespace vd::speech::NemoTextNormalizer

// Any text through each Kokoro phonemiser (English, British rewrite,
// Spanish, French) with small tables and fallbacks that answer, stay silent
// or fail: every result is UTF-8, every error the one the caller expects,
// with a bounded message.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "speech/TTS/KokoroAne/G2P/English/MisakiBritishFallback.hpp"
#include "speech/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace {

using namespace vd::speech;

// The fallbacks' own failure, told apart from the phonemisers' errors.
class FallbackFailure : public std::runtime_error {
public:
    FallbackFailure() : std::runtime_error("fallback failed") {}
};

const KokoroAneEnglishPhonemizer& english() {
    using Table = KokoroAneEnglishPhonemizer::WordTable;
    static const KokoroAneEnglishPhonemizer phonemizer(
        std::make_shared<const Table>(
            Table{{"hello", {"həlˈO"}}, {"cat", {"kˈæt"}}, {"well", {"wˈɛl"}}, {"empty", {}}}),
        std::make_shared<const Table>(Table{{"A", {"ˈA"}}, {"B", {"bˈi"}}, {"C", {"sˈi"}}, {"US", {"ˈʌs"}}}),
        {{"custom", "kˈʌstəm"}}, {",", ".", "!", "?", "'", "-"}, false);
    return phonemizer;
}

KokoroAneLexicon lexicon() {
    return KokoroAneLexicon({{"les", "le"}, {"amis", "ami"}, {"vaca", "bˈaka"}, {"à", ""}, {"l'homme", "lɔm"}},
                            {{"Nice", "nis"}}, {"haricot"});
}

void checkText(const std::string& text, const char* what) {
    if (!vd::fuzz::isUtf8(text)) vd::fuzz::fail(std::string(what) + " is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const std::string text(vd::fuzz::asText(data, size));
    // The fallbacks fail on a word with a "q" so that errors cross every
    // phonemiser's loop.
    const bool failing = text.find('q') != std::string::npos;

    try {
        const auto phonemes = english().phonemize(text, [&](const std::string& word) {
            if (failing && word.find('q') != std::string::npos) throw FallbackFailure();
            if (word.size() % 3 == 0) return std::optional<std::vector<std::string>>();
            return std::optional(std::vector<std::string>{MisakiBritishFallback::fromAmerican(word)});
        });
        checkText(phonemes, "the English phonemes");
        if (phonemes.empty()) vd::fuzz::fail("English phonemes came back empty without an error");
    } catch (const KokoroAneError& error) {
        vd::fuzz::checkMessage(error.what(), "the English phonemiser's error");
    } catch (const FallbackFailure&) {
    }
    checkText(MisakiBritishFallback::fromAmerican(text), "the British rewrite");
    checkText(SpanishG2P::phonemize(text, lexicon()), "the Spanish phonemes");

    FrenchG2P french(lexicon(), [&](const std::string& word) -> std::optional<std::string> {
        if (failing && word.find('q') != std::string::npos) throw FallbackFailure();
        if (word.size() % 2 == 0) return std::nullopt;
        return word;  // any text, used as given
    });
    try {
        checkText(french.phonemize(text), "the French phonemes");
    } catch (const FallbackFailure&) {
    }
    return 0;
}

// The four files of a MeCab-format dictionary (sys.dic, unk.dic, char.bin,
// matrix.bin, in that order, as parts) checked one by one, then loaded as a
// set and used to segment and phonemise the fifth part.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

// Writes four dictionary files into a fresh folder, validating each as it goes, then loads the
// folder and runs a text through the tokenizer and the phonemiser. The load is tried even when a
// file was refused, so the loader has to cope with bad files by itself. Whatever comes out must be
// UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const auto folder = vd::fuzz::freshFolder("mecab");
    const char* names[] = {"sys.dic", "unk.dic", "char.bin", "matrix.bin"};
    // A part the input lacks becomes an empty file, so all four names exist: with two parts,
    // char.bin and matrix.bin are empty.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto file = folder / names[i];
        vd::fuzz::writeFile(file, i < parts.size() ? parts[i] : std::string_view());
        // Caught inside the loop, since a refusal must not keep the remaining files from being
        // written.
        try {
            JapaneseMecabDictionary::validateAsset(names[i], file);
        } catch (const KokoroAneError& e) {
            vd::fuzz::checkMessage(e.what(), "dictionary file error");
        }
    }
    try {
        const auto dictionary = std::make_shared<const JapaneseMecabDictionary>(folder);
        const JapaneseTokenizer tokenizer(dictionary);
        const std::string_view text = parts.size() > 4 ? parts[4] : std::string_view("今日は1〜5日、ｶﾀｶﾅで話す。");
        for (const auto& word : tokenizer.tokenize(text)) {
            if (!vd::fuzz::isUtf8(word.surface) || !vd::fuzz::isUtf8(word.pron) || !vd::fuzz::isUtf8(word.kana))
                vd::fuzz::fail("a word that is not UTF-8");
        }
        // The phonemiser gets the raw text and the tokenizer, not the words found above.
        if (!vd::fuzz::isUtf8(JapaneseCutlet::phonemize(text, tokenizer, {"今日は"})))
            vd::fuzz::fail("phonemes that are not UTF-8");
    } catch (const KokoroAneError& e) {
        vd::fuzz::checkMessage(e.what(), "dictionary load error");
    } catch (const std::system_error& e) {
        vd::fuzz::checkMessage(e.what(), "dictionary read error");
    }
    return 0;
}

// The Kokoro phoneme vocabulary file, then a phoneme string encoded with
// it: the input is the file; its first bytes also serve as the string.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto text = vd::fuzz::asText(data, size);
    const auto file = vd::fuzz::freshFolder("vocab") / "vocab.json";
    vd::fuzz::writeFile(file, text);
    try {
        const KokoroAneVocab vocab = KokoroAneVocab::load(file);
        const auto ids = vocab.encode(text.substr(0, 600));
        if (ids.size() < 2 || ids.size() > 512) vd::fuzz::fail("encode gave a length outside 2...512");
    } catch (const KokoroAneError& e) {
        vd::fuzz::checkMessage(e.what(), "vocabulary error");
    }
    return 0;
}

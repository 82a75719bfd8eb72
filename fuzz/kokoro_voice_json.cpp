// Kokoro voices in their JSON forms: the dadez pack rows and the English
// voice file of the v3 set, each converted to the raw 510 x 256 floats.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/Json.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto text = vd::fuzz::asText(data, size);
    try {
        const auto pack = KokoroAneDadezPack::loadFromJSON(text);
        if (pack.binaryData().size() != KokoroAneDadezPack::byteCount) vd::fuzz::fail("pack of the wrong size");
    } catch (const KokoroAneError& e) {
        vd::fuzz::checkMessage(e.what(), "voice pack error");
    }
    try {
        const auto raw = KokoroAneV3Assets::decodeEnglishDadez(text);
        if (!KokoroAneV3Assets::validDadezData(raw)) vd::fuzz::fail("converted voice is not valid dadez data");
    } catch (const KokoroAneError& e) {
        vd::fuzz::checkMessage(e.what(), "English voice error");
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "English voice JSON error");
    }
    return 0;
}

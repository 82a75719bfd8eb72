// Supertonic-3's data files over hostile text: tts.json decodes or throws
// the JSON reader's error, and a decoded geometry is usable or named (the
// store then keeps its defaults); the character indexer is an integer array
// or unicodeIndexerLoadFailed; a voice-style file loads with the checked
// dimensions or fails with a bounded dadezStyleLoadFailed or
// dadezStyleShapeMismatch.
//
// Parts: tts.json; unicode_indexer.json; the voice-style file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/Json.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3Assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
    try {
        // A geometry the engine cannot use is named, never trusted.
        if (const auto problem = Supertonic3Config::parse(part(0)).problem())
            vd::fuzz::checkMessage(*problem, "config problem");
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "config error");
    }
    try {
        parseSupertonic3UnicodeIndexer(part(1));
    } catch (const Supertonic3Error& e) {
        vd::fuzz::checkMessage(e.what(), "indexer error");
    }
    const auto file = vd::fuzz::freshFolder("supertonic3") / "M1.json";
    vd::fuzz::writeFile(file, part(2));
    try {
        const auto style = Supertonic3DadezStyle::load(file);
        if (style.ttlDims != std::vector<std::int64_t>{1, 50, 256} ||
            style.dpDims != std::vector<std::int64_t>{1, 8, 16})
            vd::fuzz::fail("a style loaded with other dimensions");
    } catch (const Supertonic3Error& e) {
        vd::fuzz::checkMessage(e.what(), "style error");
    }
    return 0;
}

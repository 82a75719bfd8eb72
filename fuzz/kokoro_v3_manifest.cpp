// A Kokoro v3 manifest, as the installer reads it once its digest is
// trusted: decoded, its header checked, its files selected for both
// vocoder modes.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/json/Json.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto text = vd::fuzz::asText(data, size);
    KokoroAneV3Pins pins;
    pins.manifestRevision = std::string(40, 'a');
    pins.baseRevision = std::string(40, 'b');
    pins.englishManifestSHA256 = vd::crypto::sha256Hex(text);
    try {
        const auto manifest = KokoroAneV3Assets::acceptManifest(text, KokoroAneVariant::english, pins);
        for (bool fast : {false, true})
            for (const auto& file : KokoroAneV3Assets::selectedFiles(manifest, fast))
                KokoroAneV3Assets::validatePath(file.path);
        KokoroAneV3Assets::basePackagePrefixes(manifest);
    } catch (const KokoroAneError& e) {
        vd::fuzz::checkMessage(e.what(), "manifest error");
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "manifest JSON error");
    }
    return 0;
}

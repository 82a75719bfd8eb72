// The v3 fast vocoder's "native-source.json" parameter file, then a short
// harmonic source and its spectrum computed with the parameters it gave.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/Json.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"

// Takes the input bytes from file to spectrum: they are written to a file, the source is built
// from it, then a waveform and its spectrum are computed and measured. Parameters the constructor
// refuses leave through one of the two caught error types, so the size and finiteness checks see
// only accepted ones.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto file = vd::fuzz::freshFolder("native") / "native-source.json";
    vd::fuzz::writeFile(file, vd::fuzz::asText(data, size));
    try {
        const KokoroAneV3NativeSource source(file);
        // Three values, one of them zero, must give 900 samples, which is 300 for each.
        const auto wave = source.waveform({0.0F, 120.0F, 250.0F});
        if (wave.size() != 900) vd::fuzz::fail("waveform of the wrong length");
        for (float v : wave)
            if (!std::isfinite(v)) vd::fuzz::fail("non-finite waveform from finite parameters");
        if (source.spectrum(wave).size() != 22 * 181) vd::fuzz::fail("spectrum of the wrong size");
    } catch (const KokoroAneV3Error& e) {
        vd::fuzz::checkMessage(e.what(), "native source error");
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "native source JSON error");
    }
    return 0;
}

// A small PocketTTS pack's plain files over hostile bytes: arch.json and
// pocket_state.json decode and pass their checks, or throw the JSON
// reader's or the engine's error; what passes is usable (sizes within the
// limits, a fade-in within one frame, phases within their range); both
// kinds of voice load with the sizes the model asks for, or fail with a
// bounded LoadError.
//
// Parts: arch.json; pocket_state.json; constants_bin/alba.safetensors;
// voices/alba.safetensors.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/Json.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallConstants.hpp"
#include "tests/speech/TTS/PocketTTS/Tokenizer/SentencePieceModelBytes.hpp"

namespace {

using namespace vd::speech;

// The widths the voices are read against when the fuzzed arch.json fails.
PocketTtsSmallArch fallbackArch() {
    // Small sizes let a short voice file match them. They also agree with each other: 2 heads of 4
    // values make up the width of 8.
    PocketTtsSmallArch arch;
    arch.dModel = 8;
    arch.numLayers = 2;
    arch.numKvHeads = 2;
    arch.headDim = 4;
    arch.ldim = 4;
    arch.textVocab = 4;
    arch.sampleRate = 24000;
    arch.frameSize = 240;
    return arch;
}

// Runs one step and accepts the three error types a pack may raise, provided their text passes
// checkMessage; other exceptions escape. The caller is not told of a failure, so a later step sees
// only what the failed one left unchanged. Each step has its own call, so one refused file does
// not keep the others from being read.
template <typename F>
void guarded(F&& f, const char* what) {
    try {
        f();
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), what);
    } catch (const PocketTTSError& e) {
        vd::fuzz::checkMessage(e.what(), what);
    } catch (const PocketTtsConstantsLoader::LoadError& e) {
        vd::fuzz::checkMessage(e.what(), what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    // A part the input lacks becomes an empty view, so its file is still written, only empty.
    const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
    const auto pack = vd::fuzz::freshFolder("pockettts_small");
    std::filesystem::create_directories(pack / "constants_bin");
    std::filesystem::create_directories(pack / "voices");
    vd::fuzz::writeFile(pack / "arch.json", part(0));
    vd::fuzz::writeFile(pack / "pocket_state.json", part(1));
    vd::fuzz::writeFile(pack / "constants_bin" / "alba.safetensors", part(2));
    vd::fuzz::writeFile(pack / "voices" / "alba.safetensors", part(3));

    // Starts from the fallback because a load that throws never reaches the assignment below. The
    // voice steps then always have sizes to check against.
    auto arch = fallbackArch();
    guarded(
        [&] {
            arch = PocketTtsSmallArch::load(pack);
            // The order matters: dModel is known to be at least 1 before it divides. Dividing the
            // limit avoids a product that could overflow: were the limit 100 and dModel 8, a
            // textVocab of 12 would pass (96 values) and 13 would not (104).
            if (arch.dModel < 1 || arch.numLayers < 1 || arch.frameSize < 1 || arch.ldim < 1 ||
                arch.textVocab > PocketTtsSmallLimits::maxValues / arch.dModel)
                vd::fuzz::fail("arch.json sizes passed unchecked");
            if (static_cast<std::int64_t>(arch.fadeInRamp().size()) > arch.frameSize)
                vd::fuzz::fail("a fade-in longer than a frame");
        },
        "arch error");
    guarded(
        [&] {
            const auto state = PocketTtsSmallStateInfo::load(pack);
            // Frame numbers from the very first to a very large one must all map into 0 to
            // mimiPhases - 1; a phase equal to mimiPhases already fails.
            for (const std::int64_t frame : {0L, 1L, 7L, 1000L, 123456789L}) {
                const auto phase = state.mimiPhase(frame);
                if (phase < 0 || phase >= state.mimiPhases) vd::fuzz::fail("a phase outside its range");
            }
            for (const auto* buffers : {&state.mimiConvIO, &state.mimiState})
                for (const auto& [name, shape] : *buffers)
                    if (!pocketTtsSmallElementCount(shape)) vd::fuzz::fail("a codec buffer passed unchecked");
        },
        "state error");

    // The initializers are positional, so they must follow the order of the struct's fields. The
    // sizes are those just loaded or the fallback, while the state info is a default one, which
    // keeps the voice steps independent of whether pocket_state.json was accepted. The tokenizer
    // is a tiny fixed model, not fuzzed data.
    const PocketTtsSmallConstants constants{arch,
                                            PocketTtsSmallStateInfo{},
                                            {},
                                            {},
                                            SentencePieceTokenizer(vd::test::modelBytes({{"<unk>", 0, 2}, {"a", -1}})),
                                            {},
                                            {},
                                            pack / "constants_bin",
                                            pack / "voices"};
    guarded(
        [&] {
            const auto dadez = constants.loadDadez("alba");
            // Values expected in each layer's kLayers entry, and again in its vLayers entry: with
            // the fallback sizes, a promptLength of 3 gives 3 * 2 * 4 = 24.
            const auto values = dadez.promptLength * arch.numKvHeads * arch.headDim;
            // Equal list lengths are settled first, because the loop below indexes vLayers with
            // the positions of kLayers.
            if (static_cast<std::int64_t>(dadez.kLayers.size()) != arch.numLayers ||
                dadez.vLayers.size() != dadez.kLayers.size())
                vd::fuzz::fail("a voice of another layer count");
            for (std::size_t i = 0; i < dadez.kLayers.size(); ++i)
                if (static_cast<std::int64_t>(dadez.kLayers[i].size()) != values ||
                    static_cast<std::int64_t>(dadez.vLayers[i].size()) != values)
                    vd::fuzz::fail("a voice layer of another size");
        },
        "voice error");
    guarded(
        [&] {
            const auto [rows, count] = constants.loadDadezConditioning("alba");
            // The rows lie flat in one array, so 5 rows of width 8 need at least 40 values; more
            // are allowed. A negative count is ruled out first, since its negative product would
            // let any size pass.
            if (count < 0 || static_cast<std::int64_t>(rows.size()) < count * arch.dModel)
                vd::fuzz::fail("fewer conditioning values than rows");
        },
        "conditioning error");
    return 0;
}

/*
 * Loads the descriptions, constant tensors and tokenizer of a pack into one value, and looks up
 * text embeddings in it. The descriptions come first because their checked sizes give the value
 * counts expected of the binary files. The two descriptions are also tested against each other
 * before any tensor is read. A failure leaves by exception, so a caller does not get a partly
 * filled pack.
 */
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallConstants.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallFiles.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "speech/Shared/MappedData.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
namespace Loader = PocketTtsConstantsLoader;
using PocketTtsSmallLimits::maxCacheValues;
using PocketTtsSmallLimits::maxValues;

namespace {

// The model's widths against the state's lengths: every buffer the engine
// makes from both must stay within the limits.
void checkStateAgainstArch(const PocketTtsSmallArch& arch, const PocketTtsSmallStateInfo& state) {
    // The unchecked product of heads and head width relies on PocketTtsSmallArch::validate having
    // bounded it. With 512 positions, 8 heads of 64 values and 6 layers, one buffer holds 262144
    // values, and keys plus values over all layers hold 12 times that, 3145728.
    std::int64_t buffer = 0, all = 0, window = 0;
    const bool cacheFits = !__builtin_mul_overflow(state.kvCacheLen, arch.numKvHeads * arch.headDim, &buffer) &&
                           buffer <= maxValues && !__builtin_mul_overflow(buffer, 2 * arch.numLayers, &all) &&
                           all <= maxCacheValues;
    if (!cacheFits)
        throw PocketTTSError::processingFailed(
            "pocket_state.json: a key/value cache of " + std::to_string(state.kvCacheLen) + " positions × " +
            std::to_string(arch.numKvHeads) + " heads × " + std::to_string(arch.headDim) + " values in " +
            std::to_string(arch.numLayers) + " layers is more than the " + std::to_string(maxValues) +
            " values a buffer, or the " + std::to_string(maxCacheValues) + " all layers, may hold");
    // Neither description can test this alone, as the row count is in one file and the row width
    // in the other.
    if (__builtin_mul_overflow(state.condPrefillTMax, arch.dModel, &window) || window > maxValues)
        throw PocketTTSError::processingFailed(
            "pocket_state.json: a prefill window of " + std::to_string(state.condPrefillTMax) + " rows of " +
            std::to_string(arch.dModel) + " values is more than " + std::to_string(maxValues) + " values");
}

}  // namespace

PocketTtsSmallConstants PocketTtsSmallConstants::load(const fs::path& packDirectory) {
    auto arch = PocketTtsSmallArch::load(packDirectory);
    auto state = PocketTtsSmallStateInfo::load(packDirectory);
    checkStateAgainstArch(arch, state);

    const fs::path bin = packDirectory / "constants_bin";
    auto bos = Loader::loadFloatArray(bin / "bos_emb.bin", arch.ldim, "bos_emb.bin");
    // Both factors were checked, so the product is within the limits.
    auto table =
        Loader::loadFloatArray(bin / "text_embed_table.bin", arch.textVocab * arch.dModel, "text_embed_table.bin");
    std::vector<float> bosBeforeDadez, speakerProjWeight;
    // These two files are optional: an absent one leaves its vector empty, but a present one must
    // still have a fitting size.
    if (PocketTtsSmallFiles::exists(bin / "bos_before_dadez.bin"))
        bosBeforeDadez = Loader::loadFloatArray(bin / "bos_before_dadez.bin", arch.dModel, "bos_before_dadez.bin");
    if (PocketTtsSmallFiles::exists(bin / "speaker_proj_weight.bin"))
        speakerProjWeight =
            Loader::loadFloatArrayMultipleOf(bin / "speaker_proj_weight.bin", arch.dModel, "speaker_proj_weight.bin");

    const fs::path tokenizerPath = bin / "tokenizer.model";
    if (!PocketTtsSmallFiles::exists(tokenizerPath)) throw Loader::LoadError::fileNotFound("tokenizer.model");
    const auto tokenizerBytes = Loader::mapFile(tokenizerPath, "tokenizer.model");
    SentencePieceTokenizer tokenizer(tokenizerBytes->bytes());

    // The values follow the declaration order of the struct's members, so the two must change
    // together. The voices folder is only named here, not tested.
    return PocketTtsSmallConstants{std::move(arch),
                                   std::move(state),
                                   std::move(bos),
                                   std::move(table),
                                   std::move(tokenizer),
                                   std::move(bosBeforeDadez),
                                   std::move(speakerProjWeight),
                                   bin,
                                   packDirectory / "voices"};
}

std::vector<float> PocketTtsSmallConstants::embed(std::span<const int> tokenIds) const {
    const auto width = static_cast<std::size_t>(arch.dModel);
    // The lower bound of 1 avoids dividing by zero when dModel is 0, as in a default record.
    const auto rows = static_cast<std::int64_t>(textEmbedTable.size() / std::max<std::size_t>(width, 1));
    std::vector<float> out;
    // Without a row the clamp below would have an upper bound under its lower one, which
    // std::clamp does not allow.
    if (rows < 1) return out;
    out.reserve(tokenIds.size() * width);
    for (const int id : tokenIds) {
        // With 4000 rows, id -1 reads row 0 and id 4000 reads row 3999. No id is dropped, so
        // output rows stay aligned with tokenIds.
        const auto row = static_cast<std::size_t>(std::clamp<std::int64_t>(id, 0, rows - 1));
        const float* start = textEmbedTable.data() + row * width;
        out.insert(out.end(), start, start + width);
    }
    return out;
}

}  // namespace vd::speech

/*
 * Builds small float inputs for the speech pipeline's models: embedding rows looked up by token
 * ID, and latent-sized arrays for a frame, a start marker and a start embedding. The three array
 * builders share one helper that checks the length and copies the values. Apart from a logger,
 * nothing is kept between calls, so the functions can run in any order.
 */
#include <cstring>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace vd::speech::PocketTtsSynthesizer {
namespace {

const AppLogger& synthesizerLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// Copies exactly latentDim values whatever SHAPE says, so SHAPE must multiply out to that count.
// Surplus values are ignored; too few throw before the array is made.
vd::ml::MultiArray floats(std::vector<std::int64_t> shape, std::span<const float> values, const char* what) {
    const auto count = static_cast<std::size_t>(PocketTtsConstants::latentDim);
    if (values.size() < count) {
        throw PocketTTSError::processingFailed(std::string("PocketTTS ") + what + " holds " +
                                               std::to_string(values.size()) + " values, fewer than " +
                                               std::to_string(count));
    }
    vd::ml::MultiArray array(std::move(shape), vd::ml::DataType::float32);
    std::memcpy(array.data(), values.data(), count * sizeof(float));
    return array;
}

}  // namespace

std::vector<std::vector<float>> embedTokens(std::span<const int> ids, const PocketTtsConstantsBundle& constants) {
    if (ids.empty()) return {};
    const auto width = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
    // Integer division drops a trailing partial row, so a clamped row plus its full width stays
    // inside the table.
    const auto rows = static_cast<std::int64_t>(constants.textEmbedTable.size() / width);
    if (rows < 1) throw PocketTTSError::processingFailed("PocketTTS text embedding table holds no whole row");
    std::vector<std::vector<float>> out;
    out.reserve(ids.size());
    for (const int id : ids) {
        std::int64_t row = id;
        if (row < 0 || row >= rows) {
            synthesizerLogger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) +
                                        "), clamping");
            // With 4000 rows, ID 4000 becomes 3999 and ID -1 becomes 0, so the result still has
            // one row per token.
            row = std::clamp<std::int64_t>(row, 0, rows - 1);
        }
        const float* start = constants.textEmbedTable.data() + static_cast<std::size_t>(row) * width;
        out.emplace_back(start, start + width);
    }
    return out;
}

vd::ml::MultiArray createSequenceFromLatent(std::span<const float> latent) {
    return floats({1, 1, PocketTtsConstants::latentDim}, latent, "latent");
}

vd::ml::MultiArray createNaNSequence() {
    // A quiet NaN in all latentDim slots; floats copies bytes, so the pattern arrives unchanged.
    const std::vector<float> nan(static_cast<std::size_t>(PocketTtsConstants::latentDim),
                                 std::bit_cast<float>(std::uint32_t{0x7FC00000}));
    return floats({1, 1, PocketTtsConstants::latentDim}, nan, "start marker");
}

vd::ml::MultiArray createBosEmbedding(std::span<const float> bosEmbedding) {
    return floats({PocketTtsConstants::latentDim}, bosEmbedding, "start-of-sequence embedding");
}

}  // namespace vd::speech::PocketTtsSynthesizer

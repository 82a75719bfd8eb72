/*
 * Steps through a recording one core at a time: the constructors turn the core and context sizes
 * into mel frames, and next() moves startFeat forward until it reaches featLength. Frames are
 * asked for when a window needs them.
 */
#include "speech/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include <algorithm>

namespace vd::speech {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : SortformerFeatureLoader(config, static_cast<std::int64_t>(audio.size()), CenteredMelFrames::readerOf(audio)) {}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::int64_t sampleCount,
                                                 CenteredMelFrames::Reader read)
    : mel_(sampleCount, std::move(read)) {
    featLength = mel_.frameCount();
    featSeqLength = std::max<std::int64_t>(featLength, 1);
    lc = config.chunkLeftContext * config.subsamplingFactor();
    rc = config.chunkRightContext * config.subsamplingFactor();
    chunkLen = config.chunkLen * config.subsamplingFactor();
    melFeatures = config.melFeatures();
    // Rounds up so that a short last core counts: 100 frames in cores of 48 give (100 + 47) / 48 =
    // 3, the last holding 4.
    numChunks = chunkLen > 0 ? (featLength + chunkLen - 1) / chunkLen : 0;
}

std::optional<SortformerFeatureLoader::Window> SortformerFeatureLoader::next() {
    endFeat = std::min(startFeat + chunkLen, featLength);
    if (startFeat >= endFeat) return std::nullopt;
    Window window;
    window.leftOffset = std::min(startFeat, lc);
    window.rightOffset = std::min(featLength - endFeat, rc);
    const std::int64_t first = startFeat - window.leftOffset;
    const std::int64_t end = endFeat + window.rightOffset;
    const auto frames = mel_.frames(first, end);
    window.chunkFeatures.assign(frames.begin(), frames.end());
    window.chunkLength = std::max<std::int64_t>(0, std::min(end - first, featSeqLength - first));
    // Advances by the core alone, so this window's right context comes round again as core frames.
    startFeat = endFeat;
    return window;
}

}  // namespace vd::speech

#include "speech/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include <algorithm>

namespace vd::speech {

namespace {

constexpr float preemphasis = 0.97f;

AudioMelSpectrogram::Config melConfig(const SortformerConfig& config) {
    AudioMelSpectrogram::Config c;
    c.sampleRate = static_cast<int>(config.sampleRate());
    c.nMels = static_cast<int>(config.melFeatures());
    c.nFFT = 512;
    c.hopLength = static_cast<int>(config.melStride());
    c.winLength = static_cast<int>(config.melWindow());
    // The loader pre-emphasises itself: a window's samples are cut from the
    // middle of the recording, and the zeros that centre its first and last
    // frames must stay zero.
    c.preemph = 0;
    c.padTo = 1;
    c.logFloor = AudioMelSpectrogram::defaultLogFloor;
    c.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    c.windowPeriodic = false;
    return c;
}

}  // namespace

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : audio_(audio), mel_(melConfig(config)) {
    const auto n = static_cast<std::int64_t>(audio.size());
    // Centred frames: the audio extended by nFFT / 2 zeros on each side.
    featLength = n == 0 ? 0 : (n + mel_.nFFT() - mel_.winLength()) / mel_.hopLength() + 1;
    featSeqLength = std::max<std::int64_t>(featLength, 1);
    lc = config.chunkLeftContext * config.subsamplingFactor();
    rc = config.chunkRightContext * config.subsamplingFactor();
    chunkLen = config.chunkLen * config.subsamplingFactor();
    melFeatures = config.melFeatures();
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
    prepareFrames(first, end);
    const auto offset = static_cast<std::size_t>((first - cacheStart_) * melFeatures);
    window.chunkFeatures.assign(cache_.begin() + static_cast<std::ptrdiff_t>(offset),
                                cache_.begin() + static_cast<std::ptrdiff_t>(offset) + (end - first) * melFeatures);
    window.chunkLength = std::max<std::int64_t>(0, std::min(end - first, featSeqLength - first));
    startFeat = endFeat;
    return window;
}

void SortformerFeatureLoader::prepareFrames(std::int64_t first, std::int64_t end) {
    // Windows only move forward: drop what lies before this one, keep the
    // frames it shares with the previous one, compute the rest.
    if (first >= cacheEnd_ || first < cacheStart_) {
        cache_.clear();
        cacheStart_ = cacheEnd_ = first;
    } else if (first > cacheStart_) {
        cache_.erase(cache_.begin(), cache_.begin() + (first - cacheStart_) * melFeatures);
        cacheStart_ = first;
    }
    if (end <= cacheEnd_) return;

    const std::int64_t hop = mel_.hopLength();
    const std::int64_t half = mel_.nFFT() / 2;
    const std::int64_t from = cacheEnd_;
    const std::int64_t count = end - from;
    // Frame f is centred on sample f × hop; the samples of frames
    // FROM ..< END, pre-emphasised, zero outside the recording.
    const std::int64_t origin = from * hop - half;
    std::vector<float> samples(static_cast<std::size_t>((count - 1) * hop + 2 * half), 0.0f);
    const auto n = static_cast<std::int64_t>(audio_.size());
    const std::int64_t lo = std::max<std::int64_t>(origin, 0);
    const std::int64_t hi = std::min<std::int64_t>(origin + static_cast<std::int64_t>(samples.size()), n);
    for (std::int64_t k = lo; k < hi; ++k) {
        const float previous = k > 0 ? audio_[static_cast<std::size_t>(k - 1)] : 0.0f;
        samples[static_cast<std::size_t>(k - origin)] = audio_[static_cast<std::size_t>(k)] - preemphasis * previous;
    }
    auto frames =
        mel_.computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::prePadded, static_cast<int>(count));
    cache_.insert(cache_.end(), frames.mel.begin(), frames.mel.begin() + count * melFeatures);
    cacheEnd_ = end;
}

}  // namespace vd::speech

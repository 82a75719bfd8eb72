/*
 * Turns audio into speech segments in two stages that meet in a plain vector with one silence
 * probability per frame. silenceProbabilities walks the samples window by window, chunkSilence
 * runs the preprocessor and then the scorer on one window, and decide, which needs no model,
 * reduces the vector to segments. Working data lives in locals, so nothing carries over between
 * calls, and a failed check throws away what was gathered so far.
 */
#include "speech/VAD/Fsmn/FsmnVadManager.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"

namespace vd::speech {

namespace {

constexpr std::int64_t kFeatureWidth = 400;
constexpr float kSpeechFrameSilence = 0.2f;
constexpr int kDecisionWindow = 20;
// Both counts are compared with >, so 15 speech frames among the last 20 open a segment and 16
// keep it confirmed.
constexpr int kStartCount = 14;
constexpr int kConfirmedCount = 15;
// This limit and the three below count frames of 10 ms: 35 is 350 ms, 80 is 800 ms, 70 is 700 ms
// and 6000 is one minute.
constexpr std::int64_t kLookBack = 35;
constexpr std::int64_t kTrailingLimit = 80;
constexpr std::int64_t kEndOffset = 70;
constexpr std::int64_t kMaximumSegment = 6000;

const AppLogger& fsmnManagerLogger() {
    // Allocated once and never deleted, so the reference stays valid even while other statics are
    // destroyed at exit.
    static const AppLogger* logger = new AppLogger("FsmnVadManager");
    return *logger;
}

std::string shapeOf(const vd::ml::MultiArray& array) { return vd::ml::shapeDescription(array.shape()); }

}  // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

FsmnVadManager FsmnVadManager::load(const DownloadProgressHandler& progressHandler,
                                    const std::optional<std::filesystem::path>& modelsRoot,
                                    const vd::exec::CancelToken& cancel) {
    return FsmnVadManager(FsmnVadModels::downloadAndLoad(progressHandler, modelsRoot, cancel));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioFile) const {
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    // The span only views the local vector, which lives until detect has returned.
    return detect(std::span<const float>(samples));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) const {
    return decide(silenceProbabilities(audio));
}

// Stitches the windows into one sequence where index i is frame i of the whole audio. Empty audio
// skips the loop and gives an empty result.
std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) const {
    std::vector<float> result;
    const auto length = static_cast<std::int64_t>(audio.size());
    std::int64_t start = 0;
    bool first = true;
    while (start < length) {
        const std::int64_t end = std::min(start + windowSamples, length);
        const std::vector<float> window = chunkSilence(audio.subspan(start, end - start));
        const bool reachesEnd = start + windowSamples >= length;
        // The next window starts two frames before the end of what is kept;
        // a full window of fewer frames than that would move it back.
        if (!reachesEnd && window.size() <= static_cast<std::size_t>(overlapFrames)) {
            throw ASRError::processingFailed("FSMN-VAD preprocessor " + std::string(ModelNames::FsmnVad::preprocessor) +
                                             " gave " + std::to_string(window.size()) + " frames for a window of " +
                                             std::to_string(end - start) + " samples");
        }
        // Later windows begin with two frames that are already in the result, so those are dropped
        // to keep the frame numbering continuous.
        const std::size_t skip = first ? 0 : static_cast<std::size_t>(overlapFrames);
        // Only the last window can get here, as a shorter one before the end has thrown above; it
        // adds no new frame.
        if (window.size() <= skip) break;
        result.insert(result.end(), window.begin() + static_cast<std::ptrdiff_t>(skip), window.end());
        if (reachesEnd) break;
        // The position follows from the frames kept, not from windowSamples. With 3050 frames
        // kept, the next window starts at 3048 × 160 = sample 487680, and its third frame is frame
        // 3050. Since a window that continues has at least three frames, start moves forward each
        // time.
        start = (static_cast<std::int64_t>(result.size()) - overlapFrames) * frameHop;
        first = false;
    }
    return result;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> window) const {
    vd::ml::MultiArray waveform({1, static_cast<std::int64_t>(window.size())}, vd::ml::DataType::float32);
    auto* samples = waveform.dataAs<float>();
    // The preprocessor gets samples on the 16-bit integer scale: 0.5 becomes 16384.
    for (std::size_t i = 0; i < window.size(); ++i) samples[i] = window[i] * 32768.0f;

    const auto front = models_.preprocessor->predict(vd::ml::DictionaryFeatureProvider{{"waveform", waveform}});
    const auto features = front.multiArray("features");
    if (!features) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
    if (features->rank() != 3 || features->shape()[0] != 1 || features->shape()[2] != kFeatureWidth) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor " + std::string(ModelNames::FsmnVad::preprocessor) +
                                         " gave features of shape " + shapeOf(*features) + ", expected [1, F, 400]");
    }
    std::int64_t frames = features->shape()[1];
    if (frames == 0) return {};
    const std::int64_t largest = scorerLengths[std::size(scorerLengths) - 1];
    if (frames > largest) {
        // More frames than the scorer takes: the rest of the window is not
        // scored, and the next window starts after what was.
        fsmnManagerLogger().warning("FSMN-VAD front end gave " + std::to_string(frames) +
                                    " frames; scoring the first " + std::to_string(largest));
        frames = largest;
    }
    std::int64_t length = largest;
    // Picks the smallest accepted length that holds the frames, relying on the ascending order of
    // scorerLengths: 600 frames run at 1024. The cut above guarantees a match.
    for (std::int64_t candidate : scorerLengths) {
        if (candidate >= frames) {
            length = candidate;
            break;
        }
    }
    vd::ml::MultiArray feats({1, length, kFeatureWidth}, vd::ml::DataType::float32);
    const std::int64_t values = frames * kFeatureWidth;
    // A raw copy is valid only for packed float32 values; other layouts or types are read and
    // converted one by one. In row-major order the first frames × 400 values are exactly the
    // frames kept.
    if (features->dataType() == vd::ml::DataType::float32 && features->isContiguous()) {
        std::memcpy(feats.data(), features->data(), static_cast<std::size_t>(values) * sizeof(float));
    } else {
        auto* destination = feats.dataAs<float>();
        for (std::int64_t i = 0; i < values; ++i) destination[i] = static_cast<float>(features->get(i));
    }

    const auto scored = models_.scorer->predict(vd::ml::DictionaryFeatureProvider{{"feats", feats}});
    const auto scores = scored.multiArray("scores");
    if (!scores) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
    // More rows than frames are accepted, because the scorer's input may be longer than the
    // frames; fewer would make the loops below read past the scores.
    if (scores->rank() != 3 || scores->shape()[0] != 1 || scores->shape()[2] < 1 || scores->shape()[1] < frames) {
        throw ASRError::processingFailed("FSMN-VAD scorer " + std::string(ModelNames::FsmnVad::scorer) +
                                         " gave scores of shape " + shapeOf(*scores) + " for " +
                                         std::to_string(frames) + " frames");
    }
    const std::int64_t classes = scores->shape()[2];
    std::vector<float> silence(static_cast<std::size_t>(frames));
    if (scores->dataType() == vd::ml::DataType::float32 && scores->isContiguous()) {
        const auto* data = scores->dataAs<const float>();
        // Class 0 is the silence score, so the read steps over a whole row per frame: with 5
        // classes, frame 3 is at index 15.
        for (std::int64_t i = 0; i < frames; ++i) silence[static_cast<std::size_t>(i)] = data[i * classes];
    } else {
        for (std::int64_t i = 0; i < frames; ++i) {
            silence[static_cast<std::size_t>(i)] = static_cast<float>(scores->get({0, i, 0}));
        }
    }
    return silence;
}

std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silence) {
    std::vector<FsmnVadSegment> segments;
    std::array<bool, kDecisionWindow> ring{};
    int count = 0;
    bool open = false;
    bool confirmed = false;
    std::int64_t trailing = 0;
    std::int64_t start = 0;
    const auto frames = static_cast<std::int64_t>(silence.size());
    for (std::int64_t i = 0; i < frames; ++i) {
        const bool speech = silence[static_cast<std::size_t>(i)] <= kSpeechFrameSilence;
        bool& slot = ring[static_cast<std::size_t>(i % kDecisionWindow)];
        // The new frame replaces the one from 20 frames ago, so count stays the number of speech
        // frames in the ring without a recount. The ring starts all false, so no segment can open
        // before frame 14.
        count += static_cast<int>(speech) - static_cast<int>(slot);
        slot = speech;
        if (!open) {
            if (count > kStartCount) {
                open = true;
                confirmed = true;
                trailing = 0;
                // Reaches back because the count passes its threshold only after speech has begun;
                // near the start of the audio it stops at frame 0.
                start = std::max<std::int64_t>(i - kLookBack, 0);
            }
        } else if (confirmed) {
            // Trailing grows only while the count stays low. A steady count of exactly 15 flips
            // between the two states and resets trailing every second frame, so it never closes
            // the segment.
            if (count > kConfirmedCount) {
                trailing = 0;
            } else {
                confirmed = false;
                ++trailing;
            }
        } else if (count > kStartCount) {
            confirmed = true;
            trailing = 0;
        } else {
            ++trailing;
        }
        if (!open) continue;
        // Take speech in frames 0 to 99, then silence: the count falls to 15 at frame 104,
        // trailing reaches 80 at frame 183, and the segment is 0 to 1130 ms. At least 80 frames
        // pass after opening, so the end stays past the start.
        if (trailing >= kTrailingLimit) {
            segments.push_back({start * 10, (i - kEndOffset) * 10});
            open = false;
            confirmed = false;
        } else if (i - start >= kMaximumSegment) {
            // The length cap cuts without trimming. The ring and count are kept, so continuing
            // speech can open a new segment on the next frame.
            segments.push_back({start * 10, i * 10});
            open = false;
            confirmed = false;
        }
    }
    // Audio that ends inside a segment closes it at the full length, with trailing silence
    // included.
    if (open) segments.push_back({start * 10, frames * 10});
    return segments;
}

}  // namespace vd::speech

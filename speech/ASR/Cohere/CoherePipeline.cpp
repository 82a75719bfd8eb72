/*
 * Turns audio samples into token ids and text. Each window takes the same path through
 * decodeWindow: mel features, a fixed number of frames, the encoder, then the decoder, with the
 * last two timed apart. Short audio is one window; longer audio goes through overlapping windows
 * in order, and each window's tokens are merged into those gathered so far. Text is made once,
 * from the final ids. One mutex is held for the whole of a transcription, so windows of two calls
 * never mix.
 */
#include "speech/ASR/Cohere/CoherePipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/exec/Elapsed.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kWindowSamples = CohereAsrConfig::maxSamples;
constexpr std::size_t kHopSamples =
    static_cast<std::size_t>(CohereAsrConfig::chunkHopSeconds) * CohereAsrConfig::sampleRate;

// One past the highest id, found at the end of the ordered map: ids 0, 1 and 5 give 6, gaps
// included. An empty map, or one with only negative ids, gives 0.
std::size_t vocabularyExtent(const CoherePipeline::Vocabulary& vocabulary) {
    if (vocabulary.empty() || vocabulary.rbegin()->first < 0) return 0;
    // Widened before the addition, so the largest int does not overflow.
    return static_cast<std::size_t>(vocabulary.rbegin()->first) + 1;
}

}  // namespace

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : melExtractor_(std::move(mel)) {
    if (!melExtractor_) throw CohereAsrError::invalidInput("No mel extractor was given");
    const int bins = melExtractor_->config().nMels;
    // Refusing a mismatch here means later calls need not check the number of mel rows.
    if (bins != CohereAsrConfig::numMelBins) {
        throw CohereAsrError::invalidInput("The mel extractor gives " + std::to_string(bins) +
                                           " mel bins; the encoder reads " +
                                           std::to_string(CohereAsrConfig::numMelBins));
    }
}

CoherePipeline::WindowResult CoherePipeline::decodeWindow(std::span<const float> window, const LoadedModels& models,
                                                          Language language, std::optional<int> maxNewTokens,
                                                          float repetitionPenalty, int noRepeatNgram,
                                                          const vd::exec::CancelToken& cancel) {
    // LoadedModels is a plain struct that a caller can leave empty, so the pointers are tested
    // before they are dereferenced below.
    if (!models.encoder || !models.decoder || !models.vocabulary) {
        throw CohereAsrError::invalidInput("The model set is not loaded");
    }
    // The span may be longer than a window: with a 10 ms hop, 40 s gives 4,000 valid frames, and
    // padOrTruncate cuts them to 3,500.
    auto features = melExtractor_->compute(window);
    auto [paddedMel, featureLength] =
        CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, melFrames);
    // Audio shorter than one hop, or empty, has no valid frame and ends here.
    if (featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");
    // runEncoder takes no cancel token, so this is the last point to stop before the encoder runs.
    cancel.throwIfCancelled();

    WindowResult result;
    const auto encoderStart = Clock::now();
    const auto [hidden, validFrames] = runEncoder(paddedMel, featureLength, *models.encoder);
    result.encoderSeconds = vd::exec::secondsSince(encoderStart);

    // 108 slots and a prompt of 10 leave 108 - 10 + 1 = 99 tokens; the last token produced needs
    // no slot, hence the extra one. A cache too short for the prompt gives 0, not a negative
    // count.
    const int budget = std::max(models.cacheLength - promptLength + 1, 0);
    // With a budget of 99, no limit gives 99, 200 gives 99, 50 gives 50 and -1 gives 0.
    const int cap = !maxNewTokens ? budget : (*maxNewTokens < 0 ? 0 : std::min(budget, *maxNewTokens));
    const auto decoderStart = Clock::now();
    result.decode = decodeCacheExternal(
        hidden, validFrames, language, cap, repetitionPenalty, noRepeatNgram, *models.decoder, models.cacheLength,
        models.cacheDataType, models.decoderVariant.usesStaticSelfMask(), vocabularyExtent(*models.vocabulary), cancel);
    result.decoderSeconds = vd::exec::secondsSince(decoderStart);
    if (result.decode.hitCap) {
        cohereLogger().warning("Window hit the " + std::to_string(cap) + "-token decode cap without EOS (" +
                               std::to_string(models.cacheLength) +
                               "-slot cache); trailing speech in this window was dropped.");
    }
    return result;
}

namespace {

void checkPenalty(float repetitionPenalty) {
    // NaN needs its own test because comparing it with 0 is false. Zero must be refused since
    // scores are divided by the penalty.
    if (std::isnan(repetitionPenalty) || repetitionPenalty <= 0) {
        throw CohereAsrError::invalidInput("repetitionPenalty must be a positive number, got " +
                                           std::to_string(repetitionPenalty));
    }
}

}  // namespace

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models,
                                                               Language language, std::optional<int> maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgram,
                                                               const vd::exec::CancelToken& cancel) {
    // Checked before the lock, so a bad penalty fails at once and does not wait for a running
    // transcription.
    checkPenalty(repetitionPenalty);
    std::lock_guard actor(lock_);
    // Started after the lock is taken, so time spent waiting is not counted in totalSeconds.
    const auto start = Clock::now();
    if (audio.size() > kWindowSamples) {
        // Only the first window's frames reach the encoder; say so rather
        // than hand back a part as if it were the whole.
        cohereLogger().warning("transcribe kept the first 35 s of " +
                               formatFixed(static_cast<double>(audio.size()) / CohereAsrConfig::sampleRate, 2) +
                               " s of audio; the rest was not transcribed (transcribeLong takes any length)");
    }
    const WindowResult window =
        decodeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram, cancel);
    TranscriptionResult result;
    result.tokenIds = window.decode.tokens;
    result.text = convertTokensToText(result.tokenIds, *models.vocabulary);
    result.encoderSeconds = window.encoderSeconds;
    result.decoderSeconds = window.decoderSeconds;
    result.cappedWindows = window.decode.hitCap ? 1 : 0;
    result.totalSeconds = vd::exec::secondsSince(start);
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models, Language language,
                                                                   std::optional<int> maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram,
                                                                   const vd::exec::CancelToken& cancel) {
    // This hand-over must stay ahead of the lock: transcribe() takes the same mutex, which is not
    // recursive, and would deadlock if it were already held.
    if (audio.size() <= kWindowSamples) {
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram, cancel);
    }
    checkPenalty(repetitionPenalty);
    std::lock_guard actor(lock_);
    const auto start = Clock::now();
    TranscriptionResult result;
    std::vector<int> merged;
    for (std::size_t k = 0;; ++k) {
        // Windows start 30 s apart and last up to 35 s, so 70 s of audio gives 0-35, 30-65 and
        // 60-70.
        const std::size_t begin = k * kHopSamples;
        const std::size_t end = std::min(audio.size(), begin + kWindowSamples);
        const WindowResult window = decodeWindow(audio.subspan(begin, end - begin), models, language, maxNewTokens,
                                                 repetitionPenalty, noRepeatNgram, cancel);
        cohereLogger().debug(
            "Window " + std::to_string(k) + " [" + std::to_string(begin / CohereAsrConfig::sampleRate) + "s, " +
            std::to_string(end / CohereAsrConfig::sampleRate) + "s): " + std::to_string(window.decode.tokens.size()) +
            " tokens, encoder " + formatFixed(window.encoderSeconds, 2) + "s, decoder " +
            formatFixed(window.decoderSeconds, 2) + "s" + (window.decode.hitCap ? ", hit cap" : ""));
        // Neighbouring windows both hear the 5 s overlap. The merge looks for it in 48 tokens on
        // either side of the join and trusts no run shorter than 4.
        merged = mergeTokenStreams(merged, window.decode.tokens, 48, 4);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        if (window.decode.hitCap) ++result.cappedWindows;
        // Stops once a window reaches the end: 65 s needs two windows, as a third from 60 s would
        // hold only overlap. It also keeps the next begin inside the audio, so subspan stays in
        // range.
        if (begin + kWindowSamples >= audio.size()) break;
    }
    // Converted before the move below empties merged.
    result.text = convertTokensToText(merged, *models.vocabulary);
    result.tokenIds = std::move(merged);
    result.totalSeconds = vd::exec::secondsSince(start);
    return result;
}

std::vector<int> CoherePipeline::mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                                   int windowTokens, int minMatch) {
    // The first window of a long transcription takes this way out, its tokens unchanged.
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    // A negative windowTokens counts as 0; both lengths are then 0, no run is found and the
    // streams are simply joined.
    const std::size_t reach = static_cast<std::size_t>(std::max(windowTokens, 0));
    const std::size_t tailLength = std::min(prefix.size(), reach);
    const std::size_t headLength = std::min(suffix.size(), reach);
    const int* tail = prefix.data() + (prefix.size() - tailLength);
    const int* head = suffix.data();

    // Longest common run: run[j] is the length of the run ending at the
    // current tail position and head position j (1-based).
    std::vector<std::size_t> previous(headLength + 1, 0), current(headLength + 1, 0);
    std::size_t best = 0, bestTailEnd = 0, bestHeadEnd = 0;
    for (std::size_t i = 1; i <= tailLength; ++i) {
        for (std::size_t j = 1; j <= headLength; ++j) {
            // Extends the run that ended one token earlier in both streams. For tail 5 6 7 and
            // head 6 7 8, the 6s give 1 and the 7s then give 2. Column 0 stays 0, so a run can
            // begin at the first head token.
            current[j] = tail[i - 1] == head[j - 1] ? previous[j - 1] + 1 : 0;
            const std::size_t length = current[j];
            if (length == 0) continue;
            // Longer wins; equal length wins when it ends later in the tail.
            if (length > best || (length == best && i > bestTailEnd)) {
                // Among equal runs ending at the same tail position, the first in the head stays,
                // so fewer suffix tokens are dropped.
                best = length;
                bestTailEnd = i;
                bestHeadEnd = j;
            }
        }
        // A row depends only on the one before it, so two buffers are enough.
        std::swap(previous, current);
        std::fill(current.begin(), current.end(), 0);
    }

    const std::size_t afterMatch = tailLength - bestTailEnd;
    std::vector<int> merged;
    // Prefix 10 11 12 13 99 and suffix 98 10 11 12 13 14 share a run of 4, with afterMatch 1 and
    // bestHeadEnd 5; 6 is within 48, so the result is 10 11 12 13 14. The test for best > 0
    // matters when minMatch is 0 or less.
    if (best >= static_cast<std::size_t>(std::max(minMatch, 0)) && best > 0 && afterMatch + bestHeadEnd <= reach) {
        // The prefix is kept through the end of the run and the suffix from just after it, so
        // stray tokens between the run and the join, like 99 and 98, go.
        merged.assign(prefix.begin(), prefix.end() - static_cast<std::ptrdiff_t>(afterMatch));
        merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(bestHeadEnd), suffix.end());
    } else {
        // Without a usable run nothing is dropped from either stream.
        merged = prefix;
        merged.insert(merged.end(), suffix.begin(), suffix.end());
    }
    return merged;
}

}  // namespace vd::speech

/*
 * Turns pushed audio into a growing transcript. appendAudio() only stores resampled samples;
 * processBufferedAudio() and finish() take the windows the windower plans, encode and decode each,
 * then trim the audio no later window reads. Positions are absolute in the stream, so the held
 * samples and the rescoring audio each keep the stream position of their first element, which must
 * move with every trim. With vocabulary boosting on, decoded tokens wait in a list with their
 * audio until a segment is rescored; without it their text goes straight into the transcript. The
 * public calls take lock_, and the private helpers rely on it being held.
 */
#include "speech/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "speech/ASR/Parakeet/Unified/UnifiedModelLoading.hpp"
#include "speech/Shared/Download/ModelHub.hpp"

#include <algorithm>

namespace vd::speech::unified {

using vd::ml::MultiArray;

// ---- window planning ----------------------------------------------------------

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                         bool isFinal) {
    // After the final flush nothing is planned until reset(). Without this the branch for
    // consumedSamples == totalSamples would match again on each pass and decodeAvailable() would
    // not end.
    if (finalFlushEmitted) return std::nullopt;
    std::int64_t targetEnd = consumedSamples + config.chunkFrames * config.frameSamples;
    // Only the first window also waits for the look-ahead; later ends already include it, so they
    // advance by one chunk. With 1280-sample frames, a chunk of 4 and a look-ahead of 2, say, the
    // ends are 7680, 12800, 17920.
    if (consumedSamples == 0) targetEnd += config.rightFrames * config.frameSamples;

    std::int64_t end = 0;
    if (totalSamples >= targetEnd) {
        // A full window is taken even when isFinal is set: a long remainder goes through normal
        // windows first, and only the one reaching totalSamples becomes the flush.
        end = targetEnd;
    } else if (isFinal && (consumedSamples < totalSamples || (consumedSamples == totalSamples && totalSamples >= 1))) {
        // The flush also runs when no new samples came since the last window, because that window
        // left its look-ahead frames undecoded. A stream without any samples gets no window.
        end = totalSamples;
    } else {
        return std::nullopt;
    }

    const bool final = isFinal && end >= totalSamples;
    if (final) finalFlushEmitted = true;
    const std::int64_t windowSamples = config.windowSamples();
    std::int64_t start = std::max<std::int64_t>(0, end - windowSamples);
    // Rounded up, not down, so that the window begins on a whole encoder frame and still fits the
    // encoder input. With a window of 10240 samples and a final end of 15000, the start 4760
    // becomes 5120, which is frame 4.
    if (start % config.frameSamples != 0) start = (start / config.frameSamples + 1) * config.frameSamples;
    consumedSamples = end;
    // The final window holds back no look-ahead, as no later window will decode those frames.
    return WindowPlan{start, end, start / config.frameSamples, final ? 0 : config.rightFrames};
}

void UnifiedStreamingWindower::reset() {
    consumedSamples = 0;
    decodedFrames = 0;
    finalFlushEmitted = false;
}

// ---- construction and loading ---------------------------------------------

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<vd::ml::ModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : UnifiedRecognizer(std::move(configuration), config, encoderPrecision, "UnifiedStreaming",
                        "StreamingUnifiedAsrManager"),
      windower_(config) {}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

std::string StreamingUnifiedAsrManager::displayName() const {
    return config_.family.displayName() + " (" + std::to_string(config_.latencyMs()) + "ms)";
}

UnifiedRecognizer::ModelShape StreamingUnifiedAsrManager::modelShape() const {
    ModelShape shape{.encoderFile = config_.family.streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
                     .melWindowSamples = config_.windowSamples(),
                     .loading = "",
                     .loaded = " models loaded (latency " + std::to_string(config_.latencyMs()) + "ms)."};
    if (encoderPrecision_ == UnifiedEncoderPrecision::fp16) shape.hubVariant = "fp16";
    return shape;
}

// ---- vocabulary rescoring ---------------------------------------------------

void StreamingUnifiedAsrManager::boostingChangedLocked() {
    vocabAudio_.clear();
    // The rescoring audio restarts at the next sample to arrive: element i of vocabAudio_ is
    // stream sample vocabAudioGlobalStart_ + i. Tokens decoded later from audio before this point
    // have no matching audio here, and a segment containing one keeps its decoded text.
    vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    // Text decoded so far stays in front of everything decoded from now on.
    rescoredTranscript_ += transcriptCache_;
    // Emptied so that a second change of boosting does not add the same text again.
    transcriptCache_.clear();
}

// A leading space marks the start of a word. For " he", "llo", " wor" the unforced cut is 2: "
// wor" waits, since the next window may still extend it. A single word without a successor gives
// no cut.
std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings,
                                                                       bool force) {
    if (timings.empty()) return std::nullopt;
    if (force) return timings.size();
    for (std::size_t i = timings.size(); i-- > 0;) {
        if (!timings[i].token.empty() && timings[i].token.front() == ' ') {
            if (i >= 1) return i;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                                         double segmentStartSeconds) {
    std::vector<TokenTiming> out;
    for (const auto& timing : timings) {
        // The result can be shorter than the input; maybeRescoreSegment() compares the sizes to
        // learn whether the audio covers the whole segment.
        if (timing.startTime < segmentStartSeconds) continue;
        TokenTiming local = timing;
        local.startTime = timing.startTime - segmentStartSeconds;
        local.endTime = std::max(0.0, timing.endTime - segmentStartSeconds);
        out.push_back(local);
    }
    return out;
}

void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
    if (count <= 0) return;
    const auto n = std::min<std::int64_t>(count, static_cast<std::int64_t>(vocabAudio_.size()));
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + n);
    vocabAudioGlobalStart_ += n;
}

// Moves the finished front of vocabTimings_ into rescoredTranscript_, rescored where possible, and
// releases the audio it needed. The tokens leave the list in the same call that adds their text,
// so currentTranscript() neither loses nor repeats them.
void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    if (!vocabularyBoosting_) return;
    if (vocabTimings_.empty()) {
        const std::int64_t window = config_.windowSamples();
        const auto held = static_cast<std::int64_t>(vocabAudio_.size());
        // With no tokens waiting, only one window's length of audio is kept, so that long silence
        // does not let the buffer grow.
        if (held > window) dropVocabAudio(held - window);
        return;
    }
    // The threshold counts the audio held, not the span of the tokens: at 16 kHz it would be
    // 240000 samples. The forced call at the end of the stream takes whatever is left.
    if (!force &&
        static_cast<double>(vocabAudio_.size()) < static_cast<double>(config_.sampleRate) * vocabSegmentSeconds) {
        return;
    }
    const auto cut = vocabSegmentCut(vocabTimings_, force);
    if (!cut) return;
    const std::vector<TokenTiming> segment(vocabTimings_.begin(),
                                           vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));
    const auto local = segmentLocalTimings(
        segment, static_cast<double>(vocabAudioGlobalStart_) / static_cast<double>(config_.sampleRate));
    std::string segmentText;
    for (const auto& timing : segment) segmentText += timing.token;

    std::string newText = segmentText;
    // Unequal sizes mean some token began before the held audio. The rescorer is then skipped and
    // the decoded text is used as it is.
    if (local.size() == segment.size()) {
        if (const auto output = vocabularyBoosting_->rescore(segmentText, local, vocabAudio_)) {
            if (output->wasModified) {
                newText = output->text;
                // The leading space separates this segment from the text before it. If the
                // rescorer returns "New York" for " new york", the space is put back, or the words
                // would run together.
                if (!segmentText.empty() && segmentText.front() == ' ' && (newText.empty() || newText.front() != ' ')) {
                    newText.insert(newText.begin(), ' ');
                }
            }
            for (const auto& replacement : output->replacements) {
                if (replacement.shouldReplace) pendingVocabReplacements_.push_back(replacement);
            }
        }
    }
    rescoredTranscript_ += newText;
    vocabTimings_.erase(vocabTimings_.begin(),
                        vocabTimings_.begin() + static_cast<std::ptrdiff_t>(std::min(*cut, vocabTimings_.size())));

    if (!vocabTimings_.empty()) {
        const auto keepFrom = static_cast<std::int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds) *
                                                        static_cast<double>(config_.sampleRate));
        // Audio is kept from one second before the first waiting token: if that token starts at
        // 14.2 s, everything before about 13.2 s goes. Where the held audio already begins later
        // than that, nothing is dropped.
        if (keepFrom > vocabAudioGlobalStart_) dropVocabAudio(keepFrom - vocabAudioGlobalStart_);
    } else {
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()));
    }
    // Unchanged text was already in the partial result sent when its tokens were decoded, so only
    // a changed segment is reported.
    if (newText != segmentText && partialCallback_) partialCallback_(currentTranscript());
}

std::vector<RescoringResult> StreamingUnifiedAsrManager::consumeVocabularyReplacements() {
    std::lock_guard guard(lock_);
    std::vector<RescoringResult> out;
    out.swap(pendingVocabReplacements_);
    return out;
}

// ---- streaming ----------------------------------------------------------------

void StreamingUnifiedAsrManager::appendAudio(const vd::media::PcmBuffer& buffer) {
    // Resampling happens before lock_ is taken, so only the copy has to wait for a decode under
    // way.
    const auto converted = audioConverter_.resampleBuffer(buffer);
    std::lock_guard guard(lock_);
    samples_.insert(samples_.end(), converted.begin(), converted.end());
    // The same samples are stored twice because the two buffers are trimmed by different rules:
    // samples_ by window, vocabAudio_ by segment.
    if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), converted.begin(), converted.end());
}

bool StreamingUnifiedAsrManager::modelsReady() const {
    return models_.melExtractor && models_.encoder && models_.decoder && models_.jointDecision;
}

void StreamingUnifiedAsrManager::decodeAvailable(bool isFinal) {
    while (true) {
        const auto plan =
            windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
        if (!plan) break;
        processWindow(*plan);
        trimSamples();
    }
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::lock_guard guard(lock_);
    if (!modelsReady()) throw ASRError::notInitialized();
    decodeAvailable(false);
    maybeRescoreSegment(false);
}

std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard guard(lock_);
    if (!modelsReady() || !models_.tokenizer) throw ASRError::notInitialized();
    // Decoding comes before rescoring, so that the tokens of the last window are part of the
    // forced segment. The state is kept afterwards: audio appended later is not decoded until a
    // reset.
    decodeAvailable(true);
    maybeRescoreSegment(true);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan) {
    if (!models_.melExtractor || !models_.encoder) throw ASRError::notInitialized();
    const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
    // Plan positions are absolute; this check keeps the copy below inside the samples still held.
    if (localStart < 0 || static_cast<std::int64_t>(samples_.size()) < localEnd) {
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    }
    // The encoder input has a fixed size, so a short window is padded with zeros at the end. Its
    // real length goes along with the features, and the encoder's reported length then bounds the
    // frames decoded.
    std::vector<float> window(static_cast<std::size_t>(config_.windowSamples()), 0.0f);
    const std::int64_t count = std::min<std::int64_t>(localEnd - localStart, static_cast<std::int64_t>(window.size()));
    std::copy_n(samples_.begin() + localStart, count, window.begin());

    const auto features = models_.melExtractor->features(window, localEnd - localStart);
    const UnifiedEncoderFeatureProvider input(features.mel, features.length, models_.promptIdArray);
    const auto output = models_.encoder->predict(input);
    const auto encoded = output.multiArray("encoder");
    const auto encodedLength = output.multiArray("encoder_length");
    if (!encoded || !encodedLength) throw ASRError::processingFailed("Unified encoder failed to produce output");

    const std::int64_t frames = encoded->shape().at(2);
    const std::int64_t validFrames = std::min(frames, static_cast<std::int64_t>(encodedLength->get(0)));
    const std::int64_t decodeEnd = validFrames - plan.undecodedRightFrames;
    // Both bounds count from the start of the window. With startFrame 2, 4 frames already decoded,
    // 8 valid frames and 2 held back, frames 2 to 5 of the window are decoded and decodedFrames
    // becomes 8. The frames before them serve only as left context.
    const std::int64_t decodeStart = windower_.decodedFrames - plan.startFrame;
    if (decodeStart < 0 || decodeStart >= decodeEnd || !models_.rnntDecoder) return;

    // Advanced before the observer and the decoder run, so that a frame is not fed twice into
    // decoder state that carries over between windows.
    windower_.decodedFrames = plan.startFrame + decodeEnd;
    if (onEncoderOutput_) {
        std::map<std::string, MultiArray> arrays;
        for (const auto& [name, value] : output.features()) {
            if (auto array = value.multiArrayValue()) arrays.emplace(name, *array);
        }
        onEncoderOutput_(arrays, decodeStart, decodeEnd, plan.startFrame);
    }
    const auto emissions = models_.rnntDecoder->decode(*encoded, decodeStart, decodeEnd, plan.startFrame);

    if (models_.tokenizer) {
        const double frameSeconds = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
        for (const auto& emission : emissions) {
            const auto piece = models_.tokenizer->piece(emission.token);
            if (!piece) continue;
            const std::string text = Tokenizer::replaceWordMarkers(*piece);
            // emission.frame counts from the start of the stream, not of the window: with
            // 1280-sample frames at 16 kHz, frame 25 starts at 2.0 s.
            const double start =
                static_cast<double>(emission.frame * config_.frameSamples) / static_cast<double>(config_.sampleRate);
            const TokenTiming timing{text, static_cast<int>(emission.token), start, start + frameSeconds,
                                     emission.prob};
            // A token is first given one frame of duration, then shortened when the next begins
            // earlier. Two tokens on the same frame leave the first with zero length, never a
            // negative one.
            const auto clip = [&](std::vector<TokenTiming>& list) {
                if (!list.empty() && list.back().endTime > start) {
                    list.back().endTime = std::max(start, list.back().startTime);
                }
            };
            clip(pendingTokenTimings_);
            pendingTokenTimings_.push_back(timing);
            // With boosting, the token's text lives only in vocabTimings_ until its segment is
            // rescored; adding it to transcriptCache_ too would duplicate it at the next change of
            // boosting.
            if (vocabularyBoosting_) {
                clip(vocabTimings_);
                vocabTimings_.push_back(timing);
            } else {
                transcriptCache_ += text;
            }
        }
    }
    if (!emissions.empty() && partialCallback_) partialCallback_(currentTranscript());
}

void StreamingUnifiedAsrManager::trimSamples() {
    // No later window ends before consumedSamples, so none starts before this point. With 12800
    // consumed and a 10240-sample window, samples from 2560 on are kept.
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    if (keepFrom > samplesGlobalStart_ &&
        static_cast<std::int64_t>(samples_.size()) >= keepFrom - samplesGlobalStart_) {
        samples_.erase(samples_.begin(), samples_.begin() + (keepFrom - samplesGlobalStart_));
        samplesGlobalStart_ = keepFrom;
    }
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
    if (!vocabularyBoosting_) return Tokenizer::trimHorizontalWhitespace(transcriptCache_);
    // Rescored segments come first, then the tokens still waiting, so the tail of the text may
    // change once its segment is rescored.
    std::string text = rescoredTranscript_;
    for (const auto& timing : vocabTimings_) text += timing.token;
    return Tokenizer::trimHorizontalWhitespace(text);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() {
    std::lock_guard guard(lock_);
    return currentTranscript();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard guard(lock_);
    std::vector<TokenTiming> out;
    out.swap(pendingTokenTimings_);
    return out;
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    // Draws on the same pending list as consumeTokenTimings(): tokens taken by one call are gone
    // for the other, and words are built only from the tokens taken now.
    return buildWordTimings(consumeTokenTimings());
}

void StreamingUnifiedAsrManager::setEncoderOutputCallback(EncoderOutputCallback callback) {
    std::lock_guard guard(lock_);
    onEncoderOutput_ = std::move(callback);
}

// All stream positions return to zero together, since they are subtracted from one another;
// resetting only some would make windows miss their samples. The decoder is reset too, or the next
// stream would continue from the last one's state. The loaded models, the boosting and the
// callbacks stay.
void StreamingUnifiedAsrManager::resetLocked() {
    samples_.clear();
    samplesGlobalStart_ = 0;
    windower_.reset();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = 0;
    pendingVocabReplacements_.clear();
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

}  // namespace vd::speech::unified

/*
 * Turns an array of audio samples into one transcription by walking each requested clip window by
 * window. Each window is padded, turned into mel features, encoded, decoded with rising
 * temperatures until a result is accepted, and cut into segments whose end decides where the next
 * window starts. The decoder inputs are prepared once and shared by all windows and attempts, so
 * they are reset to their prefilled length between uses. Timings and progress build up in the task
 * as the loop goes on. Progress callbacks reach the task through a lock-guarded lifeline, because
 * they may run concurrently with the loop or outlive the task.
 */
#include "whisper/Core/TranscribeTask.hpp"

#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/Core/Models/Constants.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/ThessicCore/Stopwatch.hpp"
#include "whisper/ThessicCore/MLMultiArrayExtensions.hpp"
#include "whisper/Utilities/Signposts.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/exec/CancelToken.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace vd::whisper {

namespace {

// Samples per second. Seeks, clips and window sizes below are counted in samples, and times in
// seconds are samples divided by this rate, so sample 480000 lies at 30 s.
constexpr std::int64_t kSampleRate = 16000;

std::string nowText() {
    const std::time_t t = std::time(nullptr);
    // localtime's shared buffer races with any other thread asking for a time.
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

Half half(float value) { return Half::fromFloat(value); }

// Renders the prompt for the log as a quoted list. An id the tokenizer has no token for shows as
// an empty pair of quotes, so positions still line up with the prompt.
std::string promptText(const WhisperTokenizer& tokenizer, const std::vector<Token>& prompt) {
    std::string text = "[";
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        if (i) text += ", ";
        text += "\"" + tokenizer.convertIdToToken(prompt[i]).value_or("") + "\"";
    }
    return text + "]";
}

}  // namespace

// What one call of run() carries from window to window and attempt to attempt. The prefilled cache
// size is read once after the prefill and is the length every later reset returns to. The options
// stay as run() set them; changes for a single attempt go into a copy.
struct TranscribeTask::Run {
    DecodingOptions options;
    std::int64_t sampleLength = Constants::maxTokenContext;
    std::optional<std::string> detectedLanguage;
    std::shared_ptr<DecodingInputsType> decoderInputs;
    std::int64_t prefilledCacheSize = 0;
    std::int64_t fallbackCount = 0;
};

// A null progress or audio processor is replaced by a default one. The other collaborators are
// stored as given, and a null tokenizer is refused only when run() starts.
TranscribeTask::TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<Progress> progress,
                               std::shared_ptr<AudioProcessing> audioProcessor,
                               std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor,
                               std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                               std::shared_ptr<const WhisperTokenizer> tokenizer)
    : timings_(currentTimings),
      progress_(progress ? std::move(progress) : Progress::make()),
      audioEncoder_(std::move(audioEncoder)),
      featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)),
      textDecoder_(std::move(textDecoder)),
      audioProcessor_(audioProcessor ? std::move(audioProcessor) : std::make_shared<AudioProcessor>()),
      tokenizer_(std::move(tokenizer)),
      lifeline_(std::make_shared<Lifeline>()) {
    // Set last, when all members exist, so that a progress callback going through the lifeline
    // finds a complete task.
    lifeline_->task = this;
}

TranscribeTask::~TranscribeTask() {
    // Taking the lock waits for a callback that is just reading the task. Once the pointer is
    // null, later callbacks see that the task is gone and no longer touch it.
    std::lock_guard guard(lifeline_->mutex);
    lifeline_->task = nullptr;
}

// Does nothing here. run() calls it with the padded window before the mel step, along with the
// window's start and its sample count before padding.
void TranscribeTask::windowPreprocess(const vd::ml::MultiArray&, std::int64_t, std::int64_t) {}

// Hands the segments back unchanged. Whatever it returns is what the discovery callback, the
// collected tokens and the final result receive.
std::vector<TranscriptionSegment> TranscribeTask::windowPostProcess(
    std::int64_t, std::int64_t, std::vector<TranscriptionSegment> originalSegments) {
    return originalSegments;
}

// Builds the text from the ids below the first special token only, while the segments are passed
// on with their tokens untouched. A missing language becomes the default code.
TranscriptionResultPtr TranscribeTask::finalizeTranscriptionResult(const std::vector<Token>& tokens,
                                                                   const std::vector<TranscriptionSegment>& segments,
                                                                   const std::optional<std::string>& language,
                                                                   const TranscriptionTimings& timings) {
    std::vector<Token> text;
    for (const Token t : tokens)
        if (t < tokenizer_->specialTokens().specialTokenBegin) text.push_back(t);
    std::string decoded = tokenizer_->decode(text);
    const auto start = decoded.find_first_not_of(" \t");
    const auto end = decoded.find_last_not_of(" \t");
    // Trims spaces and tabs at both ends, but not line breaks. For "  hi " the first kept position
    // is 2 and the last is 3, so two characters are taken. Text that is all blanks has no first
    // position and must become empty, since substr would throw on npos.
    decoded = start == std::string::npos ? std::string() : decoded.substr(start, end - start + 1);
    return std::make_shared<TranscriptionResult>(
        std::move(decoded), segments, language.value_or(std::string(Constants::defaultLanguageCode)), timings);
}

void TranscribeTask::updateWindowId() {
    const double difference = timings_.totalDecodingWindows - timings_.totalDecodingFallbacks;
    // The totals are floating point, and converting a NaN or infinite value to an integer is
    // undefined, so such a difference counts as 0. The store pairs with the load in the progress
    // wrapper, which may run on another thread.
    windowId_.store(std::isfinite(difference) ? static_cast<std::int64_t>(difference) : 0);
}

// Decodes one encoded window at each temperature in turn and stops at the first result that asks
// for no fallback. If every attempt asks for one, the result of the last, hottest attempt is
// returned all the same. Language detection, when needed, runs inside each attempt before
// decoding.
DecodingResult TranscribeTask::decodeWithFallback(Run& run, const vd::ml::MultiArray& encoderOutput,
                                                  const ProgressCallback& wrapper) {
    SignpostScope interval("Decode", Signposts::transcribeTask());
    const auto& special = tokenizer_->specialTokens();
    std::vector<Half> temperatures;
    // The bound is inclusive: the first attempt is not a fallback, so a count of 2 gives three
    // temperatures. Starting at 0 with an increment of 0.2 they are about 0, 0.2 and 0.4.
    for (std::int64_t i = 0; i <= run.options.temperatureFallbackCount; ++i) {
        // The index, the increment, their product and the sum are each rounded to half precision,
        // so the values differ slightly from plain float arithmetic. Dropping one of the roundings
        // can change the temperature the sampler gets.
        const Half step =
            half(half(static_cast<float>(i)).toFloat() * half(run.options.temperatureIncrementOnFallback).toFloat());
        temperatures.push_back(half(half(run.options.temperature).toFloat() + step.toFloat()));
    }
    if (Logging::enabled(Logging::LogLevel::debug)) {
        std::string list = "[";
        for (std::size_t i = 0; i < temperatures.size(); ++i)
            list += (i ? ", " : "") + logdetail::describe(temperatures[i].toFloat());
        Logging::debug("Decoding with temperatures " + list + "]");
    }
    std::optional<DecodingResult> result;
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
        const Half temperature = temperatures[i];
        Logging::info("Decoding Temperature: " + logdetail::describe(temperature.toFloat()));
        const auto attemptStart = StageClock::now();
        // The temperature is fixed when the sampler is built, so each attempt needs its own.
        GreedyTokenSampler sampler(temperature, special.endToken, run.options);
        // The detected language is written to this copy only. The run's options keep their empty
        // language, so detection is done again for the next attempt or window.
        DecodingOptions attemptOptions = run.options;
        if (textDecoder_->isModelMultilingual() && !run.options.language && run.options.shouldDetectLanguage()) {
            std::optional<DecodingResult> detected;
            try {
                detected =
                    textDecoder_->detectLanguage(encoderOutput, *run.decoderInputs, sampler, run.options, temperature);
            } catch (const vd::exec::CancelledError&) {
                // Cancellation has to leave the function. Any other detection failure is swallowed
                // below, and the attempt goes on without a language.
                throw;
            } catch (...) {
            }
            attemptOptions.language = detected ? std::optional(detected->language) : std::nullopt;
            run.detectedLanguage = attemptOptions.language;
            if (run.options.usePrefillPrompt) {
                // The prompt was laid out before the language was known, so it is laid out again
                // with the detected one before decoding starts.
                textDecoder_->prefillDecoderInputs(*run.decoderInputs, attemptOptions);
                Logging::debug("Prefill prompt updated to: " +
                               promptText(*tokenizer_, run.decoderInputs->getInitialPrompt()));
            }
            if (detected && detected->timings) {
                timings_.decodingPredictions += detected->timings->decodingPredictions;
                timings_.decodingSampling += detected->timings->decodingSampling;
            }
        }
        result = textDecoder_->decodeText(encoderOutput, *run.decoderInputs, sampler, attemptOptions, wrapper);
        // Only fills a gap: a language found by detection in this attempt, or kept from an earlier
        // window, is not replaced by the one the decoder reports.
        if (!run.detectedLanguage) run.detectedLanguage = result->language;
        if (result->timings) {
            const auto& t = *result->timings;
            // Keeps the earliest first token over all windows and attempts, while the values below
            // are summed, rejected attempts included.
            timings_.firstTokenTime = std::min(timings_.firstTokenTime, t.firstTokenTime);
            timings_.decodingPredictions += t.decodingPredictions;
            timings_.decodingFiltering += t.decodingFiltering;
            timings_.decodingSampling += t.decodingSampling;
            timings_.decodingKvCaching += t.decodingKvCaching;
            timings_.decodingNonPrediction += t.decodingNonPrediction;
            timings_.totalDecodingLoops += t.totalDecodingLoops;
            timings_.totalKVUpdateRuns += t.totalKVUpdateRuns;
        }
        if (result->fallback && result->fallback->needsFallback) {
            run.fallbackCount = static_cast<std::int64_t>(i);
            timings_.decodingFallback += secondsSince(attemptStart);
            timings_.totalDecodingFallbacks = static_cast<double>(run.fallbackCount);
            updateWindowId();
            // The rejected attempt has advanced the shared inputs. They go back to the prefilled
            // length so that the next temperature starts from the prompt and not from the rejected
            // tokens.
            run.decoderInputs->reset(run.prefilledCacheSize, run.sampleLength);
            Logging::info("Fallback #" + std::to_string(i + 1) + " (" + result->fallback->fallbackReason + ")");
            continue;
        }
        break;
    }
    // Reached only when the temperature list is empty, which run() rules out by refusing a
    // negative fallback count.
    if (!result) throw WhisperError::decodingFailed("Decoding failed");
    return *result;
}

// Checks the tokenizer and the options first, then prepares the decoder inputs, then loops over
// clips and windows. Missing audio, features or encoder output ends the run with an exception, and
// segments already handed to the discovery callback are not taken back.
TranscriptionResultPtr TranscribeTask::run(const std::vector<float>& audioArray,
                                           const std::optional<DecodingOptions>& decodeOptions,
                                           const ProgressCallback& callback) {
    SignpostScope interval("TranscribeAudio", Signposts::transcribeTask());
    if (!tokenizer_) throw WhisperError::tokenizerUnavailable();
    // Taking the minimum keeps an earlier start that the timings passed to the constructor may
    // already carry.
    timings_.pipelineStart = std::min(timings_.pipelineStart, absoluteTimeNow());
    Logging::debug("Starting pipeline at: " + nowText());

    Run run;
    run.options = decodeOptions.value_or(DecodingOptions{});
    // The log level decides this flag and overrides the value the caller put in the options.
    run.options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    run.sampleLength = decodeOptions ? decodeOptions->sampleLength : Constants::maxTokenContext;
    const auto sampleCount = static_cast<std::int64_t>(audioArray.size());
    const double firstClip =
        decodeOptions && !decodeOptions->clipTimestamps.empty() ? decodeOptions->clipTimestamps[0] : 0.0;
    // Audio before the first clip is left out: 480000 samples with a first clip at 10 s count as
    // 20 s.
    timings_.inputAudioSeconds = static_cast<double>(sampleCount) / 16000.0 - firstClip;

    // Options that would stall the window loop or make no sense are refused.
    if (run.options.temperatureFallbackCount < 0)
        throw WhisperError::transcriptionFailed("The number of temperature fallbacks cannot be negative");
    // A limit of zero would pin the seek to the window's start, and a negative one would pull it
    // backwards.
    if (run.options.maxWindowSeek && *run.options.maxWindowSeek <= 0)
        throw WhisperError::transcriptionFailed("The largest window seek must be above zero");
    // The range is checked while the value is still a float, because converting one that does not
    // fit 64 bits is undefined. The bound of 9.0e18 lies below the integer limit of about 9.22e18,
    // and NaN and infinity are caught by the finite test.
    const float paddingSamples = run.options.windowClipTime * 16000.0f;
    if (!std::isfinite(paddingSamples) || std::fabs(paddingSamples) > 9.0e18f)
        throw WhisperError::transcriptionFailed("The window clip time is not a usable number of seconds");
    const auto windowPadding = static_cast<std::int64_t>(paddingSamples);
    std::vector<std::pair<std::int64_t, std::int64_t>> clips;
    try {
        // Bad clip bounds are reported as invalid_argument and are turned into the error type used
        // for the other refused options.
        clips = run.options.prepareSeekClips(sampleCount);
    } catch (const std::invalid_argument& e) {
        throw WhisperError::transcriptionFailed(e.what());
    }

    const auto& special = tokenizer_->specialTokens();
    const auto initStart = StageClock::now();
    // The inputs start with the start-of-transcript token alone; the prefill below lays out the
    // rest of the forced prompt when it is wanted.
    run.decoderInputs = textDecoder_->prepareDecoderInputs({special.startOfTranscriptToken});
    timings_.decodingInit = secondsSince(initStart);
    Logging::debug("Decoder init time: " + logdetail::describe(timings_.decodingInit));

    const auto prefillStart = StageClock::now();
    if (run.options.usePrefillPrompt) textDecoder_->prefillDecoderInputs(*run.decoderInputs, run.options);
    // Must be read after the prefill and before any decoding, because this length is what the
    // resets restore.
    run.prefilledCacheSize = static_cast<std::int64_t>(run.decoderInputs->getCacheLength().get(0));
    timings_.prefill = secondsSince(prefillStart);
    Logging::debug("Prefill time: " + logdetail::describe(timings_.prefill));
    Logging::debug("Prefill prompt: " + promptText(*tokenizer_, run.decoderInputs->getInitialPrompt()));

    if (Logging::enabled(Logging::LogLevel::debug)) {
        std::string list = "[";
        for (std::size_t i = 0; i < clips.size(); ++i)
            list += (i ? ", " : "") + std::string("(") + std::to_string(clips[i].first) + ", " +
                    std::to_string(clips[i].second) + ")";
        Logging::debug("Decoding seek clips: " + list + "]");
    }
    // Progress is counted in samples inside the clips, so audio between clips does not count
    // towards the total.
    std::int64_t totalUnits = 0;
    for (const auto& [start, end] : clips) totalUnits += end - start;
    progress_->setTotalUnitCount(totalUnits);

    std::vector<TranscriptionSegment> allSegments;
    std::vector<Token> allTokens;
    const std::string prepend(Constants::defaultPrependPunctuations);
    const std::string append(Constants::defaultAppendPunctuations);

    // The decoder's progress goes to the caller's callback stamped with the
    // window it belongs to, while this task lives.
    ProgressCallback wrapper;
    if (callback) {
        // Captures the lifeline and a copy of the callback, not the task, so it stays valid after
        // the task is destroyed. In that case it answers none, which does not ask the decoder to
        // stop.
        wrapper = [lifeline = lifeline_, callback](const TranscriptionProgress& progress) -> std::optional<bool> {
            std::int64_t windowId = 0;
            {
                // The lock covers only the look at the task. The caller's callback runs after it
                // is released, so slow user code does not hold up the destructor, which takes the
                // same lock.
                std::lock_guard guard(lifeline->mutex);
                if (!lifeline->task) return std::nullopt;
                windowId = lifeline->task->windowId_.load();
            }
            TranscriptionProgress stamped = progress;
            stamped.windowId = windowId;
            return callback(stamped);
        };
    }
    // Sets the id before the first window, so that early callbacks do not carry a stale one.
    updateWindowId();

    const auto loopStart = StageClock::now();
    for (const auto& [clipStart, clipEnd] : clips) {
        // Progress reached before this clip; the windows below add their distance from the clip's
        // start to it.
        const std::int64_t clipBase = progress_->completedUnitCount();
        const std::int64_t windowLength = featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);
        std::int64_t seek = clipStart;
        // A remainder no longer than the padding is not decoded. With a padding of 16000 samples
        // and a clip ending at 800000, no window starts at 784000 or later.
        while (seek < clipEnd - windowPadding) {
            const std::int64_t windowStart = seek;
            // The window ends at the model's length, the end of the audio or the end of the clip,
            // whichever comes first. With a window of 480000 and a clip and audio ending at
            // 800000, a seek of 480000 leaves 320000 samples, which are then padded to the full
            // length.
            const std::int64_t segmentSize = std::min({windowLength, sampleCount - seek, clipEnd - seek});
            const float startSeconds = static_cast<float>(seek) / 16000.0f;
            const float endSeconds = static_cast<float>(seek + segmentSize) / 16000.0f;
            Logging::debug("Decoding Seek: " + std::to_string(seek) + " (" + formatted("%.2f", startSeconds) + "s)");
            Logging::debug("Decoding Window Size: " + std::to_string(segmentSize) + " (" +
                           formatted("%.2f", endSeconds - startSeconds) + "s)");

            const auto processingStart = StageClock::now();
            std::optional<vd::ml::MultiArray> window;
            // Without samples the window stays empty and the check below ends the run, which also
            // keeps the iterator range from running backwards.
            if (segmentSize > 0) {
                const std::vector<float> samples(audioArray.begin() + seek, audioArray.begin() + seek + segmentSize);
                window = audioProcessor_->padOrTrim(samples, 0, windowLength);
            }
            if (!window) throw WhisperError::transcriptionFailed("Audio samples are nil");
            windowPreprocess(*window, seek, segmentSize);
            timings_.audioProcessing += secondsSince(processingStart);
            timings_.totalAudioProcessingRuns += 1;

            // Cancellation is checked before each of the costly stages, so a cancelled run stops
            // before the next one begins.
            vd::exec::checkCurrent();
            const auto melStart = StageClock::now();
            const auto features = featureExtractor_->logMelSpectrogram(*window);
            if (!features) throw WhisperError::transcriptionFailed("Mel output is nil");
            timings_.logmels += secondsSince(melStart);
            timings_.totalLogmelRuns += 1;
            vd::exec::checkCurrent();
            const auto encodeStart = StageClock::now();
            const auto encoded = audioEncoder_->encodeFeatures(*features);
            if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
            timings_.encoding += secondsSince(encodeStart);
            timings_.totalEncodingRuns += 1;

            Logging::info("Decoding " + formatted("%.2f", startSeconds) + "s - " + formatted("%.2f", endSeconds) + "s");
            vd::exec::checkCurrent();
            const DecodingResult result = decodeWithFallback(run, *encoded, wrapper);

            const auto windowingStart = StageClock::now();
            SeekResult found = segmentSeeker_->findSeekPointAndSegments(
                result, run.options, static_cast<std::int64_t>(allSegments.size()), windowStart, segmentSize,
                kSampleRate, special.timeTokenBegin, special.specialTokenBegin, *tokenizer_);
            // The seek point found may not lie before the window just decoded.
            std::int64_t newSeek = std::max(windowStart, found.seek);
            std::optional<std::vector<TranscriptionSegment>> segments = std::move(found.segments);

            // Word timing needs the alignment weights of the accepted attempt. Without them the
            // segments and the seek stay as the segment seeker gave them.
            if (run.options.wordTimestamps && result.cache && result.cache->alignmentWeights) {
                const auto wordStart = StageClock::now();
                segments = segmentSeeker_->addWordTimestamps(
                    segments.value_or(std::vector<TranscriptionSegment>{}), *result.cache->alignmentWeights,
                    *tokenizer_, windowStart, segmentSize, prepend, append,
                    static_cast<float>(static_cast<double>(windowStart) / 16000.0), run.options, timings_);
                timings_.decodingWordTimestamps += secondsSince(wordStart);
                timings_.totalTimestampAlignmentRuns += 1;
                if (segments) {
                    // Segments whose end does not lie after their start are dropped, so the last
                    // one left has a real length and can move the seek.
                    std::vector<TranscriptionSegment> kept;
                    for (auto& s : *segments)
                        if (s.start < s.end) kept.push_back(std::move(s));
                    segments = std::move(kept);
                    if (!segments->empty()) {
                        // The end of the last kept segment may push the seek further on, but not
                        // back. An end of 12.5 s is sample 200000, which counts only if the seek
                        // found so far is lower.
                        const float endSamples = segments->back().end * 16000.0f;
                        if (std::isfinite(endSamples))
                            newSeek = std::max(newSeek, static_cast<std::int64_t>(endSamples));
                    }
                    if (run.options.verbose) {
                        Logging::debug("Word timestamps:");
                        for (const auto& s : *segments)
                            for (const auto& w : s.words.value_or(std::vector<WordTiming>{}))
                                Logging::debug("[" + formatted("%.3g", w.start) + " -> " + formatted("%.3g", w.end) +
                                               "] prob: " + logdetail::describe(w.probability) + ", word: " + w.word);
                    }
                }
            }
            // Applied after the word alignment, so the limit also holds for a seek that the
            // alignment has moved.
            if (run.options.maxWindowSeek) newSeek = std::min(newSeek, windowStart + *run.options.maxWindowSeek);
            // A window that does not move the seek would be decoded forever.
            if (newSeek <= windowStart) newSeek = windowStart + std::max<std::int64_t>(segmentSize, 1);

            if (!segments) {
                seek = newSeek;
                continue;
            }
            auto finalSegments = windowPostProcess(windowStart, segmentSize, std::move(*segments));
            if (run.options.verbose) {
                Logging::debug("Segments for window:");
                for (const auto& s : finalSegments)
                    Logging::debug("[" + formatted("%.2f", s.start) + " --> " + formatted("%.2f", s.end) + "] " +
                                   s.text);
            }
            // Called on this thread, before the segments join the collected ones, so a slow
            // callback delays the next window.
            if (segmentDiscoveryCallback) segmentDiscoveryCallback(finalSegments);
            for (const auto& s : finalSegments) {
                // Tokens are taken from the final segments rather than the raw decoding result, so
                // the text of the transcription covers the same segments that are returned.
                allTokens.insert(allTokens.end(), s.tokens.begin(), s.tokens.end());
                allSegments.push_back(s);
            }
            timings_.decodingWindowing += secondsSince(windowingStart);
            timings_.totalDecodingWindows += 1;
            updateWindowId();
            // Clears this window's tokens from the shared inputs, so the next window starts from
            // the prefilled prompt again.
            run.decoderInputs->reset(run.prefilledCacheSize, run.sampleLength);
            // The seek is capped at the clip's end, so a clip adds no more than its own length.
            // For a clip from 320000 to 480000 with 160000 units done before it, a new seek of
            // 400000 gives 240000.
            progress_->setCompletedUnitCount(clipBase + std::min(newSeek, clipEnd) - clipStart);
            seek = newSeek;
        }
    }
    // Tails skipped by the window padding were not counted in the loop, so the count is brought to
    // the total here.
    progress_->setCompletedUnitCount(progress_->totalUnitCount());
    timings_.decodingLoop = secondsSince(loopStart);
    timings_.fullPipeline = absoluteTimeNow() - timings_.pipelineStart;
    // The language is the one left by the last window that set it, and the timings are passed on
    // only after the loop and pipeline totals are filled in.
    return finalizeTranscriptionResult(allTokens, allSegments, run.detectedLanguage, timings_);
}

}  // namespace vd::whisper

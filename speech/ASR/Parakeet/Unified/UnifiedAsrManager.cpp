#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include "platform/exec/Executor.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Interactive.hpp"
#include "platform/exec/TaskGroup.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedModelLoading.hpp"
#include "speech/Shared/AudioSampleSource.hpp"
#include "speech/Shared/Download/ModelHub.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <utility>

namespace vd::speech::unified {

using vd::ml::MultiArray;

namespace {

Vocabulary chunkVocabulary(const Tokenizer::IdTable& table) {
    Vocabulary out;
    out.reserve(table.size());
    for (const auto& [id, piece] : table) out.emplace(static_cast<int>(id), piece);
    return out;
}

bool isBlankOnly(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

// ---- window layout ----------------------------------------------------------

std::int64_t UnifiedBatchLayout::windowSamples() const {
    return (15 * config.sampleRate / config.frameSamples) * config.frameSamples;
}

std::int64_t UnifiedBatchLayout::overlapSamples() const {
    const std::int64_t capped = std::min(windowSamples() / 2, 2 * config.sampleRate);
    return (capped / config.frameSamples) * config.frameSamples;
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    std::vector<std::int64_t> starts;
    if (totalSamples <= 0) return starts;
    starts.push_back(0);
    // The encoder reads a whole 15 s; the frame-aligned window is 40 ms
    // shorter. A window is added only for samples the one before does not
    // read: 15.0 s of speech is one encoder run, not a second one for its
    // last 40 ms.
    const std::int64_t stride = strideSamples();
    if (stride <= 0) return starts;
    for (std::int64_t k = 1; (k - 1) * stride + inputSamples() < totalSamples; ++k) starts.push_back(k * stride);
    return starts;
}

// ---- construction and loading ---------------------------------------------

UnifiedAsrManager::UnifiedAsrManager(std::optional<vd::ml::ModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : UnifiedRecognizer(std::move(configuration), config, encoderPrecision, "UnifiedOffline", "UnifiedAsrManager"),
      layout_{config} {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

void UnifiedAsrManager::setMlConfiguration(const vd::ml::ModelConfiguration& configuration) {
    std::lock_guard guard(lock_);
    mlConfiguration_ = configuration;
}

bool UnifiedAsrManager::isLoaded() const {
    std::lock_guard guard(lock_);
    return models_.encoder && models_.rnntDecoder && models_.melExtractor && models_.tokenizer;
}

UnifiedRecognizer::ModelShape UnifiedAsrManager::modelShape() const {
    return {.encoderFile = config_.family.offlineEncoderFile(encoderPrecision_),
            .melWindowSamples = layout_.inputSamples(),
            .hubVariant = encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline",
            .loading = " offline",
            .loaded = " offline models loaded (15 s window, 2 s overlap)."};
}

std::set<std::string> UnifiedAsrManager::requiredFiles(const UnifiedModelFamily& family,
                                                       UnifiedEncoderPrecision precision) {
    return {family.offlineEncoderFile(precision), family.decoderFile(), family.jointDecisionFile(), family.vocab()};
}

// ---- recognition -------------------------------------------------------------

UnifiedAsrManager::EncodedWindow UnifiedAsrManager::encodeWindow(const std::vector<float>& samples,
                                                                 std::int64_t chunkStart, std::int64_t chunkEnd) {
    std::lock_guard guard(lock_);
    if (!models_.melExtractor) throw ASRError::notInitialized();
    return encodeWindowWith(*models_.melExtractor, samples, chunkStart, chunkEnd, false);
}

UnifiedAsrManager::EncodedWindow UnifiedAsrManager::encodeWindowWith(const UnifiedMelExtractor& mel,
                                                                     const std::vector<float>& samples,
                                                                     std::int64_t chunkStart, std::int64_t chunkEnd,
                                                                     bool beside) {
    if (!models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();

    std::vector<float> window(static_cast<std::size_t>(layout_.inputSamples()), 0.0f);
    const std::int64_t count =
        std::clamp<std::int64_t>(chunkEnd - chunkStart, 0, static_cast<std::int64_t>(window.size()));
    std::copy_n(samples.begin() + chunkStart, count, window.begin());

    const auto features = mel.features(window, count);
    const UnifiedEncoderFeatureProvider input(features.mel, features.length, models_.promptIdArray);
    // Held here: the prediction may let the recogniser go while a
    // dictation goes ahead.
    const auto encoder = models_.encoder;
    vd::ml::PredictionOptions options;
    options.besideOthers = beside;
    const auto output = encoder->predict(input, options);
    auto encoded = output.multiArray("encoder");
    const auto encodedLength = output.multiArray("encoder_length");
    if (!encoded || !encodedLength) throw ASRError::processingFailed("Unified encoder failed to produce output");
    const std::int64_t validFrames = std::min(static_cast<std::int64_t>(encodedLength->get(0)), encoded->shape().at(2));
    return EncodedWindow{std::move(*encoded), std::max<std::int64_t>(validFrames, 0),
                         chunkStart / config_.frameSamples};
}

std::vector<TokenTuple> UnifiedAsrManager::decodeWindow(const EncodedWindow& window) {
    models_.rnntDecoder->reset();
    const auto emissions = models_.rnntDecoder->decode(*window.encoded, 0, window.validFrames, window.firstFrame);
    std::vector<TokenTuple> tokens;
    tokens.reserve(emissions.size());
    for (const auto& emission : emissions) {
        tokens.push_back(
            TokenTuple{static_cast<int>(emission.token), static_cast<int>(emission.frame), emission.prob, 0});
    }
    return tokens;
}

std::vector<TokenTuple> UnifiedAsrManager::decodedTokens(const std::vector<float>& samples,
                                                         const Tokenizer& tokenizer) {
    std::lock_guard guard(lock_);
    const auto total = static_cast<std::int64_t>(samples.size());
    const ChunkProcessor processor(ArrayAudioSampleSource::borrowing(samples), total, AppLogger("ChunkProcessor"), 2.0,
                                   1280, 0);
    const Vocabulary vocabulary = chunkVocabulary(tokenizer.vocabulary());
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    const auto starts = layout_.chunkStarts(total);
    const auto endOf = [&](std::size_t i) { return std::min(starts[i] + layout_.inputSamples(), total); };

    std::vector<TokenTuple> accumulated;
    std::optional<ChunkProcessor::WindowFrames> previous;
    const auto merge = [&](std::vector<TokenTuple> tokens, std::size_t i) {
        const ChunkProcessor::WindowFrames frames{static_cast<int>(starts[i] / config_.frameSamples),
                                                  static_cast<int>(endOf(i) / config_.frameSamples)};
        if (accumulated.empty()) {
            accumulated = std::move(tokens);
        } else {
            std::optional<ChunkProcessor::SeamWindows> seam;
            if (i > 0 && config_.seamTimingRealignment && previous)
                seam = ChunkProcessor::SeamWindows{*previous, frames};
            accumulated = processor.mergeChunks(accumulated, tokens, spliceSafe ? &*spliceSafe : nullptr,
                                                caseVariants ? &*caseVariants : nullptr, seam);
        }
        previous = frames;
    };

    // Long audio: the prediction and joint networks decode a window, one
    // frame and token at a time, on a thread of the executor while the
    // encoder, with the layer's threads, already runs the next window; the
    // windows are merged in order. The last window's decode has nothing to
    // hide behind and runs here.
    auto& executor = vd::exec::Executor::shared();
    struct PendingDecode {
        vd::exec::Executor& executor;
        std::future<std::vector<TokenTuple>> future;
        std::size_t window = 0;
        // A decode still running when encoding fails is waited for: it uses
        // this manager's decoder.
        ~PendingDecode() {
            if (!future.valid()) return;
            try {
                executor.waitFor(future);
            } catch (...) {
            }
        }
    } pending{executor, {}};
    const auto mergePending = [&] {
        if (pending.future.valid()) merge(executor.waitFor(pending.future), pending.window);
    };

    // The windows' encoder runs in two streams where the prediction would
    // take an even number of threads: each window is the next stream's to
    // take, and each stream takes half of the threads. On cores other
    // programs share, the system holds a thread back for milliseconds at a
    // time, and a prediction's steps wait for its calling thread: with one
    // stream every thread then waits, with two the other goes on. Halves
    // that differ leave the last windows to the slower stream (a meeting's
    // turn of two windows at two threads and one took longer than both at
    // three, one after the other). What a window encodes to does not depend
    // on its stream or its threads.
    struct Streams {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::shared_ptr<EncodedWindow>> encoded;  // taken out by the merge
        std::exception_ptr failure;                          // the second stream's
        std::atomic<std::size_t> next{0};                    // the next window to take
        std::atomic<bool> alone{false};                      // the caller may take every core now
    } streams;
    streams.encoded.resize(starts.size());
    if (!models_.melExtractor || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
    const int threads =
        starts.size() > 1 && models_.encoder->predictsBesideOthers() ? vd::ml::largePredictionThreadsHere() : 1;
    const int besideThreads = threads % 2 == 0 ? threads / 2 : 0;
    std::optional<vd::ml::ThreadLimit> ownPart;
    // Last: a failure here stops the second stream and waits for it, before
    // what it reads goes.
    std::optional<vd::exec::TaskGroup<bool>> second;
    if (besideThreads >= 1) {
        ownPart.emplace(threads - besideThreads);
        streams.alone = vd::exec::everyCoreOnThisThread();
        const bool interactive = vd::exec::interactiveOnThisThread();
        second.emplace(vd::exec::TaskGroup<bool>::Config{.width = 1});
        second->spawn([&, interactive] {
            // The caller's standing, on this thread too: work a user waits
            // on, or background work that may take every core.
            const vd::ml::ThreadLimit part(besideThreads);
            std::optional<vd::exec::InteractiveScope> waitedOn;
            if (interactive) waitedOn.emplace();
            const vd::exec::EveryCoreScope everyCore([&] { return streams.alone.load(); });
            // A dictation goes ahead of this stream's windows as of the
            // caller's, part way too.
            const vd::exec::MakeWayInside partWay;
            const auto mel = UnifiedMelExtractor::make(config_.melFeatures, layout_.inputSamples());
            try {
                for (;;) {
                    vd::exec::yieldToInteractive();
                    const std::size_t i = streams.next.fetch_add(1);
                    if (i >= starts.size()) break;
                    auto window = std::make_shared<EncodedWindow>(
                        encodeWindowWith(mel, samples, starts[i], endOf(i), true));
                    {
                        std::lock_guard hold(streams.lock);
                        streams.encoded[i] = std::move(window);
                    }
                    streams.changed.notify_all();
                }
            } catch (...) {
                {
                    std::lock_guard hold(streams.lock);
                    streams.failure = std::current_exception();
                }
                streams.changed.notify_all();
                throw;
            }
            return true;
        });
    }

    // Window I on this thread.
    const auto encodeHere = [&](std::size_t i) {
        // A dictation waiting on these models goes ahead of the next window
        // of a long transcription it would otherwise wait for whole: the
        // window decoding still uses the decoder, so it ends first.
        if (i > 0 && vd::exec::mustMakeWay()) {
            mergePending();
            const RecogniserLock::Released released(lock_);
            vd::exec::yieldToInteractive();
        }
        streams.alone = vd::exec::everyCoreOnThisThread();
        // A dictation that comes while the window is encoded need not
        // wait for the whole window either: the encoder stops between
        // its operations, with the recogniser let go of (the window
        // before decoded first, for the decoder is the recogniser's).
        std::optional<RecogniserLock::Released> putDown;
        const vd::exec::MakeWayInside makeWay(
            [&] {
                mergePending();
                putDown.emplace(lock_);
            },
            [&] { putDown.reset(); });
        return std::make_shared<EncodedWindow>(
            encodeWindowWith(*models_.melExtractor, samples, starts[i], endOf(i), second.has_value()));
    };
    // Window D, encoded here or by the second stream; while the second
    // stream still encodes it this thread makes way for a dictation as it
    // would between its own windows (the stream does too, and the
    // dictation needs the recogniser this thread holds).
    const auto windowAt = [&](std::size_t d) -> std::shared_ptr<EncodedWindow> {
        for (;;) {
            {
                std::lock_guard hold(streams.lock);
                if (streams.failure) std::rethrow_exception(streams.failure);
                if (streams.encoded[d]) return std::exchange(streams.encoded[d], nullptr);
            }
            if (const std::size_t i = streams.next.fetch_add(1); i < starts.size()) {
                auto window = encodeHere(i);
                if (i == d) return window;
                std::lock_guard hold(streams.lock);
                streams.encoded[i] = std::move(window);
                continue;
            }
            std::unique_lock hold(streams.lock);
            const bool arrived = streams.changed.wait_for(hold, std::chrono::milliseconds(2), [&] {
                return streams.failure || streams.encoded[d] != nullptr;
            });
            hold.unlock();
            if (arrived) continue;
            vd::exec::checkCurrent();
            if (vd::exec::mustMakeWay()) {
                mergePending();
                const RecogniserLock::Released released(lock_);
                vd::exec::yieldToInteractive();
            }
        }
    };
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::shared_ptr<EncodedWindow> window = windowAt(i);
        mergePending();
        if (i + 1 == starts.size()) {
            merge(decodeWindow(*window), i);
        } else {
            pending.future = executor.submit([this, window] { return decodeWindow(*window); });
            pending.window = i;
        }
    }
    std::stable_sort(accumulated.begin(), accumulated.end(),
                     [](const TokenTuple& a, const TokenTuple& b) { return a.timestamp < b.timestamp; });
    return processor.collapseSeamWordDuplicates(accumulated, vocabulary);
}

std::string UnifiedAsrManager::textOf(const std::vector<TokenTuple>& tokens) const {
    std::string joined;
    const auto& table = models_.tokenizer->vocabulary();
    for (const auto& token : tokens) {
        if (const auto it = table.find(token.token); it != table.end()) joined += it->second;
    }
    return Tokenizer::trimHorizontalWhitespace(Tokenizer::replaceWordMarkers(joined));
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<TokenTuple>& tokens, double secondsPerFrame,
                                                         const Tokenizer::IdTable& vocabulary,
                                                         std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const auto& token : tokens) {
        const auto it = vocabulary.find(token.token);
        if (it == vocabulary.end()) continue;
        const double start = secondsPerFrame * token.timestamp;
        if (!timings.empty() && timings.back().endTime > start) {
            timings.back().endTime = std::max(start, timings.back().startTime);
        }
        timings.push_back(TokenTiming{Tokenizer::replaceWordMarkers(it->second), token.token, start,
                                      start + secondsPerFrame, token.confidence});
    }
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration) {
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    }
    return timings;
}

std::optional<VocabularyRescorer::RescoreOutput> UnifiedAsrManager::rescoreIfConfigured(
    const std::string& text, const std::vector<TokenTuple>& merged, const std::vector<float>& samples) {
    if (!vocabularyBoosting_ || !models_.tokenizer) return std::nullopt;
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    const double clip = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate);
    const auto timings = tokenTimings(merged, secondsPerFrame, models_.tokenizer->vocabulary(), clip);
    return vocabularyBoosting_->rescore(text, timings, samples);
}

std::string UnifiedAsrManager::transcribeLocked(const std::vector<float>& samples) {
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto tokenizer = models_.tokenizer;
    const auto merged = decodedTokens(samples, *tokenizer);
    const std::string text = textOf(merged);
    if (auto output = rescoreIfConfigured(text, merged, samples)) return output->text;
    return text;
}

std::string UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
    std::lock_guard guard(lock_);
    return transcribeLocked(samples);
}

std::string UnifiedAsrManager::transcribe(const vd::media::PcmBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(samples);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(
    const std::vector<float>& samples) {
    std::lock_guard guard(lock_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto tokenizer = models_.tokenizer;
    const auto merged = decodedTokens(samples, *tokenizer);
    TranscriptionWithTimings result{textOf(merged), {}};
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    const double clip = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate);
    result.tokenTimings = tokenTimings(merged, secondsPerFrame, tokenizer->vocabulary(), clip);
    if (vocabularyBoosting_) {
        if (auto output = vocabularyBoosting_->rescore(result.text, result.tokenTimings, samples)) {
            result.text = output->text;
        }
    }
    return result;
}

ASRResult UnifiedAsrManager::transcribeDetailed(const std::vector<float>& samples) {
    std::lock_guard guard(lock_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto started = std::chrono::steady_clock::now();
    const auto tokenizer = models_.tokenizer;
    const auto merged = decodedTokens(samples, *tokenizer);
    const std::string text = textOf(merged);
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    const double duration = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate);
    auto timings = tokenTimings(merged, secondsPerFrame, tokenizer->vocabulary(), duration);

    std::optional<VocabularyRescorer::RescoreOutput> rescored;
    if (vocabularyBoosting_) rescored = vocabularyBoosting_->rescore(text, timings, samples);

    float confidence = 0.1f;
    if (!isBlankOnly(text) && !merged.empty()) {
        double sum = 0;
        for (const auto& token : merged) sum += token.confidence;
        const auto mean = static_cast<float>(sum / static_cast<double>(merged.size()));
        confidence = std::max(std::min(mean, 1.0f), 0.1f);
    }

    ASRResult result;
    result.text = text;
    result.confidence = confidence;
    result.duration = duration;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.tokenTimings = std::move(timings);
    if (rescored) return applying(*rescored, result);
    return result;
}

ASRResult UnifiedAsrManager::applying(const VocabularyRescorer::RescoreOutput& output, const ASRResult& result) {
    std::vector<RescoringResult> applied;
    for (const auto& replacement : output.replacements) {
        if (replacement.shouldReplace) applied.push_back(replacement);
    }
    std::vector<std::string> appliedTerms;
    for (const auto& replacement : applied) {
        if (replacement.replacementWord) appliedTerms.push_back(*replacement.replacementWord);
    }
    ASRResult out;
    out.text = output.text;
    out.confidence = result.confidence;
    out.duration = result.duration;
    out.processingTime = result.processingTime;
    out.tokenTimings = result.tokenTimings;
    out.performanceMetrics = result.performanceMetrics;
    out.ctcDetectedTerms = output.detectedTerms;
    if (!appliedTerms.empty()) out.ctcAppliedTerms = std::move(appliedTerms);
    if (!applied.empty()) out.ctcReplacements = std::move(applied);
    return out;
}

// ---- streaming interface --------------------------------------------------

std::string UnifiedAsrManager::displayName() const { return config_.family.displayName() + " (offline 15s batch)"; }

void UnifiedAsrManager::appendAudio(const vd::media::PcmBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard guard(lock_);
    bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

std::string UnifiedAsrManager::finish() {
    std::lock_guard guard(lock_);
    // Taken out of the buffer first: a long transcription puts the lock down
    // between its windows for a dictation, and audio appended meanwhile must
    // neither move these samples nor be cleared with them.
    std::vector<float> samples = std::exchange(bufferedSamples_, {});
    std::string text;
    try {
        text = transcribeLocked(samples);
    } catch (...) {
        samples.insert(samples.end(), bufferedSamples_.begin(), bufferedSamples_.end());
        bufferedSamples_ = std::move(samples);
        throw;
    }
    lastTranscript_ = text;
    if (partialCallback_) partialCallback_(text);
    return text;
}

void UnifiedAsrManager::resetLocked() {
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

std::string UnifiedAsrManager::getPartialTranscript() {
    std::lock_guard guard(lock_);
    return lastTranscript_;
}

}  // namespace vd::speech::unified

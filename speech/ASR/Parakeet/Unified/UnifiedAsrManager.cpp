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

// Every id fits in an int: the tokenizer refuses a vocabulary file with one
// that does not, which would wrap onto another token here.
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

// A background transcription under way: while it lives, the threads one
// transcription would take are shared among all such transcriptions of
// this recogniser, so that two side by side (a meeting's two tracks) keep
// to what was chosen for one. Each encoder prediction holds its threads
// while it runs; one that would take more than are free waits, in the
// order asked, for the predictions under way to end (one that began alone,
// with every thread, ends before a second transcription's first runs).
class UnifiedAsrManager::Sharing {
public:
    explicit Sharing(UnifiedAsrManager& manager) : manager_(manager) {
        std::lock_guard guard(manager_.sharingLock_);
        ticket_ = manager_.nextSharer_++;
        manager_.sharers_.insert(ticket_);
    }
    ~Sharing() {
        std::lock_guard guard(manager_.sharingLock_);
        manager_.sharers_.erase(ticket_);
    }
    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;

    // This transcription's part of THREADS: an equal share, the ones left
    // over to the longest under way.
    int part(int threads) const {
        std::lock_guard guard(manager_.sharingLock_);
        const auto count = static_cast<int>(manager_.sharers_.size());
        const auto rank = static_cast<int>(std::distance(manager_.sharers_.begin(), manager_.sharers_.find(ticket_)));
        return std::max(1, threads / count + (rank < threads % count ? 1 : 0));
    }

    // WANT threads of CHOSEN for one prediction, while it lives.
    class Held {
    public:
        Held(const Sharing& sharing, int want, int chosen) : manager_(sharing.manager_), want_(want) {
            std::unique_lock guard(manager_.sharingLock_);
            const std::uint64_t asked = manager_.nextAsk_++;
            manager_.asking_.push_back(asked);
            const auto free = [&] {
                return manager_.asking_.front() == asked &&
                       (manager_.threadsInUse_ == 0 || manager_.threadsInUse_ + want_ <= chosen);
            };
            while (!free()) {
                manager_.sharingChanged_.wait_for(guard, std::chrono::milliseconds(5));
                if (vd::exec::currentIsCancelled()) {
                    std::erase(manager_.asking_, asked);
                    manager_.sharingChanged_.notify_all();
                    throw vd::exec::CancelledError();
                }
            }
            manager_.asking_.pop_front();
            manager_.threadsInUse_ += want_;
            manager_.sharingChanged_.notify_all();
        }
        ~Held() {
            {
                std::lock_guard guard(manager_.sharingLock_);
                manager_.threadsInUse_ -= want_;
            }
            manager_.sharingChanged_.notify_all();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        UnifiedAsrManager& manager_;
        int want_;
    };

private:
    UnifiedAsrManager& manager_;
    std::uint64_t ticket_ = 0;
};

UnifiedAsrManager::EncodedWindow UnifiedAsrManager::encodeWindow(const UnifiedMelExtractor& mel,
                                                                 const std::vector<float>& samples,
                                                                 std::int64_t chunkStart, std::int64_t chunkEnd,
                                                                 bool beside) {
    // The models as they are when the window starts: a clean-up between
    // two windows fails the next.
    std::shared_ptr<vd::ml::Model> encoder;
    std::optional<MultiArray> prompt;
    {
        std::lock_guard guard(lock_);
        if (!models_.melExtractor || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
        encoder = models_.encoder;
        prompt = models_.promptIdArray;
    }

    std::vector<float> window(static_cast<std::size_t>(layout_.inputSamples()), 0.0f);
    const std::int64_t count =
        std::clamp<std::int64_t>(chunkEnd - chunkStart, 0, static_cast<std::int64_t>(window.size()));
    std::copy_n(samples.begin() + chunkStart, count, window.begin());

    const auto features = mel.features(window, count);
    const UnifiedEncoderFeatureProvider input(features.mel, features.length, prompt);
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

std::vector<TokenTuple> UnifiedAsrManager::decodeWindow(UnifiedRnntDecoder& decoder, const EncodedWindow& window) {
    decoder.reset();
    const auto emissions = decoder.decode(*window.encoded, 0, window.validFrames, window.firstFrame);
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
    // What this transcription changes as it goes is its own: the decode
    // loop's state and the mel front end's buffers. The loaded models are
    // every transcription's, so several may run at once.
    std::optional<UnifiedRnntDecoder> decoder;
    bool encoderSharesTurns = false;
    {
        std::lock_guard guard(lock_);
        if (!models_.melExtractor || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
        decoder.emplace(models_.decoder, models_.jointDecision, config_);
        encoderSharesTurns = models_.encoder->predictsBesideOthers();
    }
    const auto mel = UnifiedMelExtractor::make(config_.melFeatures, layout_.inputSamples());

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
        // this call's decode loop.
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

    // Background work (a meeting's final pass, its two tracks side by side)
    // shares the threads chosen for one transcription among the
    // transcriptions under way, and predicts beside them rather than taking
    // turns. A dictation takes what it is given, and the background work
    // stops part way for it.
    const bool background = !vd::exec::interactiveOnThisThread();
    std::optional<Sharing> sharing;
    if (background) sharing.emplace(*this);
    const int chosen = vd::ml::largePredictionThreadsHere();
    const int budget = sharing ? sharing->part(chosen) : chosen;
    std::optional<vd::ml::ThreadLimit> shared;
    if (budget < chosen) shared.emplace(budget);
    const bool beside = background && encoderSharesTurns;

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
    const int threads = starts.size() > 1 && encoderSharesTurns ? budget : 1;
    const int besideThreads = threads % 2 == 0 ? threads / 2 : 0;
    std::optional<vd::ml::ThreadLimit> ownPart;
    // Last: a failure here stops the second stream and waits for it, before
    // what it reads goes.
    std::optional<vd::exec::TaskGroup<bool>> second;
    if (besideThreads >= 1) {
        ownPart.emplace(threads - besideThreads);
        streams.alone = vd::exec::everyCoreOnThisThread();
        const bool interactive = !background;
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
            const auto streamMel = UnifiedMelExtractor::make(config_.melFeatures, layout_.inputSamples());
            try {
                for (;;) {
                    vd::exec::yieldToInteractive();
                    const std::size_t i = streams.next.fetch_add(1);
                    if (i >= starts.size()) break;
                    std::optional<Sharing::Held> held;
                    if (sharing) held.emplace(*sharing, besideThreads, chosen);
                    auto window =
                        std::make_shared<EncodedWindow>(encodeWindow(streamMel, samples, starts[i], endOf(i), true));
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
        // A dictation goes ahead of the next window of a long transcription
        // made in the background.
        if (i > 0) vd::exec::yieldToInteractive();
        streams.alone = vd::exec::everyCoreOnThisThread();
        // A dictation that comes while the window is encoded need not wait
        // for the whole window either: the encoder stops between its
        // operations for it.
        const vd::exec::MakeWayInside makeWay;
        std::optional<Sharing::Held> held;
        if (sharing) held.emplace(*sharing, second ? threads - besideThreads : budget, chosen);
        return std::make_shared<EncodedWindow>(
            encodeWindow(mel, samples, starts[i], endOf(i), beside || second.has_value()));
    };
    // Window D, encoded here or by the second stream.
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
            if (!arrived) vd::exec::checkCurrent();
        }
    };
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::shared_ptr<EncodedWindow> window = windowAt(i);
        mergePending();
        if (i + 1 == starts.size()) {
            merge(decodeWindow(*decoder, *window), i);
        } else {
            pending.future = executor.submit([&decoder, window] { return decodeWindow(*decoder, *window); });
            pending.window = i;
        }
    }
    std::stable_sort(accumulated.begin(), accumulated.end(),
                     [](const TokenTuple& a, const TokenTuple& b) { return a.timestamp < b.timestamp; });
    return processor.collapseSeamWordDuplicates(accumulated, vocabulary);
}

std::string UnifiedAsrManager::textOf(const std::vector<TokenTuple>& tokens, const Tokenizer& tokenizer) {
    std::string joined;
    const auto& table = tokenizer.vocabulary();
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
    const Start& start, const std::string& text, const std::vector<TokenTuple>& merged,
    const std::vector<float>& samples) const {
    if (!start.boosting || !start.tokenizer) return std::nullopt;
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    const double clip = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate);
    const auto timings = tokenTimings(merged, secondsPerFrame, start.tokenizer->vocabulary(), clip);
    return start.boosting->rescore(text, timings, samples);
}

UnifiedAsrManager::Start UnifiedAsrManager::start() const {
    std::lock_guard guard(lock_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    return Start{models_.tokenizer, vocabularyBoosting_};
}

std::string UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
    // The recogniser is held only to read what the call starts from: the
    // work itself runs beside any other transcription's.
    const Start begun = start();
    const auto merged = decodedTokens(samples, *begun.tokenizer);
    const std::string text = textOf(merged, *begun.tokenizer);
    if (auto output = rescoreIfConfigured(begun, text, merged, samples)) return output->text;
    return text;
}

std::string UnifiedAsrManager::transcribe(const vd::media::PcmBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(samples);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(
    const std::vector<float>& samples) {
    const Start begun = start();
    const auto& tokenizer = begun.tokenizer;
    const auto merged = decodedTokens(samples, *tokenizer);
    TranscriptionWithTimings result{textOf(merged, *tokenizer), {}};
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    const double clip = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate);
    result.tokenTimings = tokenTimings(merged, secondsPerFrame, tokenizer->vocabulary(), clip);
    if (begun.boosting) {
        if (auto output = begun.boosting->rescore(result.text, result.tokenTimings, samples)) {
            result.text = output->text;
        }
    }
    return result;
}

ASRResult UnifiedAsrManager::transcribeDetailed(const std::vector<float>& samples) {
    const Start begun = start();
    const auto started = std::chrono::steady_clock::now();
    const auto& tokenizer = begun.tokenizer;
    const auto merged = decodedTokens(samples, *tokenizer);
    const std::string text = textOf(merged, *tokenizer);
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    const double duration = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate);
    auto timings = tokenTimings(merged, secondsPerFrame, tokenizer->vocabulary(), duration);

    std::optional<VocabularyRescorer::RescoreOutput> rescored;
    if (begun.boosting) rescored = begun.boosting->rescore(text, timings, samples);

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
    // Taken out of the buffer first and transcribed without the recogniser
    // held, as every transcription is: audio appended meanwhile must
    // neither move these samples nor be cleared with them.
    std::vector<float> samples;
    {
        std::lock_guard guard(lock_);
        samples = std::exchange(bufferedSamples_, {});
    }
    std::string text;
    try {
        text = transcribe(samples);
    } catch (...) {
        std::lock_guard guard(lock_);
        samples.insert(samples.end(), bufferedSamples_.begin(), bufferedSamples_.end());
        bufferedSamples_ = std::move(samples);
        throw;
    }
    std::lock_guard guard(lock_);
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

/*
 * Assembles the parts of a manager that can speak, then runs the text-to-speech loop over them.
 * The calling thread alternates between the backbone and a depth decoder, while a consumer task
 * takes the finished frames from a queue, decodes them and passes the audio on. The two sides meet
 * at that queue, at an atomic failure flag and at the final wait that collects the samples.
 * Language model, presence history and codec worker carry state from step to step, so a call takes
 * the gate first and resets all three before using them.
 */
#include "speech/TTS/LFM3Audio/LFM3AudioSpeech.hpp"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Elapsed.hpp"
#include "platform/exec/Executor.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioCoreAIBackbone.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech {

std::string_view rawValue(LFM3AudioDadez dadez) { return dadez == LFM3AudioDadez::female ? "female" : "male"; }

// Compares against rawValue itself, so both directions share one spelling; a new value is found
// here once it is also listed in kAllLFM3AudioDadez.
std::optional<LFM3AudioDadez> lfm3AudioDadezFromRawValue(std::string_view raw) {
    for (const auto dadez : kAllLFM3AudioDadez)
        if (rawValue(dadez) == raw) return dadez;
    return std::nullopt;
}

// ---- runtime ----------------------------------------------------------------

LFM3AudioSpeechRuntime::LFM3AudioSpeechRuntime(LFM3AudioSpeechModels set, std::shared_ptr<LFM3AudioDepthModel> bundle)
    : models(std::move(set)) {
    // SET has been moved from by now, so the body reads the member instead. The sampling member
    // already holds its defaults, because member initialisers run before the constructor body.
    if (const auto* pair = std::get_if<LFM3AudioSpeechModels::CoreMLDepth>(&models.depth))
        coreMLDepth = std::make_unique<LFM3AudioDepthDecoder>(pair->depthIn, pair->depthPass, pair->tables, sampling);
    if (!bundle && !coreMLDepth) throw LFM3AudioError::invalidModel("no depth decoder loaded");
    coreAIDepth = std::move(bundle);
    codebook = std::make_unique<LFM3AudioCodebookEmbedding>(models.codebook);
    codecWorker = std::make_unique<LFM3AudioCodecWorker>(models.codec, models.codecHead);
    // Replaces the header's fixed 4096 so that the history follows the window in sampling.
    history = LFM3AudioPresenceHistory(sampling.window);
}

LFM3AudioSpeechRuntime::~LFM3AudioSpeechRuntime() = default;

// The bundle decoder is created before the runtime and gets its own default sampling; changing the
// runtime's sampling member later does not pass through here to it. SET must be moved last, since
// coreAI points into it.
std::shared_ptr<LFM3AudioSpeechRuntime> LFM3AudioSpeechRuntime::make(LFM3AudioSpeechModels set) {
    std::shared_ptr<LFM3AudioDepthModel> bundle;
    if (const auto* coreAI = std::get_if<LFM3AudioSpeechModels::CoreAIDepth>(&set.depth))
        bundle = std::make_shared<LFM3AudioCoreAIDepthDecoder>(coreAI->bundle, LFM3AudioSpeechSampling::defaults());
    return std::make_shared<LFM3AudioSpeechRuntime>(std::move(set), std::move(bundle));
}

// ---- building a manager with speech -----------------------------------------

namespace {

// Takes MODELS by value because the speech set is moved out of it at the end.
LFM3AudioManager::Parts partsOf(LFM3AudioModels models, bool coreAIAvailable) {
    LFM3AudioManager::Parts parts;
    parts.backend = models.backend;
    parts.includesSpeech = models.includesSpeech;
    parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(models.tokenizerURL);
    if (const auto* bundle = std::get_if<LFM3AudioModels::CoreAI>(&models.languageModel)) {
        // Tested before the backbone is constructed, so an unsupported platform gets this message
        // and not an error from opening the bundle.
        if (!coreAIAvailable)
            throw LFM3AudioError::unsupportedPlatform(std::string(LFM3AudioConfig::coreAIUnavailableMessage()));
        parts.languageModel = std::make_unique<LFM3AudioCoreAIBackbone>(
            bundle->bundle, *models.embedding, LFM3AudioManager::coreAICacheLength, LFM3AudioManager::coreAIChunk);
    } else {
        // Relies on the variant having just two alternatives: with a third one, std::get would
        // throw std::bad_variant_access here.
        auto& coreML = std::get<LFM3AudioModels::CoreML>(models.languageModel);
        parts.languageModel =
            std::make_unique<LFM3AudioCoreMLBackbone>(models.config, *models.embedding, coreML.stages, coreML.head);
    }
    parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(models.encoder);
    // Checked separately from the language model, since the depth decoder has its own variant and
    // may be a bundle even when the backbone is Core ML. It has to precede make, which opens that
    // bundle.
    if (models.speech && std::holds_alternative<LFM3AudioSpeechModels::CoreAIDepth>(models.speech->depth) &&
        !coreAIAvailable)
        throw LFM3AudioError::unsupportedPlatform(std::string(LFM3AudioConfig::coreAIUnavailableMessage()));
    if (models.speech) parts.speech = LFM3AudioSpeechRuntime::make(std::move(*models.speech));
    return parts;
}

}  // namespace

// Delegating means partsOf runs to its end before any member is constructed, so a throw there
// leaves no half-built manager.
LFM3AudioManager::LFM3AudioManager(LFM3AudioModels models, bool coreAIAvailable)
    : LFM3AudioManager(partsOf(std::move(models), coreAIAvailable)) {}

std::unique_ptr<LFM3AudioManager> LFM3AudioManager::downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                                                    const LFM3AudioComputeUnits& units,
                                                                    const DownloadProgressHandler& progress,
                                                                    const LFM3AudioModels::Environment& environment,
                                                                    const vd::exec::CancelToken& cancel) {
    auto models = LFM3AudioModels::downloadAndLoad(backend, includeSpeech, units, progress, environment, cancel);
    return std::make_unique<LFM3AudioManager>(std::move(models), environment.coreAIAvailable);
}

// ---- synthesis ----------------------------------------------------------------

namespace {

// Once this text token is fed back, the loop asks the backbone for a hidden state instead of
// another token, which returns it to audio mode.
constexpr std::int32_t kAudioAgain = 125012;
constexpr std::int32_t kEnd = 125014;
// Counted over the whole call, not per text segment. The count rises before the test, so 256
// tokens can be fed back and the 257th stops the loop with finished still false.
constexpr std::int64_t kMaxTextTokens = 256;

const AppLogger& speechLogger() {
    static const AppLogger log("LFM3AudioSpeech");
    return log;
}

// getrandom may deliver fewer bytes than asked for, so the loop continues at the offset reached:
// after 3 bytes it asks for the remaining 5.
std::uint64_t systemSeed() {
    std::uint64_t seed = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&seed);
    std::size_t got = 0;
    while (got < sizeof seed) {
        const auto n = ::getrandom(bytes + got, sizeof seed - got, 0);
        if (n < 0) {
            // A signal interrupted the call before it delivered anything; GOT is unchanged, so the
            // same request is repeated.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    return seed;
}

// Milliseconds per frame: 0.5 seconds over 40 frames is 12.5. With no frames the divisor becomes
// 1, which gives the total time and avoids dividing by zero.
std::string perFrame(double seconds, std::int64_t frames) {
    return formatFixed(seconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(frames, 1)), 2);
}

struct Consumed {
    std::vector<float> samples;
    std::optional<std::chrono::steady_clock::time_point> firstAudio;
};

// The frames of the codec's next call, counted from the start: the first
// alone, so the first audio comes at once, then four at a time. The calls
// are fixed by the frames' places, never by how many happened to be
// waiting: codec calls of other sizes round differently (the decoder's
// functions, the spectral head's products, the overlap-add's sums), and
// the same seed must give the same samples.
constexpr std::size_t kFramesPerCodecCall = 4;

// Ten frames are taken as 1, 4 and 4, and the last one waits in pending until the queue ends.
std::size_t nextCodecCall(std::int64_t decoded) { return decoded == 0 ? 1 : kFramesPerCodecCall; }

// Decodes the queue's frames until it is finished and drained, then the
// codec's held-back tail; a failure (the codec's or the callback's) is
// flagged at once so the loop stops generating for nothing.
Consumed consume(LFM3AudioFrameQueue& queue, LFM3AudioCodecWorker& worker,
                 const std::function<void(const std::vector<float>&)>& onAudio, std::atomic<bool>& failed) {
    try {
        Consumed out;
        // Empty pieces return early, so a codec call that yields nothing does not count as first
        // audio. The time is taken before the callback runs, which keeps the callback's own
        // duration out of the latency.
        const auto deliver = [&](const std::vector<float>& audio, bool streamed) {
            if (audio.empty()) return;
            if (streamed && !out.firstAudio) out.firstAudio = std::chrono::steady_clock::now();
            if (onAudio) onAudio(audio);
            out.samples.insert(out.samples.end(), audio.begin(), audio.end());
        };
        // Frames received but not yet decoded. Batches may be of any size; after each one is
        // worked through, at most 3 frames remain here.
        std::vector<LFM3AudioFrameCodes> pending;
        std::int64_t decoded = 0;
        while (true) {
            auto batch = queue.next();
            if (!batch) {
                // What is left is fewer frames than a call takes; the worker
                // decodes them one by one, then its tail.
                if (!pending.empty()) deliver(worker.push(pending, false), true);
                // Passed as not streamed, so audio that first appears in this flush leaves
                // firstAudio empty.
                deliver(worker.push({}, true), false);
                return out;
            }
            pending.insert(pending.end(), batch->begin(), batch->end());
            std::size_t at = 0;
            // The call size is asked for anew each time because it changes after the first frame:
            // a first batch of 6 is decoded as 1 and then 4, leaving 1 pending.
            while (pending.size() - at >= nextCodecCall(decoded)) {
                const std::size_t n = nextCodecCall(decoded);
                const std::vector<LFM3AudioFrameCodes> call(pending.begin() + static_cast<std::ptrdiff_t>(at),
                                                            pending.begin() + static_cast<std::ptrdiff_t>(at + n));
                deliver(worker.push(call, false), true);
                at += n;
                decoded += static_cast<std::int64_t>(n);
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        }
    } catch (...) {
        // The flag is set before rethrowing, so the generating loop can see it without waiting for
        // the task; the exception itself reaches synthesize through waitFor.
        failed = true;
        throw;
    }
}

}  // namespace

LFM3AudioSynthesis LFM3AudioManager::synthesize(const std::string& text, LFM3AudioDadez dadez,
                                                const std::string& language, std::optional<std::uint64_t> seed,
                                                std::int64_t maxFrames,
                                                const std::function<void(const std::vector<float>&)>& onAudio) {
    {
        // The mutex is released at the end of this block, so it is not held while waiting for the
        // gate.
        std::lock_guard lock(liveMutex_);
        if (live_) throw LFM3AudioError::liveSessionActive();
    }
    if (!speech_) throw LFM3AudioError::speechNotLoaded();
    LFM3AudioConfig::checkLanguageName(language);
    // Refused before the gate: a text past the limit could only end in a
    // full context after its whole prompt was tokenized.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw LFM3AudioError::processingFailed(*tooLong);
    // Held until the function returns, because the runtime's history, noise scratch and codec
    // worker, and the language model, are reused by every call.
    const auto held = gate_.acquire();
    const auto start = std::chrono::steady_clock::now();
    auto& runtime = *speech_;

    const auto ids = tokenizer_->encode(LFM3AudioConfig::ttsPrompt(text, language, rawValue(dadez)));
    // Must come before the submit below: from then on the worker belongs to the consumer task
    // until that task has been waited for.
    runtime.codecWorker->reset();

    auto queue = std::make_shared<LFM3AudioFrameQueue>();
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto& executor = vd::exec::Executor::shared();
    auto* worker = runtime.codecWorker.get();
    // The task shares ownership of queue and flag and copies the callback, but the codec worker is
    // a raw pointer into the runtime. Both ways out of the loop therefore wait for the task.
    auto consumer =
        executor.submit([queue, worker, onAudio, failed] { return consume(*queue, *worker, onAudio, *failed); });

    std::int64_t frames = 0;
    bool finished = false;
    double backboneTime = 0;
    double depthTime = 0;
    try {
        // Tests whether a seed was given, not its value, so 0 is a usable seed.
        LFM3AudioRandom random(seed ? *seed : systemSeed());
        languageModel_->reset();
        // A fresh history keeps the codes of an earlier call from being penalised in this one.
        runtime.history = LFM3AudioPresenceHistory(runtime.sampling.window);
        auto hidden = languageModel_->feed({LFM3AudioRows::Tokens{ids}}, {LFM3AudioWant::Hidden{}}).hidden;
        std::int64_t textTokens = 0;
        bool audioMode = true;
        // Never read as it stands: the loop starts in audio mode, and each switch to text mode
        // stores a real token first.
        std::int32_t token = -1;
        std::vector<LFM3AudioHalf> present;
        const LFM3AudioWant wantHidden{LFM3AudioWant::Hidden{}};
        const LFM3AudioWant wantToken{LFM3AudioWant::Token{LFM3AudioConfig::Token::placeholders()}};
        // Each pass turns the latest hidden state or token into the next input row, decides which
        // of the two to request, and feeds the row. An audio pass thus leads to another audio pass
        // until the end-of-audio code appears.
        while (true) {
            LFM3AudioRows rows;
            bool nextHidden = true;
            if (audioMode) {
                const auto t0 = std::chrono::steady_clock::now();
                // Drawn for every audio pass, including one that ends the segment, so the
                // generator advances by the same amount whatever codes come out.
                const auto draw = LFM3AudioDepthFrame::draw(random, runtime.uniforms);
                LFM3AudioFrameCodes codes{};
                if (runtime.coreAIDepth) {
                    runtime.history.mask(present);
                    codes = runtime.coreAIDepth->frame(hidden, draw, present);
                } else if (runtime.coreMLDepth) {
                    codes = runtime.coreMLDepth->frame(hidden, draw, runtime.history);
                } else {
                    throw LFM3AudioError::speechNotLoaded();
                }
                depthTime += vd::exec::secondsSince(t0);
                // A code past the end-of-audio code has no presence count, no
                // embedding row and no latent value.
                for (const auto code : codes)
                    if (code < 0 || code > LFM3AudioCodes::endOfAudio)
                        throw LFM3AudioError::processingFailed("depth decoder code " + std::to_string(code) +
                                                               " out of range");
                // One end-of-audio code in any codebook ends the segment. The other codes of that
                // frame are dropped: the backbone is fed a row made of 12 end codes, and neither
                // the history, the frame count nor the queue sees the frame.
                if (std::find(codes.begin(), codes.end(), LFM3AudioCodes::endOfAudio) != codes.end()) {
                    LFM3AudioFrameCodes end;
                    end.fill(LFM3AudioCodes::endOfAudio);
                    rows.value = LFM3AudioRows::Embeddings{runtime.codebook->embed(end)};
                    nextHidden = false;
                } else {
                    // Recorded after decoding, so a frame is penalised for the codes of earlier
                    // frames and not for its own.
                    runtime.history.push(codes);
                    ++frames;
                    queue->push(codes);
                    rows.value = LFM3AudioRows::Embeddings{runtime.codebook->embed(codes)};
                }
            } else {
                if (token == kEnd || LFM3AudioConfig::Token::eos().contains(token)) {
                    finished = true;
                    break;
                }
                ++textTokens;
                rows.value = LFM3AudioRows::Tokens{{token}};
                nextHidden = token == kAudioAgain;
            }
            // Tested after the frame has been queued and before the backbone runs again: with
            // maxFrames at 1, the first frame is still decoded to audio, but no further backbone
            // step is spent on it.
            if (!(frames < maxFrames && textTokens <= kMaxTextTokens)) break;
            // The consumer has failed (the codec, or the callback): what is
            // generated now would never be heard.
            if (*failed) break;
            vd::exec::checkCurrent();
            const auto t0 = std::chrono::steady_clock::now();
            auto result = languageModel_->feed(rows, nextHidden ? wantHidden : wantToken);
            backboneTime += vd::exec::secondsSince(t0);
            audioMode = nextHidden;
            if (nextHidden) {
                hidden = std::move(result.hidden);
            } else {
                token = result.token;
            }
        }
    } catch (...) {
        // The consumer returns normally only once the queue is finished and drained, so waiting
        // without this call could block forever.
        queue->finish();
        try {
            executor.waitFor(consumer);
        } catch (...) {
            // The loop's own error is the one reported.
        }
        // The inner handler has ended, so this rethrows the exception from the loop, not the
        // consumer's.
        throw;
    }
    queue->finish();
    // If the loop stopped because the failure flag was set, the consumer's exception surfaces here
    // and no result is returned.
    auto consumed = executor.waitFor(consumer);

    speechLogger().debug("TTS " + std::to_string(frames) + " frames: LM " + perFrame(backboneTime, frames) +
                         " ms/frame, depth " + perFrame(depthTime, frames) + " ms/frame");
    LFM3AudioSynthesis synthesis;
    synthesis.samples = std::move(consumed.samples);
    synthesis.frames = frames;
    synthesis.finished = finished;
    const auto end = std::chrono::steady_clock::now();
    synthesis.processingTime = std::chrono::duration<double>(end - start).count();
    if (consumed.firstAudio)
        synthesis.firstAudioLatency = std::chrono::duration<double>(*consumed.firstAudio - start).count();
    return synthesis;
}

}  // namespace vd::speech

/*
 * Turns text, phonemes or token ids into speech in the voice of a prompt recording. The three
 * public entry points reduce their input to token ids and meet in Impl::core, which loads the
 * prompt and hands over to luxTtsSpeakSpans. That function speaks the tokens in one pass or in a
 * chain of spans, where each span's audio and tokens become the prompt of the next. The loaded
 * models live in a ManagerLife that lends them to a callback, so initialize must succeed before
 * anything is spoken; phonemize works without it.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "platform/media/AudioFile.hpp"
#include "platform/media/MonoReader.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "speech/TTS/LuxTts/LuxTtsConstants.hpp"
#include "speech/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "speech/TTS/LuxTts/LuxTtsManager.hpp"
#include "speech/TTS/LuxTts/LuxTtsManagerSupport.hpp"
#include "speech/TTS/LuxTts/LuxTtsModelFiles.hpp"
#include "speech/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "speech/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "speech/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "speech/TTS/Shared/TtsEngineParts.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech {
namespace {

namespace C = LuxTtsConstants;
namespace fs = std::filesystem;

// The best pass of one span while re-drawing.
struct SpanPass {
    LuxTtsSynthesisResult result;
    // Measured on this result's samples and kept with them, so trimming uses the runs of the pass
    // that was chosen.
    LuxTtsContinuation::SpeechRuns speech;
    // Inner pauses beyond the span's allowance; 0 ends the re-drawing.
    int residualPauses = 0;
};

}  // namespace

// Returns at most maxPromptSamples mono samples at the mel rate. Standard exceptions from opening
// or decoding become invalidPromptAudio with the path in the message.
std::vector<float> luxTtsLoadPrompt(const fs::path& path, const AppLogger& logger) {
    try {
        auto file = vd::media::AudioFile::openForReading(path);
        const double rate = file.processingFormat().sampleRate();
        const std::int64_t frames = file.length();
        vd::media::MonoReader::Options options;
        options.targetRate = C::melSampleRate;
        // Only the first five seconds condition the model; a little more is
        // decoded so the resampler's tail does not shorten them.
        if (rate > 0) options.frameLimit = static_cast<std::int64_t>(std::ceil(rate * (C::maxPromptSeconds + 0.1)));
        vd::media::MonoReader reader(file, options);
        std::vector<float> samples = reader.readAll();
        // The length comes from the file, because the decoded samples are already capped and would
        // hide a longer clip. They serve only when the file gives no usable rate or length.
        const double seconds = rate > 0 && frames > 0 ? static_cast<double>(frames) / rate
                                                      : static_cast<double>(samples.size()) / C::melSampleRate;
        if (seconds * C::melSampleRate > C::maxPromptSamples) {
            logger.warning("LuxTTS prompt is " + formatFixed(seconds, 1) +
                           " s; only the first 5.0 s condition the model while the whole transcript sets the "
                           "duration ratio \u2014 trim the clip and transcript to match");
        }
        // Removes the extra tenth of a second decoded above.
        if (samples.size() > static_cast<std::size_t>(C::maxPromptSamples)) samples.resize(C::maxPromptSamples);
        return samples;
    } catch (const std::exception& e) {
        throw LuxTtsError::invalidPromptAudio("cannot load " + path.string() + ": " + e.what());
    }
}

// The store and the synthesizer built on it travel as one Engine, so they are loaded and dropped
// together. The front end sits outside it and needs no model.
struct LuxTtsManager::Impl {
    using Engine = TtsEngineParts<LuxTtsModelStore, LuxTtsSynthesizer>;

    Options options;
    std::string variant;
    AppLogger logger{"LuxTtsManager"};
    ManagerLife<Engine> engine;
    // Made on first use, and used only under the engine's lock.
    std::unique_ptr<const LuxTtsG2p> g2p;

    // If construction throws, g2p stays empty and the next call tries again.
    const LuxTtsG2p& englishG2p() {
        if (!g2p) g2p = std::make_unique<const LuxTtsG2p>();
        return *g2p;
    }

    LuxTtsSynthesisResult core(const Engine& engine, const std::vector<int>& tokenIds, const fs::path& promptAudio,
                               const std::vector<int>& promptTokenIds, float speed, std::uint64_t seed, int maxRedraws,
                               const std::vector<double>& extraPausePositions, const vd::exec::CancelToken& cancel);
};

LuxTtsManager::LuxTtsManager(Options options) : impl_(std::make_unique<Impl>()) {
    // Must read the variant before the options are moved away on the next line.
    impl_->variant = options.variant ? *options.variant : ModelNames::LuxTts::defaultVariant();
    impl_->options = std::move(options);
}

// Defined here because Impl is incomplete in the header, and unique_ptr needs the full type to
// delete it.
LuxTtsManager::~LuxTtsManager() = default;

// If loading throws, the new manager is destroyed and the caller gets the exception instead of a
// half-ready object.
std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(Options options) {
    auto manager = std::make_unique<LuxTtsManager>(std::move(options));
    manager->initialize();
    return manager;
}

const std::string& LuxTtsManager::variant() const { return impl_->variant; }

void LuxTtsManager::initialize(const std::function<void(const DownloadProgress&)>& progressHandler,
                               const vd::exec::CancelToken& cancel) {
    Impl& m = *impl_;
    m.engine.prepare([&] {
        // A fresh store per attempt: a failed load may leave part of one behind.
        Impl::Engine engine;
        engine.store = std::make_unique<LuxTtsModelStore>(m.options.directory, m.variant,
                                                          m.options.computeUnitsOverride, m.options.modelLoader);
        engine.store->loadIfNeeded(progressHandler, cancel);
        // Built only after loading has succeeded. The store is on the heap, so moving the engine
        // out does not change the address the synthesizer was given.
        engine.synthesizer = std::make_unique<LuxTtsSynthesizer>(*engine.store);
        m.logger.info("LuxTTS ready (variant: " + m.variant + ")");
        return engine;
    });
}

bool LuxTtsManager::isAvailable() const { return impl_->engine.isReady(); }

void LuxTtsManager::cleanup() { impl_->engine.unload(); }

std::string LuxTtsManager::phonemize(const std::string& text) {
    // The engine pointer is ignored, so this works before initialize and after cleanup.
    return impl_->engine.serveAny([&](const Impl::Engine*) { return impl_->englishG2p().phonemize(text); });
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::string& text, const fs::path& promptAudio,
                                                const std::string& promptText, float speed, std::uint64_t seed,
                                                int maxRedraws, const vd::exec::CancelToken& cancel) {
    // Checked before the engine is asked for, so an overlong text is refused without running the
    // front end.
    for (const std::string* given : {&text, &promptText}) {
        if (const auto tooLong = TtsInputLimits::textTooLong(*given)) throw LuxTtsError::callTooLong(*tooLong);
    }
    return impl_->engine.serveReady(
        [&](const Impl::Engine& engine) {
            const LuxTtsG2p& g2p = impl_->englishG2p();
            const auto tokenizer = engine.store->tokenizer();
            const auto ids = tokenizer->tokenIds(g2p.phonemize(text));
            const auto promptIds = tokenizer->tokenIds(g2p.phonemize(promptText));
            // Pause positions come from the raw text, where the quotes, brackets and ellipses
            // still stand. As fractions they can be laid over the tokens later.
            return impl_->core(engine, ids, promptAudio, promptIds, speed, seed, maxRedraws,
                               LuxTtsContinuation::textPausePositions(text), cancel);
        },
        [] { return LuxTtsError::notInitialized(); });
}

namespace {

// Without text there is nothing to locate pauses by, so the allowance is spread evenly: 2 gives
// 0.25 and 0.75. A count of zero or less gives none.
std::vector<double> evenPositions(int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) out.push_back((i + 0.5) / count);
    return out;
}

}  // namespace

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(const std::string& phonemes, const fs::path& promptAudio,
                                                        const std::string& promptPhonemes, float speed,
                                                        std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                                        const vd::exec::CancelToken& cancel) {
    // Uses serveAny so that the length check comes before the engine check: overlong phonemes are
    // reported as such even when nothing is loaded.
    return impl_->engine.serveAny([&](const Impl::Engine* engine) {
        for (const std::string* given : {&phonemes, &promptPhonemes}) {
            const auto count = TtsInputLimits::characterCount(*given);
            if (const auto tooMany = TtsInputLimits::tooManySymbols(count, "phonemes")) {
                throw LuxTtsError::callTooLong(*tooMany);
            }
        }
        if (!engine) throw LuxTtsError::notInitialized();
        const auto tokenizer = engine->store->tokenizer();
        return impl_->core(*engine, tokenizer->tokenIds(phonemes), promptAudio, tokenizer->tokenIds(promptPhonemes),
                           speed, seed, maxRedraws, evenPositions(extraPauseAllowance), cancel);
    });
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeTokenIds(const std::vector<int>& tokenIds, const fs::path& promptAudio,
                                                        const std::vector<int>& promptTokenIds, float speed,
                                                        std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                                        const vd::exec::CancelToken& cancel) {
    // Stands outside the engine call, so too many ids are reported first, whether or not the
    // models are loaded.
    for (const auto* ids : {&tokenIds, &promptTokenIds}) {
        if (const auto tooMany = TtsInputLimits::tooManySymbols(ids->size(), "tokens")) {
            throw LuxTtsError::callTooLong(*tooMany);
        }
    }
    return impl_->engine.serveReady(
        [&](const Impl::Engine& engine) {
            return impl_->core(engine, tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                               evenPositions(extraPauseAllowance), cancel);
        },
        [] { return LuxTtsError::notInitialized(); });
}

LuxTtsSynthesisResult LuxTtsManager::Impl::core(const Engine& engine, const std::vector<int>& tokenIds,
                                                const fs::path& promptAudio, const std::vector<int>& promptTokenIds,
                                                float speed, std::uint64_t seed, int maxRedraws,
                                                const std::vector<double>& extraPausePositions,
                                                const vd::exec::CancelToken& cancel) {
    // Needed although the entry points check their own input: synthesize limits only the
    // characters of the text, and the number of tokens is known only after phonemizing.
    for (const auto* ids : {&tokenIds, &promptTokenIds}) {
        if (const auto tooMany = TtsInputLimits::tooManySymbols(ids->size(), "tokens")) {
            throw LuxTtsError::callTooLong(*tooMany);
        }
    }
    const std::vector<float> prompt = luxTtsLoadPrompt(promptAudio, logger);
    const auto table = engine.store->tokenizer();
    const LuxTtsSynthesizer& passes = *engine.synthesizer;
    // Wraps the synthesizer in a plain function, so the span logic below depends on no model. The
    // captured reference is enough because the wrapper is used only during this call.
    const LuxTtsPass pass = [&passes](const std::vector<int>& promptIds, const std::vector<int>& ids,
                                      std::span<const float> audio, float passSpeed, std::uint64_t passSeed) {
        return passes.synthesize(promptIds, ids, audio, passSpeed, passSeed);
    };
    return luxTtsSpeakSpans(pass, *table, tokenIds, prompt, promptTokenIds, speed, seed, maxRedraws,
                            extraPausePositions, cancel, logger);
}

// Chooses between one pass and a chain, then for each span draws, counts unwanted pauses, re-draws
// if needed, trims and joins. PASS is called once per draw. The prompt and its tokens must
// describe the same speech, since their ratio sets the length of the output.
LuxTtsSynthesisResult luxTtsSpeakSpans(const LuxTtsPass& pass, const LuxTtsTokenizer& tokenizer,
                                       const std::vector<int>& tokenIds, const std::vector<float>& prompt,
                                       const std::vector<int>& promptTokenIds, float speed, std::uint64_t seed,
                                       int maxRedraws, const std::vector<double>& extraPausePositions,
                                       const vd::exec::CancelToken& cancel, const AppLogger& logger) {
    const int m = static_cast<int>(tokenIds.size());
    const int n = static_cast<int>(promptTokenIds.size());
    maxRedraws = std::max(maxRedraws, 0);

    std::set<int> pauseIds;
    for (const char* mark : {",", ".", ";", ":", "!", "?", "-"}) {
        // A negative id means the table lacks the mark, which is then left out of the set.
        if (const int id = tokenizer.idOf(mark); id >= 0) pauseIds.insert(id);
    }
    // Boundaries are the pause marks plus the space: a cut may fall after either, but a space
    // alone earns no pause.
    std::set<int> boundaryIds = pauseIds;
    if (const int space = tokenizer.idOf(" "); space >= 0) boundaryIds.insert(space);

    const int samples = static_cast<int>(std::min<std::size_t>(prompt.size(), C::maxPromptSamples));
    // Rounds to the nearest frame: with a hop of 256, 1000 samples give (1000 + 128) / 256 = 4.
    const int p = (samples + C::hopLength / 2) / C::hopLength;

    // The extra 1 matches the slot that maxSpanTokens also keeps free of the table's maximum.
    bool onePass = m <= C::continuationSpanTokens && n + m + 1 <= C::maxTokens;
    if (onePass) {
        // These inputs allow no duration estimate, and n or speed could be a zero divisor. They
        // stay on the one-pass route.
        const bool degenerate = prompt.size() < 128 || n == 0 || !(speed > 0);
        if (!degenerate) {
            // Estimates the output frames from the prompt's rate: 400 frames over 100 prompt
            // tokens and 50 target tokens at speed 1 give 200, at speed 2 only 100. Prompt and
            // output together must fit maxFrames, and the output alone the largest vocoder bucket.
            const double b = std::ceil(static_cast<double>(p) / n * m / speed);
            onePass = p + b <= C::maxFrames && b <= C::vocoderBuckets.back();
        }
    }
    std::vector<std::vector<int>> spans;
    if (onePass) {
        spans.push_back(tokenIds);
    } else {
        const int f = LuxTtsContinuation::maxSpanTokens(p, n, speed);
        const double r = static_cast<double>(p) / std::max(n, 1);
        // maxSpanTokens never returns less than 1, so a prompt that leaves no useful room shows up
        // here as a tiny span. Long silence in the clip raises the frames per token and shrinks
        // the spans in the same way.
        if (!(r <= C::maxPromptFramesPerToken) || f < C::minimumSpanTokens) {
            throw LuxTtsError::inputTooLong("prompt yields " + formatFixed(r, 1) +
                                            " mel frames per token (plausible \u2264 12) at speed " +
                                            luxTtsDescribe(speed) + ", leaving spans of " + std::to_string(f) +
                                            " tokens (minimum 8); trim prompt silence or check that the transcript "
                                            "matches the clip");
        }
        spans = LuxTtsContinuation::chunks(tokenIds, f, boundaryIds);
        logger.info("LuxTTS continuation synthesis: " + std::to_string(m) + " target tokens in " +
                    std::to_string(spans.size()) + " balanced spans (\u2264 " + std::to_string(f) + " tokens each)");
    }

    std::vector<int> lengths;
    for (const auto& span : spans) lengths.push_back(static_cast<int>(span.size()));
    // Has one entry per span, in the same order, so it can be indexed with i below.
    const std::vector<int> extra = LuxTtsContinuation::spanPauseAllowances(lengths, extraPausePositions);

    LuxTtsSynthesisResult chain;
    chain.sampleRate = C::outputSampleRate;
    if (spans.empty()) return chain;

    // The first span speaks from the caller's prompt. Both variables are replaced together at the
    // end of each round, so audio and tokens keep matching.
    std::vector<float> spanPrompt = prompt;
    std::vector<int> spanPromptIds = promptTokenIds;
    const std::size_t count = spans.size();
    const AudioConverter to24k(static_cast<double>(C::melSampleRate));
    for (std::size_t i = 0; i < count; ++i) {
        const auto& span = spans[i];
        // A span with one inner comma and one bracket position may hold 2 pauses; only those
        // beyond that count as spurious.
        const int allowance = extra[i] + LuxTtsContinuation::expectedPauseCount(span, pauseIds, boundaryIds);
        const std::string label = "span " + std::to_string(i + 1) + "/" + std::to_string(count);
        // Later spans take their pace from the previous span's audio, which already reflects the
        // speed. A prompt at 4 frames per token and speed 2 gives about 2, and applying the speed
        // again would give 1.
        const float spanSpeed = i == 0 ? speed : 1.0f;
        // Draw k of span i uses this value plus k, so the same call repeats the same seeds.
        // Unsigned arithmetic wraps on overflow.
        const std::uint64_t spanSeed = seed + C::continuationSeedStride * static_cast<std::uint64_t>(i);
        // Fills SPEECH as well as returning the count. Fewer pauses than allowed give 0, not a
        // negative score.
        const auto spurious = [&](const LuxTtsSynthesisResult& result, LuxTtsContinuation::SpeechRuns& speech) {
            speech = LuxTtsContinuation::speechRuns(result.samples, C::outputSampleRate);
            return std::max(0, LuxTtsContinuation::innerPauseCount(speech, C::outputSampleRate) - allowance);
        };

        // Cancellation takes effect between passes; a pass is not given the token and runs to its
        // end.
        cancel.throwIfCancelled();
        SpanPass best;
        best.result = pass(spanPromptIds, span, spanPrompt, spanSpeed, spanSeed);
        best.residualPauses = spurious(best.result, best.speech);
        int redraws = 0;
        if (best.residualPauses > 0 && maxRedraws > 0) {
            // Runs at most maxRedraws times; the guard above makes that at least 1, so the
            // equality test that ends the loop is reached.
            for (int k = 1;; ++k) {
                logger.info("LuxTTS " + label + ": " + std::to_string(best.residualPauses) +
                            " spurious pause(s) beyond the " + std::to_string(allowance) +
                            " the text allows; re-drawing (attempt " + std::to_string(k) + ")");
                cancel.throwIfCancelled();
                SpanPass next;
                next.result =
                    pass(spanPromptIds, span, spanPrompt, spanSpeed, spanSeed + static_cast<std::uint64_t>(k));
                next.residualPauses = spurious(next.result, next.speech);
                redraws = k;
                const bool clean = next.residualPauses == 0;
                // Ties keep the earlier pass. With residuals of 3, then 1, 1 and 2 over three
                // re-draws, the first re-draw is kept, with 1 pause left and 3 re-draws reported.
                if (next.residualPauses < best.residualPauses) best = std::move(next);
                if (clean || k == maxRedraws) break;
            }
            if (best.residualPauses > 0) {
                logger.warning("LuxTTS " + label + ": " + std::to_string(best.residualPauses) +
                               " spurious pause(s) remain after " + std::to_string(redraws) +
                               " re-draws; keeping the cleanest pass");
            }
        }

        // A single span is returned as the pass made it, untrimmed and with its own frame counts.
        // The explicit move is needed because a member of a local is not moved by a plain return.
        if (count == 1) {
            best.result.redraws = redraws;
            best.result.residualPauses = best.residualPauses;
            return std::move(best.result);
        }

        const auto& out = best.result.samples;
        const int total = static_cast<int>(out.size());
        int start = 0;
        int end = total;
        // Without any speech run there is nothing to trim to, so the whole pass is kept.
        if (!best.speech.runs.empty()) {
            const int w = best.speech.windowSize;
            // As long as the crossfade, so that the blend falls mainly on the quiet edge beside
            // the speech rather than on the speech itself.
            const int margin = static_cast<int>(best.result.sampleRate * C::continuationCrossfadeSeconds);
            // Converts windows to samples: a run starting at window 30 of 240 samples starts at
            // sample 7200. The first span keeps its lead-in because nothing precedes it.
            start = i == 0 ? 0 : std::max(0, w * best.speech.runs.front().start - margin);
            // A tail after pause punctuation is the pause the text asks for. After a cut between
            // words it would be a false gap, so it is trimmed.
            const bool keepTail =
                i + 1 == count || LuxTtsContinuation::endsWithPausePunctuation(span, pauseIds, boundaryIds);
            end = keepTail ? total : std::min(total, w * best.speech.runs.back().end + margin);
            // Keeps the length passed to subspan from going below zero.
            end = std::max(end, start);
        }
        LuxTtsContinuation::appendWithCrossfade(
            std::span<const float>(out).subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
            chain.samples, static_cast<int>(C::outputSampleRate * C::continuationCrossfadeSeconds));
        // Only the first prompt came from the caller; later ones are earlier output, already
        // counted in generatedFrames.
        if (i == 0) chain.promptFrames = best.result.promptFrames;
        chain.generatedFrames += best.result.generatedFrames;
        chain.redraws += redraws;
        chain.residualPauses += best.residualPauses;

        if (i + 1 < count) {
            try {
                // Takes the whole pass, not the trimmed part, because generatedFrames counts all
                // of it and sets the prompt length below.
                spanPrompt = to24k.resample(out, static_cast<double>(best.result.sampleRate));
            } catch (const std::exception& e) {
                throw LuxTtsError::inferenceFailed("continuation prompt resample", e.what());
            }
            // Resampling need not give an exact number of hops. Fixing the length keeps the next
            // prompt's frame count equal to what this pass generated.
            LuxTtsContinuation::fitPromptLength(spanPrompt, best.result.generatedFrames);
            spanPromptIds = span;
        }
    }
    // Counts frames as the passes made them, so trimmed edges and crossfaded overlaps are included
    // and the joined audio can be shorter.
    chain.featuresLength = chain.generatedFrames + chain.promptFrames;
    return chain;
}

}  // namespace vd::speech

/*
 * Turns a text into audio by working out the voice's token budget, picking one of two kinds of
 * session and wrapping it in a frame stream. The overloads that take a voice by name look its data
 * up in the model store and forward to those that take the data itself. synthesize builds on
 * synthesizeStreaming: it drains the stream, joins the samples, optionally filters them and
 * encodes the WAV bytes. Apart from the logger nothing here outlives a call; the state of a run
 * sits in the session.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesis.hpp"

#include <algorithm>
#include <chrono>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Elapsed.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioWAV.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSessionFields.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/Shared/AudioPostProcessor.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech::PocketTtsSynthesizer {
namespace {

// One cache length feeds both the token limit and the chunker, so the two budget against the same
// number of positions.
constexpr std::int64_t kCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr double kRate = static_cast<double>(PocketTtsConstants::audioSampleRate);

// Built on the first call; C++ initialises a function-local static once even when several threads
// arrive together.
const AppLogger& synthesisLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

}  // namespace

PocketTtsFrameStream synthesizeStreaming(const Context& context, std::string_view text, const PocketTtsDadezData& dadez,
                                         std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                         std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                         const vd::exec::CancelToken& parent) {
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw PocketTTSError::processingFailed(*tooLong);
    auto& store = modelStoreOf(context);
    synthesisLogger().info("PocketTTS streaming synthesis with custom dadez: '" + std::string(text) + "'");
    // Computed before the placement is examined, so a bad limit or a voice without room throws on
    // either path before a session exists.
    const auto position = dadezCachePosition(dadez);
    const auto tokenLimit = effectiveMaxTokensPerChunk(maxTokensPerChunk, position, kCapacity);
    if (store.placement() == PocketTtsModelPlacement::aneState) {
        auto session =
            makeStateSession(context, dadez, temperature.value_or(PocketTtsLanguages::defaultTemperature(language)),
                             seed, language, tokenLimit);
        // The session gets the whole text in one piece, and finish follows at once because this
        // call has no more text to add.
        session->enqueue(std::string(text));
        session->finish();
        return PocketTtsFrameStream(std::move(session));
    }
    auto r = gatherModelResources(context, temperature, seed, language);
    // The tokenizer is reached through r.constants, so the text is cut before r goes to
    // takeModelResources. std::min keeps the preferred size within the limit: when the voice
    // leaves room for 20 tokens, chunks are not merged towards a larger size.
    auto chunks = chunkTextWithMetadata(text, r.constants->tokenizer, tokenLimit,
                                        std::min<std::int64_t>(tokenLimit, PocketTtsConstants::preferredTokensPerChunk),
                                        position, language, kCapacity);
    PocketTtsSession::Fields f;
    takeModelResources(f, r, language);
    f.maxTokensPerChunk = tokenLimit;
    f.dadezCachePosition = position;
    f.mimiState = std::move(r.mimiState);
    f.rng = r.rng;
    f.stream = PocketTtsSession::Fields::Stream{dadez, std::move(chunks)};
    // The fields must be complete here, since create consumes them. Generation then starts under
    // the caller's token before the stream is handed back.
    auto session = PocketTtsSession::create(std::move(f));
    session->start(parent);
    return PocketTtsFrameStream(std::move(session));
}

PocketTtsFrameStream synthesizeStreaming(const Context& context, std::string_view text, const std::string& dadez,
                                         std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                         std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                         const vd::exec::CancelToken& parent) {
    // The lookup runs under the same token as the generation that follows, so one cancellation
    // covers both.
    const auto data = modelStoreOf(context).dadezData(dadez, parent);
    return synthesizeStreaming(context, text, data, temperature, seed, maxTokensPerChunk, language, parent);
}

SynthesisResult synthesize(const Context& context, std::string_view text, const PocketTtsDadezData& dadez,
                           std::optional<float> temperature, std::optional<std::uint64_t> seed, bool deEss,
                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                           const vd::exec::CancelToken& cancel) {
    // synthesizeStreaming makes this check too; making it here first keeps an over-long text out
    // of the log line below.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw PocketTTSError::processingFailed(*tooLong);
    synthesisLogger().info("PocketTTS synthesizing with custom dadez: '" + std::string(text) + "'");
    const auto start = std::chrono::steady_clock::now();
    const float resolved = temperature.value_or(PocketTtsLanguages::defaultTemperature(language));
    auto stream = synthesizeStreaming(context, text, dadez, resolved, seed, maxTokensPerChunk, language, cancel);
    SynthesisResult result;
    // An empty result from next ends the loop, while an exception leaves the function and drops
    // the samples gathered so far. frameCount runs on across chunks, unlike the numbers the frames
    // carry.
    while (auto frame = stream.next(cancel)) {
        result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
        ++result.frameCount;
    }
    // Generation under a cancelled token ends its stream quietly; what came
    // so far is not the whole text.
    cancel.throwIfCancelled();
    synthesisLogger().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                           formatFixed(vd::exec::secondsSince(start), 2) + "s");
    // Filtering changes the samples in place and must come before the encoding, so that
    // result.samples and result.audio hold the same sound.
    if (deEss) AudioPostProcessor::applyTtsPostProcessing(result.samples, static_cast<float>(kRate), -3.0f, false);
    result.audio = AudioWAV::data(result.samples, kRate, true);
    synthesisLogger().info("Audio duration: " + formatFixed(static_cast<double>(result.samples.size()) / kRate, 2) +
                           "s");
    return result;
}

SynthesisResult synthesize(const Context& context, std::string_view text, const std::string& dadez,
                           std::optional<float> temperature, std::optional<std::uint64_t> seed, bool deEss,
                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                           const vd::exec::CancelToken& cancel) {
    const auto data = modelStoreOf(context).dadezData(dadez, cancel);
    return synthesize(context, text, data, temperature, seed, deEss, maxTokensPerChunk, language, cancel);
}

}  // namespace vd::speech::PocketTtsSynthesizer

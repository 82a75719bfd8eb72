/*
 * Runs a session's generation task: one loop takes texts from the stream, cleans and chunks them,
 * and hands each chunk to generateChunk, which drives the engine and sends frames back through the
 * same stream. The shared Core holds the engine, the voice snapshot and the random generator, so
 * chunks run strictly one after another. Within a chunk the order is reset, prefill, read the
 * position, then step. An exception from a text's processing fails the stream and ends the loop.
 */
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallSession.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/text/Text.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace vd::speech {

namespace S = PocketTtsSynthesizer;
using S::AudioFrame;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSmallSession");
    return instance;
}

// The pack's dashes read as pauses and its curly apostrophes as straight
// ones; then the ends are trimmed.
std::string defaultClean(std::string_view text) {
    std::string out = vd::text::replaceAll(text, "\u2013", ",");
    out = vd::text::replaceAll(out, "\u2014", ",");
    out = vd::text::replaceAll(out, "\u2019", "'");
    out = vd::text::replaceAll(out, "\u2018", "'");
    return out;
}

// The sum is clamped instead of wrapping, so a huge tail means "never stop early" rather than a
// negative step. Overflow needs both operands of the same sign, so the sign of b alone picks the
// limit.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// The engine's position as a slot number; a position that is none (a
// model's NaN) counts as the cache being full.
std::int64_t slot(float position, std::int64_t capacity) {
    // Written as a negated test because any comparison with NaN is false; this catches NaN and
    // negative positions together. With capacity 512 a NaN gives 512, hence a budget of 0 and the
    // cache-exhausted error.
    if (!(position >= 0)) return capacity;
    // The cap keeps the cast defined for an infinite or enormous position, since converting an
    // out-of-range float to an integer is undefined.
    if (position >= static_cast<float>(capacity)) return static_cast<std::int64_t>(std::min<double>(position, 1e18));
    return static_cast<std::int64_t>(position);
}

}  // namespace

struct PocketTtsSmallSession::Core {
    // ramp reads f.constants, so f must stay declared before ramp: members are initialised in
    // declaration order.
    explicit Core(Fields fields) : f(std::move(fields)), ramp(f.constants->arch.fadeInRamp()) {}

    Fields f;
    std::vector<float> ramp;
    // The running task's texts and frames (set when it starts).
    Stream* stream = nullptr;

    // Valid only once the task has set stream; before that the pointer is null.
    bool isCancelled() const { return stream->isCancelled(); }
    void generateLoop();
    void generateChunk(const S::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                       std::int64_t utterance);
};

// Checks the pointers before Core is built, because Core's constructor already dereferences
// constants.
std::shared_ptr<PocketTtsSmallSession::Core> PocketTtsSmallSession::makeCore(Fields fields) {
    if (!fields.engine || !fields.constants || !fields.dadezSnapshot)
        throw PocketTTSError::processingFailed("PocketTTS small session made without its engine, pack or voice");
    return std::make_shared<Core>(std::move(fields));
}

PocketTtsSmallSession::PocketTtsSmallSession(Fields fields) : PocketTtsSmallSession(makeCore(std::move(fields))) {}

// The lambda captures its own copy of the shared pointer, so a task still holding it keeps the
// Core alive after core_ is gone. The base is built first, which is why moving core into core_
// afterwards is harmless.
PocketTtsSmallSession::PocketTtsSmallSession(std::shared_ptr<Core> core)
    : PocketTtsStreamingSession([core](Stream& stream) {
          core->stream = &stream;
          core->generateLoop();
      }),
      core_(std::move(core)) {}

PocketTtsSmallSession::~PocketTtsSmallSession() { cancel(); }

void PocketTtsSmallSession::Core::generateLoop() {
    const auto& state = f.constants->state;
    std::int64_t utterance = 0;
    while (true) {
        const auto text = stream->nextText();
        if (!text) break;
        const std::string cleaned = f.textNormalizer ? f.textNormalizer(*text) : defaultClean(*text);
        const std::string trimmed(vd::text::trimWhitespace(cleaned));
        // A text that is blank after cleaning uses up no utterance index, so the indices on the
        // frames stay consecutive.
        if (trimmed.empty()) continue;
        try {
            // The voice prompt already fills part of the cache, so its position goes into the
            // chunk limit. The preferred size is then capped by that limit so it can't exceed it.
            const auto maxTokens =
                S::effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, f.dadezPosition, state.kvCacheLen);
            const auto chunks =
                S::chunkTextWithMetadata(trimmed, f.constants->tokenizer, maxTokens,
                                         std::min<std::int64_t>(maxTokens, PocketTtsConstants::preferredTokensPerChunk),
                                         f.dadezPosition, PocketTtsLanguage::english, state.kvCacheLen);
            logger().info("Small session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
            // Called once per text and not per chunk, so that the codec state carries over chunk
            // borders.
            f.engine->beginUtterance();
            const auto count = static_cast<std::int64_t>(chunks.size());
            for (std::int64_t i = 0; i < count && !isCancelled(); ++i)
                generateChunk(chunks[static_cast<std::size_t>(i)], i, count, utterance);
        } catch (...) {
            stream->fail(std::current_exception());
            return;
        }
        ++utterance;
    }
    stream->finish();
}

void PocketTtsSmallSession::Core::generateChunk(const S::TextChunk& chunk, std::int64_t chunkIndex,
                                                std::int64_t chunkCount, std::int64_t utterance) {
    const auto& arch = f.constants->arch;
    const auto capacity = f.constants->state.kvCacheLen;
    const auto prepared = S::normalizeText(chunk.text, chunk.isMidSentence, PocketTtsLanguage::english);
    const auto ids = f.constants->tokenizer.encode(prepared.text);
    const auto conditioning = f.constants->embed(ids);
    auto& engine = *f.engine;
    // The snapshot must be restored before the prefill: it replaces what the previous chunk left
    // in the cache, and the text is then conditioned on the voice.
    engine.reset(*f.dadezSnapshot);
    engine.prefill(conditioning, static_cast<std::int64_t>(ids.size()));
    const auto position = slot(engine.position(), capacity);
    logger().info("Small chunk " + std::to_string(chunkIndex) + ": '" + prepared.text + "' (" +
                  std::to_string(ids.size()) + " tokens, KV at " + std::to_string(position) + ")");

    // Clamped at 0 when the prefill has reached or passed the capacity; the loop then makes no
    // frame and the check after it throws.
    const auto budget = std::max<std::int64_t>(capacity - position, 0);
    const auto maxFrames = std::min(budget, S::estimateMaxFrames(prepared.text));
    const auto tail = saturatingAdd(prepared.framesAfterEos, arch.framesAfterEosExtra());
    std::vector<float> sequence = f.constants->bosEmbedding;
    std::vector<float> noise(static_cast<std::size_t>(arch.ldim));
    std::optional<std::int64_t> eosStep;
    for (std::int64_t step = 0; step < maxFrames; ++step) {
        if (isCancelled()) break;
        S::flowNoise(f.temperature, f.rng, noise);
        auto frame = engine.generateDecodeFrame(sequence, noise);
        // An end signal in the first frames is ignored, and only the first accepted one counts, so
        // later high logits don't push the stop further out.
        if (!eosStep && step >= arch.minFramesBeforeEos && frame.eosLogit > arch.eosThreshold) {
            eosStep = step;
            logger().info("Small chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
        }
        // With EOS at step 40 and a tail of 3, steps 40, 41 and 42 are sent and step 43 is
        // dropped. A tail of 0 drops the EOS frame itself.
        if (eosStep && step >= saturatingAdd(*eosStep, tail)) break;
        AudioFrame out;
        out.samples = std::move(frame.audio);
        if (step == 0 && !ramp.empty()) {
            const auto n = std::min(out.samples.size(), ramp.size());
            for (std::size_t i = 0; i < n; ++i) out.samples[i] *= ramp[i];
        }
        out.frameIndex = step;
        out.chunkIndex = chunkIndex;
        out.chunkCount = chunkCount;
        out.utteranceIndex = utterance;
        stream->send(std::move(out));
        // Each step is fed the latent of the one before; only the first takes the BOS embedding.
        sequence = std::move(frame.latent);
    }
    // Must precede the budget check, or a cancelled chunk could be reported as an exhausted cache.
    if (isCancelled()) return;
    // Equality means the cache, not the estimate, set the limit. With a budget of 50, EOS at 45
    // and a tail of 5, steps 45 to 49 were all sent, so the chunk is complete; EOS at 46 would
    // throw.
    if (maxFrames == budget) {
        if (eosStep && budget >= saturatingAdd(*eosStep, tail)) return;
        throw PocketTTSError::processingFailed(
            "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
            std::to_string(position) + ", capacity " + std::to_string(capacity));
    }
    // Stopping at the estimate is not an error: the frames sent stand and the next chunk follows.
    if (!eosStep)
        logger().warning("Small chunk " + std::to_string(chunkIndex) + " reached the frame limit (" +
                         std::to_string(maxFrames) + ") without EOS");
}

}  // namespace vd::speech

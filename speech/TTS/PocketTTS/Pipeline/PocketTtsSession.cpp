/*
 * Turns text into audio frames, working chunk by chunk through one of two model back ends. The
 * loop takes either the ready-made chunks of a whole text's stream or texts as they arrive, which
 * it trims and cuts itself. Both back ends put the voice and then the chunk's text into the
 * transformer cache, then hand a step callback and a latent callback to one shared frame loop.
 * That loop runs the model, watches for end of speech, decodes latents to samples and sends the
 * frames. The cache restarts from the voice for each chunk, while the Mimi state and the noise
 * generator run on, so chunks must be generated in order and by one task.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSessionFields.hpp"

#include <algorithm>
#include <cmath>

#include "platform/text/Text.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace vd::speech {
namespace {

using PocketTtsSynthesizer::AudioFrame;
// Voice, text and generated frames share these positions, so a longer voice or chunk leaves room
// for fewer frames.
constexpr std::int64_t kCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t kWidth = PocketTtsConstants::transformerDim;

const AppLogger& sessionLogger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

// A whole text's stream logs as the synthesiser.
const AppLogger& streamLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// Ends the current chunk by throwing; generateLoop() decides how the error reaches the frames'
// reader.
[[noreturn]] void fail(const std::string& message) { throw PocketTTSError::processingFailed(message); }

// Lays the rows end to end, as the batched prefills expect: 3 rows of 1,024 become 3,072 floats.
// The callers pass the row count separately, so a row of another width would shift all that follow
// it.
std::vector<float> flatten(const std::vector<std::vector<float>>& rows) {
    std::vector<float> flat;
    flat.reserve(rows.size() * static_cast<std::size_t>(kWidth));
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

}  // namespace

// What the generation task works on. The task's closure and the session both hold it, and it
// points back to the stream with a plain pointer, so there is no ownership cycle.
struct PocketTtsSession::Core {
    explicit Core(Fields fields) : f(std::move(fields)) {}

    // Mostly read-only once the task runs; the exceptions are the Mimi state and the noise
    // generator, which move on with the frames and are not reset between chunks.
    Fields f;
    // The running task's texts and frames (set when it starts).
    Stream* stream = nullptr;
    // Both are made when the first chunk needs them and then kept: the engine is rewound to the
    // snapshot for each chunk instead of conditioning on the voice again.
    std::unique_ptr<PocketTtsStateEngine> engine;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> dadezSnapshot;

    // Needs the stream pointer, so it may be called only from within the running task.
    bool isCancelled() const { return stream->isCancelled(); }
    void generateLoop();
    void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                       std::int64_t utterance);
    void generateChunkKV(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                         std::int64_t utterance);
    void generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex,
                               std::int64_t chunkCount, std::int64_t utterance);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& stateDadezFp16Snapshot(PocketTtsStateEngine& engine);

    // A chunk ready for conditioning: the normalized text, the frames to keep after end of speech,
    // and one embedding row per token.
    struct Prepared {
        std::string text;
        std::int64_t framesAfterEos = 1;
        std::vector<std::vector<float>> embeddings;
    };
    Prepared prepare(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex, bool stateful) const;

    // STEP runs one model step and gives its end-of-speech logit; LATENT
    // gives that step's latent (called only for frames that are kept).
    template <typename Step, typename Latent>
    void frameLoop(std::int64_t position, std::int64_t framesAfterEos, const std::string& chunkText,
                   std::int64_t chunkIndex, std::int64_t chunkCount, std::int64_t utterance, bool stateful, Step&& step,
                   Latent&& latent);
};

// The constructor is private, so make_unique cannot reach it. Generation begins only with start().
std::unique_ptr<PocketTtsSession> PocketTtsSession::create(Fields fields) {
    return std::unique_ptr<PocketTtsSession>(new PocketTtsSession(std::make_shared<Core>(std::move(fields))));
}

// The base is built before core_, so the closure takes a copy of the pointer and the parameter is
// still there to be moved into core_ afterwards.
PocketTtsSession::PocketTtsSession(std::shared_ptr<Core> core)
    : PocketTtsStreamingSession([core](Stream& stream) {
          // Must come before generateLoop(), whose first cancel check already goes through this
          // pointer.
          core->stream = &stream;
          core->generateLoop();
      }),
      core_(std::move(core)) {}

PocketTtsSession::~PocketTtsSession() { cancel(); }

// Has two modes. With f.stream set, the chunks are known beforehand and an exception leaves this
// function; otherwise texts are pulled until there are no more, and a chunk's exception is passed
// to the stream here.
void PocketTtsSession::Core::generateLoop() {
    if (f.stream) {
        const auto count = static_cast<std::int64_t>(f.stream->chunks.size());
        // An utterance of -1 tells frameLoop() to leave the frames' utterance index unset, as a
        // whole text's stream has just one text.
        for (std::int64_t i = 0; i < count && !isCancelled(); ++i)
            generateChunk(f.stream->chunks[static_cast<std::size_t>(i)], i, count, -1);
        stream->finish();
        return;
    }
    std::int64_t utterance = 0;
    while (true) {
        const auto text = stream->nextText();
        if (!text) break;
        const std::string trimmed(vd::text::trimWhitespace(*text));
        // Blank texts do not use up an utterance index: "A", "  ", "B" give utterances 0 and 1.
        if (trimmed.empty()) continue;
        // The preferred size is capped by the session's own limit, so a voice that leaves little
        // room lowers both. The voice's position goes in as well, because the chunk has to fit
        // behind it in the cache.
        const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(
            trimmed, f.constants->tokenizer, f.maxTokensPerChunk,
            std::min<std::int64_t>(f.maxTokensPerChunk, PocketTtsConstants::preferredTokensPerChunk),
            f.dadezCachePosition, f.language, kCapacity);
        sessionLogger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
        const auto count = static_cast<std::int64_t>(chunks.size());
        for (std::int64_t i = 0; i < count; ++i) {
            if (isCancelled()) break;
            try {
                generateChunk(chunks[static_cast<std::size_t>(i)], i, count, utterance);
            } catch (...) {
                // Returns without finish(), so the stream ends with the error and not as a
                // completed one.
                stream->fail(std::current_exception());
                return;
            }
        }
        // Counts texts, not chunks: all chunks of one text carry the same index.
        ++utterance;
    }
    stream->finish();
}

void PocketTtsSession::Core::generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex,
                                           std::int64_t chunkCount, std::int64_t utterance) {
    // This model layer always has states and functions: the state placement
    // needs no system check here.
    if (f.stateModels) return generateChunkStateful(chunk, chunkIndex, chunkCount, utterance);
    // Checked here because the key/value path dereferences these without further tests. A session
    // must bring the conditioned voice snapshot; a whole text's stream may lack it, since it
    // conditions on its voice for each chunk. The prefill model and keys are optional.
    if (!f.condModel || !f.stepModel || !f.flowModel || !f.condLayerKeys || !f.flowlmLayerKeys ||
        (!f.dadezKVSnapshot && !f.stream) || !f.bosEmb)
        fail("PocketTTS session misconfigured: IO models missing");
    generateChunkKV(chunk, chunkIndex, chunkCount, utterance);
}

PocketTtsSession::Core::Prepared PocketTtsSession::Core::prepare(const PocketTtsSynthesizer::TextChunk& chunk,
                                                                 std::int64_t chunkIndex, bool stateful) const {
    // Both back ends come through here, so this one check covers the decoder that frameLoop()
    // dereferences.
    if (!f.mimiModel) fail("PocketTTS session misconfigured: IO models missing");
    // The normalized text is what gets logged and tokenized. The frame estimate is made later from
    // the chunk's original text, so changing the normalization does not move that limit.
    auto prepared = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, f.language);
    if (f.stream)
        streamLogger().info("Stream chunk " + std::to_string(chunkIndex + 1) + "/" +
                            std::to_string(f.stream->chunks.size()) + ": '" + prepared.text + "'");
    else
        sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + (stateful ? " (state)" : "") + ": '" +
                             prepared.text + "'");
    const auto ids = f.constants->tokenizer.encode(prepared.text);
    return {prepared.text, prepared.framesAfterEos, PocketTtsSynthesizer::embedTokens(ids, *f.constants)};
}

void PocketTtsSession::Core::generateChunkKV(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex,
                                             std::int64_t chunkCount, std::int64_t utterance) {
    const auto prepared = prepare(chunk, chunkIndex, false);
    // Every chunk starts from the voice alone: a whole text's stream
    // conditions a fresh cache on it, a session copies its conditioned one.
    auto state = f.stream ? PocketTtsSynthesizer::prefillKVCache(
                                f.stream->dadez, prepared.embeddings, f.constants->bosBeforeDadez, *f.condModel,
                                *f.condLayerKeys, f.condPrefillModel.get(), f.condPrefillLayerKeys, f.useCondPrefill)
                          : PocketTtsSynthesizer::cloneKVCacheState(*f.dadezKVSnapshot);
    // A stream's text already went in with prefillKVCache() above, and adding it again would
    // condition the model on it twice. A session's snapshot holds the voice alone, so its text is
    // added here.
    if (!f.stream && !prepared.embeddings.empty()) {
        // With prefill keys the whole text goes in as one batch, through the conditioner itself
        // when there is no separate prefill model. Otherwise the tokens go in one at a time and in
        // order, each step building on the cache the last one left.
        if (f.useCondPrefill && f.condPrefillLayerKeys) {
            const auto flat = flatten(prepared.embeddings);
            auto& model = f.condPrefillModel ? *f.condPrefillModel : *f.condModel;
            PocketTtsSynthesizer::runCondPrefill(flat, static_cast<std::int64_t>(prepared.embeddings.size()), state,
                                                 model, *f.condPrefillLayerKeys);
        } else {
            for (const auto& row : prepared.embeddings)
                PocketTtsSynthesizer::runCondStep(row, 0, state, *f.condModel, *f.condLayerKeys);
        }
    }
    // Read after conditioning, so it counts voice and text together; at 156, for example, 356 of
    // the 512 positions are left for frames.
    const auto position = PocketTtsSynthesizer::kvCachePosition(state);
    // The first input has no latent before it, so a start value stands in. Which form it takes
    // follows from the keys discovered on the step model.
    auto sequence = f.flowlmLayerKeys->vCacheKeys
                        ? PocketTtsSynthesizer::createSequenceFromLatent(f.constants->bosEmbedding)
                        : PocketTtsSynthesizer::createNaNSequence();
    // Carries a step's output over to the latent callback; frameLoop() runs the step first, so it
    // is set by the time it is read.
    std::optional<vd::ml::MultiArray> transformerOut;
    frameLoop(
        position, prepared.framesAfterEos, chunk.text, chunkIndex, chunkCount, utterance, false,
        [&] {
            auto result =
                PocketTtsSynthesizer::runFlowLMStep(sequence, *f.bosEmb, state, *f.stepModel, *f.flowlmLayerKeys);
            transformerOut = result.transformerOut;
            return result.eosLogit;
        },
        [&] {
            // Flow decoding, and with it the use of the noise generator, happens just for kept
            // frames. The latent then becomes the next step's input; without that assignment every
            // step would start from the same one.
            auto latent = PocketTtsSynthesizer::flowDecode(*transformerOut, f.temperature, *f.flowModel, f.rng);
            sequence = PocketTtsSynthesizer::createSequenceFromLatent(latent);
            return latent;
        });
}

// Builds the engine once and gives the same one afterwards, so its state carries over between
// calls and callers must reset it before a new chunk.
PocketTtsStateEngine& PocketTtsSession::Core::stateEngine() {
    if (!engine) {
        if (!f.stateModels) fail("PocketTTS state session missing multifunction models");
        engine =
            std::make_unique<PocketTtsStateEngine>(*f.stateModels, PocketTtsLanguages::transformerLayers(f.language));
    }
    return *engine;
}

// Builds the voice's starting state once, in one of three ways: converted from a ready cache
// snapshot, captured from a zeroed engine when the prompt is empty, or captured after running the
// prompt through the engine. The last two overwrite the engine's state, so this must come before
// the chunk's own reset.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::Core::stateDadezFp16Snapshot(PocketTtsStateEngine& e) {
    if (dadezSnapshot) return *dadezSnapshot;
    if (!f.stateDadezData) fail("PocketTTS state session missing dadez data");
    const auto& dadez = *f.stateDadezData;
    if (dadez.cacheSnapshot) {
        dadezSnapshot = PocketTtsStateEngine::fp16Snapshot(*dadez.cacheSnapshot, e.layers());
    } else if (dadez.promptLength < 1) {
        e.resetToZero();
        dadezSnapshot = e.captureSnapshot();
    } else {
        if (!f.constants->bosBeforeDadez)
            fail("PocketTTS cloned-dadez prefill requires bos_before_dadez constant. Re-download the language pack.");
        const auto& bos = *f.constants->bosBeforeDadez;
        // The rows are joined into one flat buffer below, where a start row of another width would
        // misalign the whole prompt.
        if (static_cast<std::int64_t>(bos.size()) != kWidth)
            fail("bos_before_dadez has " + std::to_string(bos.size()) + " floats, expected 1024");
        const auto needed = static_cast<std::size_t>(dadez.promptLength * kWidth);
        if (dadez.promptLength > kCapacity || dadez.audioPrompt.size() < needed)
            fail("PocketTTS dadez prompt holds " + std::to_string(dadez.audioPrompt.size()) + " values, expected " +
                 std::to_string(dadez.promptLength) + " × 1024");
        // The start row goes in front of the prompt, hence one row more than the prompt length: a
        // prompt of 125 gives 126 rows, or 129,024 floats. Values beyond the stated prompt length
        // are ignored.
        std::vector<float> flat(bos.begin(), bos.end());
        flat.insert(flat.end(), dadez.audioPrompt.begin(),
                    dadez.audioPrompt.begin() + static_cast<std::ptrdiff_t>(needed));
        e.resetToZero();
        e.prefill(flat, dadez.promptLength + 1);
        dadezSnapshot = e.captureSnapshot();
    }
    sessionLogger().info("Session state dadez snapshot ready at position " +
                         std::to_string(static_cast<std::int64_t>(dadezSnapshot->position)));
    return *dadezSnapshot;
}

void PocketTtsSession::Core::generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk,
                                                   std::int64_t chunkIndex, std::int64_t chunkCount,
                                                   std::int64_t utterance) {
    const auto prepared = prepare(chunk, chunkIndex, true);
    auto& e = stateEngine();
    const auto& snapshot = stateDadezFp16Snapshot(e);
    const auto flat = flatten(prepared.embeddings);
    // Drops the previous chunk's text and frames, or whatever building the snapshot left in the
    // engine. The prefill must follow it, as the text continues from the voice's position.
    e.reset(snapshot);
    e.prefill(flat, static_cast<std::int64_t>(prepared.embeddings.size()));
    const auto position = static_cast<std::int64_t>(e.position());
    sessionLogger().info("State KV prefilled to position " + std::to_string(position));
    std::vector<float> sequence = f.constants->bosEmbedding;
    std::vector<float> latent;
    frameLoop(
        position, prepared.framesAfterEos, chunk.text, chunkIndex, chunkCount, utterance, true,
        [&] {
            // Here one engine call gives both latent and logit, so noise is drawn for each step,
            // even the last one whose latent is dropped. The explicit cache path draws none for
            // that step.
            const auto noise = PocketTtsSynthesizer::flowNoise(f.temperature, f.rng);
            auto frame = e.generateFrame(sequence, noise);
            latent = std::move(frame.latent);
            return frame.eosLogit;
        },
        [&] {
            sequence = latent;
            return latent;
        });
}

// Runs steps until the tail after end of speech is done, the frame limit is reached or the task is
// cancelled. Running out of cache before the tail is complete is an error; reaching the text's own
// estimate is a normal end.
template <typename Step, typename Latent>
void PocketTtsSession::Core::frameLoop(std::int64_t position, std::int64_t framesAfterEos, const std::string& chunkText,
                                       std::int64_t chunkIndex, std::int64_t chunkCount, std::int64_t utterance,
                                       bool stateful, Step&& step, Latent&& latentOf) {
    // Can be negative when conditioning already passed the capacity. The loop uses the clamped
    // value and so runs no step; the missing end of speech then leads to the error at the end.
    const auto remaining = kCapacity - position;
    const auto cacheLimit = std::max<std::int64_t>(remaining, 0);
    const auto maxFrames = std::min(cacheLimit, PocketTtsSynthesizer::estimateMaxFrames(chunkText));
    const auto tail = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    std::int64_t stepIndex = 0;
    std::int64_t eosStep = 0;
    bool eosSeen = false;
    bool endedByTail = false;
    while (stepIndex < maxFrames && !isCancelled()) {
        const float logit = step();
        // Strictly above the threshold; a NaN logit is no end of speech.
        if (logit > PocketTtsConstants::eosThreshold && !eosSeen) {
            eosSeen = true;
            eosStep = stepIndex;
            if (f.stream)
                streamLogger().info("Stream chunk " + std::to_string(chunkIndex + 1) + " EOS at step " +
                                    std::to_string(stepIndex));
            else
                sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + (stateful ? " (state)" : "") +
                                     " EOS at step " + std::to_string(stepIndex));
        }
        // Tested after the step but before decoding. With end of speech at step 40 and a tail of
        // 3, frames 40 to 42 are still sent and step 43 ends the loop, which makes 43 frames.
        if (eosSeen && stepIndex >= eosStep + tail) {
            endedByTail = true;
            break;
        }
        const auto latent = latentOf();
        AudioFrame frame;
        // Advances the shared decoder state, so latents must be decoded once each and in the order
        // they were generated.
        frame.samples = PocketTtsSynthesizer::runMimiDecoder(latent, f.mimiState, *f.mimiModel, f.mimiKeys);
        // Starts again at 0 for each chunk; only together with the chunk and utterance indexes
        // does it place a frame.
        frame.frameIndex = stepIndex;
        frame.chunkIndex = chunkIndex;
        frame.chunkCount = chunkCount;
        if (utterance >= 0) frame.utteranceIndex = utterance;
        stream->send(std::move(frame));
        ++stepIndex;
    }
    // A cancelled task ends quietly, whatever bounded the chunk.
    if (isCancelled() || endedByTail || maxFrames != cacheLimit) return;
    // The loop used up the cache here. With 100 positions left and a tail of 5, end of speech at
    // step 95 still got all its 100 frames and lacked just the step that would have ended the
    // loop, so it passes. At step 96 one frame is missing, and it fails.
    if (!eosSeen || remaining < eosStep + tail)
        fail(
            "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
            "position " +
            std::to_string(position) + ", capacity 512");
}

}  // namespace vd::speech

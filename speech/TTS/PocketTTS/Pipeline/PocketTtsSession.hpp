#pragma once

// A PocketTTS streaming session: texts go in one by one and come out, in
// order, as 24 kHz frames of 1,920 samples, chunk by chunk, in one voice.
// One generation task per session runs on the shared executor under a
// child cancel token: it cuts each text into token-bounded chunks,
// conditions the model on each chunk on top of the voice, steps the flow
// model until end of speech (plus a few frames), the estimate or the cache's
// 512 positions, and decodes every latent through the Mimi decoder, whose
// state and the noise generator carry on from text to text.
//
// Two back ends: the explicit key/value cache (separate conditioner, flow
// LM and flow decoder models) and the stateful model (PocketTtsStateEngine).
//
// The consumer pulls frames with next(): a frame, nothing at the end, or
// the failed chunk's error (frames before it stay delivered; texts queued
// after it are not spoken). closeFrames() or cancel() stops the task;
// cancel() also waits for it. Frames and texts pile up unbounded: memory
// grows only with queued texts and unread frames.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Channel.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsMimi.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "speech/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace vd::speech {

namespace PocketTtsSynthesizer {

// One streamed piece of audio.
struct AudioFrame {
    std::vector<float> samples;  // 1,920 at 24 kHz
    std::int64_t frameIndex = 0;
    std::int64_t chunkIndex = 0;
    std::int64_t chunkCount = 0;
    std::optional<std::int64_t> utteranceIndex;
};

}  // namespace PocketTtsSynthesizer

class PocketTtsSession {
public:
    // What a builder fills. The key/value path needs the conditioner, flow
    // and flow-decoder models with their keys and the voice's conditioned
    // cache; the stateful path the state models and the voice.
    struct Fields {
        std::shared_ptr<vd::ml::Model> condModel;
        std::shared_ptr<vd::ml::Model> condPrefillModel;
        bool useCondPrefill = false;
        std::shared_ptr<vd::ml::Model> stepModel;
        std::shared_ptr<vd::ml::Model> flowModel;
        std::shared_ptr<vd::ml::Model> mimiModel;
        std::optional<PocketTtsLayerKeys> condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
        std::optional<PocketTtsSynthesizer::KVCacheState> dadezKVSnapshot;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        std::optional<vd::ml::MultiArray> bosEmb;
        float temperature = 0.7f;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk;
        std::int64_t dadezCachePosition = 0;
        PocketTtsSynthesizer::MimiState mimiState;
        SeededRNG rng{0};
        std::optional<PocketTtsStateModels> stateModels;
        std::optional<PocketTtsDadezData> stateDadezData;
    };

    // A session not yet started.
    static std::unique_ptr<PocketTtsSession> create(Fields fields);
    // Cancels the task and waits for it.
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // Starts the generation task (once), its token a child of PARENT.
    void start(const vd::exec::CancelToken& parent = vd::exec::CancelToken());

    // Queues TEXT; dropped once the input was closed.
    void enqueue(std::string text);
    // Closes the input: what was queued is spoken, then the frames end.
    void finish();
    // Stops the task, closes the input and waits for the task to end; the
    // frames then end without error.
    void cancel();

    // The next frame; nothing at the end; the chunk's error when one
    // failed. Throws CancelledError when CANCEL fires first.
    std::optional<PocketTtsSynthesizer::AudioFrame> next(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The consumer goes: the task is cancelled (without waiting).
    void closeFrames();

private:
    struct Core;
    explicit PocketTtsSession(Fields fields);
    // Shared with the generation task, which may outlive a call but never
    // the session: the destructor cancels it and waits.
    std::shared_ptr<Core> core_;
};

}  // namespace vd::speech

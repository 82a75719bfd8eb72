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
// Texts, frames, the task and its cancellation are PocketTtsStreamingSession's:
// a failed chunk's error ends the frames (frames before it stay delivered;
// texts queued after it are not spoken).

#include <memory>

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsStreamingSession.hpp"

namespace vd::speech {

class PocketTtsSession : public PocketTtsStreamingSession {
public:
    // What a builder fills (PocketTtsSessionFields.hpp).
    struct Fields;

    // A session not yet started.
    static std::unique_ptr<PocketTtsSession> create(Fields fields);
    ~PocketTtsSession() override;

private:
    struct Core;
    explicit PocketTtsSession(std::shared_ptr<Core> core);
    // Shared with the generation task, which may outlive a call but never
    // the session: the destructor cancels it and waits.
    std::shared_ptr<Core> core_;
};

}  // namespace vd::speech

#pragma once

// The streaming front of a small pack: texts go in one after another, and
// one stream of 24 kHz frames (frameSize samples each) comes out, in order.
// Every text is cleaned (the Sembrik pack reads it through its normaliser)
// and cut into chunks within the cache's room; every chunk restores the
// voice's key/value snapshot into the session's own engine, prefills the
// chunk's text and steps the engine frame by frame until end of speech (and
// a few frames more), its frame estimate or the cache's capacity. The codec
// state carries on across the chunks of one text; a new text starts it
// afresh. The first frame of every chunk fades in when the pack asks.
//
// Texts, frames, the generation task and its cancellation are
// PocketTtsStreamingSession's: the stream ends after finish() and the last
// text, on cancellation, or with the error that stopped a chunk (frames
// before it stay delivered; later texts are not spoken).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsStreamingSession.hpp"
#include "speech/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "speech/TTS/PocketTTS/PocketTtsTypes.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallEngine.hpp"

namespace vd::speech {

class PocketTtsSmallSession : public PocketTtsStreamingSession {
public:
    // What the manager hands a session.
    struct Fields {
        std::unique_ptr<PocketTtsSmallEngine> engine;
        std::shared_ptr<const PocketTtsSmallConstants> constants;
        // The voice: its cache after its prompt, restored for every chunk.
        std::shared_ptr<const PocketTtsSmallEngine::Fp16Snapshot> dadezSnapshot;
        std::int64_t dadezPosition = 0;
        float temperature = 0;
        SeededRNG rng{0};
        // Replaces the default clean-up of each text when set.
        std::function<std::string(std::string_view)> textNormalizer;
    };

    // A session not yet started. Throws processingFailed when FIELDS lack
    // the engine, the pack or the voice.
    explicit PocketTtsSmallSession(Fields fields);
    ~PocketTtsSmallSession() override;

private:
    struct Core;
    static std::shared_ptr<Core> makeCore(Fields fields);
    explicit PocketTtsSmallSession(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

}  // namespace vd::speech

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
// One generation task per session runs on the shared executor under a
// token of its own. The consumer pulls frames with next(); the stream ends
// after finish() and the last text, on cancellation (closeFrames() or
// cancel()), or with the error that stopped a chunk (frames before it stay
// delivered; later texts are not spoken). Texts and frames pile up
// unbounded: the producer never waits for the consumer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "speech/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "speech/TTS/PocketTTS/PocketTtsTypes.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallEngine.hpp"

namespace vd::speech {

class PocketTtsSmallSession : public PocketTtsFrameSource {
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
    // Cancels the task and waits for it.
    ~PocketTtsSmallSession() override;
    PocketTtsSmallSession(const PocketTtsSmallSession&) = delete;
    PocketTtsSmallSession& operator=(const PocketTtsSmallSession&) = delete;

    // Starts the generation task (once), its token a child of PARENT.
    void start(const vd::exec::CancelToken& parent = vd::exec::CancelToken());
    // Queues TEXT; dropped once the input was closed.
    void enqueue(std::string text);
    // Closes the input: what was queued is spoken, then the frames end.
    void finish();
    // Stops the task, closes the input and waits for the task to end; the
    // frames then end without error. Harmless when repeated.
    void cancel();

    std::optional<PocketTtsSynthesizer::AudioFrame> next(
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) override;
    void closeFrames() override;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace vd::speech

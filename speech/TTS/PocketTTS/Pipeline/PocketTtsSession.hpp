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

#include <memory>
#include <optional>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/PocketTTS/PocketTtsTypes.hpp"

namespace vd::speech {

// What a frame stream reads from: a session of either PocketTTS engine.
class PocketTtsFrameSource {
public:
    virtual ~PocketTtsFrameSource() = default;
    // The next frame; nothing at the end; the error that ended generation.
    // Throws CancelledError when CANCEL fires first.
    virtual std::optional<PocketTtsSynthesizer::AudioFrame> next(
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) = 0;
    // The consumer goes: generation stops at its next check (without
    // waiting).
    virtual void closeFrames() = 0;
};

class PocketTtsSession : public PocketTtsFrameSource {
public:
    // What a builder fills (PocketTtsSessionFields.hpp).
    struct Fields;

    // A session not yet started.
    static std::unique_ptr<PocketTtsSession> create(Fields fields);
    // Cancels the task and waits for it.
    ~PocketTtsSession() override;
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
    std::optional<PocketTtsSynthesizer::AudioFrame> next(
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) override;
    // The consumer goes: the task is cancelled (without waiting).
    void closeFrames() override;

private:
    struct Core;
    explicit PocketTtsSession(Fields fields);
    // Shared with the generation task, which may outlive a call but never
    // the session: the destructor cancels it and waits.
    std::shared_ptr<Core> core_;
};

// The frames of one text, as a stream: next() gives them in order, then
// nothing at the end, or the error that ended generation (frames before it
// stay delivered). Closing it, or letting it go, stops the generation.
class PocketTtsFrameStream {
public:
    explicit PocketTtsFrameStream(std::unique_ptr<PocketTtsFrameSource> session) : session_(std::move(session)) {}
    PocketTtsFrameStream(PocketTtsFrameStream&&) noexcept = default;
    PocketTtsFrameStream& operator=(PocketTtsFrameStream&&) noexcept = default;

    // The next frame; nothing at the end. Throws CancelledError when CANCEL
    // fires first.
    std::optional<PocketTtsSynthesizer::AudioFrame> next(
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        return session_->next(cancel);
    }
    // The consumer goes: generation stops at its next check.
    void close() { session_->closeFrames(); }

private:
    std::unique_ptr<PocketTtsFrameSource> session_;
};

}  // namespace vd::speech

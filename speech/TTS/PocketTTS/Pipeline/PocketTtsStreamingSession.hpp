#pragma once

// What both PocketTTS sessions share: a queue of texts going in, a stream of
// frames coming out, and one generation task on the shared executor under a
// cancel token of its own (a child of the one start() is given), which runs
// the session's own loop over them.
//
// The consumer pulls frames with next(): a frame, nothing at the end, or the
// error that stopped generation (frames before it stay delivered). However
// the frames end (spoken, failed, cancelled, or the consumer gone with
// closeFrames() or by dropping the session), the task is told to stop and
// later texts are dropped; cancel() also waits for the task. Texts and
// frames pile up unbounded: the producer never waits for the consumer.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Channel.hpp"
#include "speech/TTS/PocketTTS/PocketTtsTypes.hpp"

namespace vd::speech {

class PocketTtsStreamingSession {
public:
    // What a session's generation loop reads its texts from and sends its
    // frames to; the task keeps it alive while it runs.
    class Stream {
    public:
        Stream();
        // The session was cancelled or its consumer went: stop.
        bool isCancelled() const { return token_.isCancelled(); }
        // The next queued text; nothing once the input is closed and read,
        // or on cancellation.
        std::optional<std::string> nextText();
        // FRAME to the consumer; dropped once the frames have ended.
        void send(PocketTtsSynthesizer::AudioFrame frame) const { frameWriter_.send(std::move(frame)); }
        // The frames end normally, or with ERROR after those sent.
        void finish() const { frameWriter_.finish(); }
        void fail(std::exception_ptr error) const { frameWriter_.fail(std::move(error)); }

    private:
        friend class PocketTtsStreamingSession;
        vd::exec::CancelToken token_;
        vd::exec::Channel<std::string>::Writer textWriter_;
        std::optional<vd::exec::Channel<std::string>::Reader> textReader_;
        vd::exec::Channel<PocketTtsSynthesizer::AudioFrame>::Writer frameWriter_;
        std::optional<vd::exec::Channel<PocketTtsSynthesizer::AudioFrame>::Reader> frameReader_;
        std::mutex runMutex_;
        std::condition_variable runChanged_;
        bool started_ = false;
        bool running_ = false;
    };

    // Cancels the task and waits for it.
    virtual ~PocketTtsStreamingSession();
    PocketTtsStreamingSession(const PocketTtsStreamingSession&) = delete;
    PocketTtsStreamingSession& operator=(const PocketTtsStreamingSession&) = delete;

    // Starts the generation task (once), its token a child of PARENT.
    void start(const vd::exec::CancelToken& parent = vd::exec::CancelToken());
    // Queues TEXT; dropped once the input was closed.
    void enqueue(std::string text);
    // Closes the input: what was queued is spoken, then the frames end.
    void finish();
    // Stops the task, closes the input and waits for the task to end; the
    // frames then end without error. Harmless when repeated.
    void cancel();

    // The next frame; nothing at the end; the error that ended generation.
    // Throws CancelledError when CANCEL fires first.
    std::optional<PocketTtsSynthesizer::AudioFrame> next(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The consumer goes: generation stops at its next check (without
    // waiting).
    void closeFrames();

protected:
    // LOOP is the session's generation, run once by start() on the shared
    // executor; it holds what it uses. An exception escaping it ends the
    // frames with that error.
    explicit PocketTtsStreamingSession(std::function<void(Stream&)> loop);

private:
    std::shared_ptr<Stream> stream_;
    std::function<void(Stream&)> loop_;
};

// The frames of one text, as a stream: next() gives them in order, then
// nothing at the end, or the error that ended generation (frames before it
// stay delivered). Closing it, or letting it go, stops the generation.
class PocketTtsFrameStream {
public:
    explicit PocketTtsFrameStream(std::unique_ptr<PocketTtsStreamingSession> session) : session_(std::move(session)) {}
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
    std::unique_ptr<PocketTtsStreamingSession> session_;
};

}  // namespace vd::speech

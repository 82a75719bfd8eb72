/*
 * Connects a producer loop on the shared executor to a consumer through two channels, texts in and
 * frames out. The task and the session share one stream object, so the task can outlive a call
 * without pointing back at the session. Cancellation travels by token, while a mutex and condition
 * variable tell cancel() when the task has ended.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsStreamingSession.hpp"

#include "platform/exec/Executor.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech {

PocketTtsStreamingSession::Stream::Stream() {
    auto text = vd::exec::Channel<std::string>::open();
    textWriter_ = text.first;
    textReader_.emplace(std::move(text.second));
    auto frames = vd::exec::Channel<PocketTtsSynthesizer::AudioFrame>::open();
    frameWriter_ = frames.first;
    frameReader_.emplace(std::move(frames.second));
}

std::optional<std::string> PocketTtsStreamingSession::Stream::nextText() {
    try {
        auto text = textReader_->next(token_);
        // Checked again after the read, so a text that arrives together with a cancellation is
        // dropped.
        if (token_.isCancelled()) return std::nullopt;
        return text;
    } catch (const vd::exec::CancelledError&) {
        return std::nullopt;
    }
}

PocketTtsStreamingSession::PocketTtsStreamingSession(std::function<void(Stream&)> loop)
    : stream_(std::make_shared<Stream>()), loop_(std::move(loop)) {}

// Derived members are already destroyed here while the loop may still run, so the loop must own
// what it uses.
PocketTtsStreamingSession::~PocketTtsStreamingSession() { cancel(); }

void PocketTtsStreamingSession::start(const vd::exec::CancelToken& parent) {
    {
        std::lock_guard lock(stream_->runMutex_);
        if (stream_->started_) return;
        stream_->started_ = true;
        // Set before the task is posted, so a cancel() right after start() waits for it.
        stream_->running_ = true;
        stream_->token_ = parent.child();
    }
    // However the frames end (spoken, failed, cancelled, or the consumer
    // gone), generation stops and later texts are dropped.
    stream_->frameWriter_.onTermination(
        [token = stream_->token_, text = stream_->textWriter_](vd::exec::ChannelTermination) {
            token.cancel();
            text.finish();
        });
    // A loop that returns normally must have called finish() itself; only an escaping exception
    // ends the frames here.
    vd::exec::Executor::shared().post([stream = stream_, loop = loop_] {
        try {
            loop(*stream);
        } catch (...) {
            stream->fail(std::current_exception());
        }
        {
            std::lock_guard lock(stream->runMutex_);
            stream->running_ = false;
        }
        stream->runChanged_.notify_all();
    });
}

void PocketTtsStreamingSession::enqueue(std::string text) {
    // Throws before queuing, so an overlong text leaves the session usable.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw PocketTTSError::processingFailed(*tooLong);
    stream_->textWriter_.send(std::move(text));
}

void PocketTtsStreamingSession::finish() { stream_->textWriter_.finish(); }

void PocketTtsStreamingSession::cancel() {
    // The token goes first, so a loop woken by the closing input already sees the cancellation.
    stream_->token_.cancel();
    stream_->textWriter_.finish();
    std::unique_lock lock(stream_->runMutex_);
    // Calling cancel() from inside the loop would wait for itself forever.
    stream_->runChanged_.wait(lock, [&] { return !stream_->running_; });
    lock.unlock();
    // Never started, or stopped: the frames end without error.
    stream_->frameWriter_.finish();
}

std::optional<PocketTtsSynthesizer::AudioFrame> PocketTtsStreamingSession::next(const vd::exec::CancelToken& cancel) {
    return stream_->frameReader_->next(cancel);
}

void PocketTtsStreamingSession::closeFrames() { stream_->frameReader_->close(); }

}  // namespace vd::speech

/*
 * Carries chat items from a producer thread to a consumer through a queue guarded by one mutex.
 * The producer calls yield for each item and finish at the end; the consumer's next blocks in take
 * until there is something to report. Cancelling overrides everything else: it empties the queue,
 * wakes the waiting consumer and cancels the token. ChatStream holds the consumer's end and
 * cancels when it is destroyed or assigned over.
 */
#include "app/Meetings/Service/MeetingsChatStream.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace vd::app::meetings {

struct ChatStream::Channel::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<MeetingChat::StreamItem> items;
    bool ended = false;
    bool cancelled = false;
    std::exception_ptr error;
};

ChatStream::Channel::Channel(vd::exec::CancelToken token)
    : state_(std::make_shared<State>()), token_(std::move(token)) {}

void ChatStream::Channel::yield(MeetingChat::StreamItem item) {
    {
        std::lock_guard lock(state_->mutex);
        // Checked under the same lock that cancel takes, so no item can slip into the queue after
        // cancel has cleared it.
        if (state_->ended || state_->cancelled) return;
        state_->items.push_back(std::move(item));
    }
    state_->changed.notify_all();
}

void ChatStream::Channel::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended || state_->cancelled) return;
        state_->ended = true;
        state_->error = std::move(error);
    }
    state_->changed.notify_all();
}

std::optional<MeetingChat::StreamItem> ChatStream::Channel::take() {
    std::unique_lock lock(state_->mutex);
    // The order of the tests below matters: cancellation first, then queued items, then the end.
    // After two items and finish(error), take gives both items, then throws, then returns nothing.
    state_->changed.wait(lock, [&] { return state_->cancelled || !state_->items.empty() || state_->ended; });
    if (state_->cancelled) return std::nullopt;
    if (!state_->items.empty()) {
        auto item = std::move(state_->items.front());
        state_->items.pop_front();
        return item;
    }
    if (state_->error) {
        // The error is reported once; later calls see a finished stream.
        auto error = std::exchange(state_->error, nullptr);
        lock.unlock();
        std::rethrow_exception(error);
    }
    return std::nullopt;
}

void ChatStream::Channel::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
        state_->items.clear();
    }
    state_->changed.notify_all();
    // Called after the mutex is released, so a reaction to the token that calls yield or finish on
    // this thread does not block on a lock it already holds.
    token_.cancel();
}

ChatStream::ChatStream(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

ChatStream::~ChatStream() {
    // A moved-from stream has no channel left and so must not cancel anything.
    if (channel_) channel_->cancel();
}

ChatStream::ChatStream(ChatStream&&) noexcept = default;

ChatStream& ChatStream::operator=(ChatStream&& other) noexcept {
    if (this != &other) {
        // Stops the producer of the stream being replaced, which would otherwise keep queuing
        // items that nobody takes.
        if (channel_) channel_->cancel();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

std::optional<MeetingChat::StreamItem> ChatStream::next() { return channel_->take(); }

void ChatStream::cancel() { channel_->cancel(); }

const vd::exec::CancelToken& ChatStream::token() const { return channel_->token(); }

}  // namespace vd::app::meetings

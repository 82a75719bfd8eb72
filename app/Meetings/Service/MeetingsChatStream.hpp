#pragma once

// One chat answer as it streams in: the `started` item first, then one item
// per parsed event, ending normally when the service's body ends or with
// the error that stopped it. The producer runs on the shared executor from
// the moment the stream is made; items wait, unbounded and in order, until
// the consumer takes them. Dropping the stream, or cancel(), stops the
// producer: the transfer ends at once and nothing more is delivered.

#include <exception>
#include <memory>
#include <optional>

#include "app/Meetings/Service/MeetingChat.hpp"
#include "platform/exec/CancelToken.hpp"

namespace vd::app::meetings {

class ChatStream {
public:
    // The state shared with the producer.
    class Channel;

    explicit ChatStream(std::shared_ptr<Channel> channel);
    ~ChatStream();
    ChatStream(ChatStream&&) noexcept;
    ChatStream& operator=(ChatStream&&) noexcept;
    ChatStream(const ChatStream&) = delete;
    ChatStream& operator=(const ChatStream&) = delete;

    // Blocks until the next item. Nothing once the stream has finished or
    // was cancelled; throws the error that ended it (after every item
    // produced before the error).
    std::optional<MeetingChat::StreamItem> next();

    // Stops the producer; items not yet taken are dropped.
    void cancel();

    // Cancelled when the stream is.
    const vd::exec::CancelToken& token() const;

private:
    std::shared_ptr<Channel> channel_;
};

class ChatStream::Channel {
public:
    explicit Channel(vd::exec::CancelToken token);

    // Producer side. Both do nothing once the stream was cancelled or ended.
    void yield(MeetingChat::StreamItem item);
    void finish(std::exception_ptr error = nullptr);

    // Consumer side.
    std::optional<MeetingChat::StreamItem> take();
    void cancel();
    const vd::exec::CancelToken& token() const { return token_; }

private:
    struct State;
    std::shared_ptr<State> state_;
    vd::exec::CancelToken token_;
};

}  // namespace vd::app::meetings

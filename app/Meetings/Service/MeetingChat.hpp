#pragma once

// The answer stream of the meeting chat: the service answers a question
// with server-sent events, one text line at a time. The parser turns each
// line into an event; the stream delivers the conversation and job ids
// first, then the events in order.

#include <optional>
#include <string>
#include <string_view>

namespace vd::app::meetings {

struct MeetingChat {
    struct Event {
        enum class Kind {
            delta,          // text to append to the answer
            replace,        // text that replaces the answer so far
            failed,         // the service stopped with an error; text is its message
            done,           // the answer is finished
            needsApproval,  // the service waits for approval in its own chat
            other,
        };
        Kind kind = Kind::other;
        std::string text;          // delta, replace, failed
        bool paused = false;       // done
        bool rateLimited = false;  // done

        static Event delta(std::string text) { return {Kind::delta, std::move(text)}; }
        static Event replace(std::string text) { return {Kind::replace, std::move(text)}; }
        static Event failed(std::string text) { return {Kind::failed, std::move(text)}; }
        static Event done(bool paused, bool rateLimited) { return {Kind::done, {}, paused, rateLimited}; }
        static Event needsApproval() { return {Kind::needsApproval}; }
        static Event other() { return {Kind::other}; }

        bool operator==(const Event&) const = default;
    };

    struct StreamItem {
        enum class Kind { started, event };
        Kind kind = Kind::event;
        std::optional<std::string> conversationId;  // started
        std::optional<std::string> jobId;           // started
        Event event;                                // event

        static StreamItem started(std::optional<std::string> conversationId, std::optional<std::string> jobId) {
            return {Kind::started, std::move(conversationId), std::move(jobId), {}};
        }
        static StreamItem of(Event event) { return {Kind::event, std::nullopt, std::nullopt, std::move(event)}; }

        bool operator==(const StreamItem&) const = default;
    };

    // One per reply, fed line by line. Unlike the published event-stream
    // format, every data line is an event of its own and an event name
    // applies to the next data line only.
    class SSEParser {
    public:
        // LINE without its line ending. "event:" sets the current name;
        // "data:" gives the event for the current name and resets it to
        // "message"; every other line gives nothing.
        std::optional<Event> feed(std::string_view line);
        const std::string& currentName() const { return name_; }

    private:
        std::string name_ = "message";
    };

    // The event NAME with DATA (a JSON object; anything else reads as {}).
    static Event event(std::string_view name, std::string_view data);
};

}  // namespace vd::app::meetings

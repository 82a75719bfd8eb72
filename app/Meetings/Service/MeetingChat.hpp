#pragma once

// The meeting chat's text work. The service answers a question with
// server-sent events, one text line at a time: the parser turns each line
// into an event; the stream delivers the conversation and job ids first,
// then the events in order. The first question of a conversation carries
// the meeting's notes and transcript; answers cite moments of the
// recording as [m:ss] or [h:mm:ss], which become "vellumox-seek:" links.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/Meetings/Service/InlineMarkdown.hpp"

namespace vd::app::meetings {

struct MeetingChat {
    // The meeting a question is about, as the page shows it when asked.
    struct Meeting {
        std::string title;
        std::string transcript;  // "[m:ss] Speaker: text" lines
        std::string notes;       // plain text
        std::optional<std::string> projectId;
        bool operator==(const Meeting&) const = default;
    };

    // Transcripts longer than this (user-perceived characters) are cut in
    // the first question's prompt.
    static constexpr std::size_t promptTranscriptLimit = 120000;
    static constexpr std::string_view seekScheme = "vellumox-seek";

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

    // The message that opens a conversation: QUESTION (already trimmed),
    // then the meeting's title, notes and transcript with the rules of
    // answering from them.
    static std::string firstQuestionPrompt(std::string_view question, const Meeting& meeting);

    // ANSWER as styled text: every citation a run of its own without the
    // brackets, linked to its seek link; the stretches between citations
    // read as inline Markdown each on its own.
    static StyledText linkingCitations(std::string_view answer);
    // How much of ANSWER, read from its byte FROM (a point where its look
    // was already final), keeps its look whatever text is added to it: up
    // to its last citation, or its last line break or last space when
    // nothing before it waits for more. So a growing answer is styled again
    // only from there: linkingCitations of the part before the point
    // followed by that of the rest is the whole answer's.
    static std::size_t settledEnd(std::string_view answer, std::size_t from = 0);
    // "vellumox-seek:83000" for 83,000 ms.
    static std::string seekLink(std::int64_t ms);
    // The milliseconds of the first citation in TEXT; none without one.
    static std::optional<std::int64_t> firstCitationMs(std::string_view text);
    // The milliseconds of a seek link; none for any other address.
    static std::optional<double> seekMs(std::string_view url);
    // A one-line title for filing ANSWER as an action item: its first
    // line without citations, emphasis marks or list bullets, cut at the
    // first sentence end, at most 120 characters.
    static std::string actionItemTitle(std::string_view answer);
};

}  // namespace vd::app::meetings

// The chat answer stream: one question in, server-sent events out.

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/MeetingsAPICore.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/Log.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/net/NetError.hpp"

#include <chrono>
#include <optional>

namespace vd::app::meetings {
namespace {

using vd::json::Json;

constexpr const char* kChatPath = "/api/v1/ai/chat";
// An error answer rests on at most this many bytes and one more.
constexpr std::size_t kErrorBodyLimit = 8192;
// The answer's text: far more than anyone reads in one answer, yet an
// endless run of short deltas would otherwise grow it, and the turn that
// shows it, without end.
constexpr std::size_t kAnswerLimitBytes = std::size_t(4) << 20;
// The whole event stream, events that add no text included, so that a
// stream of pings or empty deltas ends too. An answer's events carry a
// token or a few each, some forty bytes of framing per event.
constexpr std::size_t kStreamLimitBytes = std::size_t(64) << 20;

// Ends the stream with WHY, a sentence the chat shows beside the answer
// that arrived before it.
APIError stopped(const char* why) { return APIError(APIError::Reason::streamTooLong, 200, why); }

// Cuts a byte stream into lines at "\n", "\r\n" or a lone "\r". A line
// longer than the bound ends the stream: an event's text is a few words, so
// only a broken or hostile answer sends more, and holding it whole would
// cost its size in memory. So does a line that takes longer than its time
// to arrive: a line trickled a byte at a time never lets the transfer's
// idle limit end the answer.
class LineSplitter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t maxLineBytes = std::size_t(1) << 20;

    explicit LineSplitter(double maxLineSeconds)
        : maxLineTime_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(maxLineSeconds))) {}

    template <typename Emit>
    void feed(const std::uint8_t* data, std::size_t size, Emit&& deliverLine) {
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < size; ++i) {
            const char c = static_cast<char>(data[i]);
            if (c == '\n' && afterCarriageReturn_) {
                afterCarriageReturn_ = false;
                continue;
            }
            afterCarriageReturn_ = c == '\r';
            if (c == '\n' || c == '\r') {
                deliverLine(std::string_view(line_));
                line_.clear();
                lineStarted_.reset();
            } else {
                if (line_.size() >= maxLineBytes)
                    throw stopped("The answer stopped: the service sent an event line longer than 1 MB.");
                if (!lineStarted_) lineStarted_ = now;
                line_ += c;
            }
        }
        if (lineStarted_ && now - *lineStarted_ > maxLineTime_)
            throw stopped("The answer stopped: the service took more than two minutes to send one event.");
    }

    // The last line, when the body ended without a line break.
    template <typename Emit>
    void finish(Emit&& deliverLine) {
        if (!line_.empty()) deliverLine(std::string_view(line_));
        line_.clear();
    }

private:
    Clock::duration maxLineTime_;
    std::string line_;
    std::optional<Clock::time_point> lineStarted_;
    bool afterCarriageReturn_ = false;
};

struct ChatRequest {
    std::string message;
    std::optional<std::string> conversationId;
    std::optional<std::string> projectId;
};

void produce(MeetingsAPI::Core& core, ChatStream::Channel& channel, const ChatRequest& ask) {
    Json context = {{"page_type", "general"}};
    if (ask.projectId) context["project_id"] = *ask.projectId;
    Json body = {{"message", ask.message}, {"context", context}};
    if (ask.conversationId) body["conversation_id"] = *ask.conversationId;
    const std::string bytes = encodeBody(body);

    if (core.terms->isHolding()) throw APIError::termsHold();
    const RefreshOutcome preflight = core.refresher->refreshAccessTokenIfExpiring();
    if (preflight == RefreshOutcome::sessionExpired) {
        throw APIError(APIError::Reason::sessionExpired, 401, "session expired", std::nullopt,
                       std::string("Your Vellumox session expired. Reconnect in Settings."));
    }

    bool reopened = false;
    while (true) {
        const auto request = core.request("POST", kChatPath, bytes, true);
        int status = 0;
        std::string errorBody;
        bool errorBodyFull = false;
        LineSplitter lines(core.chatLineSeconds);
        MeetingChat::SSEParser parser;
        // The length of the answer the events so far make, counted as the
        // chat builds it: deltas add, a replacement starts again.
        std::size_t answerBytes = 0;
        std::size_t streamBytes = 0;
        const auto deliver = [&](std::string_view line) {
            auto event = parser.feed(line);
            if (!event) return;
            if (event->kind == MeetingChat::Event::Kind::delta) answerBytes += event->text.size();
            if (event->kind == MeetingChat::Event::Kind::replace) answerBytes = event->text.size();
            if (answerBytes > kAnswerLimitBytes) throw stopped("The answer stopped: it grew longer than 4 MB.");
            channel.yield(MeetingChat::StreamItem::of(std::move(*event)));
        };

        vd::net::StreamCallbacks callbacks;
        callbacks.onResponse = [&](const vd::net::HttpResponse& head) {
            status = head.status;
            if (status >= 200 && status <= 299)
                channel.yield(
                    MeetingChat::StreamItem::started(head.header("X-Conversation-Id"), head.header("X-Job-Id")));
            return vd::net::Disposition::allow;
        };
        callbacks.onData = [&](const std::uint8_t* data, std::size_t size) {
            if (status >= 200 && status <= 299) {
                streamBytes += size;
                if (streamBytes > kStreamLimitBytes)
                    throw stopped("The answer stopped: the service sent more than 64 MB.");
                lines.feed(data, size, deliver);
                return true;
            }
            const std::size_t room = kErrorBodyLimit + 1 - errorBody.size();
            errorBody.append(reinterpret_cast<const char*>(data), std::min(room, size));
            errorBodyFull = errorBody.size() > kErrorBodyLimit;
            return !errorBodyFull;
        };
        try {
            core.http.stream(request, callbacks, channel.token());
        } catch (const vd::net::NetError& error) {
            // Having read enough of an error answer is no failure.
            if (!(error.code() == vd::net::NetErrorCode::aborted && errorBodyFull)) throw;
        }

        if (status >= 200 && status <= 299) {
            lines.finish(deliver);
            return;
        }
        if (status <= 0) throw APIError(APIError::Reason::noHTTPResponse, 0, "No HTTP response");
        // One renewal and one reopening, only when the token looked valid.
        if (status == 401 && !reopened && preflight == RefreshOutcome::notNeeded &&
            core.refresher->refreshAccessTokenOutcome() == RefreshOutcome::refreshed) {
            reopened = true;
            continue;
        }
        APIError error = core.termsAware(APIError::from(status, errorBody));
        Log::line(std::string("meetings POST ") + kChatPath + " failed " + std::to_string(status) + ": " +
                  error.message);
        throw error;
    }
}

}  // namespace

ChatStream MeetingsAPI::chatStream(const std::string& message, const std::optional<std::string>& conversationId,
                                   const std::optional<std::string>& projectId, const vd::exec::CancelToken& cancel) {
    auto channel = std::make_shared<ChatStream::Channel>(cancel.child());
    vd::exec::Executor::shared().post([core = core_, channel, ask = ChatRequest{message, conversationId, projectId}] {
        std::exception_ptr error;
        try {
            produce(*core, *channel, ask);
        } catch (...) {
            error = std::current_exception();
        }
        // Handed over only once this thread holds no reference to the
        // error of its own, so the reader is the one who frees it.
        channel->finish(std::move(error));
    });
    return ChatStream(channel);
}

}  // namespace vd::app::meetings

#pragma once

// The chat of one meeting page: the questions asked with their answers as
// they stream in, whether an answer is streaming, and the service's refusal
// or a failure with no turn to show it on. One answer at a time: a question
// asked while one streams is dropped. The answer is read off the UI thread
// and each item applied on it, in order; Stop cancels the stream and asks
// the service to stop the job.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Service/AIBlock.hpp"
#include "app/Meetings/Service/MeetingChat.hpp"
#include "app/Meetings/Service/MeetingsChatStream.hpp"
#include "app/core/ViewModel.hpp"
#include "platform/exec/CancelToken.hpp"

namespace vd::app::meetings {

class MeetingChatController : public ViewModel {
    Q_OBJECT
public:
    struct Turn {
        std::string id;  // new for every question
        std::string question;
        std::string answer;
        std::optional<std::string> note;  // the service's error, a refusal to go on, "Stopped."
        bool operator==(const Turn&) const = default;
    };

    struct Services {
        // Starts one answer: (message, conversation id, project id, token).
        // Called off the UI thread; cancelling the token ends the request.
        std::function<ChatStream(const std::string&, const std::optional<std::string>&,
                                 const std::optional<std::string>&, const vd::exec::CancelToken&)>
            stream;
        // Asks the service to stop a job; returns at once and never fails.
        std::function<void(const std::string& jobId)> stop;
    };

    static constexpr const char* busyNote = "Vellumox AI is busy. Try again in a moment.";
    static constexpr const char* approvalNote =
        "Vellumox AI wants to change something. Approve it in Vellumox's AI chat.";
    static constexpr const char* stoppedNote = "Stopped.";

    explicit MeetingChatController(Services services, QObject* parent = nullptr);
    ~MeetingChatController() override;

    const std::vector<Turn>& turns() const { return turns_; }
    // How often the answer of turn I was replaced rather than extended: a
    // view that showed it may add only its new text while this stays put.
    std::uint64_t answerEdits(std::size_t i) const { return i < answerEdits_.size() ? answerEdits_[i] : 0; }
    bool streaming() const { return streaming_; }
    const std::optional<AIBlock>& block() const { return block_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::string>& conversationId() const { return conversationId_; }
    const std::optional<std::string>& jobId() const { return jobId_; }

    // Asks QUESTION (trimmed) about MEETING. Does nothing for a blank
    // question or while an answer streams; answerEnded() follows once the
    // answer has finished, failed or been stopped.
    void ask(const std::string& question, const MeetingChat::Meeting& meeting);
    // Stops the answer being streamed; a last turn without answer text
    // reads "Stopped.".
    void stop();

signals:
    void answerEnded();

private:
    struct Run;
    // Whether the item changed what the views show.
    bool apply(const MeetingChat::StreamItem& item, std::size_t turn);
    // Applies what the stream has handed over since the last time.
    void take(const std::shared_ptr<Run>& run);
    void fail(const std::exception_ptr& error, std::size_t turn);
    void end(const std::shared_ptr<Run>& run);

    Services services_;
    std::vector<Turn> turns_;
    std::vector<std::uint64_t> answerEdits_;  // one per turn
    bool streaming_ = false;
    std::optional<AIBlock> block_;
    std::optional<std::string> error_;
    std::optional<std::string> conversationId_;
    std::optional<std::string> jobId_;
    std::shared_ptr<Run> run_;
};

}  // namespace vd::app::meetings

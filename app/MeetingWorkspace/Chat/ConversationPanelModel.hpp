#pragma once

// The meeting page's conversation panel once a meeting is over: the people
// filter and the search that narrow the transcript list, the transcript as
// the chat reads it (every line stamped from the start of the kept
// recording, so the answers' citations count from there too), the meeting
// record a question is about, and what a clicked citation or a filed
// answer does on the page.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

// What the chat transcript's speaker names and stamps rest on.
struct ChatTranscriptInputs {
    // The stored meeting's assigned names, else the live session's.
    std::optional<SpeakerIdentity::Names> names;
    // The page's block keys in order, then the stored meeting's speaker keys.
    std::vector<std::string> orderedKeys;
    std::optional<std::string> accountName;  // none when signed out
    double trimStartMs = 0;                  // where the kept recording starts
};

// "[m:ss] Name: text", one line per block, counted from the trim start
// (a block before it reads 0:00); empty text without blocks.
std::string chatTranscriptText(const std::vector<TranscriptBlock>& blocks, const ChatTranscriptInputs& inputs);

class ConversationPanelModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // The page's state when a question is sent.
        std::function<std::string()> title;
        std::function<std::string()> notes;  // the notes' latest plain text
        std::function<std::optional<std::string>()> projectId;
        std::function<ChatTranscriptInputs()> transcriptInputs;
        // A speaker's name as the page shows it.
        std::function<std::string(const std::string& key)> speakerName;
        // Moves the player to a transcript time and plays.
        std::function<void(double transcriptMs)> seek;
        // Files a task marker with TEXT at AT_MS of the recording (none: no time).
        std::function<void(const std::string& text, std::optional<std::int64_t> atMs)> addTask;
    };

    // Whether the chat shows: signed in, and the meeting is in the service
    // or has transcript or notes to talk about.
    struct ChatConditions {
        bool connected = false;
        bool inService = false;
        bool hasContent = false;
        bool operator==(const ChatConditions&) const = default;
    };

    struct PersonEntry {
        std::optional<std::string> key;  // none for "Everyone"
        std::string title;
        bool checked = false;
        bool operator==(const PersonEntry&) const = default;
    };

    explicit ConversationPanelModel(Services services, QObject* parent = nullptr);

    // The page's transcript and its speakers (in menu order).
    void setBlocks(panel::SharedBlocks blocks);
    void setSpeakerKeys(std::vector<std::string> keys);
    void setChatConditions(ChatConditions conditions);

    const std::vector<TranscriptBlock>& blocks() const { return *blocks_; }
    const std::string& searchQuery() const { return searchQuery_; }
    const std::optional<std::string>& speakerFilter() const { return speakerFilter_; }
    bool chatShown() const;

    // The blocks the transcript list shows, in order.
    std::vector<std::size_t> visibleIndices() const;
    // "Everyone", then one entry per speaker, the filtered one checked.
    std::vector<PersonEntry> personEntries() const;
    // The filter's label text and its accessible name.
    std::string filterLabel() const;
    std::string filterAccessibleName() const;

    void setSearchQuery(std::string query);
    // Also set by the timeline when the user focuses a speaker's lane.
    void setSpeakerFilter(std::optional<std::string> key);

    // For the chat dock: the meeting a question is about, a seek to a
    // cited moment (milliseconds from the trim start), and an answer filed
    // as an action item at its first citation.
    meetings::MeetingChat::Meeting meeting() const;
    void seekToCitation(double ms);
    void addActionItem(const std::string& answer);

private:
    Services services_;
    panel::SharedBlocks blocks_ = panel::TranscriptBlocks::none();
    std::vector<std::string> speakerKeys_;
    ChatConditions conditions_;
    std::string searchQuery_;
    std::optional<std::string> speakerFilter_;
};

}  // namespace vd::app::workspace

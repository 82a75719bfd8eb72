/*
 * Keeps the transcript blocks, the speaker filter and the search text, and derives from them what
 * the panel lists and what the chat is told. The setters store state, and the const methods work
 * out their result afresh on each call, so no derived list can go stale. The page is reached
 * through the callbacks in services_, each tested before use because it may be unset. Chat times
 * count from the trim start, which is subtracted when the transcript is written and added back
 * when a citation comes in.
 */
#include "app/MeetingWorkspace/Chat/ConversationPanelModel.hpp"

#include <algorithm>
#include <cmath>

namespace vd::app::workspace {

std::string chatTranscriptText(const std::vector<TranscriptBlock>& blocks, const ChatTranscriptInputs& inputs) {
    const auto ordinals = SpeakerIdentity::ordinals(inputs.orderedKeys);
    std::string out;
    for (const auto& block : blocks) {
        if (!out.empty()) out += '\n';
        out += '[';
        // With a trim start of 60000 ms, a block at 65000 is stamped from 5000, and one at 30000
        // would give -30000 and is raised to 0.
        out += blockStamp(std::max(0.0, block.atMs - inputs.trimStartMs)).toStdString();
        out += "] ";
        out += SpeakerIdentity::displayName(block.speakerKey, inputs.names, ordinals, inputs.accountName);
        out += ": ";
        out += block.text;
    }
    return out;
}

ConversationPanelModel::ConversationPanelModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

void ConversationPanelModel::setBlocks(panel::SharedBlocks blocks) {
    // blocks() and the methods below dereference blocks_ unchecked, so a null pointer must not be
    // stored.
    if (!blocks) blocks = panel::TranscriptBlocks::none();
    if (blocks == blocks_) return;
    // Compared before the move replaces the old list; an equal list at another address is kept,
    // but without a signal.
    const bool same = *blocks == *blocks_;
    blocks_ = std::move(blocks);
    if (!same) emit changed();
}

void ConversationPanelModel::setSpeakerKeys(std::vector<std::string> keys) { assign(speakerKeys_, std::move(keys)); }

void ConversationPanelModel::setChatConditions(ChatConditions conditions) { assign(conditions_, conditions); }

bool ConversationPanelModel::chatShown() const {
    return conditions_.connected && (conditions_.inService || conditions_.hasContent);
}

std::vector<std::size_t> ConversationPanelModel::visibleIndices() const {
    std::vector<std::size_t> indices = filteredIndices(*blocks_, QString::fromStdString(searchQuery_));
    if (speakerFilter_) {
        // The indices are positions in the full block list, not in the narrowed one, and erasing
        // keeps their order.
        std::erase_if(indices, [&](std::size_t i) { return (*blocks_)[i].speakerKey != *speakerFilter_; });
    }
    return indices;
}

std::vector<ConversationPanelModel::PersonEntry> ConversationPanelModel::personEntries() const {
    std::vector<PersonEntry> entries{{std::nullopt, "Everyone", !speakerFilter_}};
    // A filter on a key that is not in speakerKeys_ leaves every entry unchecked, "Everyone"
    // included.
    for (const auto& key : speakerKeys_)
        entries.push_back({key, services_.speakerName ? services_.speakerName(key) : key, speakerFilter_ == key});
    return entries;
}

std::string ConversationPanelModel::filterLabel() const {
    if (!speakerFilter_) return "Everyone";
    return services_.speakerName ? services_.speakerName(*speakerFilter_) : *speakerFilter_;
}

std::string ConversationPanelModel::filterAccessibleName() const {
    if (!speakerFilter_) return "Showing everyone";
    return "Showing " + filterLabel() + " only";
}

void ConversationPanelModel::setSearchQuery(std::string query) { assign(searchQuery_, std::move(query)); }

void ConversationPanelModel::setSpeakerFilter(std::optional<std::string> key) {
    assign(speakerFilter_, std::move(key));
}

meetings::MeetingChat::Meeting ConversationPanelModel::meeting() const {
    meetings::MeetingChat::Meeting meeting;
    if (services_.title) meeting.title = services_.title();
    // The whole transcript goes in, whatever the search or the speaker filter hides from the list.
    if (services_.transcriptInputs) meeting.transcript = chatTranscriptText(*blocks_, services_.transcriptInputs());
    if (services_.notes) meeting.notes = services_.notes();
    if (services_.projectId) meeting.projectId = services_.projectId();
    return meeting;
}

void ConversationPanelModel::seekToCitation(double ms) {
    const double trimStart = services_.transcriptInputs ? services_.transcriptInputs().trimStartMs : 0;
    if (services_.seek) services_.seek(ms + trimStart);
}

void ConversationPanelModel::addActionItem(const std::string& answer) {
    if (!services_.addTask) return;
    std::optional<std::int64_t> atMs;
    if (auto cited = meetings::MeetingChat::firstCitationMs(answer)) {
        // The whole-millisecond trim start, as the page files its markers.
        const double trimStart = services_.transcriptInputs ? services_.transcriptInputs().trimStartMs : 0;
        // A citation at 5000 with a trim start of 1234.9 is filed at 6234.
        atMs = *cited + static_cast<std::int64_t>(std::trunc(trimStart));
    }
    services_.addTask(meetings::MeetingChat::actionItemTitle(answer), atMs);
}

}  // namespace vd::app::workspace

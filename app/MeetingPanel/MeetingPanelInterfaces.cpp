/*
 * Gives the panel's values their behaviour: enum values become text and back through one table per
 * enum, a state tells whether it has anything to show, and the insight lists announce real
 * changes. The folder chooser is built from a project's folders in one pass per question: which
 * have children, which is the default, which is current. Nothing here keeps state apart from the
 * two card lists, and their signals go out after the new list is stored, so a listener reading
 * back sees it.
 */
#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vd::app::panel {

namespace {

constexpr std::array<std::pair<ChipState, std::string_view>, 4> kChipStates{{{ChipState::offer, "offer"},
                                                                             {ChipState::loading, "loading"},
                                                                             {ChipState::answered, "answered"},
                                                                             {ChipState::empty, "empty"}}};
constexpr std::array<std::pair<PanelMode, std::string_view>, 3> kPanelModes{
    {{PanelMode::none, "none"}, {PanelMode::note, "note"}, {PanelMode::transcriptHidden, "transcriptHidden"}}};

template <typename E, std::size_t N>
std::string rawOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    // A value without a row in the table gives an empty string, so a new enumerator needs its row
    // as well.
    for (const auto& [e, raw] : table)
        if (e == value) return std::string(raw);
    return {};
}

template <typename E, std::size_t N>
std::optional<E> fromRaw(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
    // The match is exact, case included: "note" gives PanelMode::note, while "Note" gives nothing.
    for (const auto& [e, raw] : table)
        if (raw == text) return e;
    return std::nullopt;
}

}  // namespace

std::string rawValue(ChipState state) { return rawOf(kChipStates, state); }
std::optional<ChipState> chipStateFromRaw(std::string_view raw) { return fromRaw(kChipStates, raw); }
std::string rawValue(PanelMode mode) { return rawOf(kPanelModes, mode); }
std::optional<PanelMode> panelModeFromRaw(std::string_view raw) { return fromRaw(kPanelModes, raw); }

const PanelState PanelState::empty{};

bool PanelState::isEmpty() const {
    // A new part of PanelState that should hold the panel open by itself has to be tested here
    // too.
    return !prompt && !recording && !filing && !playback && !postActions && chips.empty();
}

void LiveInsights::setTerms(std::vector<Card> cards) {
    // Cards are compared field by field, so a changed summary or link is enough to wake the
    // listeners.
    if (cards == terms_) return;
    terms_ = std::move(cards);
    emit termsChanged();
}

void LiveInsights::setQuestions(std::vector<Card> cards) {
    if (cards == questions_) return;
    questions_ = std::move(cards);
    emit questionsChanged();
}

FolderPicker folderPicker(const std::vector<meetings::FolderInfo>& folders,
                          const std::optional<std::string>& selectedId) {
    static const std::string kRecordings = "Recordings";
    std::vector<FolderOption> options;
    options.reserve(folders.size() + 1);
    for (const auto& folder : folders) {
        // Only direct children count, found by scanning the whole list again for each folder.
        const bool hasChildren = std::any_of(folders.begin(), folders.end(), [&](const meetings::FolderInfo& other) {
            return other.parent_id == folder.id;
        });
        options.push_back({folder.id, folder.name, folder.parent_id, hasChildren});
    }
    // The name must match exactly and the folder must be at the top level; a "Recordings" folder
    // inside another one is not the default.
    const auto standing = std::find_if(options.begin(), options.end(), [](const FolderOption& option) {
        return !option.parentId && option.name == kRecordings;
    });
    std::string defaultId;
    if (standing != options.end()) {
        defaultId = standing->id;
    } else {
        defaultId = kDefaultFolderId;
        options.insert(options.begin(), FolderOption{kDefaultFolderId, kRecordings, std::nullopt, false});
    }
    FolderPicker picker;
    // A selected id missing from the list stays current, but its label falls back to "Recordings".
    picker.currentId = selectedId.value_or(defaultId);
    const auto current = std::find_if(options.begin(), options.end(),
                                      [&](const FolderOption& option) { return option.id == picker.currentId; });
    picker.currentLabel = current != options.end() ? current->name : kRecordings;
    // Moved last, because the iterators above point into this vector.
    picker.folders = std::move(options);
    return picker;
}

}  // namespace vd::app::panel

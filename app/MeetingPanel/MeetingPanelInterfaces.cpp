#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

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
    for (const auto& [e, raw] : table)
        if (e == value) return std::string(raw);
    return {};
}

template <typename E, std::size_t N>
std::optional<E> fromRaw(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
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
    return !prompt && !recording && !filing && !playback && !postActions && chips.empty();
}

void LiveInsights::setTerms(std::vector<Card> cards) {
    if (cards == terms_) return;
    terms_ = std::move(cards);
    emit termsChanged();
}

void LiveInsights::setQuestions(std::vector<Card> cards) {
    if (cards == questions_) return;
    questions_ = std::move(cards);
    emit questionsChanged();
}

}  // namespace vd::app::panel

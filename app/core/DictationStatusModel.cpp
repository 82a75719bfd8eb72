#include "app/core/DictationStatusModel.hpp"

namespace vd::app {

DictationStatusModel::DictationStatusModel(Services services, std::vector<DictationEntry> history, QObject* parent)
    : ViewModel(parent), services_(std::move(services)), history_(std::move(history)) {
    if (services_.observePendingSuggestions)
        suggestionsWatch_ = services_.observePendingSuggestions([this](int count) { setSuggestionCount(count); });
}

void DictationStatusModel::applySettings(const Settings& settings) {
    bool changedAny = false;
    auto set = [&changedAny](auto& field, auto value) {
        if (field == value) return;
        field = std::move(value);
        changedAny = true;
    };
    set(dictationKey_, keyName(settings.dictationKeyCode));
    set(commandKey_, keyName(settings.commandKeyCode));
    set(commandEnabled_, false);
    set(soundCues_, settings.soundCues);
    if (changedAny) emit changed();
}

void DictationStatusModel::record(const DictationEntry& entry) {
    history_.insert(history_.begin(), entry);
    if (history_.size() > 200) history_.resize(200);
    emit changed();
    if (services_.saveHistory) services_.saveHistory(history_);
}

std::string DictationStatusModel::keyName(std::uint16_t keyCode) {
    // The stored codes name the keys of the other platform's keyboard; these
    // are the keys they stand for here.
    switch (keyCode) {
        case 54: return "Right Super";
        case 55: return "Left Super";
        case 58: return "Left Alt";
        case 60: return "Right Shift";
        case 61: return "Right Alt";
        case 62: return "Right Control";
        case 63: return "Fn (no key event on Linux)";
        default: return "Key " + std::to_string(keyCode);
    }
}

}  // namespace vd::app

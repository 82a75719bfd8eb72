/*
 * Turns settings and new dictations into the state that views read, announcing changes through
 * changed() and passing the updated history to the owner's save callback.
 */
#include "app/core/DictationStatusModel.hpp"

namespace vd::app {

DictationStatusModel::DictationStatusModel(Services services, std::vector<DictationEntry> history, QObject* parent)
    : ViewModel(parent), services_(std::move(services)), history_(std::move(history)) {
    // The callback holds this; the watch is the last member declared, so it is destroyed before
    // the fields the callback writes.
    if (services_.observePendingSuggestions)
        suggestionsWatch_ = services_.observePendingSuggestions([this](int count) { setSuggestionCount(count); });
}

void DictationStatusModel::applySettings(const Settings& settings) {
    bool changedAny = false;
    // Collects differences instead of signalling per field, so one settings record causes at most
    // one changed(), and an identical one none.
    auto set = [&changedAny](auto& field, auto value) {
        if (field == value) return;
        field = std::move(value);
        changedAny = true;
    };
    const KeyDesktop desktop = services_.keyDesktop ? services_.keyDesktop() : KeyDesktop{};
    set(dictationWords_, vd::app::dictationKeyWords(settings, desktop));
    set(actionWords_, vd::app::actionKeyWords(settings, desktop));
    set(commandKey_, keyWords(settings.commandKeyCode, desktop, settings.handsFreeMode).key);
    set(commandEnabled_, false);
    set(soundCues_, settings.soundCues);
    if (changedAny) emit changed();
}

void DictationStatusModel::record(const DictationEntry& entry) {
    history_.insert(history_.begin(), entry);
    // With 200 entries kept, the insert makes 201 and the resize drops the oldest from the back.
    if (history_.size() > 200) history_.resize(200);
    emit changed();
    if (services_.saveHistory) services_.saveHistory(history_);
}

std::string DictationStatusModel::keyName(std::uint16_t keyCode) { return hotkeys::label(keyCode); }

}  // namespace vd::app

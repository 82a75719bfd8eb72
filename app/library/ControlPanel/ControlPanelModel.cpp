/*
 * Derives everything the control panel shows from the models and callbacks in Services, afresh on
 * each call. It keeps no copy of their state, so relaying a source's changed() is enough to make a
 * view read new values. Requests go the other way, through callbacks, and their effect comes back
 * as a later changed() from a source. Models and callbacks may be missing, and each use checks for
 * that and falls back to a default or does nothing.
 */
#include "app/library/ControlPanel/ControlPanelModel.hpp"

#include "app/core/AccountModel.hpp"
#include "app/core/DictationStatusModel.hpp"
#include "app/recognition/SpeechModelStatus.hpp"

namespace vd::app::controlpanel {

ControlPanelModel::ControlPanelModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    for (ViewModel* source : std::initializer_list<ViewModel*>{services_.navigation, services_.dictation,
                                                               services_.speechModel, services_.account}) {
        // A missing source is skipped, since connect needs a real sender. The panel relays signal
        // to signal and doesn't say which source changed.
        if (source) connect(source, &ViewModel::changed, this, &ViewModel::changed);
    }
}

PanelSection ControlPanelModel::section() const {
    return services_.section ? services_.section() : PanelSection::recent;
}

void ControlPanelModel::select(PanelSection section) {
    // Nothing is stored or announced here: the new section becomes visible once the navigation's
    // owner has changed it and emits its own changed().
    if (services_.selectSection) services_.selectSection(section);
}

std::string ControlPanelModel::subtitle() const {
    SubtitleInputs in;
    in.version = services_.version;
    if (services_.dictation) in.dictationKey = services_.dictation->dictationKeyWords();
    // Signed out, the e-mail stays unset and sectionSubtitle uses its general wording.
    if (services_.account && services_.account->account()) in.accountEmail = services_.account->account()->email;
    return sectionSubtitle(section(), in);
}

std::vector<ControlPanelModel::Segment> ControlPanelModel::segments() const {
    std::vector<Segment> out;
    for (PanelSection s : dadezSections) {
        Segment seg{s, segmentLabel(s), std::nullopt};
        if (services_.dictation) {
            const int history = static_cast<int>(services_.dictation->history().size());
            const int suggestions = services_.dictation->suggestionCount();
            // Zero leaves the count unset rather than showing "0": with 12 history entries and no
            // suggestions, only the recent segment carries a number.
            if (s == PanelSection::recent && history > 0) seg.count = history;
            if (s == PanelSection::dictionary && suggestions >= 1) seg.count = suggestions;
        }
        out.push_back(std::move(seg));
    }
    return out;
}

PillState ControlPanelModel::pill() const {
    return dictationPill(services_.dictation ? services_.dictation->activity() : DictationStatusModel::Activity{},
                         services_.speechModel ? services_.speechModel->state() : ModelPrepareState{});
}

std::string ControlPanelModel::pillHelp() const {
    // Takes the same inputs as pill(), so the tooltip explains the state the pill names.
    return dictationPillHelp(services_.dictation ? services_.dictation->activity() : DictationStatusModel::Activity{},
                             services_.speechModel ? services_.speechModel->state() : ModelPrepareState{});
}

std::optional<std::string> ControlPanelModel::installButtonText() const {
    // The update is asked for only on the settings section. An offered "1.4.0" then gives "Install
    // version 1.4.0".
    if (section() != PanelSection::settings || !services_.offeredUpdate) return std::nullopt;
    const auto version = services_.offeredUpdate();
    if (!version) return std::nullopt;
    return "Install version " + *version;
}

void ControlPanelModel::installUpdate() {
    if (services_.actions.checkForUpdates) services_.actions.checkForUpdates();
}

std::string ControlPanelModel::todoButtonText() const {
    return services_.dictation && services_.dictation->todoListening() ? "Finish speaking" : "Speak a to-do";
}

bool ControlPanelModel::todoButtonEnabled() const {
    if (!services_.dictation) return true;
    using K = DictationStatusModel::Activity::Kind;
    switch (services_.dictation->activity().kind) {
        case K::transcribing: return false;
        // While listening, the button works only if the recording is a to-do, so that a press can
        // finish it. During an ordinary dictation it is disabled.
        case K::listening: return services_.dictation->todoListening();
        default: return true;
    }
}

void ControlPanelModel::toggleTodo() {
    if (services_.actions.toggleTodo) services_.actions.toggleTodo();
}

}  // namespace vd::app::controlpanel

#include "app/shell/AppModel.hpp"

#include <QGuiApplication>
#include <QTextBoundaryFinder>
#include <mutex>

#include "app/shell/Neighbours/Neighbours.hpp"
#include "app/core/Settings.hpp"

namespace vd::app {

bool isDadezSection(PanelSection s) {
    switch (s) {
        case PanelSection::recent:
        case PanelSection::dictionary:
        case PanelSection::insights:
        case PanelSection::snippets:
        case PanelSection::micCheck: return true;
        default: return false;
    }
}

const char* panelSectionName(PanelSection s) {
    switch (s) {
        case PanelSection::recent: return "recent";
        case PanelSection::dictionary: return "dictionary";
        case PanelSection::insights: return "insights";
        case PanelSection::snippets: return "snippets";
        case PanelSection::micCheck: return "micCheck";
        case PanelSection::settings: return "settings";
        case PanelSection::profile: return "profile";
        case PanelSection::assistant: return "assistant";
        case PanelSection::screenshots: return "screenshots";
    }
    return "recent";
}

namespace {
std::mutex& probeLock() {
    static std::mutex m;
    return m;
}
std::function<PermissionFlags()>& probe() {
    static std::function<PermissionFlags()> p;
    return p;
}

// On an X11 desktop nothing gates global key events, synthesized input or
// screen capture; PulseAudio does not gate microphones. Elsewhere (Wayland,
// offscreen) input monitoring and capture are not available to us.
PermissionFlags desktopPermissions() {
    PermissionFlags flags;
    const bool x11 = QGuiApplication::instance() != nullptr && QGuiApplication::platformName() == "xcb";
    flags.accessibility = x11;
    flags.inputMonitoring = x11;
    flags.microphone = true;
    flags.screenRecording = x11;
    return flags;
}
}  // namespace

void AppModel::setPermissionProbe(std::function<PermissionFlags()> p) {
    std::lock_guard guard(probeLock());
    probe() = std::move(p);
}

PermissionFlags AppModel::probePermissions() {
    // The desktop's own probes, one grant at a time in the model's order,
    // when the subsystem that owns them is part of the build.
    if (const auto& granted = neighbours::registry().permissionGranted) {
        using K = neighbours::PermissionKind;
        PermissionFlags flags;
        flags.accessibility = granted(K::accessibility);
        flags.inputMonitoring = granted(K::inputMonitoring);
        flags.microphone = granted(K::microphone);
        flags.screenRecording = granted(K::screenRecording);
        return flags;
    }
    std::function<PermissionFlags()> p;
    {
        std::lock_guard guard(probeLock());
        p = probe();
    }
    return p ? p() : desktopPermissions();
}

AppModel::AppModel(DictationStores* stores, QObject* parent) : QObject(parent), stores_(stores) {
    if (stores_) {
        history_ = stores_->loadHistory();
        suggestionCount_ = stores_->pendingSuggestionCount(std::chrono::system_clock::now());
    }
}

void AppModel::publish(const char* name) { emit changed(QString::fromLatin1(name)); }

void AppModel::setActivity(Activity v) {
    activity_ = std::move(v);
    publish("activity");
}
void AppModel::setTodoListening(bool v) {
    todoListening_ = v;
    publish("todoListening");
}
void AppModel::setModelState(ModelPrepareState v) {
    modelState_ = std::move(v);
    publish("modelState");
}
void AppModel::setAccount(std::optional<AccountInfo> v) {
    account_ = std::move(v);
    publish("account");
}
void AppModel::setShowingSettings(bool v) {
    showingSettings_ = v;
    publish("showingSettings");
}
void AppModel::setWorkspaceRoute(std::optional<WorkspaceRoute> v) {
    workspaceRoute_ = std::move(v);
    publish("workspaceRoute");
}
void AppModel::setPendingSeekMs(std::optional<std::int64_t> v) {
    pendingSeekMs_ = v;
    publish("pendingSeekMs");
}
void AppModel::setDetectedMeeting(std::optional<MeetingDetector::Detected> v) {
    detectedMeeting_ = std::move(v);
    publish("detectedMeeting");
}
void AppModel::setUpdate(std::optional<AppUpdate> v) {
    update_ = std::move(v);
    publish("update");
}
void AppModel::setSuggestionCount(int v) {
    suggestionCount_ = v;
    publish("suggestionCount");
}

void AppModel::setSection(PanelSection v) {
    section_ = v;
    publish("section");
    setShowingSettings(true);
    if (isDadezSection(v)) lastDadezSection_ = v;
}

AppModel::RailDestination AppModel::railDestination() const {
    if (!showingSettings_) return RailDestination::meetings;
    if (section_ == PanelSection::settings) return RailDestination::settings;
    if (section_ == PanelSection::profile) return RailDestination::profile;
    return RailDestination::dadez;
}

bool AppModel::allReady() const {
    return accessibility_ && inputMonitoring_ && microphone_ && modelState_.kind == ModelPrepareState::Kind::ready;
}

void AppModel::loadSettings() {
    const Settings s = Settings::load();
    dictationKey_ = keyName(s.dictationKeyCode);
    publish("dictationKey");
    commandKey_ = keyName(s.commandKeyCode);
    publish("commandKey");
    commandEnabled_ = false;
    publish("commandEnabled");
    modelName_ = s.model;
    publish("modelName");
    soundCues_ = s.soundCues;
    publish("soundCues");
    connectedToVellumox_ = !s.vellumoxAccessToken.empty();
    publish("connectedToVellumox");
}

void AppModel::refreshPermissions() {
    const PermissionFlags now = probePermissions();
    auto assign = [this](bool& field, bool value, const char* name) {
        if (field == value) return;
        field = value;
        publish(name);
    };
    assign(accessibility_, now.accessibility, "accessibility");
    assign(inputMonitoring_, now.inputMonitoring, "inputMonitoring");
    assign(microphone_, now.microphone, "microphone");
    assign(screenRecording_, now.screenRecording, "screenRecording");
}

void AppModel::record(const DictationEntry& entry) {
    if (stores_) setSuggestionCount(stores_->pendingSuggestionCount(std::chrono::system_clock::now()));
    history_.insert(history_.begin(), entry);
    if (history_.size() > 200) history_.resize(200);
    publish("history");
    if (stores_) stores_->saveHistory(history_);
}

void AppModel::openMeetings() {
    if (showingSettings_) {
        setShowingSettings(false);
    } else {
        setWorkspaceRoute(std::nullopt);
    }
}

std::string AppModel::keyName(std::uint16_t keyCode) {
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

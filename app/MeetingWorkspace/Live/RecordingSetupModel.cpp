#include "app/MeetingWorkspace/Live/RecordingSetupModel.hpp"

#include <QTimer>

#include <algorithm>
#include <chrono>

#include "app/Meetings/Session/SetupInterfaces.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace::live {
namespace {

// How often the grants are read again while the sound server is silent.
constexpr std::chrono::milliseconds kSilentServerRetry{2000};

// A source name longer than this is cut, with an ellipsis in its last place.
constexpr std::size_t kSourceLabelLength = 24;

bool listed(const std::vector<MicDevice>& devices, const std::string& uid) {
    return std::any_of(devices.begin(), devices.end(), [&](const MicDevice& d) { return d.uid == uid; });
}

}  // namespace

RecordingSetupModel::RecordingSetupModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    if (services_.session) {
        sessionWatch_ = services_.session->observe([this](const RecordingSnapshot& snapshot) {
            snapshot_ = snapshot;
            bindDraft();
            emit changed();
        });
    }
    if (services_.microphone) microphoneWatch_ = services_.microphone->observeChanges([this] { emit changed(); });
    watchDevices();
    followGrants();
}

void RecordingSetupModel::followGrants() {
    PermissionsModel* grants = services_.grants;
    if (!grants) return;
    connect(grants, &ViewModel::changed, this, [this, grants] {
        if (grants->hasRead()) applyPermissions(grants->flags());
    });
    if (grants->hasRead()) applyPermissions(grants->flags());
}

void RecordingSetupModel::watchDevices() {
    if (!services_.watchDevices) return;
    // Word of a change comes on the sound server's thread; the devices are
    // read again from here.
    watchOffUi(this, services_.watchDevices, deviceWatch_, [this] { devicesChanged(); });
}

RecordingSetupModel::~RecordingSetupModel() {
    QObject::disconnect(draftWatch_);
    closed();
}

void RecordingSetupModel::bindDraft() {
    MeetingRecordingSetup* now = services_.session ? services_.session->setup() : nullptr;
    if (now == draft_.data()) return;
    QObject::disconnect(draftWatch_);
    draft_ = now;
    if (now) draftWatch_ = connect(now, &MeetingRecordingSetup::changed, this, [this] { emit changed(); });
}

MeetingRecordingSetup* RecordingSetupModel::draft() const { return draft_.data(); }

bool RecordingSetupModel::starting() const { return draft_ && draft_->starting(); }

std::optional<QString> RecordingSetupModel::blocker() const {
    // Until the grants are read nothing is known to be missing; the start
    // waits for the reading.
    if (!grantsKnown_) return QStringLiteral("Checking the microphone…");
    // A server that does not answer has not said there is no microphone.
    if (soundServerSilent_)
        return QStringLiteral("The sound server isn't answering. Recording can start once it answers again.");
    // The sound server refuses no program: what can be missing is a
    // microphone it can record from (monitors of outputs are not one), or
    // an output whose monitor carries the call.
    if (!microphoneAllowed_) return QStringLiteral("No microphone input available");
    const MeetingRecordingSetup* setup = draft_.data();
    if (setup && setup->includeSystemAudio() && !systemAllowed_)
        return QStringLiteral("No sound output to record meeting audio from. Switch Audio to microphone only.");
    if (snapshot_.screenBusy) return QStringLiteral("Finish choosing a screen or window first.");
    if (setup && setup->includeScreen() && !snapshot_.screenSource)
        return QStringLiteral("Choose a screen or window, or turn off screen sharing.");
    if (setup && !setup->microphoneUID().empty() && !devices_.empty() && !listed(devices_, setup->microphoneUID()))
        return QStringLiteral("The selected microphone isn't connected. Pick another in Audio.");
    return std::nullopt;
}

bool RecordingSetupModel::ready() const { return draft_ && !blocker() && !starting(); }

QString RecordingSetupModel::micName() const {
    const std::string uid = draft_ ? draft_->microphoneUID() : std::string();
    if (!uid.empty()) {
        for (const auto& device : devices_)
            if (device.uid == uid) return QString::fromStdString(device.name);
    }
    return QStringLiteral("System default mic");
}

QString RecordingSetupModel::sourceLabel() const {
    if (!snapshot_.screenSource) return QStringLiteral("Record a window");
    const std::string& name = snapshot_.screenSource->name;
    if (vd::unicode::characterCount(name) <= kSourceLabelLength) return QString::fromStdString(name);
    return QString::fromStdString(vd::unicode::firstCharacters(name, kSourceLabelLength - 1)) + QChar(0x2026);
}

std::optional<QString> RecordingSetupModel::audioSummary() const {
    const bool call = draft_ && draft_->includeSystemAudio();
    // Nothing to record from: the line would name a microphone, or a call,
    // that is not there.
    if (!microphoneAllowed_ || (call && !systemAllowed_)) return std::nullopt;
    return micName() + (call ? QStringLiteral(" and meeting audio · echo from your speakers is removed")
                             : QStringLiteral(" only · the other side of the call isn't recorded"));
}

std::optional<RecordingSetupModel::Warning> RecordingSetupModel::warning() const {
    if (draft_ && draft_->error()) return Warning{QString::fromStdString(*draft_->error()), false};
    // While the grants are being read there is nothing to warn of yet.
    if (auto block = blocker(); block && !starting() && grantsKnown_) return Warning{*block, !soundServerSilent_};
    if (missingMicName_)
        return Warning{QString::fromStdString(*missingMicName_) +
                           QStringLiteral(" isn't connected — using the system default microphone"),
                       false};
    return std::nullopt;
}

QString RecordingSetupModel::startHelp() const {
    return blocker().value_or(QStringLiteral("Start recording this meeting"));
}

std::vector<RecordingSetupModel::MicChoice> RecordingSetupModel::microphoneChoices() const {
    std::vector<MicChoice> choices{{QStringLiteral("System default"), {}}};
    for (const auto& device : devices_) choices.push_back({QString::fromStdString(device.name), device.uid});
    const std::string uid = draft_ ? draft_->microphoneUID() : std::string();
    if (!uid.empty() && !listed(devices_, uid))
        choices.push_back({QStringLiteral("Selected microphone · disconnected"), uid});
    return choices;
}

void RecordingSetupModel::refreshPermissions() {
    if (services_.grants) return services_.grants->refresh();
    if (!services_.permissions) return applyPermissions({});
    // The reading asks the sound server: off the UI thread. Readings may
    // finish out of order; only the one asked for last is applied.
    const std::uint64_t reading = ++permissionReads_;
    // A reading that gave up on a silent sound server says so, whoever made
    // it: a server that does not answer has not said there is no microphone.
    auto read = [probe = services_.permissions] {
        PermissionFlags flags = probe();
        flags.soundServerSilent = flags.soundServerSilent || Permissions::soundServerSilent();
        return flags;
    };
    runOffUi(this, std::move(read), [this, reading](Outcome<PermissionFlags> outcome) {
        if (reading != permissionReads_ || !outcome.value) return;
        applyPermissions(*outcome.value);
        // Nothing tells of a sound server answering again: ask until it does.
        if (outcome.value->soundServerSilent) QTimer::singleShot(kSilentServerRetry, this, [this] {
            refreshPermissions();
        });
    });
}

void RecordingSetupModel::applyPermissions(const PermissionFlags& flags) {
    bool changedAny = !grantsKnown_;
    grantsKnown_ = true;
    if (soundServerSilent_ != flags.soundServerSilent) soundServerSilent_ = flags.soundServerSilent, changedAny = true;
    if (microphoneAllowed_ != flags.microphone) microphoneAllowed_ = flags.microphone, changedAny = true;
    if (systemAllowed_ != flags.systemAudio) systemAllowed_ = flags.systemAudio, changedAny = true;
    if (changedAny) emit changed();
}

bool RecordingSetupModel::allowed(Permissions::Kind kind) const {
    return kind == Permissions::Kind::systemAudio ? systemAllowed_ : microphoneAllowed_;
}

std::optional<QString> RecordingSetupModel::settingsHelp() const {
    // A server that does not answer has not said the device is missing.
    if (!settingsHelp_ || soundServerSilent_ || allowed(settingsHelp_->first)) return std::nullopt;
    return settingsHelp_->second;
}

void RecordingSetupModel::loadDevices() {
    if (!services_.devices) return;
    runOffUi(this, services_.devices, [this](Outcome<std::vector<MicDevice>> outcome) {
        // A list that cannot be read counts as empty: nothing falls back.
        applyDevices(outcome.value ? std::move(*outcome.value) : std::vector<MicDevice>{});
    });
}

void RecordingSetupModel::applyDevices(std::vector<MicDevice> devices) {
    devices_ = std::move(devices);
    MeetingRecordingSetup* setup = draft_.data();
    if (setup && !setup->microphoneUID().empty() && !devices_.empty() && !listed(devices_, setup->microphoneUID())) {
        const std::string saved = services_.settings ? services_.settings->current().preferredMicName : std::string();
        missingMicName_ = saved.empty() ? std::string("Your saved microphone") : saved;
        setup->setMicrophoneUID({});
    }
    emit changed();
}

void RecordingSetupModel::activated() {
    refreshPermissions();
    loadDevices();
}

void RecordingSetupModel::devicesChanged() {
    refreshPermissions();
    loadDevices();
}

void RecordingSetupModel::setShowAudio(bool show) {
    if (show == showAudio_) return;
    showAudio_ = show;
    // Closing the panel, however it closes, ends and deletes the test.
    if (!show && services_.microphone) services_.microphone->stop();
    emit changed();
}

void RecordingSetupModel::toggleAudio() { setShowAudio(!showAudio_); }

void RecordingSetupModel::pressWarning() {
    const auto shown = warning();
    if (!shown || !shown->opensAudio || snapshot_.screenBusy) return;
    setShowAudio(true);
}

void RecordingSetupModel::selectMicrophone(const std::string& uid) {
    MeetingRecordingSetup* setup = draft_.data();
    if (!setup || setup->microphoneUID() == uid) return;
    if (services_.microphone) services_.microphone->stop();
    setup->setMicrophoneUID(uid);
    // The choice is remembered for the next recording and for dictation.
    if (services_.settings) {
        std::string name;
        for (const auto& device : devices_)
            if (device.uid == uid) name = device.name;
        services_.settings->update([&](Settings& s) {
            s.preferredMicUID = uid;
            s.preferredMicName = name;
        });
    }
}

void RecordingSetupModel::setIncludeSystemAudio(bool include) {
    if (draft_) draft_->setIncludeSystemAudio(include);
}

void RecordingSetupModel::chooseScreen() {
    if (services_.session) services_.session->chooseScreenSource(ScreenSourceKind::any);
}

void RecordingSetupModel::removeScreen() {
    if (draft_) draft_->setIncludeScreen(false);
    if (services_.session) services_.session->clearScreenSource();
}

void RecordingSetupModel::start() {
    if (!ready()) return;
    if (services_.microphone) services_.microphone->stop();
    setShowAudio(false);
    // The session reports the outcome through the setup (starting, error)
    // and, on success, by dropping it.
    if (services_.session) services_.session->confirmSetup();
}

void RecordingSetupModel::back() {
    if (starting()) return;
    setShowAudio(false);
    if (services_.session) services_.session->cancelSetup();
    if (services_.leave) services_.leave();
}

void RecordingSetupModel::requestPermission(Permissions::Kind kind) {
    if (!services_.requestPermission) return refreshPermissions();
    // Asking looks at the sound server and may start the settings program.
    runOffUi(
        this, [request = services_.requestPermission, kind] { return request(kind); },
        [this, kind](Outcome<Permissions::RequestOutcome> outcome) {
            if (outcome.value && *outcome.value == Permissions::RequestOutcome::noSettingsProgram)
                settingsHelp_.emplace(kind, Permissions::noSettingsHelp(kind));
            else
                settingsHelp_.reset();
            emit changed();
            refreshPermissions();
        });
}

void RecordingSetupModel::toggleMicTest() {
    MicrophoneTest* test = services_.microphone;
    if (!test) return;
    if (test->running()) {
        test->finishAndPlay();
        return;
    }
    test->start(draft_ ? draft_->microphoneUID() : std::string());
    refreshPermissions();
}

void RecordingSetupModel::closed() {
    if (services_.microphone) services_.microphone->stop();
}

}  // namespace vd::app::workspace::live

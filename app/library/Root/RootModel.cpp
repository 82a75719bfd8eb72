/*
 * Gathers the navigation, the account, the recording session and the player into one model that
 * the window's views can watch. The constructor passes on their change signals and keeps the
 * session's latest snapshot, which goes through follow(); that compares it with the previous one
 * and moves the window when a new setup waits. Queries about the rail, the surface and the pill
 * are worked out when called, so a view asks again after changed(). Intents travel the other way,
 * through closures and pointers that may be unset and are checked before use.
 */
#include "app/library/Root/RootModel.hpp"

#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/core/AccountModel.hpp"

#include <QPointer>

namespace vd::app::library {

RootModel::RootModel(Services services, QObject* parent) : ViewModel(parent), services_(std::move(services)) {
    if (services_.navigation) connect(services_.navigation, &ViewModel::changed, this, &ViewModel::changed);
    if (services_.account) connect(services_.account, &ViewModel::changed, this, &ViewModel::changed);
    if (services_.playback) connect(services_.playback, &ViewModel::changed, this, &ViewModel::changed);
    if (services_.observeSuggestionCount) {
        suggestionsSub_ = services_.observeSuggestionCount([this](int count) {
            // A count equal to the known one is dropped, so a first count of 0, the starting
            // value, redraws nothing.
            if (count == suggestionCount_) return;
            suggestionCount_ = count;
            emit changed();
        });
    }
    if (RecordingSession* session = services_.session) {
        snapshot_ = session->snapshot();
        // Seeding the key here is what keeps follow() from taking that first value for a new
        // setup.
        if (snapshot_.setupPending) setupKey_ = snapshot_.workspaceId;
        // The first value is the present one: a setup already pending at
        // launch does not move the window.
        snapshotSub_ = session->observe([this](const RecordingSnapshot& snapshot) { follow(snapshot); });
        levelsSub_ = session->observeLevels([this](std::pair<float, float> levels) {
            if (levels == levels_) return;
            levels_ = levels;
            emit levelsChanged();
        });
    }
}

RootModel::~RootModel() = default;

void RootModel::follow(const RecordingSnapshot& snapshot) {
    // Compared before snapshot_ is overwritten. The order of the clauses matters: the last reads
    // snapshot_.active, which the clause before it has shown to be set whenever snapshot.active
    // is.
    const bool stateChanged = snapshot.state != snapshot_.state || snapshot.setupPending != snapshot_.setupPending ||
                              snapshot.workspaceId != snapshot_.workspaceId ||
                              snapshot.active.has_value() != snapshot_.active.has_value() ||
                              (snapshot.active && snapshot.active->startedAt != snapshot_.active->startedAt);
    snapshot_ = snapshot;
    // No key while no setup waits, so the same workspace counts as new again after its setup has
    // ended. From "A" to "A" nothing moves; from none to "A", or from "A" to "B", the live page is
    // routed.
    const auto key = snapshot.setupPending ? std::optional(snapshot.workspaceId) : std::nullopt;
    const bool newSetup = key && key != setupKey_;
    setupKey_ = key;
    if (newSetup) {
        // A setup ending changes nothing; a new one shows its live page,
        // also over the control panel.
        if (services_.setShowingSettings) services_.setShowingSettings(false);
        if (services_.openRoute) services_.openRoute(std::nullopt);
    }
    if (stateChanged) emit changed();
}

RootSurface RootModel::surface() const {
    return rootSurface(services_.showingSettings && services_.showingSettings(),
                       services_.routed && services_.routed());
}

std::vector<RailItem> RootModel::rail() const {
    RailState state;
    state.showingSettings = services_.showingSettings && services_.showingSettings();
    if (services_.section) state.section = services_.section();
    state.recording = snapshot_.state.kind;
    state.suggestionCount = suggestionCount_;
    state.updateAvailable = services_.updateAvailable && services_.updateAvailable();
    return railItems(state);
}

ProfileButton RootModel::profile() const {
    const std::optional<std::string> name = accountName(services_.account);
    // Selected when the settings flag and the section together lead to the profile; a missing
    // section closure counts as recent.
    const bool selected =
        railDestination(services_.showingSettings && services_.showingSettings(),
                        services_.section ? services_.section() : PanelSection::recent) == RailDestination::profile;
    return profileButton(name, connected(), selected);
}

std::optional<std::string> RootModel::accountImageURL() const {
    if (!services_.account || !services_.account->account()) return std::nullopt;
    return services_.account->account()->imageURL;
}

// A stored sign-in the service refused is none: the rail offers to sign in.
bool RootModel::connected() const { return services_.account && services_.account->signedIn(); }

std::optional<TransportPillKind> RootModel::pillKind() const {
    return transportPillKind(snapshot_.state.kind, services_.playback && services_.playback->playing());
}

double RootModel::recordedSeconds() const {
    // The snapshot tells whether there is a recording, but the seconds come from the session at
    // each call, so a clock can poll this between snapshots.
    if (!snapshot_.active || !services_.session) return 0;
    return services_.session->recordedSeconds();
}

std::optional<std::string> RootModel::playingTitle() const {
    if (!services_.playback || !services_.playback->meeting()) return std::nullopt;
    return services_.playback->meeting()->title;
}

void RootModel::click(RailItemId item) {
    const auto select = [this](PanelSection section) {
        if (services_.selectSection) services_.selectSection(section);
    };
    switch (item) {
        case RailItemId::meetings:
            if (services_.openMeetings) services_.openMeetings();
            return;
        case RailItemId::dictation:
            select(services_.lastDadezSection ? services_.lastDadezSection() : PanelSection::recent);
            return;
        case RailItemId::assistant:
            if (services_.setShowingSettings) services_.setShowingSettings(true);
            select(PanelSection::assistant);
            return;
        case RailItemId::screenshots: select(PanelSection::screenshots); return;
        case RailItemId::settings: select(PanelSection::settings); return;
    }
}

void RootModel::clickProfile() {
    if (services_.selectSection) services_.selectSection(PanelSection::profile);
}

void RootModel::openFromPill() {
    const auto kind = pillKind();
    if (!kind) return;
    std::optional<StoredMeeting> meeting;
    // For kinds other than playing the meeting stays empty, which openRoute takes as the live
    // page; a playing pill without a meeting must therefore return rather than fall through.
    if (*kind == TransportPillKind::playing) {
        if (!services_.playback || !services_.playback->meeting()) return;
        meeting = services_.playback->meeting();
    }
    if (services_.setShowingSettings) services_.setShowingSettings(false);
    if (services_.openRoute) services_.openRoute(meeting);
}

void RootModel::pauseRecording() {
    // Asks the session itself, not the kept snapshot, so a pause sent after the state has moved on
    // is dropped.
    if (services_.session && services_.session->state().kind == RecordingState::Kind::recording)
        services_.session->pause();
}

void RootModel::resumeRecording() {
    if (services_.session) services_.session->resume();
}

void RootModel::stopRecording() {
    RecordingSession* session = services_.session;
    if (!session) return;
    // The callback may run after this model is gone, so self is tested before the services are
    // read through it.
    session->stop([self = QPointer<RootModel>(this), session] {
        // The page may have been opened while the meeting was finishing: it
        // reviews it then, and ends the review when it is left.
        if (!self || session->state().kind != RecordingState::Kind::reviewing) return;
        if (self->services_.liveRouted && self->services_.liveRouted()) return;
        session->dismissReview();
    });
}

void RootModel::pausePlayback() {
    // The player is asked to toggle, not to pause; the pill calls this while its kind is playing.
    if (services_.playback) services_.playback->toggle();
}

}  // namespace vd::app::library

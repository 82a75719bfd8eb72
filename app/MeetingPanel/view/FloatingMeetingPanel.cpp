/*
 * Joins the coordinator, the panel's windows and the chip detail window into one object. make()
 * turns the program's services into the callbacks the coordinator uses for data, and the
 * constructor adds those that reach the windows. State then flows from the coordinator through
 * apply to the controller, while user actions go back through the coordinator's actions object.
 * Since each side needs the other, the order of construction and teardown matters.
 */
#include "app/MeetingPanel/view/FloatingMeetingPanel.hpp"

#include <QGuiApplication>

#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/Meetings/Service/MeetingsClientInterfaces.hpp"
#include "app/core/RemoteImage.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/VellumoxClient.hpp"
#include "platform/screen/Screen.hpp"
#include "app/MeetingPanel/view/ChipDetailPanel.hpp"
#include "app/MeetingPanel/view/RecordingCapsuleView.hpp"

namespace vd::app::panel {

FloatingMeetingPanel::FloatingMeetingPanel(MeetingPanelCoordinator::Services services, Notifier& notifier,
                                           PanelController::Services windows)
    : detail_(std::make_unique<ChipDetailPanel>(notifier)) {
    // The coordinator renders while it is built, before the windows exist
    // (they need its actions): those first states are dropped, and the
    // render below shows the present one.
    services.apply = [this](const PanelState& state) {
        if (controller_) controller_->apply(state);
    };
    services.updateLevels = [this](float mic, float system) {
        if (controller_) controller_->capsule()->updateLevels(mic, system);
    };
    services.presentDetail = [this](const ChipDetailContent& content) {
        // Content presented before the controller exists is dropped, as there is no panel to stand
        // beside. The anchor window is set before presenting, and the frame passed along is the
        // panel's present one.
        if (!controller_) return;
        detail_->setAnchorWindow(controller_->panel());
        detail_->present(content, controller_->panel()->frameGeometry());
    };
    // Needs no check, unlike its neighbours: detail_ is built in the initializer list, before any
    // of these callbacks can run.
    services.dismissDetail = [this] { detail_->dismiss(); };
    services.placeDetail = [this] {
        // Moves only a detail window that is already showing. Its height is kept, and the position
        // is worked out anew from the panel's current frame.
        if (!controller_ || !detail_->window() || !detail_->window()->isVisible()) return;
        const QRect anchor = controller_->panel()->frameGeometry();
        const QRect visible = ChipDetailPanel::visibleAreaFor(anchor);
        detail_->window()->setGeometry(ChipDetailPanel::frameBeside(anchor, visible, detail_->window()->height()));
    };
    services.detailShowing = [this] { return detail_->showingTerm(); };
    services.fileDraftNote = [this] {
        if (controller_) controller_->fileDraftNote();
    };
    // The coordinator comes first because the controller is built over its actions. Once
    // controller_ is set, the callbacks above stop dropping calls, and the render that follows
    // fills the windows.
    coordinator_ = std::make_unique<MeetingPanelCoordinator>(std::move(services));
    controller_ = std::make_unique<PanelController>(coordinator_->actions(), std::move(windows));
    coordinator_->render();
}

FloatingMeetingPanel::~FloatingMeetingPanel() {
    // The coordinator's last calls may still reach the windows.
    coordinator_.reset();
    // The detail window goes last, as a member destroyed after this body, because the callbacks
    // use it without asking whether it exists.
    controller_.reset();
}

// The callbacks outlive this call, so they hold shared pointers to the client, the settings source
// by value and the token client weakly. The session is held by reference and must outlive the
// panel.
std::unique_ptr<FloatingMeetingPanel> FloatingMeetingPanel::make(Made made) {
    using meetings::MeetingsAPI;
    const auto api = made.api;
    const auto settings = made.settings;
    MeetingPanelCoordinator::Services services{made.session, std::move(made.accountName),
                                               std::move(made.windowIsFrontmost)};
    services.spots = [api](const std::string& id, const std::string& tail, std::int64_t chars) {
        return api->localSpots(id, tail, chars);
    };
    // Settings are fetched on each call, so a later sign-in or sign-out is seen without building
    // the panel again.
    services.signedIn = [settings] { return settings()->current().signedIn(); };
    // Locked anew on each call, so the panel does not keep the token client alive. A client that
    // is gone counts as not expired.
    services.sessionExpired = [tokens = made.tokens] {
        const auto client = tokens.lock();
        return client && client->sessionExpired();
    };
    services.recapSummary = [api](const std::string& project, const std::string& agenda) {
        return api->recapSummary(project, agenda);
    };
    // Only an error that AIBlock recognises yields a message; for others the empty result tells
    // the caller there is no refusal text to show.
    services.refusalMessage = [](std::exception_ptr error) -> std::optional<std::string> {
        if (const auto block = meetings::AIBlock::from(error)) return block->message;
        return std::nullopt;
    };
    services.projects = [api] { return api->projects(); };
    services.folders = [api](const std::string& project) { return api->folders(project); };
    // Held by shared pointer so that copies of this callback use the same RemoteImage.
    services.avatar = [image = std::make_shared<RemoteImage>()](const std::string& url) {
        return image->fetchPngBase64(url, 64);
    };
    services.lookUp = [api](const std::string& sessionId, const std::string& term, bool web,
                            const std::optional<std::string>& context) {
        return api->lookUpTerm({std::nullopt, sessionId}, term,
                               web ? MeetingsAPI::TermSource::web : MeetingsAPI::TermSource::workspace, context);
    };
    services.answer = [api](const std::string& sessionId, const std::string& question, const std::string& tail) {
        return api->answerQuestion({std::nullopt, sessionId}, question, tail);
    };
    // Rethrowing is how the type inside an exception_ptr is found. An APIError with status 404
    // gives 404; a null pointer or another exception type gives 0, and nothing escapes to the
    // caller.
    services.failureStatus = [](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const meetings::APIError& failure) {
            return failure.status;
        } catch (...) {
        }
        return 0;
    };
    services.webBaseURL = [settings] { return settings()->current().webBaseURL(); };
    services.openURL = [notifier = made.notifier](const std::string& url) { notifier->openLink(url); };
    PanelController::Services windows;
    windows.recordedSeconds = [session = &made.session] { return session->recordedSeconds(); };
    // The call needs an X11 window id, hence the platform test. A ScreenError is swallowed because
    // staying on all desktops is an extra: the panel works without it.
    windows.keepOnAllDesktops = [](QWidget* window) {
        try {
            if (QGuiApplication::platformName() == QLatin1String("xcb"))
                vd::screen::keepOnAllDesktopsAbove(window->winId());
        } catch (const vd::screen::ScreenError&) {
        }
    };
    auto panel = std::make_unique<FloatingMeetingPanel>(std::move(services), *made.notifier, std::move(windows));
    // Set after construction, through the coordinator, and only when given, so an empty function
    // does not replace what the coordinator has.
    if (made.saveNote) panel->coordinator().setOnSaveNote(std::move(made.saveNote));
    return panel;
}

}  // namespace vd::app::panel

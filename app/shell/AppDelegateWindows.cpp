// The main window and its routes, the model setup window, the to-do card and
// the update the window offers.

#include "app/shell/AppDelegate.hpp"
#include "app/shell/StatusMenu.hpp"
#include "platform/crypto/Uuid.hpp"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPainter>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <iostream>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesInterfaces.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/PointerCursor.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXAvatar.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/Log.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/shell/Modes.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/SettingsFile.hpp"
#include "platform/exec/Executor.hpp"
#include "app/core/Settings.hpp"
#include "app/shell/SingleInstance.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/shell/UpdateController.hpp"
#include "app/core/VellumoxClient.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/Url.hpp"

namespace vd::app {

using namespace status_menu;

// ---- Main window ---------------------------------------------------------

void AppDelegate::setUpWindow() {
    // Becomes null once the delegate is destroyed, so the callbacks below test it before they
    // reach any member.
    QPointer<AppDelegate> self(this);
    // The model object is handed over twice in each struct, once as navigation and once as
    // navigationModel, so both fields always describe the same state.
    library::WindowContent content;
    content.navigation = model_.get();
    content.navigationModel = model_.get();
    content.permissions = permissions_.get();
    content.account = account_.get();
    content.dictation = dictation_.get();
    content.speechModel = speechModel_.get();
    content.session = meetings();
    content.playback = playback_.get();
    content.actions = panelActions();
    content.stores = stores_.get();
    content.screenshots = screenshots_.get();
    content.ignoreDetection = [self] {
        if (self) self->ignoreDetection();
    };
    workspace::MeetingPageServices page;
    page.navigation = model_.get();
    page.navigationModel = model_.get();
    page.session = meetings();
    page.grants = permissions_.get();
    page.player = playback_.get();
    page.account = account_.get();
    page.liveSync = liveNotes();
    page.insights = meetingPanel()->insights();
    // Suppression is lifted before render(), so that the panel is drawn in its new state. window_
    // is tested because this callback is built before window_ is assigned.
    page.showFloatingPanel = [self] {
        if (!self) return;
        MeetingPanel* panel = self->meetingPanel();
        panel->setSuppressed(false);
        panel->render();
        if (self->window_) self->window_->showMinimized();
    };
    // Both structs are moved away here, so every field has to be filled in above this line.
    window_ = new MainWindow(registry_.windowContent(std::move(content), std::move(page)));
    // A menu bar built before the window existed waits in pendingMenuBar_. The exchange leaves
    // null behind, since the window owns the bar from here on and it must not be installed again.
    if (pendingMenuBar_) window_->setMenuBar(std::exchange(pendingMenuBar_, nullptr));
    window_->bringForward();
}

// Each callback carries its own copy of the guarded pointer, so a view that keeps these actions
// longer than the delegate lives gets calls that do nothing.
PanelActions AppDelegate::panelActions() {
    QPointer<AppDelegate> self(this);
    PanelActions a;
    a.openSettings = [self] {
        if (self) self->openSettings();
    };
    a.openModelSetup = [self] {
        if (self) self->openModelSetup();
    };
    a.reloadSettings = [self] {
        if (self) self->reloadSettings();
    };
    a.refreshDictionary = [self] {
        if (self) self->controller_->reloadDictionary();
    };
    a.checkForUpdates = [self] {
        if (self) self->checkForUpdatesAction();
    };
    a.recordMeeting = [self] {
        if (self) self->meetingPanel()->showOffer(std::nullopt);
    };
    a.quit = [self] {
        if (self) self->quit();
    };
    a.toggleTodo = [self] {
        if (self) self->toggleTodo();
    };
    return a;
}

// The detector and the model are both told: clearing the model is what makes detectedMeetingName()
// return nothing to the window.
void AppDelegate::ignoreDetection() {
    meetingDetector_->dismiss(10);
    model_->setDetectedMeeting(std::nullopt);
}

// The window is built on the first call and reused while modelSetupWindow_ is set, so asking again
// brings the same one forward.
void AppDelegate::openModelSetup() {
    if (!modelSetupWindow_) {
        QPointer<AppDelegate> self(this);
        modelSetupWindow_ = registry_.dictation.modelSetupWindow(
            *speechModel_,
            [self](const std::string& m) {
                if (self) self->chooseModel(m);
            },
            [self] {
                // The member is read when the callback runs, not when it is made: it is still null
                // while modelSetupWindow() is being called.
                if (self && self->modelSetupWindow_) self->modelSetupWindow_->close();
            });
    }
    // centreOnScreen() also resizes the window to its content, so it runs before show() to keep
    // the jump out of sight.
    centreOnScreen(modelSetupWindow_);
    modelSetupWindow_->show();
    modelSetupWindow_->raise();
    modelSetupWindow_->activateWindow();
}

// Starts a spoken to-do when idle and finishes one that is being recorded. In any other state,
// such as a recording in another mode, the call does nothing.
void AppDelegate::toggleTodo() {
    const DictationState state = controller_->state();
    if (state.kind == DictationState::Kind::idle) {
        const Settings s = controller_->settings();
        // handlePress() receives only a key code. If both settings held 105, say, the code could
        // not tell a to-do from a dictation, so the user is told instead.
        if (s.actionKeyCode == s.dictationKeyCode) {
            controller_->surfaceActionNotConfigured();
        } else {
            controller_->handlePress(s.actionKeyCode);
        }
    } else if (state.kind == DictationState::Kind::recording && state.mode == DictationMode::todo) {
        controller_->finishRecording(DictationMode::todo);
    }
}

// ---- Software updates ------------------------------------------------

void AppDelegate::updaterDidFindValidUpdate(const std::string& displayVersion) {
    // The version string set here is what offeredUpdateVersion() hands to the window.
    model_->setUpdate(AppUpdate{displayVersion});
}

// Withdraws an offer left from an earlier check.
void AppDelegate::updaterDidNotFindUpdate() { model_->setUpdate(std::nullopt); }

}  // namespace vd::app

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
    RootViewInputs inputs;
    inputs.model = model_.get();
    inputs.permissions = permissions_.get();
    inputs.account = account_.get();
    inputs.dictation = dictation_.get();
    inputs.speechModel = speechModel_.get();
    inputs.session = meetings();
    inputs.playback = playback_.get();
    inputs.panel = meetingPanel();
    inputs.actions = panelActions();
    liveNotes();
    inputs.library = libraryActions();
    inputs.stores = stores_.get();
    inputs.screenshots = screenshots_.get();
    QWidget* content = registry_.rootView ? registry_.rootView(inputs) : nullptr;
    if (!content) {
        content = makeEmptyState("Vellumox Dadez",
                                 "Meetings, dictation history and the control panel are not available in this build.");
    }
    window_ = new MainWindow(content);
    if (pendingMenuBar_) window_->setMenuBar(std::exchange(pendingMenuBar_, nullptr));
    window_->bringForward();
}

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
        if (self && self->controller_) self->controller_->reloadDictionary();
    };
    a.checkForUpdates = [self] {
        if (self) self->checkForUpdatesAction();
    };
    a.recordMeeting = [self] {
        if (!self) return;
        if (auto* panel = self->meetingPanel()) {
            panel->showOffer(std::nullopt);
        } else if (auto* session = self->meetings()) {
            session->requestSetup({});
        }
    };
    a.quit = [self] {
        if (self) self->quit();
    };
    a.toggleTodo = [self] {
        if (self) self->toggleTodo();
    };
    return a;
}

LibraryActions AppDelegate::libraryActions() {
    QPointer<AppDelegate> self(this);
    LibraryActions a;
    a.ignoreDetection = [self] {
        if (!self) return;
        if (self->meetingDetector_) self->meetingDetector_->dismiss(10);
        self->model_->setDetectedMeeting(std::nullopt);
    };
    a.showFloatingPanel = [self] {
        if (!self) return;
        if (auto* panel = self->meetingPanel()) {
            panel->setSuppressed(false);
            panel->render();
        }
        if (self->window_) self->window_->showMinimized();
    };
    a.createTodo = [self](const std::string& title, std::function<void(std::optional<std::string>)> done) {
        if (!self) {
            done(std::string("cancelled"));
            return;
        }
        if (!self->meetingsAPI()) {
            done(std::string("Vellumox is not available in this build."));
            return;
        }
        auto api = self->meetingsAPI_;
        runOffUi(
            self, [api, title] { VellumoxAccountCalls::createTodo(*api, title); },
            [done](Outcome<void> created) {
                done(created.ok() ? std::nullopt : std::optional<std::string>(created.message()));
            });
    };
    a.liveNotes = liveNotes_.get();
    return a;
}

void AppDelegate::openModelSetup() {
    if (!modelSetupWindow_) {
        QPointer<AppDelegate> self(this);
        if (registry_.dictation.modelSetupWindow) {
            modelSetupWindow_ = registry_.dictation.modelSetupWindow(
                *speechModel_,
                [self](const std::string& m) {
                    if (self) self->chooseModel(m);
                },
                [self] {
                    if (self && self->modelSetupWindow_) self->modelSetupWindow_->close();
                });
        } else {
            modelSetupWindow_ =
                makeEmptyState("Speech Model", "Choosing a speech model is not available in this build.");
        }
    }
    if (modelSetupWindow_) {
        centreOnScreen(modelSetupWindow_);
        modelSetupWindow_->show();
        modelSetupWindow_->raise();
        modelSetupWindow_->activateWindow();
    }
}

void AppDelegate::toggleTodo() {
    if (!controller_) return;
    const DictationState state = controller_->state();
    if (state.kind == DictationState::Kind::idle) {
        const Settings s = controller_->settings();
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
    model_->setUpdate(AppUpdate{displayVersion});
}

void AppDelegate::updaterDidNotFindUpdate() { model_->setUpdate(std::nullopt); }

}  // namespace vd::app

// Dictation as the shell drives it: the controller's events, the status
// item's and overlay's state, suggestions, corrections and spoken to-dos.

#include "app/shell/AppDelegate.hpp"
#include "app/shell/StatusMenu.hpp"
#include "platform/crypto/Uuid.hpp"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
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

// ---- Dictation wiring ------------------------------------------------

namespace {

// A to-do whose filing failed, offered again and giving way to something
// newer (a recording, the next spoken to-do), is kept to come back: as the
// card shows it, with what the user has typed into its edit face, and
// before any that failed since.
template <class Again>
void keepWhatGivesWay(const TodoConfirmCard& card, std::optional<Again>& offered, std::deque<Again>& toOffer) {
    if (!offered || !card.showsDraft()) return;
    Again kept = *offered;
    if (auto shown = card.shownDraft()) kept.draft = *shown;
    toOffer.push_front(std::move(kept));
    offered.reset();
}

// How long after a card closes a to-do waiting behind it comes back.
constexpr int kOfferWaitingTodoAfterMs = 400;

}  // namespace

void AppDelegate::wireController() {
    QPointer<AppDelegate> self(this);
    DictationController::Events events;
    events.onStateChange = [self](const DictationState& state) {
        if (!self) return;
        self->render(state);
        self->driveHUD(state);
        DictationStatusModel::Activity activity;
        switch (state.kind) {
            case DictationState::Kind::recording:
                activity.kind = DictationStatusModel::Activity::Kind::listening;
                break;
            case DictationState::Kind::error:
                activity.kind = DictationStatusModel::Activity::Kind::error;
                activity.message = state.message;
                break;
            case DictationState::Kind::working:
                activity.kind = DictationStatusModel::Activity::Kind::transcribing;
                break;
            case DictationState::Kind::idle: activity.kind = DictationStatusModel::Activity::Kind::idle; break;
        }
        self->dictation_->setActivity(activity);
        const bool recording = state.kind == DictationState::Kind::recording;
        self->dictation_->setTodoListening(recording && state.mode == DictationMode::todo);
        self->meetingDetector_->setDictating(recording);
    };
    events.onAudioLevel = [self](float level) {
        postToUi([self, level] {
            if (self) self->hud_->update(level);
        });
    };
    events.onModelStateChange = [self](const ModelPrepareState& state) {
        if (self) self->speechModel_->setState(state);
    };
    events.onTranscript = [self](const DictationEntry& entry) {
        if (self) self->dictation_->record(entry);
    };
    events.onSuggestion = [self](const std::string& word) {
        QTimer::singleShot(350, self.data(), [self, word] {
            if (!self) return;
            self->suggestionHUD_->present(word, std::nullopt, [self, word] {
                if (self) self->acceptSuggestion(word);
            });
        });
    };
    events.onMicProblem = [self] {
        postToUi([self] {
            if (!self) return;
            self->permissions_->refresh();
            self->model_->setSection(PanelSection::micCheck);
            self->bringWindowForward();
        });
    };
    events.onCorrection = [self](const std::string& heard, const std::string& corrected) {
        if (!self) return;
        const std::string message =
            "You fixed \u201C" + heard + "\u201D \u2192 \u201C" + corrected + "\u201D — learn it?";
        self->suggestionHUD_->present(corrected, message, [self, heard, corrected] {
            if (self) self->acceptCorrection(heard, corrected);
        });
    };
    events.onTodoProposal = [self](const TodoDraft& draft) {
        QTimer::singleShot(350, self.data(), [self, draft] {
            if (!self) return;
            // A failed to-do offered again gives way, to come back later.
            keepWhatGivesWay(*self->todoHUD_, self->todoOfferedAgain_, self->todosToOfferAgain_);
            self->presentTodo(draft);
        });
    };
    controller_->setEvents(std::move(events));
    controller_->setAccount(account_.get());
}

void AppDelegate::render(const DictationState& state) {
    lastDictationState_ = state;
    QString symbol, text;
    switch (state.kind) {
        case DictationState::Kind::recording:
            switch (state.mode) {
                case DictationMode::dictate: symbol = "mic.fill", text = "Dictating…"; break;
                case DictationMode::command: symbol = "mic.badge.plus", text = "Command…"; break;
                case DictationMode::todo: symbol = "checklist", text = "Todo…"; break;
            }
            break;
        case DictationState::Kind::error:
            symbol = "exclamationmark.triangle";
            text = QString::fromStdString(state.message);
            break;
        case DictationState::Kind::idle:
            text = idleStatusText();
            symbol = speechModel_->state().kind == ModelPrepareState::Kind::failed ? "exclamationmark.triangle" : "mic";
            break;
        case DictationState::Kind::working: symbol = "waveform", text = "Working…"; break;
    }
    statusSymbol_ = symbol;
    if (statusItem_) {
        statusItem_->setIcon(statusIcon(symbol));
        statusItem_->setToolTip(text);
    }
    if (auto* line = statusAction(kTagStatus)) line->setText(text);
}

void AppDelegate::driveHUD(const DictationState& state) {
    switch (state.kind) {
        case DictationState::Kind::recording: {
            suggestionHUD_->dismiss(true);
            keepWhatGivesWay(*todoHUD_, todoOfferedAgain_, todosToOfferAgain_);
            todoHUD_->dismiss(true);
            const auto look = state.mode == DictationMode::dictate   ? DictationOverlay::Look::dictate
                              : state.mode == DictationMode::command ? DictationOverlay::Look::command
                                                                     : DictationOverlay::Look::todo;
            hud_->show(look);
            break;
        }
        case DictationState::Kind::error: hud_->flashMessage(state.message); break;
        case DictationState::Kind::working: hud_->show(DictationOverlay::Look::working); break;
        case DictationState::Kind::idle:
            hud_->hide();
            offerTodoAgain();
            break;
    }
}

namespace {
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}
}  // namespace

void AppDelegate::acceptSuggestion(const std::string& word) {
    DictionaryData data = stores_->loadDictionary();
    const bool known = std::any_of(data.vocabulary.begin(), data.vocabulary.end(),
                                   [&](const std::string& w) { return equalsIgnoringCase(w, word); });
    if (!known) data.vocabulary.push_back(word);
    stores_->saveDictionary(data);
    stores_->acceptSuggestion(word);
    controller_->reloadDictionary();
}

void AppDelegate::acceptCorrection(const std::string& heard, const std::string& corrected) {
    DictionaryData data = stores_->loadDictionary();
    const bool known = std::any_of(data.vocabulary.begin(), data.vocabulary.end(),
                                   [&](const std::string& w) { return equalsIgnoringCase(w, corrected); });
    if (stores_->isWorthy(corrected) && !known) data.vocabulary.push_back(corrected);
    auto rule = std::find_if(data.fixes.begin(), data.fixes.end(),
                             [&](const FixRule& f) { return equalsIgnoringCase(f.from, heard); });
    if (rule != data.fixes.end()) {
        rule->to = corrected;
    } else {
        data.fixes.push_back({vd::crypto::Uuid::random().uuidString(), heard, corrected});
    }
    stores_->saveDictionary(data);
    stores_->acceptSuggestion(corrected);
    controller_->reloadDictionary();
}

void AppDelegate::presentTodo(const TodoDraft& draft, const std::string& note) {
    QPointer<AppDelegate> self(this);
    todoOfferedAgain_.reset();
    todoHUD_->dismiss(false);
    todoHUD_->setDraft(draft);
    todoHUD_->setNote(note);
    todoHUD_->setHandlers(
        [self](const TodoDraft& confirmed) {
            if (self) self->submitTodo(confirmed);
        },
        // A to-do whose filing failed while this card showed waits behind
        // it; once the card closes, it comes back. One failing after the
        // card closed comes back on its own, once the overlay has said so.
        [self] {
            if (!self || self->todosToOfferAgain_.empty()) return;
            QTimer::singleShot(kOfferWaitingTodoAfterMs, self.data(), [self] {
                if (self) self->offerTodoAgain();
            });
        });
    todoHUD_->showConfirmContent();
}

void AppDelegate::submitTodo(const TodoDraft& draft) {
    QPointer<AppDelegate> self(this);
    controller_->submitTodo(draft, [self, draft](std::optional<std::string> title, std::optional<std::string> error) {
        if (!self) return;
        if (title) {
            // Never over a newer to-do on show: flashing would close its
            // card and drop it. The history tells this one was added.
            if (!self->todoHUD_->showsDraft())
                self->todoHUD_->flashAdded(*title);
            else
                Log::line("todo added while the card shows another; no flash over it");
            return;
        }
        const std::string why = error.value_or("");
        self->notifier_->post("Couldn't add todo", why);
        self->hud_->flashMessage("Couldn't add the todo — try again");
        // What the user confirmed is not lost with the request: once the
        // overlay's message has been read, the card comes back with it, so
        // trying again is one press. The card says why, as the notification
        // does: a desktop without a notification service shows none, and
        // whether the to-do may be there already is for the user to know
        // before pressing again.
        // Each comes back in turn: a second failure never replaces one
        // still waiting.
        self->todosToOfferAgain_.push_back(
            TodoAgain{draft, why.empty() ? "Couldn't add todo" : "Couldn't add todo: " + why});
        QTimer::singleShot(kOfferTodoAgainAfterMs, self.data(), [self] {
            if (self) self->offerTodoAgain();
        });
    });
}

void AppDelegate::letTodosArrive() {
    if (controller_->todosOnTheirWay() == 0) return;
    Log::line("quitting: waiting for a to-do on its way to Vellumox");
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (controller_->todosOnTheirWay() == 0 || clock.elapsed() >= kTodoQuitWaitMs) loop.quit();
    });
    tick.start(50);
    loop.exec();
    if (controller_->todosOnTheirWay() > 0) Log::line("quitting: a to-do was still on its way to Vellumox");
}

void AppDelegate::offerTodoAgain() {
    // Never over a recording or a newer to-do: the next return to idle
    // offers it then.
    if (todosToOfferAgain_.empty() || lastDictationState_.kind != DictationState::Kind::idle ||
        todoHUD_->showsDraft())
        return;
    const TodoAgain again = todosToOfferAgain_.front();
    todosToOfferAgain_.pop_front();
    presentTodo(again.draft, again.note);
    todoOfferedAgain_ = again;
}

}  // namespace vd::app

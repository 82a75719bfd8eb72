#include "app/dictation/view/setup/PermissionChecklist.hpp"

#include "app/core/Notifier.hpp"
#include "app/core/UiDispatch.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <tuple>

#include "app/DesignSystem/MeetingAudioPermissionHelp.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/dictation/view/setup/SetupWidgets.hpp"
#include "app/core/PermissionsModel.hpp"
#include "platform/input/Desktop.hpp"

namespace vd::app {
namespace {

using namespace setupui;
using Kind = Permissions::Kind;

struct KindText {
    const char* symbol;
    const char* title;
    const char* explanation;
    const char* hint;
};

KindText textOf(Kind kind) {
    switch (kind) {
        case Kind::microphone:
            return {"mic", "Microphone", "Hear your voice for dictation and recordings.", "Microphone"};
        case Kind::accessibility:
            return {"keyboard", "Paste dictated text",
                    "Dadez types dictated text into the app you're using through the X server's XTEST extension.",
                    "Paste dictated text"};
        case Kind::inputMonitoring:
            return {"keyboard", "Keyboard shortcut",
                    "The X server's XInput2 extension lets your dictation key work in other apps.",
                    "Keyboard shortcut"};
        case Kind::systemAudio:
            return {"waveform", "Meeting audio",
                    "Capture other people on a call. The desktop calls this the monitor of your sound output. Video "
                    "is a separate choice.",
                    "Sound"};
    }
    return {"", "", "", ""};
}

// The keyboard shortcut's row on a desktop whose key is a shortcut of its
// own settings, before the key step has added it.
constexpr const char* kShortcutToAdd =
    "Not added yet: on the step Pick your key, Dadez adds its shortcut to GNOME's keyboard settings. Then tap the "
    "key to start dictation and tap it again to stop.";

// What to do in the settings a request opened. The sound server lets any
// program record: a microphone or meeting audio is missing when there is no
// input, or no output with a monitor, not when an app is refused.
QString requestHint(Kind kind) {
    const QString refreshes = QStringLiteral(", then return here. Your status refreshes automatically.");
    switch (kind) {
        case Kind::microphone:
            return "If the desktop's sound settings open, connect or choose a microphone there and check it is not "
                   "muted" + refreshes;
        case Kind::systemAudio:
            return "If the desktop's sound settings open, choose an output device that has a monitor" + refreshes;
        case Kind::accessibility:
        case Kind::inputMonitoring: break;
    }
    return "If the desktop's settings open, enable " + Permissions::appName() + " under " + textOf(kind).hint +
           refreshes;
}

QString rowObjectName(Kind kind) { return QStringLiteral("button:") + Permissions::rawValue(kind); }

}  // namespace

ChecklistInputBackend ChecklistInputBackend::ofSession() {
    auto& desktop = vd::input::desktop();
    ChecklistInputBackend out;
    // Without any desktop session (the offscreen platform) the rows stay
    // as on X11.
    out.x11 = desktop.kind() == vd::input::BackendKind::x11 || desktop.kind() == vd::input::BackendKind::none;
    out.description = desktop.description();
    out.keysProblem = [&desktop] { return desktop.keys().problem; };
    out.textProblem = [&desktop] { return desktop.text().problem; };
    out.keyShortcutToAdd = [&desktop] { return desktop.keys().shortcutToAdd; };
    switch (desktop.kind()) {
        case vd::input::BackendKind::portals:
            out.textExplanation = "The desktop's RemoteDesktop portal lets Dadez paste into the app you're using.";
            out.keysExplanation = "The desktop's GlobalShortcuts portal lets your dictation key work in other apps.";
            break;
        case vd::input::BackendKind::wlroots:
            out.textExplanation =
                "The compositor's virtual keyboard and clipboard let Dadez paste into the app you're using.";
            out.keysExplanation = "The compositor's IPC lets your dictation key work in other apps.";
            break;
        case vd::input::BackendKind::gnome:
            out.textExplanation = "GNOME's remote desktop lets Dadez paste into the app you're using.";
            out.keysExplanation =
                "A keyboard shortcut in GNOME's settings starts and stops dictation: tap it, then tap it again.";
            break;
        default: break;
    }
    return out;
}

PermissionChecklist::PermissionChecklist(PermissionsModel& model, bool includeSystemAudio, QWidget* parent)
    : PermissionChecklist(model, includeSystemAudio, InputBackend::ofSession(), parent) {}

PermissionChecklist::PermissionChecklist(PermissionsModel& model, bool includeSystemAudio, InputBackend backend,
                                         QWidget* parent)
    : QWidget(parent), model_(model), includeSystemAudio_(includeSystemAudio), backend_(std::move(backend)) {
    setObjectName(QStringLiteral("permissionChecklist"));
    backendLine_ = QStringLiteral("Keys and text on this desktop: ") + QString::fromStdString(backend_.description);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    shown_ = model_.flags();
    connect(&model_, &PermissionsModel::changed, this, [this] {
        if (model_.flags() == shown_) return;
        shown_ = model_.flags();
        rebuild();
        readBackend();
    });
    // A checklist waiting for deletion may outlive the model it showed.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [self = QPointer<PermissionChecklist>(this), model = QPointer<PermissionsModel>(&model_)](
                Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive) return;
                if (model) model->refresh();
                if (self) self->readBackend();
            });
    rebuild();
    readBackend();
}

void PermissionChecklist::readBackend() {
    // X11's rows say nothing the backend reads.
    if (backend_.x11) return;
    const std::uint64_t reading = ++backendReads_;
    runOffUi(
        this,
        [keys = backend_.keysProblem, text = backend_.textProblem, toAdd = backend_.keyShortcutToAdd] {
            BackendReading read;
            if (keys) read.keysProblem = keys();
            if (text) read.textProblem = text();
            read.shortcutToAdd = toAdd && toAdd();
            return read;
        },
        [this, reading](Outcome<BackendReading> read) {
            if (reading != backendReads_ || !read.value) return;
            // Only what the rows say again is worth drawing them again.
            const auto said = [this] {
                return std::tuple{explanation(Kind::accessibility), explanation(Kind::inputMonitoring),
                                  shortcutToAdd()};
            };
            const auto before = said();
            backendReading_ = std::move(*read.value);
            if (said() != before) rebuild();
        });
}

std::vector<Kind> PermissionChecklist::kinds() const {
    std::vector<Kind> out{Kind::microphone, Kind::accessibility, Kind::inputMonitoring};
    if (includeSystemAudio_) out.push_back(Kind::systemAudio);
    return out;
}

bool PermissionChecklist::shortcutToAdd() const {
    return !backend_.x11 && !model_.inputMonitoring() && backendReading_ && backendReading_->shortcutToAdd;
}

bool PermissionChecklist::granted(Kind kind) const {
    switch (kind) {
        case Kind::microphone: return model_.microphone();
        case Kind::accessibility: return model_.accessibility();
        case Kind::inputMonitoring: return model_.inputMonitoring();
        case Kind::systemAudio: return model_.systemAudio();
    }
    return false;
}

QString PermissionChecklist::buttonTitle(Kind kind) const {
    if (auto* b = findChild<QAbstractButton*>(rowObjectName(kind))) return b->text();
    return {};
}

bool PermissionChecklist::buttonEnabled(Kind kind) const {
    auto* b = findChild<QAbstractButton*>(rowObjectName(kind));
    return b && b->isEnabled();
}

QString PermissionChecklist::hint() const { return hint_; }

QString PermissionChecklist::explanation(Kind kind) const {
    const bool input = kind == Kind::accessibility || kind == Kind::inputMonitoring;
    // A sound server that does not answer has not said the device is missing.
    if (!input && !granted(kind) && model_.soundServerSilent()) {
        return kind == Kind::microphone
                   ? QStringLiteral("The sound server isn't answering (it may be stopped or stuck), so Dadez can't "
                                    "see your microphone. This row updates once it answers again.")
                   : QStringLiteral("The sound server isn't answering (it may be stopped or stuck), so Dadez can't "
                                    "see your sound output. This row updates once it answers again.");
    }
    if (!input || backend_.x11) return QString::fromUtf8(textOf(kind).explanation);
    const bool text = kind == Kind::accessibility;
    // The shortcut the key step adds is not missing: it is still to come.
    if (!text && shortcutToAdd()) return QString::fromUtf8(kShortcutToAdd);
    // Off: what is missing and how to add it; on: how this desktop does it.
    // Before the backend's reading is in, only how this desktop does it.
    if (!granted(kind) && backendReading_) {
        const std::string& problem = text ? backendReading_->textProblem : backendReading_->keysProblem;
        if (!problem.empty()) return QString::fromStdString(problem);
    }
    const std::string& how = text ? backend_.textExplanation : backend_.keysExplanation;
    return how.empty() ? QString::fromUtf8(textOf(kind).explanation) : QString::fromStdString(how);
}

void PermissionChecklist::rebuild() {
    clearLayout(layout_);
    for (Kind kind : kinds()) {
        const KindText text = textOf(kind);
        const bool isGranted = granted(kind);
        auto* row = new RoundedBox(12, Studio::soft, std::nullopt, this);
        // A screen reader hears each permission with its state.
        row->setObjectName(QStringLiteral("row:") + Permissions::rawValue(kind));
        const bool toAdd = kind == Kind::inputMonitoring && shortcutToAdd();
        row->setAccessibleName(QString::fromUtf8(text.title) + (isGranted ? QStringLiteral(": enabled")
                                                                : toAdd   ? QStringLiteral(": not added yet")
                                                                          : QStringLiteral(": not enabled")));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(14, 14, 14, 14);
        h->setSpacing(12);
        h->setAlignment(Qt::AlignTop);
        auto* symbol = new SymbolView(isGranted ? "checkmark.circle.fill" : text.symbol, 18,
                                      isGranted ? Studio::successDot : Studio::muted, row);
        symbol->setFixedSize(30, 34);
        h->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(new TextLabel(text.title, Studio::font(14.5, Studio::Weight::semibold), Studio::ink, row));
        auto* explanation = new TextLabel(this->explanation(kind), Studio::font(13), Studio::muted, row);
        explanation->setWordWrap(true);
        texts->addWidget(explanation);
        h->addLayout(texts, 1);
        h->addSpacing(8);
        if (isGranted) {
            auto* pill = new StudioPill("Enabled", StudioPill::Tone::success, row);
            pill->setIcon("checkmark");
            pill->setDot(false);
            pill->setSize(11.5);
            h->addWidget(pill, 0, Qt::AlignTop);
        } else if (!backend_.x11 && (kind == Kind::accessibility || kind == Kind::inputMonitoring)) {
            // Nothing to ask for here: the explanation says what to install
            // or add, which takes effect when Dadez starts again.
        } else {
            // A missing microphone or key always goes to the settings: the
            // model's reading says it is missing, and asking the sound
            // server or the desktop again here would hold the UI thread.
            const bool toSettings =
                kind == Kind::microphone || kind == Kind::inputMonitoring || Permissions::needsSettings(kind);
            const QString title = kind == Kind::systemAudio ? QStringLiteral("Enable meeting audio")
                                  : toSettings              ? QStringLiteral("Open Settings")
                                                            : QStringLiteral("Enable");
            auto* button = new StudioButton(StudioButton::Kind::outline, 30, title, row);
            button->setObjectName(rowObjectName(kind));
            button->setAccessibleDescription(QString::fromUtf8(text.title));
            button->setEnabled(!requesting_);
            connect(button, &QAbstractButton::clicked, this, [this, kind] { request(kind); });
            h->addWidget(button, 0, Qt::AlignTop);
        }
        layout_->addWidget(row);
    }
    // Which way the key and the text take on this desktop.
    auto* backendLabel = new TextLabel(backendLine_, setupui::systemFont(11), secondary, this);
    backendLabel->setObjectName("backendLine");
    backendLabel->setWordWrap(true);
    layout_->addWidget(backendLabel);
    if (!notificationsEnabled_) {
        // The text beside its button, so a backend line wrapped to two lines
        // still leaves the offer inside the page. The row takes the wrapped
        // text's whole height (its height for the width it gets), never only
        // the button's.
        auto* offer = new QHBoxLayout;
        offer->setSpacing(12);
        // A refusal takes the offer's words beside the button just pressed,
        // where the user is looking, not a line further down the page.
        TextLabel* text = nullptr;
        if (reminderRefusal_.isEmpty()) {
            text = new TextLabel("Optional: notifications can remind you when a recording is still running.",
                                 Studio::font(12.5), Studio::muted, this);
            text->setObjectName("reminderText");
        } else {
            text = new TextLabel(reminderRefusal_, setupui::systemFont(11), orange, this);
            text->setObjectName("reminderRefusal");
        }
        text->setWordWrap(true);
        offer->addWidget(text, 1);
        auto* button = new StudioButton(StudioButton::Kind::outline, 28, "Enable reminders", this);
        button->setObjectName("enableReminders");
        button->setEnabled(!askingNotifications_);
        connect(button, &QAbstractButton::clicked, this, [this] { enableReminders(); });
        offer->addWidget(button, 0, Qt::AlignVCenter);
        layout_->addLayout(offer);
    } else {
        // The offer goes once taken; a word stays that it was.
        auto* done = new TextLabel("Reminders are on: a notification tells you when a recording is still running.",
                                   Studio::font(12.5), Studio::successInk, this);
        done->setObjectName("reminderText");
        done->setWordWrap(true);
        layout_->addWidget(done);
    }
    hint_.clear();
    if (requested_ && !granted(*requested_)) {
        hint_ = requestHint(*requested_);
        auto* label = new TextLabel(hint_, setupui::systemFont(11), secondary, this);
        label->setObjectName("requestHint");
        label->setWordWrap(true);
        layout_->addWidget(label);
    }
    if (!settingsHelp_.isEmpty() && requested_ && !granted(*requested_)) {
        auto* help = new TextLabel(settingsHelp_, setupui::systemFont(11), orange, this);
        help->setObjectName("settingsHelp");
        help->setWordWrap(true);
        layout_->addWidget(help);
    }
    relaunchShown_ = requested_ && (*requested_ == Kind::inputMonitoring || *requested_ == Kind::systemAudio);
    if (relaunchShown_) {
        auto* h = new QHBoxLayout;
        auto* text = new TextLabel("If the desktop asks you to quit and reopen, relaunch to apply the change.",
                                   setupui::systemFont(11), secondary, this);
        text->setWordWrap(true);
        h->addWidget(text, 1);
        auto* button = new StudioButton(StudioButton::Kind::outline, 28, "Relaunch", this);
        connect(button, &QAbstractButton::clicked, this, [] { Relaunch::now(); });
        h->addWidget(button);
        layout_->addLayout(h);
    }
}

void PermissionChecklist::request(Kind kind) {
    if (requesting_) return;
    requesting_ = kind;
    requested_ = kind;
    settingsHelp_.clear();
    rebuild();
    // Asking may start the settings program and asks the sound server: off
    // the UI thread, the buttons disabled until the grants are read again.
    auto ask =
        request_ ? request_ : std::function<Permissions::RequestOutcome(Kind)>(&MeetingAudioPermissionHelp::request);
    // What to do instead, when no settings program opened, asks the desktop
    // too: found out there as well.
    runOffUi(
        this,
        [ask = std::move(ask), kind] {
            const bool opened = ask(kind) != Permissions::RequestOutcome::noSettingsProgram;
            return opened ? QString() : Permissions::noSettingsHelp(kind);
        },
        [this](Outcome<QString> help) {
            if (help.value) settingsHelp_ = *help.value;
            model_.refresh([self = QPointer<PermissionChecklist>(this)] {
                if (!self) return;
                self->requesting_.reset();
                self->rebuild();
                // What to do next lands under the list, below the fold of a
                // short page: it is scrolled into view, as the button just
                // pressed changes nothing where the user is looking.
                if (!self->settingsHelp_.isEmpty()) {
                    self->revealAnswer("settingsHelp");
                } else if (!self->hint_.isEmpty()) {
                    self->revealAnswer("requestHint");
                }
            });
        });
}

void PermissionChecklist::enableReminders() {
    if (askingNotifications_ || notificationsEnabled_) return;
    askingNotifications_ = true;
    reminderRefusal_.clear();
    rebuild();
    auto check = notificationCheck_ ? notificationCheck_ : std::function<bool()>(&DesktopNotifier::serviceAnswers);
    runOffUi(this, std::move(check), [this](Outcome<bool> answer) {
        askingNotifications_ = false;
        notificationsEnabled_ = answer.ok() && *answer.value;
        if (!notificationsEnabled_)
            reminderRefusal_ = QStringLiteral(
                "No notification service answered on this desktop, so reminders can't be shown. Start your "
                "desktop's notification service, then try again.");
        rebuild();
        // The refusal, or the word that reminders are on.
        revealAnswer(notificationsEnabled_ ? "reminderText" : "reminderRefusal");
    });
}

void PermissionChecklist::revealAnswer(const char* name) {
    // Rebuilding the checklist hides its old rows before the new ones show,
    // so the page shrinks for a moment and loses its scroll position; and
    // the refusal wraps to more lines than the offer it replaces. Once the
    // page has taken its new height, it scrolls to show the answer whole.
    QPointer<QWidget> line = findChild<QWidget*>(QString::fromLatin1(name));
    QTimer::singleShot(0, this, [line] {
        if (!line) return;
        QScrollArea* area = nullptr;
        for (QWidget* w = line->parentWidget(); w && !area; w = w->parentWidget())
            area = qobject_cast<QScrollArea*>(w);
        if (!area) return;
        // Wrapped labels settle their heights over a few layout passes.
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        area->ensureWidgetVisible(line, 0, 12);
    });
}

}  // namespace vd::app

// The status item, its menu and the main menu: what they show and the commands
// they run.

#include "app/shell/AppDelegate.hpp"
#include "app/shell/StatusMenu.hpp"
#include "platform/crypto/Uuid.hpp"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPainter>
#include <QSpacerItem>
#include <QStringList>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <iostream>

#include "app/DesignSystem/ConfirmCard.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesInterfaces.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/PointerCursor.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXAvatar.hpp"
#include "app/core/KeyWording.hpp"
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

namespace {

// Symbols in the desktop's own surfaces (the status area and its menu)
// follow the desktop's colour scheme rather than the program's choice.
QColor desktopSymbolColor() { return Studio::ink.resolve(DadezAppearance::systemAppearance()); }

// The design system's image of a symbol at one and two device pixels per
// point; a null icon when it has none.
QIcon symbolIcon(const QString& symbol, double pointSize) {
    const QColor color = desktopSymbolColor();
    QIcon icon;
    for (const double ratio : {1.0, 2.0}) {
        const QPixmap px = symbolPixmap(symbol, pointSize, Studio::Weight::regular, color, ratio);
        if (!px.isNull()) icon.addPixmap(px);
    }
    return icon;
}

}  // namespace

QIcon statusSymbolIcon(const QString& symbol, double pointSize) {
    // The panel's own colour is unknown (a light desktop may have a dark
    // panel): the glyph in the desktop's ink gets a rim in the opposite tone,
    // so one of the two stands out on any panel.
    const Appearance desktop = DadezAppearance::systemAppearance();
    const QColor ink = Studio::ink.resolve(desktop);
    const QColor rim = Studio::canvas.resolve(desktop);
    constexpr double kRim = 1.0;  // points
    QIcon icon;
    for (const double ratio : {1.0, 2.0}) {
        const double glyphPoints = pointSize - 2 * kRim;
        const QPixmap glyph = symbolPixmap(symbol, glyphPoints, Studio::Weight::regular, ink, ratio);
        const QPixmap rimGlyph = symbolPixmap(symbol, glyphPoints, Studio::Weight::regular, rim, ratio);
        if (glyph.isNull() || rimGlyph.isNull()) continue;
        const int side = static_cast<int>(std::ceil(pointSize * ratio));
        QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        canvas.setDevicePixelRatio(ratio);
        {
            QPainter p(&canvas);
            const QPointF origin(kRim, kRim);
            for (int dx = -1; dx <= 1; ++dx) {
                for (int dy = -1; dy <= 1; ++dy) {
                    if (dx != 0 || dy != 0) p.drawPixmap(origin + QPointF(dx * kRim, dy * kRim), rimGlyph);
                }
            }
            p.drawPixmap(origin, glyph);
        }
        icon.addPixmap(QPixmap::fromImage(canvas));
    }
    return icon;
}

// The status item always needs an image: a symbol the design system cannot
// draw is shown by its nearest relative, and the plain microphone last.
QIcon status_menu::statusIcon(const QString& symbol) {
    static const std::pair<const char*, const char*> nearest[] = {
        {"mic.badge.plus", "mic"},
        {"checklist", "list.bullet"},
        {"exclamationmark.triangle", "exclamationmark"},
    };
    constexpr double kStatusPoints = 22;
    QIcon icon = statusSymbolIcon(symbol, kStatusPoints);
    for (const auto& [name, stand] : nearest) {
        if (icon.isNull() && symbol == QLatin1String(name))
            icon = statusSymbolIcon(QLatin1String(stand), kStatusPoints);
    }
    if (icon.isNull()) icon = statusSymbolIcon(QStringLiteral("mic"), kStatusPoints);
    return icon;
}

QString status_menu::recentTitle(std::chrono::system_clock::time_point startedAt) {
    return QString::fromStdString(defaultMeetingTitle(startedAt));
}

// ---- Menus and status item -------------------------------------------

void AppDelegate::showAboutBox() {
    if (aboutBox_) {
        aboutBox_->show();
        aboutBox_->raise();
        aboutBox_->activateWindow();
        return;
    }
    const QString title = QStringLiteral("About Vellumox Dadez");
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, QString::fromStdString("Vellumox Dadez " + options_.version),
                                QMessageBox::Ok, window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QStringLiteral(
        "The desktop companion of the Vellumox workspace service: dictation into any application, spoken "
        "to-dos, meeting recording and screenshot markup, with speech recognised on this computer."));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    // A message box takes the width of its text, which leaves a short one
    // narrower than its own title: the title bar then cuts the title. The
    // box is at least as wide as the title in a bold title-bar font, with
    // room for the bar's buttons.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    const int wanted = std::max(380, QFontMetrics(titleFont).horizontalAdvance(title) + 200);
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    aboutBox_ = box;
    box->show();
}

void AppDelegate::setUpMainMenu() {
    auto* bar = new QMenuBar();
    auto* appMenu = bar->addMenu("Vellumox Dadez");
    appMenu->addAction("About Vellumox Dadez", this, [this] { showAboutBox(); });
    appMenu->addAction("Check for Updates…", this, [this] { checkForUpdatesAction(); });
    appMenu->addSeparator();
    // The status menu's meeting command and its key, which the status menu
    // answers only while it is open: here they work from the main window.
    mainMeetingItem_ =
        appMenu->addAction("Record a Meeting", QKeySequence("Ctrl+R"), this, [this] { toggleMeetingAction(); });
    appMenu->addSeparator();
    // The status menu's screenshot commands: a desktop without a tray (a
    // bare window manager, GNOME without its extension) shows no status
    // menu, and the screenshot keys are off until the user turns them on,
    // which left no way to take a screenshot from the program.
    mainCaptureArea_ = appMenu->addAction("Capture Area or Window", this, [this] { captureAreaAction(); });
    mainCaptureScreen_ = appMenu->addAction("Capture Screen", this, [this] { captureScreenAction(); });
    mainMarkUp_ = appMenu->addAction("Mark Up Last Screenshot", this, [this] { editLastScreenshot(); });
    connect(appMenu, &QMenu::aboutToShow, this,
            [this] { refreshScreenshotItems(mainCaptureArea_, mainCaptureScreen_, mainMarkUp_); });
    appMenu->addSeparator();
    appMenu->addAction("Hide Vellumox Dadez", QKeySequence("Ctrl+H"), this, [this] {
        if (window_) window_->hide();
    });
    appMenu->addSeparator();
    // From any window of the program, and while a popup (a list, a menu,
    // a card) has the keys: one bound to the main window went to the popup.
    QAction* quitAction = appMenu->addAction("Quit Vellumox Dadez", QKeySequence("Ctrl+Q"), this, [this] { quit(); });
    quitAction->setShortcutContext(Qt::ApplicationShortcut);

    // The edit commands go to whatever editor has the focus.
    auto* edit = bar->addMenu("Edit");
    auto forward = [](const char* slot) {
        return [slot] {
            if (QWidget* w = QApplication::focusWidget()) QMetaObject::invokeMethod(w, slot);
        };
    };
    edit->addAction("Undo", QKeySequence("Ctrl+Z"), this, forward("undo"));
    edit->addAction("Redo", QKeySequence("Ctrl+Shift+Z"), this, forward("redo"));
    edit->addSeparator();
    edit->addAction("Cut", QKeySequence("Ctrl+X"), this, forward("cut"));
    edit->addAction("Copy", QKeySequence("Ctrl+C"), this, forward("copy"));
    edit->addAction("Paste", QKeySequence("Ctrl+V"), this, forward("paste"));
    edit->addAction("Select All", QKeySequence("Ctrl+A"), this, forward("selectAll"));
    bar->setObjectName("mainMenu");
    // The bar belongs to the main window once it exists.
    if (window_) {
        window_->setMenuBar(bar);
    } else {
        pendingMenuBar_ = bar;
    }
}

void AppDelegate::refreshScreenshotItems(QAction* area, QAction* screen, QAction* markUp) {
    const bool markup = screenshots_->watcherEnabled();
    if (markUp) markUp->setVisible(markup && screenshots_->sessionCount() > 0);
    // The keys the screenshot tool holds on the desktop, shown beside their
    // commands only while they are ours (the menu itself binds none): off,
    // or held by another client, they capture nothing here, and the menu
    // must not say they do. Asked of the tool, not read off the settings
    // file: a change to it counts once it is applied.
    // (A key is registered only while the keys are on.)
    const auto capture = [&](QAction* a, const QString& command, const QString& key, bool isArea) {
        if (!a) return;
        a->setVisible(markup);
        a->setText(screenshots_->shortcutRegistered(isArea) ? command + QLatin1Char('\t') + key : command);
    };
    // A Wayland desktop names no windows to a program: its area command
    // takes areas only, and says so.
    capture(area,
            screenshots_->windowCaptureOffered() ? QStringLiteral("Capture Area or Window")
                                                 : QStringLiteral("Capture Area"),
            QStringLiteral("Shift+Super+4"), true);
    capture(screen, QStringLiteral("Capture Screen"), QStringLiteral("Shift+Super+3"), false);
}

QMenuBar* AppDelegate::mainMenu() const { return window_ ? window_->menuBar() : nullptr; }

QAction* AppDelegate::statusAction(int tag) const {
    if (!statusMenu_) return nullptr;
    for (QAction* a : statusMenu_->actions()) {
        if (a->data().toInt() == tag && !a->data().isNull() && a->data().typeId() == QMetaType::Int) return a;
    }
    return nullptr;
}

void AppDelegate::setUpStatusItem() {
    statusItem_ = new QSystemTrayIcon(this);
    statusMenu_ = new QMenu();
    statusMenu_->setObjectName("statusMenu");
    DadezAppearance::followDesktop(statusMenu_);

    auto add = [this](const QString& title, int tag, void (AppDelegate::*action)(), const QKeySequence& keys) {
        QAction* a = statusMenu_->addAction(title);
        if (tag != 0) a->setData(tag);
        if (!keys.isEmpty()) a->setShortcut(keys);
        if (action) {
            connect(a, &QAction::triggered, this, action);
        } else {
            a->setEnabled(false);
        }
        return a;
    };
    // The information lines are enabled (a disabled line is drawn too faint
    // to read) and lead where their subject is changed.
    add("Ready", kTagStatus, &AppDelegate::statusLineAction, {});
    add("Dictate: hold a key", kTagDictationKey, &AppDelegate::openSettings, {});
    add("Choose Speech Model…", kTagModel, &AppDelegate::openModelSetup, {});
    statusMenu_->addSeparator();
    add("Record a Meeting", kTagMeeting, &AppDelegate::toggleMeetingAction, QKeySequence("Ctrl+R"));
    statusMenu_->addSeparator();
    // Their keys are named as the menu opens (only while they are on).
    add("Capture Area or Window", kTagCaptureArea, &AppDelegate::captureAreaAction, {});
    add("Capture Screen", kTagCaptureScreen, &AppDelegate::captureScreenAction, {});
    add("Mark Up Last Screenshot", kTagMarkUp, &AppDelegate::editLastScreenshot, {});
    statusMenu_->addSeparator();
    add("Open Vellumox Dadez", 0, &AppDelegate::showWindowAction, QKeySequence("Ctrl+O"));
    add("Settings…", 0, &AppDelegate::openSettings, QKeySequence("Ctrl+,"));
    add("Check for Updates…", 0, &AppDelegate::checkForUpdatesAction, {});
    statusMenu_->addSeparator();
    add("Not signed in", kTagSignIn, nullptr, {});
    add("Quit Vellumox Dadez", 0, &AppDelegate::quit, QKeySequence("Ctrl+Q"));

    // The icon and the status line as they stand.
    render(DictationState::idle());
    connect(statusMenu_, &QMenu::aboutToShow, this, &AppDelegate::menuWillOpen);
    // A click on the status icon brings the window back, as a click on the
    // program's icon would.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) applicationShouldHandleReopen();
    });
    statusItem_->setContextMenu(statusMenu_);
    statusItem_->show();
}

void AppDelegate::menuWillOpen() {
    refreshMeetingItem();
    refreshScreenshotItems(statusAction(kTagCaptureArea), statusAction(kTagCaptureScreen), statusAction(kTagMarkUp));
    const Settings settings = freshSettings();

    if (auto* a = statusAction(kTagDictationKey)) {
        const KeyWords words = dictationKeyWords(settings, KeyDesktop::current());
        a->setText(QString::fromStdString("Dictate: " + words.lowerVerb() + " " + words.key));
    }
    if (auto* a = statusAction(kTagSignIn)) {
        a->disconnect(this);
        // A sign-in the service refused reads as none: the line offers a new one.
        if (AccountModel::signedInWith(settings.signedIn(), account_.get())) {
            QString text = "Signed in to Vellumox";
            if (const auto& account = account_->account()) {
                text = QString::fromStdString(account->name + " — " + account->workspace.value_or(account->email));
            }
            a->setText(text);
            a->setEnabled(true);
            connect(a, &QAction::triggered, this, &AppDelegate::openProfile);
        } else {
            a->setText("Sign In to Vellumox…");
            a->setEnabled(true);
            connect(a, &QAction::triggered, this, &AppDelegate::openProfile);
        }
    }
    refreshRecentMenuItems(statusMenu_);
}

void AppDelegate::refreshMeetingItem() {
    using K = RecordingState::Kind;
    QString title = "Record a Meeting";
    switch (meetings()->state().kind) {
        case K::warming: title = "Starting Meeting…"; break;
        case K::recording:
        case K::paused: title = "Stop Meeting Recording"; break;
        default: break;
    }
    for (QAction* item : {statusAction(kTagMeeting), mainMeetingItem_.data()})
        if (item) item->setText(title);
}

void AppDelegate::refreshRecentMenuItems(QMenu* menu) {
    for (QAction* a : recentMenuItems_) {
        menu->removeAction(a);
        a->deleteLater();
    }
    recentMenuItems_.clear();
    QAction* meetingItem = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->data().typeId() == QMetaType::Int && a->data().toInt() == kTagMeeting) meetingItem = a;
    }
    if (!meetingItem) return;
    auto list = recentList_;
    if (list.size() > 3) list.resize(3);
    if (list.empty()) return;

    const auto actions = menu->actions();
    const auto at = std::find(actions.begin(), actions.end(), meetingItem);
    QAction* before = (at + 1 != actions.end()) ? *(at + 1) : nullptr;
    auto insert = [&](QAction* a) {
        menu->insertAction(before, a);
        recentMenuItems_.push_back(a);
    };
    auto* header = new QAction("Recent", menu);
    header->setEnabled(false);
    insert(header);

    const std::string web = settings_.current().webBaseURL();
    const auto now = std::chrono::system_clock::now();
    for (const auto& entry : list) {
        std::string title = entry.title;
        if (entry.meetingId)
            if (const auto renamed = meetingTitles_.find(*entry.meetingId); renamed != meetingTitles_.end())
                title = renamed->second;
        auto* item =
            new QAction(QString::fromStdString(title + " · " + RecentMeeting::relative(entry.recordedAt, now)), menu);
        item->setIcon(symbolIcon(QStringLiteral("waveform"), 16));
        item->setProperty("indentationLevel", 1);
        std::optional<std::string> address;
        if (entry.noteId) {
            const std::string candidate = web + "/note/agenda/" + *entry.noteId;
            if (vd::net::Url::parse(candidate)) address = candidate;
        }
        if (address) {
            item->setData(QString::fromStdString(*address));
            connect(item, &QAction::triggered, this, [this, item] { openRecentMeeting(item); });
        } else if (entry.meetingId) {
            // Kept on this computer: its page in the main window.
            item->setData(QStringLiteral("meeting:") + QString::fromStdString(*entry.meetingId));
            connect(item, &QAction::triggered, this, [this, item] { openRecentMeeting(item); });
        } else {
            item->setEnabled(false);
        }
        insert(item);
    }
}

void AppDelegate::toggleMeetingAction() {
    using K = RecordingState::Kind;
    const auto kind = meetings()->state().kind;
    if (kind == K::idle || kind == K::error || kind == K::reviewing) {
        // The floating panel offers the recording; its setup follows.
        meetingPanel()->showOffer(std::nullopt);
    } else if (kind == K::recording || kind == K::paused) {
        QPointer<AppDelegate> self(this);
        meetings_->stop([self] {
            if (self) self->refreshMeetingItem();
        });
    }
    refreshMeetingItem();
}

void AppDelegate::captureAreaAction() {
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(200, this, [self] {
        if (self) self->screenshots_->captureArea();
    });
}

void AppDelegate::captureScreenAction() {
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(300, this, [self] {
        if (self) self->screenshots_->captureScreen();
    });
}

void AppDelegate::editLastScreenshot() { screenshots_->editLastSession(); }

void AppDelegate::showWindowAction() { bringWindowForward(); }

void AppDelegate::statusLineAction() {
    if (speechModel_->state().kind == ModelPrepareState::Kind::ready) {
        bringWindowForward();
    } else {
        openModelSetup();
    }
}

void AppDelegate::openSettings() {
    model_->setSection(PanelSection::settings);
    bringWindowForward();
}

void AppDelegate::openProfile() {
    // The account is shown, signed in and out on the profile page: the
    // settings page has no sign-in, so "Sign In to Vellumox…" led nowhere.
    model_->setSection(PanelSection::profile);
    bringWindowForward();
}

void AppDelegate::checkForUpdatesAction() {
    if (updater_) updater_->checkForUpdates();
}

void AppDelegate::quit() {
    const std::vector<std::string> unwritten =
        registry_.unwrittenNotes ? registry_.unwrittenNotes() : std::vector<std::string>{};
    if (unwritten.empty()) return quitNow();
    if (quitQuestion_) {
        quitQuestion_->raise();
        quitQuestion_->activateWindow();
        return;
    }
    QStringList titles;
    for (const auto& title : unwritten)
        titles << (title.empty() ? QStringLiteral("this meeting")
                                 : QStringLiteral("\u201c%1\u201d").arg(QString::fromStdString(title)));
    ConfirmCard::Question question;
    question.title = QStringLiteral("Quit and lose notes that weren't saved?");
    question.subject = titles.join(QStringLiteral(", "));
    question.message = QStringLiteral(
        "These notes couldn't be written to the recordings folder yet and are tried again until there is room. "
        "They are only in memory: quitting now loses them.");
    question.action = QStringLiteral("Quit Anyway");
    bringWindowForward();
    auto* card = new ConfirmCard(question, window_);
    card->setAttribute(Qt::WA_DeleteOnClose);
    quitQuestion_ = card;
    connect(card, &QDialog::accepted, this, [this] { quitNow(); });
    card->open();
}

void AppDelegate::quitNow() {
    emit quitting();
    QCoreApplication::quit();
}

void AppDelegate::openRecentMeeting(QAction* sender) {
    if (!sender) return;
    const QString address = sender->data().toString();
    if (address.startsWith(QStringLiteral("meeting:"))) {
        const std::string id = address.mid(8).toStdString();
        // The record is read off the UI thread; one gone from the library
        // opens nothing.
        runOffUi(
            this, [id] { return MeetingStore::load(MeetingStore::directory(), id); },
            [this](Outcome<StoredMeeting> meeting) {
                if (!meeting.value) return;
                model_->setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::stored,
                                                         std::make_shared<const StoredMeeting>(*meeting.value)});
                bringWindowForward();
            });
        return;
    }
    if (!address.isEmpty()) notifier_->openWebPage(address.toStdString());
}

}  // namespace vd::app

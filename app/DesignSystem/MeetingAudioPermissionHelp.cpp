/*
 * Shows a floating panel that leads the user to working call audio and changes its texts once that
 * is available. The one-second timer and each show event call refresh(), which starts a background
 * reading; take() receives the result, updates the silence notice and calls apply() when
 * availability has changed. Two flags keep it to one reading at a time with at most one waiting
 * behind it. The panel is held in a static pointer and reused after it is closed.
 */
#include "app/DesignSystem/MeetingAudioPermissionHelp.hpp"

#include <QThread>

#include "app/core/UiDispatch.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/core/MicDevices.hpp"
#include "app/core/Permissions.hpp"

namespace vd::app {
namespace {

// The QPointer turns null if the panel is destroyed, so show() then builds a new one instead of
// touching a deleted widget.
QPointer<QWidget>& storedPanel() {
    static QPointer<QWidget> panel;
    return panel;
}

void tint(QWidget* w, QPalette::ColorRole role, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(role, color);
    w->setPalette(p);
}

QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

MeetingAudioPermissionHelpView::MeetingAudioPermissionHelpView(QWidget* parent) : QWidget(parent) {
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(24, 24, 24, 24);

    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    icon_ = new QLabel(this);
    headline_ = new QLabel(this);
    headline_->setFont(Studio::font(13, Studio::Weight::semibold));
    head->addWidget(icon_);
    head->addWidget(headline_, 1);
    column->addLayout(head);

    body_ = new QLabel(this);
    body_->setWordWrap(true);
    // Rich text for the bold application name; that is why apply() escapes the name before
    // inserting it.
    body_->setTextFormat(Qt::RichText);
    column->addWidget(body_);

    auto* caption = new QLabel(
        QStringLiteral("If the desktop asks you to quit and reopen, finish any recording, then restart Dadez."), this);
    caption->setWordWrap(true);
    caption->setFont(Studio::font(11));
    tint(caption, QPalette::WindowText, Studio::muted.resolve(this));
    column->addWidget(caption);

    settingsHelp_ = new QLabel(this);
    settingsHelp_->setObjectName("settingsHelp");
    settingsHelp_->setWordWrap(true);
    settingsHelp_->setTextFormat(Qt::PlainText);
    settingsHelp_->setFont(Studio::font(11));
    settingsHelp_->hide();
    column->addWidget(settingsHelp_);

    // A silent sound server has said nothing about call audio: the panel
    // says so rather than that it is missing.
    serverNotice_ = new QLabel(this);
    serverNotice_->setWordWrap(true);
    serverNotice_->setTextFormat(Qt::PlainText);
    serverNotice_->setFont(Studio::font(11));
    serverNotice_->hide();
    column->addWidget(serverNotice_);

    auto* row = new QHBoxLayout();
    openSettings_ = button(QStringLiteral("Open Settings"), this);
    auto* restart = button(QStringLiteral("Restart Dadez"), this);
    finish_ = button(QStringLiteral("Later"), this);
    row->addWidget(openSettings_);
    row->addStretch(1);
    row->addWidget(restart);
    row->addWidget(finish_);
    column->addLayout(row);

    connect(openSettings_, &QPushButton::clicked, this, [this] {
        if (Permissions::openSettings(Permissions::Kind::systemAudio)) return;
        // Nothing to open: say what to do instead.
        settingsHelp_->setText(Permissions::noSettingsHelp(Permissions::Kind::systemAudio));
        tint(settingsHelp_, QPalette::WindowText, Studio::warnInk.resolve(this));
        settingsHelp_->show();
        // The newly shown label adds height, so first the view and then the window around it must
        // be sized again.
        adjustSize();
        if (window()) window()->adjustSize();
    });
    connect(restart, &QPushButton::clicked, this, [] { Relaunch::now(); });
    // The view does not close anything itself; whoever holds it connects closeRequested, as show()
    // does with the panel's close.
    connect(finish_, &QPushButton::clicked, this, &MeetingAudioPermissionHelpView::closeRequested);

    poll_ = new QTimer(this);
    poll_->setInterval(1000);
    connect(poll_, &QTimer::timeout, this, &MeetingAudioPermissionHelpView::refresh);
    poll_->start();
    // Fills in the texts for the initial, not enabled state before any reading has answered. It
    // uses the labels and buttons made above, so it must come after them.
    apply();
}

void MeetingAudioPermissionHelpView::refresh() {
    // Behind a silent server a reading takes its bounded wait: the ticks
    // meanwhile do not each add one.
    if (reading_) {
        // A flag, not a count: three ticks during one slow reading lead to a single further
        // reading.
        readAgain_ = true;
        return;
    }
    read();
}

void MeetingAudioPermissionHelpView::read() {
    reading_ = true;
    // Cleared as the reading starts, so only requests made while it runs cause another.
    readAgain_ = false;
    // The first lambda captures nothing and fills only its own Reading, so the background work
    // never touches the view; the members change only in the second.
    runOffUi(
        this,
        [] {
            Reading reading;
            reading.available = Permissions::isGranted(Permissions::Kind::systemAudio);
            // The second question is asked only when audio is unavailable, so a reading is never
            // both available and silent.
            reading.serverSilent = !reading.available && Permissions::soundServerSilent();
            return reading;
        },
        [this](Outcome<Reading> outcome) {
            reading_ = false;
            // An outcome without a value counts as a default reading: neither available nor
            // silent.
            take(outcome.value.value_or(Reading{}));
            if (readAgain_) read();
        });
}

void MeetingAudioPermissionHelpView::take(const Reading& reading) {
    // isHidden() tells whether the label itself was hidden, even while the whole panel is closed.
    // isVisible() would be false then, and the notice would be set again at each reading.
    const bool noticeShown = !serverNotice_->isHidden();
    if (reading.serverSilent != noticeShown) {
        serverNotice_->setText(reading.serverSilent ? QString::fromLatin1(MicDevices::serverNotAnswering) : QString());
        tint(serverNotice_, QPalette::WindowText, Studio::warnInk.resolve(this));
        serverNotice_->setVisible(reading.serverSilent);
        adjustSize();
        // When the view is its own window, the call above has already resized it.
        if (window() && window() != this) window()->adjustSize();
    }
    // A reading that gave up has said nothing of call audio.
    if (reading.serverSilent || reading.available == enabled_) return;
    enabled_ = reading.available;
    apply();
}

QString MeetingAudioPermissionHelpView::serverNotice() const {
    return serverNotice_->isHidden() ? QString() : serverNotice_->text();
}

void MeetingAudioPermissionHelpView::apply() {
    const QColor brand = DadezTheme::brand.resolve(this);
    icon_->setPixmap(symbolPixmap(enabled_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("waveform"), 15,
                                  Studio::Weight::semibold, brand, devicePixelRatioF()));
    headline_->setText(enabled_ ? QStringLiteral("Meeting audio is enabled")
                                : QStringLiteral("Allow the other side of the call"));
    tint(headline_, QPalette::WindowText, brand);
    body_->setText(enabled_ ? QStringLiteral("Return to Dadez to record your meeting.")
                            : QStringLiteral("In the desktop's sound settings, choose an output device that has a "
                                             "monitor, so <b>%1</b> can hear the call.")
                                  .arg(Permissions::appName().toHtmlEscaped()));
    openSettings_->setVisible(!enabled_);
    // If audio is lost later, the settings button returns, but this help stays hidden until
    // opening the settings fails again.
    if (enabled_) settingsHelp_->hide();
    finish_->setText(enabled_ ? QStringLiteral("Done") : QStringLiteral("Later"));
}

QString MeetingAudioPermissionHelpView::settingsHelp() const {
    // isVisibleTo() ignores whether the view itself is on screen, so the text is also reported
    // while the panel is closed.
    return settingsHelp_->isVisibleTo(this) ? settingsHelp_->text() : QString();
}

void MeetingAudioPermissionHelpView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reads at once, so a reopened panel need not wait up to a second for the next tick.
    refresh();
}

void MeetingAudioPermissionHelpView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DadezTheme::card.resolve(this));
}

void MeetingAudioPermissionHelp::show() {
    // Widgets need a QApplication; with no application, or only a core or GUI one, the cast gives
    // null.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QPointer<QWidget>& stored = storedPanel();
    if (stored) {
        stored->show();
        stored->raise();
        return;
    }
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    panel->setWindowTitle(QStringLiteral("Enable meeting audio"));
    // Closing must only hide the panel, so that the stored pointer stays valid and the next show()
    // brings back the same view.
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new MeetingAudioPermissionHelpView(panel);
    layout->addWidget(view);
    QObject::connect(view, &MeetingAudioPermissionHelpView::closeRequested, panel, &QWidget::close);
    // Sized before it is placed, because the position depends on the height: with the area's
    // bottom at 1039 and a height of 300, the top lands at 715.
    panel->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        panel->move(area.left() + 24, area.bottom() - 24 - panel->height());
    }
    stored = panel;
    panel->show();
    panel->raise();
}

QWidget* MeetingAudioPermissionHelp::panel() { return storedPanel().data(); }

Permissions::RequestOutcome MeetingAudioPermissionHelp::request(Permissions::Kind kind) {
    // Asked off the UI thread (it reads the sound server and may start the
    // settings program), the panel still opens on the UI thread.
    return Permissions::request(kind, [] {
        // This runs on whichever thread the request calls it from, while widgets may only be made
        // on the application's thread; from any other thread the call is posted.
        auto* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            show();
        else
            postToUi([] { show(); });
    });
}

}  // namespace vd::app

/*
 * Shows a small window that helps the user free the keys this program wants for screenshots,
 * checking them off as they come free. The static present builds the one shared window, giving it
 * a function that reads which keys are held, an optional action that opens the keyboard settings,
 * and an optional note about the desktop's own shortcuts. The constructor lays out one row per
 * entry of desktopShortcuts and starts a timer. From then on refresh does the work once a second:
 * it reads the states again and switches the whole window between the instructions and the
 * finished look.
 */
#include "app/ScreenshotMarkup/view/ScreenshotShortcutGuide.hpp"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/ScreenshotMarkup/core/DesktopShortcuts.hpp"
#include "platform/input/Input.hpp"

namespace vd::app::shots {

// An empty openSettings leaves out the button, and an empty desktop leaves out the note. The
// window has no parent, so its lifetime hangs on the attribute set below.
ScreenshotShortcutGuide::ScreenshotShortcutGuide(std::function<std::vector<bool>()> read,
                                                 std::function<void()> openSettings,
                                                 std::optional<DesktopScreenshotShortcuts> desktop)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), read_(std::move(read)) {
    setWindowTitle(QStringLiteral("Use Dadez for screenshots"));
    // Closing deletes the window, so it has to be created with new. This also clears the shared
    // pointer in present, which then builds a fresh one next time.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(440, 590);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 34, 24, 20);
    column->setSpacing(18);
    title_ = new QLabel(this);
    title_->setFont(Studio::font(19, Studio::Weight::semibold));
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setFont(Studio::font(13));
    column->addWidget(title_);
    column->addWidget(text_);

    steps_ = new QWidget(this);
    auto* steps = new QVBoxLayout(steps_);
    steps->setContentsMargins(0, 0, 0, 0);
    const QString texts[] = {
        QStringLiteral("1  Open the desktop's keyboard shortcuts, or the settings of the key tool that holds these "
                       "keys."),
        QStringLiteral("2  Find the shortcut set to each key still listed below, then remove it or give it other "
                       "keys."),
        QStringLiteral("3  Each key checks off here once it is free.")};
    for (int i = 0; i < 3; ++i) {
        auto* step = new QLabel(texts[i], steps_);
        step->setWordWrap(true);
        step->setFont(Studio::font(13.5));
        steps->addWidget(step);
        // The button stands directly under the first step, the one that asks for those settings.
        if (i == 0 && openSettings) {
            auto* open =
                new StudioButton(StudioButton::Kind::outline, 30, QStringLiteral("Open Keyboard Settings"), steps_);
            connect(open, &StudioButton::clicked, this, [openSettings] { openSettings(); });
            steps->addWidget(open, 0, Qt::AlignLeft);
        }
    }
    column->addWidget(steps_);

    auto* list = new QVBoxLayout;
    list->setSpacing(0);
    // Rows are added in the order of desktopShortcuts; refresh relies on this when it matches a
    // state to its icon and keys by index.
    for (const auto& shortcut : desktopShortcuts()) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(10);
        auto* icon = new QLabel(this);
        auto* label = new QLabel(QString::fromStdString(shortcut.label), this);
        label->setFont(Studio::font(12.5));
        auto* keys = new QLabel(this);
        keys->setFont(Studio::font(12.5, Studio::Weight::medium));
        row->addWidget(icon);
        row->addWidget(label, 1);
        row->addWidget(keys);
        auto* holder = new QWidget(this);
        holder->setFixedHeight(38);
        holder->setLayout(row);
        list->addWidget(holder);
        rowIcons_.push_back(icon);
        rowKeys_.push_back(keys);
    }
    column->addLayout(list);
    // The desktop's own screenshot shortcuts sit on the Print key, apart
    // from the program's: they can stay.
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    // The lines are joined with <br>, so the text is read as HTML; that is why the names and keys
    // are escaped before they go in.
    note_->setTextFormat(Qt::RichText);
    note_->setFont(Studio::font(12));
    if (desktop) {
        QString text = QStringLiteral(
                           "Leave %1's own screenshot shortcuts as they are — Dadez doesn't use their "
                           "keys. By default (%2):")
                           .arg(QString::fromStdString(desktop->desktop).toHtmlEscaped(),
                                QString::fromStdString(desktop->where).toHtmlEscaped());
        for (const auto& shortcut : desktop->shortcuts) {
            text += QStringLiteral("<br>%1 — %2")
                        .arg(QString::fromStdString(shortcut.name).toHtmlEscaped(),
                             QString::fromStdString(shortcut.keys).toHtmlEscaped());
        }
        note_->setText(text);
    }
    // Remembered because refresh hides and shows the note as the state changes, and must not bring
    // up an empty one.
    hasNote_ = desktop.has_value();
    column->addWidget(note_);
    column->addStretch(1);
    auto* footer = new QHBoxLayout;
    left_ = new StudioPill(QString(), StudioPill::Tone::warn, this);
    left_->setSize(12);
    footer->addWidget(left_);
    footer->addStretch(1);
    close_ = new StudioButton(StudioButton::Kind::outline, 32, QString(), this);
    connect(close_, &StudioButton::clicked, this, &QWidget::close);
    footer->addWidget(close_);
    column->addLayout(footer);

    // Polled, so a key freed in another program shows up here within about a second.
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &ScreenshotShortcutGuide::refresh);
    poll_.start();
    // The first fill, so that the window doesn't open with blank texts. It touches nearly every
    // widget made above and therefore comes last.
    refresh();
}

// In states_, true means the key is still held elsewhere.
int ScreenshotShortcutGuide::remaining() const {
    return static_cast<int>(std::count(states_.begin(), states_.end(), true));
}

void ScreenshotShortcutGuide::refresh() {
    states_ = read_();
    // One state per row, whatever the reader returned: missing ones count as held, extra ones are
    // dropped. With two shortcuts and an answer of {false}, the states become {false, true} and
    // one key is left.
    states_.resize(desktopShortcuts().size(), true);
    // Worked out anew at each tick, and the timer keeps running, so a key that gets taken again
    // brings the instructions back.
    const bool done = remaining() == 0;
    title_->setText(done ? QStringLiteral("You're all set")
                         : QStringLiteral("Hand Shift+Super+3 and Shift+Super+4 to Dadez"));
    text_->setText(done ? QStringLiteral("Press Shift+Super+4 to try it: drag an area or click a window.")
                        : QStringLiteral("A shortcut of the desktop or another program holds keys Dadez uses for "
                                         "screenshots, and answers them first. Free those keys and Dadez takes over "
                                         "— same keys, straight to the markup card."));
    steps_->setVisible(!done);
    note_->setVisible(!done && hasNote_);
    left_->setVisible(!done);
    left_->setText(QStringLiteral("%1 left").arg(remaining()));
    close_->setText(done ? QStringLiteral("Done") : QStringLiteral("Close"));
    close_->setKind(done ? StudioButton::Kind::accent : StudioButton::Kind::outline);
    // Indexes the rows by state, which holds as long as desktopShortcuts returns as many entries
    // as it did in the constructor.
    for (std::size_t i = 0; i < states_.size(); ++i) {
        rowIcons_[i]->setText(states_[i] ? QStringLiteral("○") : QStringLiteral("✓"));
        rowKeys_[i]->setText(states_[i] ? QString::fromStdString(desktopShortcuts()[i].keys) : QStringLiteral("Free"));
    }
}

QStringList ScreenshotShortcutGuide::shownTexts() const {
    QStringList texts;
    for (const QLabel* label : findChildren<QLabel*>()) {
        // Visibility is asked relative to this window, so the answer is right even before it is
        // shown; labels inside the hidden steps are left out.
        if (label->isVisibleTo(this) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

void ScreenshotShortcutGuide::present() {
    // Becomes null by itself when the window is deleted on closing. While it is set, a second call
    // just raises the open window.
    static QPointer<ScreenshotShortcutGuide> shared;
    if (shared) {
        shared->raise();
        return;
    }
    auto read = [] { return desktopShortcutStates(input::hotKeyHeldElsewhere); };
    // The test passed in accepts a program that can be found on the search path.
    auto command = keyboardSettingsCommand([](const std::string& program) {
        return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
    });
    std::function<void()> open;
    if (command) {
        // Holds its own copy of the command, whose first entry is the program and the rest its
        // arguments. The program is started detached, so it keeps running when this one quits.
        // Without a command, open stays empty.
        open = [command = *command] {
            QStringList arguments;
            for (std::size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
            QProcess::startDetached(QString::fromStdString(command[0]), arguments);
        };
    }
    shared = new ScreenshotShortcutGuide(
        read, open, desktopScreenshotShortcuts(qEnvironmentVariable("XDG_CURRENT_DESKTOP").toStdString()));
    // The texts may ask for more than the first size: place the size the
    // window will have.
    shared->resize(shared->size().expandedTo(shared->minimumSizeHint()));
    // With no screen to measure, the position is left to the window system.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        shared->move(placement(screen->availableGeometry(), shared->size()));
    }
    shared->show();
    shared->activateWindow();
}

// Top right corner, 24 px in. On a 1920 × 1080 area a 440 × 590 window goes to x 1456, y 24. If
// the area is 600 px high, y drops to 10 so that the bottom still fits; at 500 px it stays at the
// top edge. The + 1 is there because QRect's right and bottom are the last pixel inside.
QPoint ScreenshotShortcutGuide::placement(const QRect& visible, const QSize& frame) {
    constexpr int kMargin = 24;
    const int x = std::max(visible.left(), visible.right() + 1 - frame.width() - kMargin);
    const int y = std::max(visible.top(), std::min(visible.top() + kMargin, visible.bottom() + 1 - frame.height()));
    return {x, y};
}

void ScreenshotShortcutGuide::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vd::app::shots

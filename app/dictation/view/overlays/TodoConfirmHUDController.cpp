#include "app/dictation/view/overlays/TodoConfirmHUDController.hpp"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QShortcut>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <vector>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/HUDPillView.hpp"
#include "app/core/Log.hpp"
#include "platform/text/LocaleText.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace todo_local {

const QStringList& priorities() {
    static const QStringList list{"low", "medium", "high", "urgent"};
    return list;
}

// "high" → "High", "very high" → "Very High".
QString capitalised(const QString& text) {
    QString out = text.toLower();
    bool start = true;
    for (auto& ch : out) {
        if (ch.isSpace()) {
            start = true;
        } else if (start) {
            ch = ch.toUpper();
            start = false;
        }
    }
    return out;
}

QString displayDate(const QDateTime& t) { return QLocale().toString(t.date(), QStringLiteral("ddd, MMM d")); }

QLabel* label(const QString& text, double size, Studio::Weight weight, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(parent);
    // The service's words as they are: a title that looks like markup is
    // shown as written, not rendered.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(Studio::font(size, weight));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

QColor secondaryInk() {
    QColor c(255, 255, 255);
    c.setAlphaF(0.55f);
    return c;
}

void setPickerEnabled(QWidget* picker, bool on) {
    picker->setEnabled(on);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(picker->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(picker);
        picker->setGraphicsEffect(effect);
    }
    effect->setOpacity(on ? 1.0 : 0.4);
}

// The card's window as a screen reader and the window list name it.
void name(QWidget* panel, const QString& title) {
    setAccessibleFace(panel, {QAccessible::Window});
    panel->setWindowTitle(title);
    panel->setAccessibleName(title);
}

const char* faceName(TodoConfirmHUDController::Face face) {
    switch (face) {
        case TodoConfirmHUDController::Face::confirm: return "confirm";
        case TodoConfirmHUDController::Face::edit: return "edit";
        case TodoConfirmHUDController::Face::flash: return "added";
        case TodoConfirmHUDController::Face::hidden: break;
    }
    return "hidden";
}

// The log's line for a face going, and why: a card gone before the user
// acted on it is otherwise not told from one they closed.
void logClosed(TodoConfirmHUDController::Face face, const char* why) {
    Log::line(std::string("todo card ") + faceName(face) + " closed \u2014 " + why);
}

// The card's own closings take the window from the card before it hides;
// a hiding while it is still the card on show (the window manager
// minimising or unmapping it) is told in the log, the card unchanged. The
// watch goes when the card lets its window go.
class HidingWatch : public QObject {
public:
    HidingWatch(QWidget* panel, TodoConfirmHUDController* card) : QObject(panel), panel_(panel), card_(card) {
        panel->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (card_->panel() != panel_) return QObject::eventFilter(watched, event);
        if (watched == panel_) {
            // The window's own events tell of an unmapping the toolkit did
            // not ask for; it exists once the panel shows.
            if (event->type() == QEvent::Show && panel_->windowHandle() && !window_) {
                window_ = panel_->windowHandle();
                window_->installEventFilter(this);
            }
            // A minimised window is also hidden: that is told once, here
            // (after the line of its unmapping).
            if (event->type() == QEvent::WindowStateChange && panel_->isMinimized())
                logClosed(card_->face(), "minimised by the window manager");
            else if (event->type() == QEvent::Hide && !panel_->isMinimized())
                logClosed(card_->face(), "hidden by the window system");
        } else if (watched == window_ && event->type() == QEvent::Expose && !window_->isExposed() &&
                   panel_->isVisible() && !panel_->isMinimized()) {
            logClosed(card_->face(), "taken off the screen by the window system");
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* panel_;
    TodoConfirmHUDController* card_;
    QPointer<QWindow> window_;
};

// The log's line for a face coming up, as the dictation overlay writes its
// own: which face, whether the window shows, and where.
void logShown(const char* face, QWidget* panel) {
    const QRect f = panel->frameGeometry();
    Log::line(std::string("todo card ") + face + " \u2014 visible=" + (panel->isVisible() ? "true" : "false") +
              " frame=(" + std::to_string(f.x()) + ", " + std::to_string(f.y()) + ", " + std::to_string(f.width()) +
              ", " + std::to_string(f.height()) + ")");
}

// Return confirms and Escape cancels while PANEL is the card on show.
void addKeys(QWidget* panel, TodoConfirmHUDController* card) {
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* s = new QShortcut(QKeySequence(key), panel);
        QObject::connect(s, &QShortcut::activated, panel, [card, panel] {
            if (card->panel() == panel && !card->listTookKey()) card->confirmTapped();
        });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
    QObject::connect(escape, &QShortcut::activated, panel, [card, panel] {
        if (card->panel() == panel && !card->listTookKey()) card->cancelTapped();
    });
}

// In the title, Return (with or without Shift) files the to-do instead of
// breaking the line, a title being one line however many it wraps over, and
// Escape closes the card: as the card's own keys do, whether or not the
// window manager has made the card the active window.
class TitleKeys : public QObject {
public:
    TitleKeys(QObject* parent, std::function<void()> files, std::function<void()> cancels)
        : QObject(parent), files_(std::move(files)), cancels_(std::move(cancels)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                files_();
                return true;
            }
            if (key == Qt::Key_Escape) {
                cancels_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> files_, cancels_;
};

// Why a filing failed is for copying into a message or a search: the note
// selects with the pointer (the selection is the desktop's primary one) but
// never takes the keyboard, which the confirm face does not have and the
// edit face keeps in its title, so Ctrl+C cannot reach it: its menu's
// "Copy" puts the selection, or the whole note, on the clipboard.
void selectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFocusPolicy(Qt::NoFocus);
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(label, &QWidget::customContextMenuRequested, label, [label](const QPoint& at) {
        auto* menu = new QMenu(label);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        DadezAppearance::setAppearance(menu, Appearance::dark);  // as dark as the card it opens on
        menu->addAction(QStringLiteral("Copy"), label, [label] {
            QGuiApplication::clipboard()->setText(label->hasSelectedText() ? label->selectedText() : label->text());
        });
        menu->popup(label->mapToGlobal(at));
    });
}

// Return, Enter or Escape in an open combo box list chooses the entry or
// closes the list before the key press itself is delivered; that press
// then goes to the card's focused widget (the title, when the X server kept
// the keyboard on the card), where it would file the to-do or drop it.
// TAKEN is set for the rest of the key's delivery so that the card's own
// keys pass it by.
class ListKeys : public QObject {
public:
    ListKeys(QComboBox* combo, bool* taken) : QObject(combo), combo_(combo), taken_(taken) {
        combo->view()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride && combo_->view()->isVisible()) {
            const auto key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                *taken_ = true;
                // The press follows its override in the same delivery; the
                // next turn of the event loop is past it.
                QTimer::singleShot(0, this, [taken = taken_] { *taken = false; });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QComboBox* combo_;
    bool* taken_;
};

// A combo box's list opens in a window of its own, which takes the look of
// the window it belongs to each time it opens; the card is dark whatever the
// program's look, and so is its list.
void darkList(QComboBox* combo) { DadezAppearance::setAppearance(combo->view()->window(), Appearance::dark); }

}  // namespace todo_local

TodoConfirmHUDController::~TodoConfirmHUDController() {
    delete hidingWatch_.data();
    delete panel_.data();
}

// ---------------------------------------------------------------- dates

std::optional<QDateTime> TodoConfirmHUDController::parseDueDate(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    const QString head = QString::fromStdString(*text).left(19);
    QDateTime t = QDateTime::fromString(head, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    if (!t.isValid()) return std::nullopt;
    return t;  // local time: a zone suffix is ignored
}

std::optional<QDateTime> TodoConfirmHUDController::parseReminder(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    const QString s = QString::fromStdString(*text);
    // An internet date-time needs its zone: "…Z" or "…+02:00".
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    if (!shape.match(s).hasMatch()) return std::nullopt;
    QDateTime t = QDateTime::fromString(s, Qt::ISODate);
    if (!t.isValid()) t = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t;
}

std::string TodoConfirmHUDController::reminderDisplay(const QDateTime& reminder, const QDateTime& now) {
    const QDateTime local = reminder.toLocalTime();
    const QDate today = now.toLocalTime().date();
    // The locale's short time style, as the rest of the program writes a
    // time of day: hours and minutes, never seconds.
    const std::chrono::system_clock::time_point at{std::chrono::milliseconds(local.toMSecsSinceEpoch())};
    const QString time = QString::fromStdString(
        vd::unicode::formatShortTime(at, {QLocale().name().toStdString(), {}}));
    if (local.date() == today) return time.toStdString();
    if (local.date() == today.addDays(1)) return ("Tomorrow " + time).toStdString();
    return (todo_local::displayDate(local) + " " + time).toStdString();
}

std::string TodoConfirmHUDController::metaLine(const TodoDraft& draft, const QDateTime& now) {
    QStringList parts{"Todo"};
    if (const auto due = parseDueDate(draft.dueDate)) parts << "Due " + todo_local::displayDate(*due);
    if (const auto remind = parseReminder(draft.reminderDate))
        parts << "Remind " + QString::fromStdString(reminderDisplay(*remind, now));
    if (draft.priority != "medium")
        parts << todo_local::capitalised(QString::fromStdString(draft.priority)) + " priority";
    if (draft.category && !draft.category->empty()) parts << QString::fromStdString(*draft.category);
    return parts.join(QStringLiteral(" \u00B7 ")).toStdString();
}

QDateTime TodoConfirmHUDController::defaultReminder(const QDateTime& now) {
    QDateTime t = now.addSecs(3600);
    if (t.time().minute() == 0) return t;
    t = t.addSecs(3600);
    return QDateTime(t.date(), QTime(t.time().hour(), 0, 0), t.timeZone());
}

std::string TodoConfirmHUDController::dueWireText(const QDate& day) {
    return QDateTime(day, QTime(0, 0)).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString();
}

std::string TodoConfirmHUDController::reminderWireText(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString();
}

// ---------------------------------------------------------------- faces

TodoConfirmHUDController::Face TodoConfirmHUDController::face() const { return panel_ ? face_ : Face::hidden; }

void TodoConfirmHUDController::clearEditControls() {
    titleField_ = nullptr;
    titleBox_ = nullptr;
    noteView_ = nullptr;
    priorityPopup_ = nullptr;
    dueCheckbox_ = nullptr;
    datePicker_ = nullptr;
    remindCheckbox_ = nullptr;
    remindPicker_ = nullptr;
}

void TodoConfirmHUDController::closeNow() {
    if (hideTimer_) hideTimer_->stop();
    hideTimer_ = nullptr;
    if (FloatingPanel* panel = panel_.data()) {
        todo_local::logClosed(face_, "another face replaces it");
        // No longer the card on show before it hides, so its hiding is ours.
        delete hidingWatch_.data();
        panel_ = nullptr;
        // Later, not now: this may run inside a click on one of its buttons.
        panel->hide();
        panel->deleteLater();
    }
    titleLabel_ = summaryLabel_ = flashLabel_ = noteLabel_ = nullptr;
    clearEditControls();
    face_ = Face::hidden;
}

void TodoConfirmHUDController::scheduleDismissal(int ms) {
    auto* timer = new QTimer(panel_);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, panel_, [this, ms] {
        close(true, ms == flashMs ? "its 1.6 s are over" : "its 15 s ran out");
    });
    timer->start(ms);
    hideTimer_ = timer;
}

void TodoConfirmHUDController::fitEditFace() {
    if (!panel_ || face_ != Face::edit || !titleField_ || !titleBox_) return;
    auto* pill = titleBox_->parentWidget();
    // The field's text as the field lays it out, at the width it has in a
    // card 720 wide: between the stack's margins and the box's.
    const int textWidth = editWidth - 2 * 18 - 2 * 10;
    QTextDocument measure;
    measure.setDefaultFont(titleField_->font());
    measure.setDocumentMargin(titleField_->document()->documentMargin());
    QTextOption wrap = measure.defaultTextOption();
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    measure.setDefaultTextOption(wrap);
    measure.setPlainText(titleField_->toPlainText());
    measure.setTextWidth(textWidth);
    const int margin = static_cast<int>(std::ceil(2 * measure.documentMargin()));
    const int most = titleLinesShown * QFontMetrics(titleField_->font()).lineSpacing() + margin;
    const int text = std::min(static_cast<int>(std::ceil(measure.size().height())), most);
    const int box = std::max(32, text + 4);
    titleBox_->setFixedHeight(box);
    titleField_->setFixedHeight(box - 4);
    int height = editHeight - 32 + box;
    if (noteView_ && noteLabel_) {
        const int width = editWidth - 2 * 18;
        const int most = noteLinesShown * noteLabel_->fontMetrics().lineSpacing();
        // Laid out here, not left to the scroll area: the label's height is
        // what its lines take at the width left beside a scroll bar.
        int labelWidth = width;
        if (noteLabel_->heightForWidth(width) > most)
            labelWidth -= noteView_->verticalScrollBar()->sizeHint().width();
        const int whole = noteLabel_->heightForWidth(labelWidth);
        const int shown = std::min(whole, most);
        noteLabel_->setFixedSize(labelWidth, whole);
        noteView_->setFixedHeight(shown);
        height += 10 + shown;
    }
    pill->resize(editWidth, height);
    // Moved and sized only: the card keeps the focus it has, and never
    // takes one it does not.
    panel_->placeBottomCentre({editWidth, height});
}

void TodoConfirmHUDController::present(const TodoDraft& draft, std::function<void(const TodoDraft&)> confirm) {
    closeNow();
    draft_ = draft;
    note_.clear();
    onConfirm_ = std::move(confirm);
    showConfirmContent();
}

void TodoConfirmHUDController::showConfirmContent() {
    if (!draft_) return;
    closeNow();
    const QString title = QString::fromStdString(draft_->title);
    const QString summary = QString::fromStdString(metaLine(*draft_, QDateTime::currentDateTime()));

    const QString note = QString::fromStdString(note_);
    auto* panel = new FloatingPanel(FloatingPanel::Input::keyboard);
    panel->setObjectName("TodoConfirmCard");
    // The note is part of the name, so a screen reader says it as the card
    // comes up, and the window list shows it.
    todo_local::name(panel, QStringLiteral("Spoken to-do: ") + title +
                                (note.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + note));
    hidingWatch_ = new todo_local::HidingWatch(panel, this);
    auto* pill = new HUDPillView;
    panel->setContent(pill);
    titleLabel_ = todo_local::label(title, 13, Studio::Weight::semibold, HUDPalette::ink(), pill);
    summaryLabel_ = todo_local::label(summary, 11, Studio::Weight::regular, todo_local::secondaryInk(), pill);
    auto* add = pillButton(QStringLiteral("Add"), true, 24, 48, pill);
    auto* edit = pillButton(QStringLiteral("Edit"), false, 24, 48, pill);
    auto* close = pillButton(QStringLiteral("\u2715"), false, 24, 26, pill);
    close->setAccessibleName(QStringLiteral("Dismiss"));
    close->setToolTip(QStringLiteral("Dismiss"));
    QObject::connect(add, &QPushButton::clicked, panel, [this, panel] {
        if (panel_ == panel) confirmTapped();
    });
    QObject::connect(edit, &QPushButton::clicked, panel, [this, panel] {
        if (panel_ == panel) beginEditing();
    });
    QObject::connect(close, &QPushButton::clicked, panel, [this, panel] {
        if (panel_ == panel) cancelTapped();
    });

    const int natural = std::max(textWidth(titleLabel_->font(), title), textWidth(summaryLabel_->font(), summary));
    // With a note the card takes its widest, so the note reads in few lines.
    const int width = note.isEmpty() ? std::clamp(natural + 190, 340, 560) : 560;
    // The row of title, summary and buttons; a note goes whole below it,
    // over as many lines as it needs (the texts it carries are bounded).
    constexpr int row = 56;
    int height = row;
    if (!note.isEmpty()) {
        noteLabel_ = todo_local::label(note, 11, Studio::Weight::regular, HUDPalette::ink(), pill);
        noteLabel_->setObjectName("TodoCardNote");
        noteLabel_->setWordWrap(true);
        noteLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        todo_local::selectable(noteLabel_);
        const int noteWidth = width - 32;
        const int noteHeight = noteLabel_->heightForWidth(noteWidth);
        constexpr int noteTop = row - 6;
        noteLabel_->setGeometry(16, noteTop, noteWidth, noteHeight);
        // A margin under the note, as above the title.
        height = noteTop + noteHeight + 16;
        panel->setAccessibleDescription(note);
    }
    pill->resize(width, height);
    int x = width - 12;
    for (auto* button : {close, edit, add}) {
        const int w = std::max(button->minimumWidth(), button->sizeHint().width());
        x -= w;
        button->setGeometry(x, (row - 24) / 2, w, 24);
        x -= 6;
    }
    const int room = x + 6 - 12 - 16;
    const int titleHeight = titleLabel_->fontMetrics().height();
    const int summaryHeight = summaryLabel_->fontMetrics().height();
    const int top = (row - titleHeight - 2 - summaryHeight) / 2;
    titleLabel_->setGeometry(16, top, room, titleHeight);
    summaryLabel_->setGeometry(16, top + titleHeight + 2, room, summaryHeight);
    titleLabel_->setText(fittedText(titleLabel_->font(), title, room));
    summaryLabel_->setText(fittedText(summaryLabel_->font(), summary, room));
    todo_local::addKeys(panel, this);

    panel_ = panel;
    face_ = Face::confirm;
    panel->placeBottomCentre({width, height});
    panel->orderFront();
    panel->fadeTo(1.0, 160);
    // A to-do back after its filing failed (the note says why) is one the
    // user has already asked to file: it stays until they add, edit or
    // drop it, so no bar drains on it. A fresh draft goes after 15 s.
    if (note.isEmpty()) {
        new TimerBar(pill, width - 32, confirmLifetimeMs);
        scheduleDismissal(confirmLifetimeMs);
    }
    todo_local::logShown(note.isEmpty() ? "confirm" : "confirm with a note", panel);
}

void TodoConfirmHUDController::beginEditing() {
    if (!draft_) return;
    closeNow();
    auto* panel = new FloatingPanel(FloatingPanel::Input::keyboard);
    panel->setObjectName("TodoConfirmCard");
    todo_local::name(panel, QStringLiteral("Edit spoken to-do"));
    hidingWatch_ = new todo_local::HidingWatch(panel, this);
    // The card is dark in either look: its stock check boxes, fields and
    // pop-up lists draw in the dark palette, not the desktop's light one.
    DadezAppearance::setAppearance(panel, Appearance::dark);
    auto* pill = new HUDPillView;
    panel->setContent(pill);
    auto* stack = new QVBoxLayout(pill);
    stack->setContentsMargins(18, 0, 18, 0);
    stack->setSpacing(10);
    stack->addStretch(1);

    // The title wraps: a long to-do is read whole, over a few lines, and
    // scrolls past them; it stays one line of text (Return files it).
    auto* box = new QFrame(pill);
    box->setFixedHeight(32);
    QColor edge = HUDPalette::brand();
    edge.setAlphaF(0.55f);
    box->setObjectName("TitleBox");
    box->setStyleSheet(QStringLiteral("#TitleBox { background: rgba(255, 255, 255, 18); border: 1px solid %1;"
                                      " border-radius: 9px; }")
                           .arg(edge.name(QColor::HexArgb)));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(10, 2, 10, 2);
    auto* field = new QTextEdit(box);
    field->setAcceptRichText(false);
    field->setPlainText(QString::fromStdString(draft_->title));
    field->setFont(Studio::font(13, Studio::Weight::medium));
    field->setPlaceholderText(QStringLiteral("What needs doing?"));
    field->setAccessibleName(QStringLiteral("Title"));
    field->setFrameShape(QFrame::NoFrame);
    field->setLineWrapMode(QTextEdit::WidgetWidth);
    field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    field->setTabChangesFocus(true);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: %1; }")
                             .arg(HUDPalette::ink().name()));
    field->moveCursor(QTextCursor::End);
    field->installEventFilter(new todo_local::TitleKeys(
        field,
        [this, panel] {
            if (panel_ == panel && !listTookKey_) confirmTapped();
        },
        [this, panel] {
            if (panel_ == panel && !listTookKey_) cancelTapped();
        }));
    boxLayout->addWidget(field);
    stack->addWidget(box);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    const QFont small = Studio::font(11, Studio::Weight::regular);
    auto* priority = new QComboBox(pill);
    priority->setFont(small);
    for (const auto& p : todo_local::priorities()) priority->addItem(todo_local::capitalised(p));
    const int chosen = todo_local::priorities().indexOf(QString::fromStdString(draft_->priority));
    priority->setCurrentIndex(chosen >= 0 ? chosen : 1);
    nameList(priority, QStringLiteral("Priority"));
    todo_local::darkList(priority);
    listTookKey_ = false;
    new todo_local::ListKeys(priority, &listTookKey_);
    row->addWidget(priority);

    const QDateTime now = QDateTime::currentDateTime();
    // The design system has no check box with a pointer cursor; these set it.
    auto* due = new QCheckBox(QStringLiteral("Due"), pill);
    due->setFont(small);
    due->setCursor(Qt::PointingHandCursor);
    due->setChecked(draft_->dueDate.has_value());
    auto* datePicker = new QDateEdit(parseDueDate(draft_->dueDate).value_or(now).date(), pill);
    datePicker->setFont(small);
    datePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    datePicker->setAccessibleName(QStringLiteral("Due date"));
    stepDatesByActions(datePicker);
    row->addWidget(due);
    row->addSpacing(4 - row->spacing());
    row->addWidget(datePicker);

    auto* remind = new QCheckBox(QStringLiteral("Remind"), pill);
    remind->setFont(small);
    remind->setCursor(Qt::PointingHandCursor);
    remind->setChecked(draft_->reminderDate.has_value());
    const QDateTime reminder = parseReminder(draft_->reminderDate).value_or(defaultReminder(now)).toLocalTime();
    auto* remindPicker = new QDateTimeEdit(reminder, pill);
    remindPicker->setFont(small);
    remindPicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    remindPicker->setAccessibleName(QStringLiteral("Reminder date and time"));
    stepDatesByActions(remindPicker);
    row->addWidget(remind);
    row->addSpacing(4 - row->spacing());
    row->addWidget(remindPicker);
    row->addStretch(1);

    auto* save = pillButton(QStringLiteral("Save & Add"), true, 24, 48, pill);
    auto* cancel = pillButton(QStringLiteral("Cancel"), false, 24, 48, pill);
    row->addWidget(save);
    row->addWidget(cancel);
    stack->addLayout(row);
    // Why an earlier filing of this to-do failed stays in view while it is
    // edited: whole, below the controls, scrolling past its lines.
    const QString note = QString::fromStdString(note_);
    if (!note.isEmpty()) {
        auto* view = new QScrollArea(pill);
        view->setObjectName("TodoCardNoteView");
        view->setFrameShape(QFrame::NoFrame);
        view->setWidgetResizable(false);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        view->setFocusPolicy(Qt::NoFocus);
        view->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        auto* label = todo_local::label(note, 11, Studio::Weight::regular, HUDPalette::ink(), nullptr);
        label->setObjectName("TodoCardNote");
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        todo_local::selectable(label);
        view->setWidget(label);
        stack->addWidget(view);
        noteLabel_ = label;
        noteView_ = view;
        panel->setAccessibleDescription(note);
    }
    stack->addStretch(1);

    todo_local::setPickerEnabled(datePicker, due->isChecked());
    todo_local::setPickerEnabled(remindPicker, remind->isChecked());
    // A date or reminder the card could not read is shown as today or the
    // default reminder; it goes back unchanged unless the user sets it.
    dueTouched_ = remindTouched_ = false;
    QObject::connect(datePicker, &QDateEdit::dateChanged, panel, [this] { dueTouched_ = true; });
    QObject::connect(remindPicker, &QDateTimeEdit::dateTimeChanged, panel, [this] { remindTouched_ = true; });
    QObject::connect(due, &QCheckBox::toggled, datePicker,
                     [datePicker](bool on) { todo_local::setPickerEnabled(datePicker, on); });
    QObject::connect(remind, &QCheckBox::toggled, remindPicker,
                     [remindPicker](bool on) { todo_local::setPickerEnabled(remindPicker, on); });
    QObject::connect(save, &QPushButton::clicked, panel, [this, panel] {
        if (panel_ == panel) confirmTapped();
    });
    QObject::connect(cancel, &QPushButton::clicked, panel, [this, panel] {
        if (panel_ == panel) cancelTapped();
    });
    QObject::connect(field, &QTextEdit::textChanged, panel, [this] { fitEditFace(); });
    todo_local::addKeys(panel, this);

    titleField_ = field;
    titleBox_ = box;
    priorityPopup_ = priority;
    dueCheckbox_ = due;
    datePicker_ = datePicker;
    remindCheckbox_ = remind;
    remindPicker_ = remindPicker;
    panel_ = panel;
    face_ = Face::edit;
    fitEditFace();
    panel->makeKey();
    field->setFocus();
    panel->fadeTo(1.0, 160);
    todo_local::logShown(note.isEmpty() ? "edit" : "edit with a note", panel);
}

void TodoConfirmHUDController::flashAdded(const std::string& title) {
    closeNow();
    draft_.reset();
    note_.clear();
    onConfirm_ = nullptr;
    const QString text = QStringLiteral("Added \u2713  ") + QString::fromStdString(title);
    auto* panel = new FloatingPanel(FloatingPanel::Input::clicks);
    panel->setObjectName("TodoConfirmCard");
    todo_local::name(panel, text);
    hidingWatch_ = new todo_local::HidingWatch(panel, this);
    auto* pill = new HUDPillView;
    panel->setContent(pill);
    flashLabel_ = todo_local::label(text, 12, Studio::Weight::medium, HUDPalette::ink(), pill);
    const int width = std::clamp(vd::app::textWidth(flashLabel_->font(), text) + 28, 160, 440);
    constexpr int height = 36;
    pill->resize(width, height);
    flashLabel_->setGeometry(14, 0, width - 28, height);
    flashLabel_->setText(fittedText(flashLabel_->font(), text, width - 28));
    panel_ = panel;
    face_ = Face::flash;
    panel->placeBottomCentre({width, height});
    panel->orderFront();
    panel->fadeTo(1.0, 160);
    scheduleDismissal(flashMs);
    todo_local::logShown("added", panel);
}

void TodoConfirmHUDController::dismiss(bool animated) { close(animated, "the program closed it"); }

void TodoConfirmHUDController::close(bool animated, const char* why) {
    if (hideTimer_) hideTimer_->stop();
    hideTimer_ = nullptr;
    if (!panel_) return;
    todo_local::logClosed(face_, why);
    FloatingPanel* panel = panel_.data();
    delete hidingWatch_.data();
    panel_ = nullptr;
    draft_.reset();
    note_.clear();
    onConfirm_ = nullptr;
    titleLabel_ = summaryLabel_ = flashLabel_ = noteLabel_ = nullptr;
    clearEditControls();
    face_ = Face::hidden;
    if (animated) {
        panel->fadeTo(0.0, 160, [panel] { panel->deleteLater(); });
    } else {
        panel->deleteLater();
        panel->hide();
    }
    if (onClosed_) onClosed_();
}

TodoDraft TodoConfirmHUDController::withEdits() const {
    TodoDraft result = *draft_;
    if (titleField_) {
        // A title is one line: line breaks pasted into it become spaces.
        QString typed = titleField_->toPlainText();
        typed.replace(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]+")), QStringLiteral(" "));
        const std::string title = vd::unicode::trimWhitespace(typed.toStdString());
        if (!title.empty()) result.title = title;
        result.priority = todo_local::priorities().value(priorityPopup_->currentIndex(), "medium").toStdString();
        // What the card could not read and the user left alone goes back as
        // it came, not as the picker's stand-in.
        const bool keepDue = draft_->dueDate && !dueTouched_ && !parseDueDate(draft_->dueDate);
        const bool keepReminder = draft_->reminderDate && !remindTouched_ && !parseReminder(draft_->reminderDate);
        if (!dueCheckbox_->isChecked()) result.dueDate = std::nullopt;
        else if (!keepDue) result.dueDate = dueWireText(datePicker_->date());
        if (!remindCheckbox_->isChecked()) result.reminderDate = std::nullopt;
        else if (!keepReminder) result.reminderDate = reminderWireText(remindPicker_->dateTime());
    }
    return result;
}

std::optional<TodoDraft> TodoConfirmHUDController::shownDraft() const {
    if (!draft_ || !showsDraft()) return std::nullopt;
    return withEdits();
}

void TodoConfirmHUDController::confirmTapped() {
    if (!draft_ || !onConfirm_) return;
    const TodoDraft result = withEdits();
    auto confirm = onConfirm_;
    close(true, "the user confirmed it");
    confirm(result);
}

void TodoConfirmHUDController::cancelTapped() { close(true, "the user dropped it"); }

}  // namespace vd::app

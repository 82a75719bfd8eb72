/*
 * Builds the two faces of the people popover inside a single column layout: a list of speakers
 * with their share of the talk, or a card made by the host under a way back. Each show() empties
 * the column and builds one face anew, so widgets and the pointers to them last only until the
 * next show(). Presses change nothing here. They go out through the hooks, and the face changes
 * when show() is called again. Label and icon colours are resolved while a face is built, whereas
 * the rows resolve most of theirs as they paint.
 */
#include "app/MeetingWorkspace/After/view/MeetingPeoplePopover.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"

namespace vd::app::workspace::after {
namespace {

// One pressable speaker row. The avatar and the link mark are child widgets; the name, bar, time
// and chevron are painted by hand in paintEvent(). It keeps its own copy of the person, so the
// vector given to show() need not outlive the call.
class PeopleRow : public QAbstractButton {
public:
    PeopleRow(const Person& person, double total, QWidget* parent)
        : QAbstractButton(parent), person_(person), total_(total) {
        setObjectName(QString::fromStdString("person-" + person.key));
        setText(QString::fromStdString(person.name));
        setAccessibleName(text());
        setToolTip(person.linked ? QStringLiteral("Change who this is")
                                 : QStringLiteral("Name this voice, or link it to someone in the project"));
        // Makes Qt repaint the row when the pointer enters or leaves; paintEvent() relies on that
        // for its underMouse() background.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        paint::markOwnsCursor(this);
        setFixedHeight(44);
        avatar_ = new StudioAvatar(QString::fromStdString(person.initials), colorFromHex(person.colorHex), 26, this);
        // Presses on the avatar must reach the row beneath it, or that part of the row would not
        // respond as the button.
        avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Centred by hand for the fixed height: (44 - 26) / 2 = 9.
        avatar_->move(8, 9);
        // The mark exists only for linked people, and paintEvent() tests link_ to decide whether
        // to reserve room for it. It gets no position here because that depends on the measured
        // width of the name.
        if (person.linked) {
            link_ = new QLabel(this);
            link_->setObjectName(QStringLiteral("linked"));
            link_->setToolTip(QStringLiteral("Linked to this person in Vellumox"));
            link_->setPixmap(symbolPixmap(QStringLiteral("link"), 9.5, Studio::Weight::semibold,
                                          Studio::successInk.resolve(this), devicePixelRatioF()));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) paint::fillRounded(p, rect(), 8, Studio::soft.resolve(this));
        // Avatar margin, avatar width and gap, so the text starts at 44.
        const double left = 8 + 26 + 10;
        // Counted from the right edge: margin 8, chevron 9.5, gap 10, time 42, gap 10. A row 272
        // wide (300 less two margins of 14) gives right = 192.5 and a column of 148.5 for name and
        // bar.
        const double right = width() - 8 - 9.5 - 10 - 42 - 10;
        const double column = std::max(0.0, right - left);
        const QFont nameFont = Studio::font(13, Studio::Weight::medium);
        const double nameHeight = paint::lineHeight(nameFont);
        // Centres the name, the gap of 3 and the bar of 4 as one block in the row's height.
        const double top = (height() - nameHeight - 3 - 4) / 2;
        // A linked name gives up 15 points for the mark, which is placed 5 after it. In a column
        // of 148.5 such a name gets at most 133.5, and a shorter one takes just its own width so
        // that the mark sits right behind it.
        double nameWidth = std::min(column - (link_ ? 15 : 0), paint::textWidth(nameFont, text()));
        paint::drawLine(p, QRectF(left, top, nameWidth, nameHeight), text(), nameFont, Studio::ink.resolve(this));
        if (link_) link_->move(static_cast<int>(left + nameWidth + 5), static_cast<int>(top + (nameHeight - 10) / 2));
        const QRectF track(left, top + nameHeight + 3, column, 4);
        paint::fillRounded(p, track, 2, Studio::chip.resolve(this));
        QRectF fill = track;
        // The track spans the whole column and the fill lies over its left part. With 30 of 120
        // seconds in a column of 148.5 the fill is about 37 wide.
        fill.setWidth(MeetingPeoplePopover::barWidth(person_.seconds, total_, column));
        paint::fillRounded(p, fill, 2, colorFromHex(person_.colorHex).resolve(this));
        paint::drawLine(p, QRectF(right + 10, 0, 42, height()), clockLabel(person_.seconds), Studio::mono(11),
                        Studio::muted.resolve(this), Qt::AlignRight | Qt::AlignVCenter);
        drawSymbol(p, QRectF(width() - 8 - 10, 0, 10, height()), QStringLiteral("chevron.right"), 9.5,
                   Studio::Weight::semibold, Studio::faint.resolve(this));
    }

private:
    Person person_;
    double total_;
    StudioAvatar* avatar_ = nullptr;
    QLabel* link_ = nullptr;
};

}  // namespace

MeetingPeoplePopover::MeetingPeoplePopover(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
    setFixedWidth(kWidth);
    // Without this the widget would not paint the Window colour set below by itself.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Studio::surface.resolve(this));
    setPalette(palette);
    column_ = new QVBoxLayout(this);
}

QString MeetingPeoplePopover::countLabel(std::size_t count) {
    return count == 1 ? QStringLiteral("1 voice")
                      : QStringLiteral("%1 voices").arg(QLocale().toString(static_cast<qulonglong>(count)));
}

double MeetingPeoplePopover::barWidth(double seconds, double totalSeconds, double width) {
    // The divisor is at least 1, so a meeting with no talk time does not divide by zero: 0 of 0
    // seconds gives 0 / 1 and then the minimum of 3.
    return std::max(3.0, width * seconds / std::max(1.0, totalSeconds));
}

// Empties the column for the next face. takeAt() hands each layout item over to the caller, so the
// items are deleted here, and nested rows such as the header are emptied one level deep first.
void MeetingPeoplePopover::clear() {
    while (QLayoutItem* item = column_->takeAt(0)) {
        // Deletion is deferred because show() may be called from a hook, while the pressed row or
        // button is still inside its clicked signal. Deleting it at once would destroy the sender
        // during its own call.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        if (QLayout* layout = item->layout()) {
            while (QLayoutItem* inner = layout->takeAt(0)) {
                if (QWidget* widget = inner->widget()) widget->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    // The widgets behind these pointers are on their way out. countText() and moreText() test for
    // null, so they must be reset along with the layout.
    rows_.clear();
    count_ = nullptr;
    more_ = nullptr;
    everyone_ = nullptr;
    card_ = nullptr;
}

// Fills the popover with one of its faces and fits its height. It does not make the widget
// visible, and its name hides QWidget::show() for callers that use this class directly.
void MeetingPeoplePopover::show(const std::vector<Person>& people, std::size_t count,
                                const std::optional<std::string>& editing) {
    clear();
    if (editing) {
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(0);
        auto* back = new PointerButton(QStringLiteral("Everyone"), this);
        back->setObjectName(QStringLiteral("everyone"));
        back->setFlat(true);
        back->setFont(Studio::font(12, Studio::Weight::medium));
        back->setIcon(QIcon(symbolPixmap(QStringLiteral("chevron.left"), 12, Studio::Weight::medium,
                                         Studio::accent.resolve(this), devicePixelRatioF())));
        back->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; "
                                           "text-align: left; }")
                                .arg(Studio::accent.resolve(this).name()));
        // Pressing only tells the host. The card stays until the host calls show() without an
        // editing key.
        connect(back, &QPushButton::clicked, this, [this] {
            if (hooks_.clearEditing) hooks_.clearEditing();
        });
        everyone_ = back;
        auto* backRow = new QHBoxLayout;
        backRow->setContentsMargins(14, 12, 14, 0);
        backRow->addWidget(back);
        backRow->addStretch(1);
        column_->addLayout(backRow);
        // The hook may be unset or return null, in which case only the way back is shown. Adding
        // the card to the column is also what lets clear() find and delete it.
        if (hooks_.card) card_ = hooks_.card(*editing, this);
        if (card_) column_->addWidget(card_);
        adjustSize();
        // The card was asked for to type a name into: the keys go to it
        // (to its name field, the card's focus proxy) and not to nowhere.
        // It shows once the event loop is back, as a widget laid into a
        // shown one does, and takes the focus then.
        if (QWidget* card = card_)
            QMetaObject::invokeMethod(card, [card] { card->setFocus(Qt::PopupFocusReason); }, Qt::QueuedConnection);
        return;
    }
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(8);
    // Summed over the listed people only: when count is larger than the list, the bars show shares
    // among those listed and not of the whole talk.
    double total = 0;
    for (const Person& person : people) total += person.seconds;
    total = std::max(1.0, total);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("People"), this);
    title->setFont(Studio::font(13, Studio::Weight::semibold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(Studio::ink.resolve(this).name()));
    // Never announces fewer voices than there are rows: a count of 0 with three people still reads
    // "3 voices".
    count_ = new QLabel(countLabel(std::max(count, people.size())), this);
    count_->setFont(Studio::font(11.5));
    count_->setStyleSheet(QStringLiteral("color: %1;").arg(Studio::muted.resolve(this).name()));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(count_);
    column_->addLayout(header);

    // A long list scrolls inside the popover rather than running off the
    // screen.
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    for (const Person& person : people) {
        auto* row = new PeopleRow(person, total, list);
        // The key is captured by value because the person belongs to the caller's vector, which
        // may be gone by the time of the press.
        connect(row, &QAbstractButton::clicked, this, [this, key = person.key] {
            if (hooks_.onEdit) hooks_.onEdit(key);
        });
        rows_.push_back(row);
        rows->addWidget(row);
    }
    // Rows are 44 high with 2 between them, so n rows need 46n - 2: nine take 412 and fit, ten
    // take 458 and scroll. The list has no parent until here, and each branch gives it one, which
    // then owns it and its rows.
    if (list->sizeHint().height() > kListHeight) {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("peopleScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the list follow the viewport's width, which the rows use to lay out their columns.
        scroll->setWidgetResizable(true);
        scroll->setFixedHeight(kListHeight);
        scroll->viewport()->setAutoFillBackground(false);
        list->setAutoFillBackground(false);
        scroll->setWidget(list);
        column_->addWidget(scroll);
    } else {
        list->setParent(this);
        column_->addWidget(list);
    }
    if (count > people.size()) {
        more_ = new QLabel(moreNotListed(count - people.size()), this);
        more_->setObjectName(QStringLiteral("notListed"));
        more_->setFont(Studio::font(11.5));
        more_->setStyleSheet(QStringLiteral("color: %1;").arg(Studio::muted.resolve(this).name()));
        column_->addWidget(more_);
    }

    auto* footer =
        new QLabel(QStringLiteral("Click someone to rename them or link them to a person in the project."), this);
    footer->setWordWrap(true);
    footer->setFont(Studio::font(11));
    footer->setStyleSheet(QStringLiteral("color: %1;").arg(Studio::muted.resolve(this).name()));
    column_->addWidget(footer);
    // The width is fixed, so this fits the height to the new content.
    adjustSize();
}

// Empty on the card face and before the first show(), when there is no count label.
QString MeetingPeoplePopover::countText() const { return count_ ? count_->text() : QString(); }

QString MeetingPeoplePopover::moreText() const { return more_ ? more_->text() : QString(); }

std::vector<QAbstractButton*> MeetingPeoplePopover::rows() const { return rows_; }

}  // namespace vd::app::workspace::after

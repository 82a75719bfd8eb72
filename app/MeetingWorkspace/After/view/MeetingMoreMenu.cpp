/*
 * Turns the sections into a column of hand-painted rows and runs what a press asks for. The rows
 * hold no hover or answer state: they report pointer and clicks to the menu, which stores the ids
 * hovered_, confirmed_ and refused_ and repaints the rows, and each row compares its own id with
 * these as it paints. For a confirming entry, answer() shows the outcome in the row and a timer
 * then calls the host's dismiss. Colours are taken when the menu shows and again when the palette
 * changes.
 */
#include "app/MeetingWorkspace/After/view/MeetingMoreMenu.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"

namespace vd::app::workspace::after {
namespace {

class MoreMenuRow : public QAbstractButton {
public:
    MoreMenuRow(MeetingMoreMenu* menu, MoreMenu::Item item)
        : QAbstractButton(menu), menu_(menu), item_(std::move(item)) {
        setObjectName(QString::fromStdString("more-" + item_.id));
        setText(QString::fromStdString(item_.title));
        setAccessibleName(text());
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        // Disabled rows still show the pointing hand: they stay buttons.
        setCursor(Qt::PointingHandCursor);
        paint::markOwnsCursor(this);
        // Fixed for the row's life, so the menu keeps its height when "Copied" replaces a title
        // and its detail.
        setFixedHeight(item_.detail ? 46 : 32);
        connect(this, &QAbstractButton::clicked, this, [this] { menu_->press(item_); });
        if (!item_.enabled) setEnabled(false);
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        menu_->enterRow(item_.id);
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        menu_->leaveRow(item_.id);
    }
    // WA_Hover, set in the constructor, makes Qt send the hover events. Enabled rows do not use
    // them here, as enterEvent() and leaveEvent() already report the pointer.
    bool event(QEvent* event) override {
        // Hover is tracked for disabled rows too, which get no enter events.
        if (!isEnabled()) {
            if (event->type() == QEvent::HoverEnter) menu_->enterRow(item_.id);
            if (event->type() == QEvent::HoverLeave) menu_->leaveRow(item_.id);
        }
        return QAbstractButton::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Set before the drawing starts, so symbol and texts fade together.
        p.setOpacity(item_.enabled ? 1.0 : 0.45);
        const bool armed = menu_->confirmed() == item_.id;
        const bool refused = menu_->refused() == item_.id;
        const bool destructive = item_.role == MoreMenu::Item::Role::destructive;
        // A disabled row's hover is tracked but shows no ground.
        if (item_.enabled && menu_->hovered() == item_.id) {
            QColor fill = destructive ? Studio::record.resolve(this) : Studio::soft.resolve(this);
            if (destructive) fill.setAlphaF(0.10);
            paint::fillRounded(p, rect(), 8, fill);
        }
        // Red text takes the red that reads on the menu's ground in both
        // looks (the record button's red reads on dark at under 4.5:1).
        const QColor tint = destructive || refused ? Studio::liveInk.resolve(this) : Studio::ink.resolve(this);
        // armed is tested first: a destructive entry that has just copied shows its check mark in
        // the success colour, not in red.
        const QColor symbolColor = armed                    ? Studio::successDot.resolve(this)
                                   : destructive || refused ? Studio::liveInk.resolve(this)
                                                            : Studio::muted.resolve(this);
        const QString symbol = armed     ? QStringLiteral("checkmark")
                               : refused ? QStringLiteral("exclamationmark.triangle")
                                         : QString::fromStdString(item_.icon);
        drawSymbol(p, QRectF(10, 0, kSymbolWidth, height()), symbol, 12.5, Studio::Weight::medium, symbolColor);
        const Lines lines = layOut();
        paint::drawLine(p, lines.titleBox, lines.title, titleFont(), tint);
        if (!lines.detail.isEmpty())
            paint::drawLine(p, lines.detailBox, lines.detail, detailFont(), Studio::muted.resolve(this));
    }

public:
    // The room the title and detail need beside the symbol, unshortened.
    double naturalWidth() const {
        // Counts the texts a row may show later too, because the menu's width is set once. A title
        // of 120, "Copied" at 45, the failure text at 170 and a detail of 150 give 38 + 170 + 10 =
        // 218.
        double text = std::max(paint::textWidth(titleFont(), QString::fromStdString(item_.title)),
                               paint::textWidth(titleFont(), QStringLiteral("Copied")));
        if (item_.confirms)
            text = std::max(text, paint::textWidth(titleFont(), QString::fromUtf8(MoreMenu::kCopyFailed)));
        if (item_.detail) text = std::max(text, paint::textWidth(detailFont(), QString::fromStdString(*item_.detail)));
        return kTextLeft + text + kTextRight;
    }

    // The lines as they fit, cut with an ellipsis. The extra half pixel keeps rounding from
    // shortening a line that just fits.
    QStringList shownLines() const {
        const Lines lines = layOut();
        QStringList shown{
            QFontMetricsF(titleFont()).elidedText(lines.title, Qt::ElideRight, lines.titleBox.width() + 0.5)};
        if (!lines.detail.isEmpty())
            shown
                << QFontMetricsF(detailFont()).elidedText(lines.detail, Qt::ElideRight, lines.detailBox.width() + 0.5);
        return shown;
    }

private:
    static constexpr double kSymbolWidth = 18;
    static constexpr double kTextLeft = 10 + kSymbolWidth + 10;
    static constexpr double kTextRight = 10;

    struct Lines {
        QString title;
        QRectF titleBox;
        QString detail;  // empty: no detail line
        QRectF detailBox;
    };

    static QFont titleFont() { return Studio::font(13.5); }
    static QFont detailFont() { return Studio::font(11.5); }

    // Places the texts for the present state; paintEvent() and shownLines() both use it, so they
    // agree. A height of 46 with an inset of 6 leaves 34: a title line of 17 puts the detail at 6
    // + 17 + 1 = 24, with 16 left for it.
    Lines layOut() const {
        const bool armed = menu_->confirmed() == item_.id;
        const bool refused = menu_->refused() == item_.id;
        // The inset follows the detail also while "Copied" hides it.
        const double inset = item_.detail ? 6 : 7;
        const QRectF textBox(kTextLeft, inset, width() - kTextLeft - kTextRight, height() - 2 * inset);
        Lines lines;
        lines.title = armed     ? QStringLiteral("Copied")
                      : refused ? QString::fromUtf8(MoreMenu::kCopyFailed)
                                : QString::fromStdString(item_.title);
        // A single line gets the whole box, the detail's share included.
        if (!item_.detail || armed || refused) {
            lines.titleBox = textBox;
            return lines;
        }
        const double titleHeight = paint::lineHeight(titleFont());
        lines.titleBox = QRectF(textBox.left(), textBox.top(), textBox.width(), titleHeight);
        lines.detail = QString::fromStdString(*item_.detail);
        lines.detailBox = QRectF(textBox.left(), textBox.top() + titleHeight + 1, textBox.width(),
                                 textBox.height() - titleHeight - 1);
        return lines;
    }

private:
    MeetingMoreMenu* menu_;
    MoreMenu::Item item_;
};

}  // namespace

MeetingMoreMenu::MeetingMoreMenu(std::vector<MoreMenu::Section> sections, std::function<void()> dismiss,
                                 QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)) {
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(0);
    // Counts the sections that have entries, so a rule stands between two of them, with none
    // before the first and none for an empty one.
    int shown = 0;
    double natural = 0;
    for (MoreMenu::Section& section : sections) {
        if (section.items.empty()) continue;
        if (shown++ > 0) {
            auto* rule = new QWidget(this);
            rule->setFixedHeight(1);
            rule->setAutoFillBackground(true);
            rules_ << rule;
            auto* ruleBox = new QVBoxLayout;
            ruleBox->setContentsMargins(6, 5, 6, 5);
            ruleBox->addWidget(rule);
            column->addLayout(ruleBox);
        }
        if (section.title) {
            const QString caption = QString::fromStdString(*section.title).toUpper();
            captions_ << caption;
            auto* label = new QLabel(caption, this);
            QFont font = Studio::font(10.5, Studio::Weight::semibold);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
            label->setFont(font);
            captionLabels_ << label;
            label->setContentsMargins(10, 4, 10, 3);
            column->addWidget(label);
        }
        for (MoreMenu::Item& item : section.items) {
            // Copied before the item is moved into the row, as rows_ still needs it.
            const std::string id = item.id;
            auto* row = new MoreMenuRow(this, std::move(item));
            rows_.emplace_back(id, row);
            column->addWidget(row);
            natural = std::max(natural, row->naturalWidth());
        }
    }
    // Every title and detail whole on one line: the desktop's font may run
    // wider than the menu's usual width allows.
    const int margins = column->contentsMargins().left() + column->contentsMargins().right();
    // Rounded up so that no fraction of a pixel is lost: 218.3 becomes 219, the margins of 12 make
    // it 231, and the result is held between the two limits.
    setFixedWidth(std::clamp(int(std::ceil(natural)) + margins, kWidth, kMaxWidth));
}

void MeetingMoreMenu::showEvent(QShowEvent* event) {
    // Made before its popup holds it: the look is known once it shows.
    takeLook();
    QWidget::showEvent(event);
}

void MeetingMoreMenu::changeEvent(QEvent* event) {
    // setPalette() in takeLook() raises a PaletteChange of its own; the flag keeps that from
    // starting takeLook() again. A hidden menu waits for showEvent().
    if (event->type() == QEvent::PaletteChange && isVisible() && !takingLook_) takeLook();
    QWidget::changeEvent(event);
}

void MeetingMoreMenu::takeLook() {
    takingLook_ = true;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Studio::surface.resolve(this));
    setPalette(palette);
    for (QWidget* rule : rules_) {
        QPalette rulePalette = rule->palette();
        rulePalette.setColor(QPalette::Window, Studio::hairlineSoft.resolve(this));
        rule->setPalette(rulePalette);
    }
    for (QWidget* label : captionLabels_)
        // Captions in the muted grey: the faint one reads under 4.5:1 on the
        // menu in both looks.
        label->setStyleSheet(QStringLiteral("color: %1;").arg(Studio::muted.resolve(this).name()));
    takingLook_ = false;
}

// Null for an unknown id; with a repeated id the first row wins.
QAbstractButton* MeetingMoreMenu::row(const std::string& id) const {
    for (const auto& [rowId, button] : rows_)
        if (rowId == id) return button;
    return nullptr;
}

QStringList MeetingMoreMenu::captions() const { return captions_; }

QStringList MeetingMoreMenu::shownLines(const std::string& id) const {
    // The cast holds because the constructor puts nothing but MoreMenuRow into rows_.
    if (const auto* found = static_cast<const MoreMenuRow*>(row(id))) return found->shownLines();
    return {};
}

void MeetingMoreMenu::enterRow(const std::string& id) {
    hovered_ = id;
    update();
    // The row left behind has to lose its ground as well, so repainting the entered one would not
    // do.
    for (const auto& entry : rows_) entry.second->update();
}

void MeetingMoreMenu::leaveRow(const std::string& id) {
    // The next row's enter may come before this one's leave: going from "a" to "b", a late leave
    // of "a" finds "b" stored and must not clear it.
    if (hovered_ != id) return;
    hovered_.reset();
    for (const auto& entry : rows_) entry.second->update();
}

// Three ways through: a confirming entry with copy waits for its answer; a plain one runs and
// closes the menu at once; a confirming one without copy runs and counts as taken.
void MeetingMoreMenu::press(const MoreMenu::Item& item) {
    if (!item.enabled) return;
    // The action may close the popup that holds this menu: keep what the
    // rest of the press needs.
    QPointer<MeetingMoreMenu> self(this);
    auto dismiss = dismiss_;
    if (item.confirms && item.copy) {
        // The answer may come later (a recap is composed off the UI
        // thread); a menu closed meanwhile has nothing left to show.
        item.copy([self, id = item.id](bool took) {
            if (self) self->answer(id, took);
        });
        // The menu is not dismissed here: it stays until answer() has shown the outcome.
        return;
    }
    if (item.action) item.action();
    if (!item.confirms) {
        if (dismiss) dismiss();
        return;
    }
    if (self) answer(item.id, true);
}

// Sets one id and clears the other, so a row is not shown as both. The host's dismiss follows
// after 700 ms when the text was taken, after 1600 when it was refused.
void MeetingMoreMenu::answer(const std::string& id, bool took) {
    if (took) {
        confirmed_ = id;
        refused_.reset();
    } else {
        refused_ = id;
        confirmed_.reset();
    }
    for (const auto& entry : rows_) entry.second->update();
    // Never cancelled: the host's dismiss accepts a menu already gone.
    QTimer::singleShot(took ? MoreMenu::kConfirmMs : MoreMenu::kCopyFailedMs, [dismiss = dismiss_] {
        if (dismiss) dismiss();
    });
}

}  // namespace vd::app::workspace::after

/*
 * Shows one work item on a single line when the width allows, and on two lines otherwise. All
 * geometry comes from compute, which turns a width into rectangles, title lines and a height
 * without moving anything. place applies that result to the child widgets, paintEvent draws the
 * title, swatch and assignee name from it, and the size queries read its height. Status and
 * priority each exist as a wide and a compact label, and place shows the one that fits the current
 * form. compute reads the children's size hints, so they must exist before it runs.
 */
#include "app/DesignSystem/VXTaskRow.hpp"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/BoolBinding.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/VXAvatar.hpp"
#include "app/DesignSystem/VXCheckbox.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "app/DesignSystem/VXStatusViews.hpp"

namespace vd::app {
namespace {

constexpr double kPadX = 12;
constexpr double kPadY = 11;
constexpr double kWideGap = 12;
constexpr double kLeadGap = 10;
constexpr double kLineGap = 6;
constexpr double kTitleMin = 140;
// The one-line form gives these three parts fixed widths, so that they line up between rows of the
// same width and accessory.
constexpr double kStatusSlot = 104;
constexpr double kPrioritySlot = 76;
constexpr double kAssigneeSlot = 112;
constexpr double kAssigneeGap = 8;
constexpr double kAvatar = 26;
constexpr double kSwatch = 22;
constexpr double kCheckbox = 15;
// Equals kCheckbox + kLeadGap (15 + 10), so the second line starts below whatever follows the
// checkbox. Change it along with them.
constexpr double kIndent = 25;

QFont titleFont() { return Studio::font(14); }
QFont nameFont() { return Studio::font(12.5); }

// The title broken into at most two lines of width; the second one is cut
// with an ellipsis when the title needs more.
QStringList wrapTitle(const QString& title, const QFont& font, double width) {
    QTextLayout layout(title, font);
    QTextOption option;
    // Breaks inside a word when the word alone is wider than the line, so long unbroken titles
    // still wrap.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QPair<int, int>> ranges;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1.0, width));
        ranges.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    QStringList lines;
    // Guarantees at least one line, so that callers can rely on a title height.
    if (ranges.isEmpty()) return {QString()};
    lines << title.mid(ranges[0].first, ranges[0].second).trimmed();
    if (ranges.size() >= 2) {
        // Takes everything from the second line's start to the end of the title, not just that
        // line's range. This is what makes elidedText see the excess and add the ellipsis.
        const QString rest = title.mid(ranges[1].first).trimmed();
        lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
    }
    return lines;
}

}  // namespace

// The result of one layout pass, in row coordinates. A rectangle left empty means that the part is
// absent from the row.
struct VXTaskRow::Layout {
    bool compact = false;
    double height = 0;
    QRectF checkbox, swatch, chip, title, status, priority, avatar, name, accessory;
    QStringList titleLines;
    double titleBaseline = 0;  // first line's baseline, row coordinates
};

VXTaskRow::VXTaskRow(Data data, BoolBinding* isChecked, QWidget* accessory, QWidget* parent)
    : QWidget(parent), data_(std::move(data)), isChecked_(isChecked), accessory_(accessory) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without a binding the row has no checkbox, and the layout leaves no room for one.
    if (isChecked_) {
        checkbox_ = new VXCheckbox(isChecked_, false, kCheckbox, 4, checkboxLabel(), this);
    }
    chip_ = new VXIdChip(data_.code, data_.isNew, this);
    wideStatus_ = new VXStatusLabel(data_.status, data_.statusLabel, 12.5, this);
    compactStatus_ = new VXStatusLabel(data_.status, data_.statusLabel, 12, this);
    widePriority_ = new VXPriorityLabel(data_.priority, std::nullopt, 12.5, this);
    compactPriority_ = new VXPriorityLabel(data_.priority, std::nullopt, 12, this);
    if (hasAssignee()) avatar_ = new VXAvatar(*data_.assigneeName, VXAvatarSize::sm, data_.assigneeInitials, this);
    // The row becomes the parent and owner, and positions the widget by hand, as there is no
    // QLayout here.
    if (accessory_) accessory_->setParent(this);
    setAccessibleName(data_.title);
    // Has to come last: it measures the chip, labels and accessory created or adopted above.
    place();
}

// An empty name counts as no assignee, so neither avatar nor name is shown for it.
bool VXTaskRow::hasAssignee() const { return data_.assigneeName && !data_.assigneeName->isEmpty(); }

QString VXTaskRow::checkboxLabel() const {
    // Names what a click would do, not the current state: a done item reads as "incomplete".
    return QCoreApplication::translate("VXTaskRow", "Mark ") + data_.code +
           (data_.isDone ? QCoreApplication::translate("VXTaskRow", " incomplete")
                         : QCoreApplication::translate("VXTaskRow", " complete"));
}

void VXTaskRow::setSelected(bool selected) {
    data_.selected = selected;
    // Selection changes just the background, so no new layout is needed.
    update();
}

double VXTaskRow::oneLineIdealWidth() const {
    double sum = 0;
    int items = 0;
    auto add = [&](double w) {
        sum += w;
        ++items;
    };
    if (checkbox_) add(kCheckbox);
    if (data_.typeColor) add(kSwatch);
    add(chip_->sizeHint().width());
    // Uses the title's full width, so the row turns compact before a title longer than kTitleMin
    // would have to be cut.
    add(std::max(kTitleMin, paint::textWidth(titleFont(), data_.title)));
    add(kStatusSlot);
    add(kPrioritySlot);
    // Counted even without an assignee, matching the one-line form, which keeps that slot empty.
    // For a chip of 50 and a title of 200 with no optional parts, the five items give 542 + 4 × 12
    // + 2 × 12 = 614.
    add(kAssigneeSlot);
    if (accessory_) add(accessory_->sizeHint().width());
    return sum + kWideGap * (items - 1) + 2 * kPadX;
}

VXTaskRow::Layout VXTaskRow::compute(double width) const {
    Layout l;
    // A width equal to the ideal still counts as one line. isCompact repeats this test, so the two
    // must stay alike.
    l.compact = width < oneLineIdealWidth();
    const QFont tf = titleFont();
    const QFontMetricsF tm(tf);
    const QSizeF chipSize = chip_->sizeHint();
    const QSizeF accSize = accessory_ ? QSizeF(accessory_->sizeHint()) : QSizeF();

    if (!l.compact) {
        const QSizeF status = wideStatus_->sizeHint(), priority = widePriority_->sizeHint();
        // The tallest part sets the line height, and the others are centred within it.
        double h =
            std::max({tm.height(), chipSize.height(), status.height(), priority.height(), hasAssignee() ? kAvatar : 0.0,
                      checkbox_ ? kCheckbox : 0.0, data_.typeColor ? kSwatch : 0.0, accSize.height()});
        const double top = kPadY;
        auto centred = [&](double x, double w, double ih) { return QRectF(x, top + (h - ih) / 2, w, ih); };
        double x = kPadX;
        if (checkbox_) {
            l.checkbox = centred(x, kCheckbox, kCheckbox);
            x += kCheckbox + kWideGap;
        }
        if (data_.typeColor) {
            l.swatch = centred(x, kSwatch, kSwatch);
            x += kSwatch + kWideGap;
        }
        l.chip = centred(x, chipSize.width(), chipSize.height());
        x += chipSize.width() + kWideGap;
        // Everything to the right of the title, including the three gaps around the slots: 292 +
        // 36 + 12 = 340 without an accessory. At width 614 with a chip of 50, x is 74 and the
        // title gets 614 - 74 - 340 = 200.
        const double fixedRight = kStatusSlot + kPrioritySlot + kAssigneeSlot + 3 * kWideGap +
                                  (accessory_ ? accSize.width() + kWideGap : 0) + kPadX;
        const double titleW = std::max(kTitleMin, width - x - fixedRight);
        l.title = centred(x, titleW, tm.height());
        // The half pixel keeps a title that fits exactly from being cut by rounding.
        l.titleLines = {tm.elidedText(data_.title, Qt::ElideRight, titleW + 0.5)};
        l.titleBaseline = l.title.top() + tm.ascent();
        x += titleW + kWideGap;
        l.status = centred(x, kStatusSlot, status.height());
        x += kStatusSlot + kWideGap;
        l.priority = centred(x, kPrioritySlot, priority.height());
        x += kPrioritySlot + kWideGap;
        if (hasAssignee()) {
            l.avatar = centred(x, kAvatar, kAvatar);
            const QFontMetricsF nm(nameFont());
            l.name = centred(x + kAvatar + kAssigneeGap, kAssigneeSlot - kAvatar - kAssigneeGap, nm.height());
        }
        // Moves on even when nobody is assigned, so the accessory stays in its column.
        x += kAssigneeSlot + kWideGap;
        if (accessory_) l.accessory = centred(x, accSize.width(), accSize.height());
        l.height = h + 2 * kPadY;
        return l;
    }

    // Line 1: lead and title on the title's first baseline; shapes sit on it.
    double x = kPadX;
    // First pass over the lead parts, just to learn where the title starts and how wide it may be.
    // lx walks the same parts again below, once the baseline is known.
    if (checkbox_) x += kCheckbox + kLeadGap;
    if (data_.typeColor) x += kSwatch + kLeadGap;
    x += chipSize.width() + kLeadGap;
    const double titleW = std::max(1.0, width - kPadX - x);
    l.titleLines = wrapTitle(data_.title, tf, titleW);
    const QFontMetricsF cm(Studio::mono(11, Studio::Weight::medium));
    // Where the chip's centred text has its baseline, measured from the chip's top. It relies on
    // the font and centring used in VXIdChip's paintEvent.
    const double chipBaseline = (chipSize.height() - cm.height()) / 2 + cm.ascent();
    // Checkbox and swatch stand on the baseline, so their whole height counts as ascent. With a
    // title ascent of 13 and a swatch, the baseline is at least 22 and the title starts at least 9
    // lower.
    const double baseline =
        std::max({tm.ascent(), chipBaseline, checkbox_ ? kCheckbox : 0.0, data_.typeColor ? kSwatch : 0.0});
    double lx = kPadX;
    const double top = kPadY;
    double line1 = 0;
    if (checkbox_) {
        l.checkbox = QRectF(lx, top + baseline - kCheckbox, kCheckbox, kCheckbox);
        lx += kCheckbox + kLeadGap;
        line1 = std::max(line1, l.checkbox.bottom() - top);
    }
    if (data_.typeColor) {
        l.swatch = QRectF(lx, top + baseline - kSwatch, kSwatch, kSwatch);
        lx += kSwatch + kLeadGap;
        line1 = std::max(line1, l.swatch.bottom() - top);
    }
    l.chip = QRectF(lx, top + baseline - chipBaseline, chipSize.width(), chipSize.height());
    line1 = std::max(line1, l.chip.bottom() - top);
    // Covers both lines of a wrapped title; only the first shares the baseline with the lead
    // parts.
    l.title = QRectF(x, top + baseline - tm.ascent(), titleW, tm.height() * l.titleLines.size());
    l.titleBaseline = top + baseline;
    line1 = std::max(line1, l.title.bottom() - top);

    // Line 2: status, priority, assignee, then the accessory at the far end.
    const QSizeF status = compactStatus_->sizeHint(), priority = compactPriority_->sizeHint();
    const double nameW = hasAssignee() ? paint::textWidth(nameFont(), *data_.assigneeName) : 0;
    const double h2 = std::max({status.height(), priority.height(), hasAssignee() ? kAvatar : 0.0, accSize.height()});
    // line1 is the lowest bottom edge among the lead parts and title, measured from the top
    // padding.
    const double top2 = top + line1 + kLineGap;
    auto centred = [&](double cx, double w, double ih) { return QRectF(cx, top2 + (h2 - ih) / 2, w, ih); };
    double x2 = kPadX + (checkbox_ ? kIndent : 0);
    const double right = width - kPadX - (accessory_ ? accSize.width() + kWideGap : 0);
    // Room is given out from left to right, so priority shrinks before status. At width 200 with
    // no checkbox or accessory, right is 188; a status of 100 leaves priority 188 - 124 = 64 at
    // most.
    l.status = centred(x2, std::min(status.width(), std::max(0.0, right - x2)), status.height());
    x2 += l.status.width() + kWideGap;
    l.priority = centred(x2, std::min(priority.width(), std::max(0.0, right - x2)), priority.height());
    x2 += l.priority.width() + kWideGap;
    if (hasAssignee()) {
        l.avatar = centred(x2, kAvatar, kAvatar);
        // The name comes last and gets what is left, possibly nothing.
        const double room = std::max(0.0, right - (x2 + kAvatar + kAssigneeGap));
        l.name = centred(x2 + kAvatar + kAssigneeGap, std::min(nameW + 1, room), QFontMetricsF(nameFont()).height());
    }
    if (accessory_) l.accessory = centred(width - kPadX - accSize.width(), accSize.width(), accSize.height());
    // top2 already includes the upper padding, so just the lower one is added.
    l.height = top2 + h2 + kPadY;
    return l;
}

bool VXTaskRow::isCompact() const { return width() < oneLineIdealWidth(); }

int VXTaskRow::titleLineCount() const { return int(compute(width()).titleLines.size()); }

int VXTaskRow::heightForWidth(int width) const { return int(std::ceil(compute(width).height)); }

QSize VXTaskRow::sizeHint() const {
    const double w = oneLineIdealWidth();
    // The width is rounded up before it goes to compute; a value below the ideal would give the
    // height of the two-line form.
    return {int(std::ceil(w)), int(std::ceil(compute(std::ceil(w)).height))};
}

// A minimum width of zero lets a layout narrow the row until it turns compact. The height is that
// of the one-line form.
QSize VXTaskRow::minimumSizeHint() const { return {0, int(std::ceil(compute(std::ceil(oneLineIdealWidth())).height))}; }

void VXTaskRow::place() {
    const Layout l = compute(width());
    const bool compact = l.compact;
    auto put = [](QWidget* w, const QRectF& r) {
        // Rounds outwards to whole pixels, so a fractional size does not clip the child.
        if (w) w->setGeometry(r.toAlignedRect());
    };
    put(checkbox_, l.checkbox);
    put(chip_, l.chip);
    wideStatus_->setVisible(!compact);
    widePriority_->setVisible(!compact);
    compactStatus_->setVisible(compact);
    compactPriority_->setVisible(compact);
    put(compact ? compactStatus_ : static_cast<QWidget*>(wideStatus_), l.status);
    put(compact ? compactPriority_ : static_cast<QWidget*>(widePriority_), l.priority);
    put(avatar_, l.avatar);
    put(accessory_, l.accessory);
    // Asks the parent layout for a new height, but only when the current one is off. Once the
    // height fits, a resize ends here instead of triggering another layout request.
    if (height() != int(std::ceil(l.height))) updateGeometry();
    update();
}

void VXTaskRow::resizeEvent(QResizeEvent*) { place(); }

void VXTaskRow::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void VXTaskRow::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

QColor VXTaskRow::backgroundColor() const {
    // Selection wins over hover, so a selected row does not change under the pointer.
    if (data_.selected) return VXColors::surface3.resolve(this);
    if (hovering_) return VXColors::surface2.resolve(this);
    return Qt::transparent;
}

void VXTaskRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(p, rect(), 9, backgroundColor());
    // Computed afresh instead of being kept from place, so the drawing matches the width and data
    // at this moment.
    const Layout l = compute(width());
    if (data_.typeColor) paint::fillRounded(p, l.swatch, 6, data_.typeColor->resolve(this));

    QFont tf = titleFont();
    tf.setStrikeOut(data_.isDone);
    p.setFont(tf);
    p.setPen((data_.isDone ? VXColors::mutedForeground : VXColors::foreground).resolve(this));
    const QFontMetricsF tm(tf);
    double baseline = l.titleBaseline;
    for (const QString& line : l.titleLines) {
        // drawText with a point takes the baseline, not the top. The step of tm.height() per line
        // matches the title height that compute reserved.
        p.drawText(QPointF(l.title.left(), baseline), line);
        baseline += tm.height();
    }
    if (hasAssignee())
        paint::drawLine(p, l.name, *data_.assigneeName, nameFont(), VXColors::mutedForeground.resolve(this));
}

}  // namespace vd::app

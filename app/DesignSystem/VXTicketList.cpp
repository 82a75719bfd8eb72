/*
 * Builds a rounded card from a title bar over caller-supplied rows. Two nested vertical layouts
 * without margins or spacing do the stacking: the outer holds the header and a content widget, the
 * inner takes what addRow is given, in call order. Header and card each paint their own
 * background, and the header shares its width between title and meta text at every paint.
 */
#include "app/DesignSystem/VXTicketList.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/VXColors.hpp"

namespace vd::app {
namespace {
constexpr double kMinGap = 12;
constexpr double kDefaultGap = 8;
}  // namespace

VXTicketListHeader::VXTicketListHeader(const QString& title, std::optional<QString> meta, QWidget* parent)
    : QWidget(parent), title_(title), meta_(std::move(meta)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(meta_ ? title_ + QStringLiteral(", ") + *meta_ : title_);
}

// The 36 is an inset of 18 on both sides and the 28 is 14 above and below; paintEvent uses the
// same figures, so they must change together.
QSize VXTicketListHeader::sizeHint() const {
    const QFont tf = Studio::font(14, Studio::Weight::semibold);
    double w = 36 + paint::textWidth(tf, title_) + kMinGap;
    if (meta_) w += kDefaultGap + paint::textWidth(Studio::mono(12), *meta_);
    return {int(std::ceil(w)), int(std::ceil(paint::lineHeight(tf) + 28))};
}

// Reserves only the insets and the minimum gap, 48 wide, so long texts can be squeezed and are
// shortened in paintEvent.
QSize VXTicketListHeader::minimumSizeHint() const { return {int(36 + kMinGap), sizeHint().height()}; }

void VXTicketListHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::clipToRoundedAncestor(p, this);
    p.fillRect(rect(), VXColors::surface2.resolve(this));
    p.fillRect(QRectF(0, height() - 1, width(), 1), VXColors::border.resolve(this));
    p.setClipping(false);
    const QFont tf = Studio::font(14, Studio::Weight::semibold);
    const QFont mf = Studio::mono(12);
    const double inner = width() - 36;
    double metaW = meta_ ? paint::textWidth(mf, *meta_) : 0;
    double titleW = paint::textWidth(tf, title_);
    const double gap = meta_ ? kMinGap + kDefaultGap : kMinGap;
    // Both texts give way (each to one line) while the gap keeps its minimum.
    if (titleW + gap + metaW > inner) {
        // With 200 inside and a gap of 20, room is 180: title 150 and meta 60 become 120 and 60,
        // while 150 and 120 become 90 each. A text within its half keeps its full width.
        const double room = std::max(0.0, inner - gap);
        if (metaW > room / 2 && titleW > room / 2) titleW = metaW = room / 2;
        else if (metaW > room / 2) metaW = room - titleW;
        else titleW = room - metaW;
    }
    const QRectF content(18, 14, inner, height() - 28);
    paint::drawLine(p, QRectF(content.left(), content.top(), titleW + 0.5, content.height()), title_, tf,
                    VXColors::foreground.resolve(this));
    if (meta_)
        paint::drawLine(p, QRectF(content.right() - metaW - 0.5, content.top(), metaW + 0.5, content.height()), *meta_,
                        mf, VXColors::mutedForeground.resolve(this), Qt::AlignRight | Qt::AlignVCenter);
}

VXTicketList::VXTicketList(const QString& title, std::optional<QString> meta, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    header_ = new VXTicketListHeader(title, std::move(meta), this);
    stack->addWidget(header_);
    auto* content = new QWidget(this);
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    stack->addWidget(content);
    // The stretch takes spare height, so the header and fixed-height rows stay at the top.
    stack->addStretch(0);
    setProperty("vdClipRadius", cornerRadius);
    paint::overlayBorder(this, cornerRadius, VXColors::border);
}

void VXTicketList::addRow(QWidget* row) { rows_->addWidget(row); }

void VXTicketList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(p, rect(), cornerRadius, VXColors::surface1.resolve(this));
}

}  // namespace vd::app

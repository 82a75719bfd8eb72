/*
 * Builds a collapsible card: a header with a toggle button above a container for the caller's
 * rows. One BoolBinding holds the collapsed state and is shared by the card, its header and the
 * button. A click only writes to that binding; its changed signal then makes the button redraw its
 * chevron and the card show or hide its rows, so a change made elsewhere takes the same path. The
 * header can also stand alone, in which case it paints its own background.
 */
#include "app/DesignSystem/VXTaskGroup.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "app/DesignSystem/BoolBinding.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXCheckbox.hpp"
#include "app/DesignSystem/VXColors.hpp"

namespace vd::app {
namespace {

constexpr double kGap = 12;

QString groupText(const char* text) { return QCoreApplication::translate("VXTaskGroup", text); }

// Chevron, swatch, title and count; the whole rectangle is the click target.
class CollapseButton : public QAbstractButton {
public:
    CollapseButton(const VXTaskGroupHeader::Options& options, BoolBinding* collapsed, QWidget* parent)
        : QAbstractButton(parent), options_(options), collapsed_(collapsed) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        paint::markOwnsCursor(this);
        setAccessibleName(options.title);
        // The click leaves the button's look alone and relies on changed to call refresh. The
        // binding is used without a null check, so the creator must pass a real one.
        connect(this, &QAbstractButton::clicked, this, [this] { collapsed_->setValue(!collapsed_->value()); });
        connect(collapsed_, &BoolBinding::changed, this, [this] { refresh(); });
        refresh();
    }

    QSize sizeHint() const override {
        // Adds up the parts in the order they are painted. A title 80 wide with a swatch and no
        // count gives 16 + 12 + 80 + 16 + 12 = 136.
        double w = 16 + kGap + paint::textWidth(titleFont(), options_.title);
        if (options_.leadingColor) w += 16 + kGap;
        if (options_.count) w += kGap + countWidth();
        return {int(std::ceil(w)), int(std::ceil(std::max(16.0, paint::lineHeight(titleFont()))))};
    }
    QSize minimumSizeHint() const override {
        // Leaves the title out, because it is the part that shrinks when room is short.
        double w = 16 + (options_.leadingColor ? 16 + kGap : 0) + (options_.count ? kGap + countWidth() : 0);
        return {int(std::ceil(w)), sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double cy = height() / 2.0;
        {
            p.save();
            // Moves the origin to the chevron's centre so that the rotation turns it in place.
            // Minus 90 degrees turns the down chevron to point right when collapsed.
            p.translate(8, cy);
            if (collapsed_->value()) p.rotate(-90);
            drawSymbol(p, QRectF(-8, -8, 16, 16), QStringLiteral("chevron.down"), 11, Studio::Weight::semibold,
                       VXColors::mutedForeground.resolve(this));
            p.restore();
        }
        double x = 16 + kGap;
        if (options_.leadingColor) {
            paint::fillRounded(p, QRectF(x, cy - 8, 16, 16), 5, options_.leadingColor->resolve(this));
            x += 16 + kGap;
        }
        // The count keeps its full width; the title gives way.
        const double countW = options_.count ? countWidth() : 0;
        // With width 200, no swatch and a count 50 wide, x is 28 and the title may take 200 - 28 -
        // 62 = 110. The floor of zero covers a button too narrow for its fixed parts.
        const double titleRoom = std::max(0.0, width() - x - (options_.count ? kGap + countW : 0));
        // A short title takes just its own width plus a pixel of slack, so the count follows it
        // directly instead of sitting at the right edge.
        const double titleW = std::min(titleRoom, paint::textWidth(titleFont(), options_.title) + 1);
        paint::drawLine(p, QRectF(x, 0, titleW, height()), options_.title, titleFont(),
                        VXColors::goldText.resolve(this));
        if (options_.count)
            paint::drawLine(p, QRectF(x + titleW + kGap, 0, countW + 1, height()),
                            VXTaskGroupHeader::countText(*options_.count, options_.countNoun), Studio::font(12),
                            VXColors::mutedForeground.resolve(this));
    }

private:
    static QFont titleFont() { return Studio::font(14, Studio::Weight::bold); }
    double countWidth() const {
        // Dereferences the optional count, so callers check that it is set first.
        return paint::textWidth(Studio::font(12), VXTaskGroupHeader::countText(*options_.count, options_.countNoun));
    }
    void refresh() {
        setAccessibleDescription(collapsed_->value() ? groupText("collapsed") : groupText("expanded"));
        update();
    }

    VXTaskGroupHeader::Options options_;
    BoolBinding* collapsed_;
};

}  // namespace

QString VXTaskGroupHeader::countText(long long count, const QString& noun) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? noun : noun + QStringLiteral("s"));
}

VXTaskGroupHeader::VXTaskGroupHeader(Options options, BoolBinding* isCollapsed, QWidget* trailing, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), isCollapsed_(isCollapsed) {
    // Must run before the collapse button is built, since that uses the binding at once. The
    // fallback is a child of the header and is deleted with it.
    if (!isCollapsed_) isCollapsed_ = new BoolBinding(false, this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(int(kGap));
    if (options_.selectAll) {
        selectAllBox_ =
            new VXCheckbox(options_.selectAll, false, 15, 4, groupText("Select all in ") + options_.title, this);
        row->addWidget(selectAllBox_, 0, Qt::AlignVCenter);
    }
    collapseButton_ = new CollapseButton(options_, isCollapsed_, this);
    // The stretch of 1 hands the button all spare width, which makes the empty space beside the
    // title clickable too.
    row->addWidget(collapseButton_, 1);
    // Adding it to the layout makes the header its parent, and so its owner.
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void VXTaskGroupHeader::setEmbedded(bool embedded) {
    embedded_ = embedded;
    update();
}

void VXTaskGroupHeader::paintEvent(QPaintEvent*) {
    // The card has already painted this area, clipped to its rounded corners; a plain fill here
    // would cover them.
    if (embedded_) return;
    QPainter p(this);
    p.fillRect(rect(), VXColors::surface2.resolve(this));
    p.fillRect(QRectF(0, height() - 1, width(), 1), VXColors::border.resolve(this));
}

VXTaskGroup::VXTaskGroup(VXTaskGroupHeader::Options options, BoolBinding* isCollapsed, QWidget* trailing,
                         QWidget* parent)
    : QWidget(parent), collapsed_(isCollapsed ? isCollapsed : new BoolBinding(false, this)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The header gets the resolved binding, never null, so its button toggles the very flag this
    // card listens to.
    header_ = new VXTaskGroupHeader(std::move(options), collapsed_, trailing, this);
    header_->setEmbedded(true);
    stack->addWidget(header_);
    content_ = new QWidget(this);
    rows_ = new QVBoxLayout(content_);
    rows_->setContentsMargins(6, 6, 6, 6);
    rows_->setSpacing(0);
    stack->addWidget(content_);
    // Takes up spare height at the bottom, keeping the header at the top when the content is
    // hidden.
    stack->addStretch(0);
    paint::overlayBorder(this, 12, VXColors::border);
    connect(collapsed_, &BoolBinding::changed, this, [this] { applyCollapse(); });
    // The binding may already be true, and no changed signal will come for a value set earlier.
    applyCollapse();
}

// Rows appear in the order they are added and become children of content_.
void VXTaskGroup::addRow(QWidget* row) { rows_->addWidget(row); }

bool VXTaskGroup::isCollapsed() const { return collapsed_->value(); }

void VXTaskGroup::applyCollapse() {
    // A layout skips hidden widgets, so the card's hint shrinks to the header; updateGeometry then
    // tells the outer layout to ask again.
    content_->setVisible(!collapsed_->value());
    updateGeometry();
    update();
}

void VXTaskGroup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keeps the square fills below inside the rounded outline.
    p.setClipPath(paint::rounded(rect(), 12));
    p.fillRect(rect(), VXColors::surface1.resolve(this));
    const QRect h = header_->geometry();
    p.fillRect(QRectF(0, h.top(), width(), h.height()), VXColors::surface2.resolve(this));
    // QRect's bottom is top + height - 1, so the line covers the header's last pixel row: top 0
    // and height 48 put it at y 47.
    p.fillRect(QRectF(0, h.bottom() + 1 - 1, width(), 1), VXColors::border.resolve(this));
}

}  // namespace vd::app

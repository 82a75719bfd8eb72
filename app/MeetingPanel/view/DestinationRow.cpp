/*
 * Draws a project's tile and the clickable row that carries it. The row hands its destination to
 * the tile once, while it is built, and lays the name and an optional hint beside it. The tile
 * keeps the outcome as a background colour plus either an image or label text, which painting then
 * reads. Hover and press state come from ClickableView, whose repaints make the row work out its
 * fill again.
 */
#include "app/MeetingPanel/view/DestinationRow.hpp"

#include <QByteArray>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/MeetingPanel/PanelLook.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::panel {

namespace {

// Keeps the application's default font family and sets just size and weight.
QFont systemFont(double size, bool bold) {
    QFont f;
    f.setPointSizeF(size);
    f.setBold(bold);
    return f;
}

}  // namespace

ProjectTileView::ProjectTileView(int side, QWidget* parent)
    : QWidget(parent), side_(side), label_(new QLabel(this)), background_(darkColor(DadezStyle::hair)) {
    setFixedSize(side, side);
    label_->setAlignment(Qt::AlignCenter);
    label_->setGeometry(0, 0, side, side);
    label_->setFont(Studio::font(9));
    // A tile under 16 still returns its text from text(), but shows only its fill or picture.
    label_->setVisible(side >= 16);
}

QString ProjectTileView::text() const { return label_->text(); }

// Tries a decodable picture first, then a non-blank icon, then initials on the project's colour;
// without a destination the tile is a plain fill. Image and text are cleared up front, so a tile
// configured again keeps nothing of its former content.
void ProjectTileView::configure(const std::optional<PanelDestination>& destination) {
    image_ = QImage();
    label_->clear();
    QPalette palette = label_->palette();
    // Reset each time, because the initials branch puts its own text colour into this same
    // palette.
    palette.setColor(QPalette::WindowText, labelColor());
    if (destination && destination->iconData) {
        const auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*destination->iconData),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        QImage image;
        // Malformed base64, empty data or bytes that QImage cannot read fall through to the icon
        // and initials instead of leaving a blank tile.
        if (bytes && !bytes.decoded.isEmpty() && image.loadFromData(bytes.decoded)) {
            image_ = image;
            background_ = darkColor(DadezStyle::inkOpacity(0.06));
            update();
            return;
        }
    }
    // Trimming makes an icon of nothing but whitespace count as absent, so the initials are used.
    const std::string icon = destination && destination->icon ? unicode::trimWhitespace(*destination->icon) : "";
    if (destination && !icon.empty()) {
        background_ = darkColor(DadezStyle::hair);
        label_->setFont(systemFont(side_ >= 28 ? 15 : side_ >= 20 ? 11.5 : 10, false));
        label_->setText(QString::fromStdString(icon));
    } else if (destination) {
        // A colour that does not parse gives the primary fill with white initials; a parsed one
        // gets dark initials.
        const auto colour = hexColor(destination->color);
        background_ = colour ? rgbColor(*colour) : darkColor(DadezStyle::primary);
        label_->setFont(systemFont(side_ >= 28 ? 9.5 : 8, true));
        palette.setColor(QPalette::WindowText, colour ? rgbColor(0x14161C) : QColor(Qt::white));
        label_->setText(QString::fromStdString(tileInitials(*destination, side_)));
    } else {
        background_ = darkColor(DadezStyle::hair);
    }
    label_->setPalette(palette);
    update();
}

void ProjectTileView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    paint::fillRounded(p, r, cornerRadius(), background_);
    if (!image_.isNull()) {
        p.setClipPath(paint::rounded(r, cornerRadius()));
        // Scales to cover the tile and centres the result. A 200x100 image on a 30 tile becomes
        // 60x30 and is drawn from x = -15; the rounded clip cuts off both ends.
        const QSize scaled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled), image_);
    }
}

// The variant sets the measures: a 30 tile with 8 above and below for filing, 22 with 6 for the
// drawer, so rows are at least 46 and 34 high. Destination and selection are read here only; a
// change of either needs a new row.
DestinationRow::DestinationRow(const PanelDestination& destination, Variant variant, bool selected,
                               std::function<void()> onTap, QWidget* parent)
    : ClickableView(parent),
      variant_(variant),
      selected_(selected),
      onTap_(std::move(onTap)),
      tile_(new ProjectTileView(variant == Variant::filing ? 30 : 22, this)) {
    const QString name = QString::fromStdString(destination.name);
    setAccessibleRole(this, QAccessible::Button, (variant == Variant::filing ? "File to " : "Save to ") + name);
    if (selected) setAccessibleValue(this, "Current");
    tile_->configure(destination);

    const bool filing = variant == Variant::filing;
    QColor nameColor = filing || selected ? QColor(Qt::white) : darkColor(DadezStyle::inkOpacity(0.92));
    auto* nameLabel = new PanelLabel(name, filing ? 12 : 12.5,
                                     filing ? Studio::Weight::medium : Studio::Weight::semibold, nameColor, this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(nameLabel);
    if (destination.hint && !destination.hint->empty())
        texts->addWidget(new PanelLabel(QString::fromStdString(*destination.hint), 10, Studio::Weight::regular,
                                        secondaryLabelColor(), this));
    const int inset = filing ? 8 : 6;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, inset, 8, inset);
    row->setSpacing(9);
    row->addWidget(tile_, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
}

QColor DestinationRow::fillColor() const {
    const bool filing = variant_ == Variant::filing;
    // Pressed is tested first because the pointer is normally hovering during a press. At rest a
    // filing row keeps a faint fill, while a drawer row has an opacity of 0.
    const double x = pressed() ? (filing ? 0.22 : 0.2) : hovering() ? (filing ? 0.16 : 0.14) : (filing ? 0.05 : 0);
    return darkColor(DadezStyle::inkOpacity(x));
}

void DestinationRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const double radius = variant_ == Variant::filing ? 11 : 9;
    paint::fillRounded(p, r, radius, fillColor());
    if (variant_ == Variant::filing) paint::strokeInside(p, r, radius, QColor(255, 255, 255, hovering() ? 51 : 18));
    // The mark of the current project, 6 short of the row at both ends: in a row 34 high it runs
    // from y = 6 to 28.
    if (selected_ && variant_ == Variant::drawer)
        paint::fillRounded(p, QRectF(2, 6, 2, height() - 12), 1, darkColor(DadezStyle::primary));
}

void DestinationRow::clicked() {
    if (onTap_) onTap_();
}

}  // namespace vd::app::panel

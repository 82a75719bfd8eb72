/*
 * Shows a finished shot as a small floating card and decides when that card goes away. The
 * controller fits the picture, on a worker for large shots, then builds the view, wires its
 * callbacks to itself and slides it in at the corner of the screen. The view turns mouse events
 * into those callbacks: a short press is an edit, a longer pull is a file drag, and entering or
 * leaving drives the hover fade and the closing timer. One generation counter ties it together, so
 * a picture that arrives after its card was replaced or dismissed is thrown away.
 */
#include "app/ScreenshotMarkup/view/ThumbnailCardView.hpp"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QUrl>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/ScreenshotMarkup/core/ScreenshotFiles.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app::shots {

namespace {

// These fix the card's geometry. The image area is 256 - 2 * 6 = 244 wide, the number
// imageHeightFor() uses, and the inset above the picture plus the footer, 6 + 34, make the 40 the
// constructor adds to the image height. Change them together.
constexpr int kWidth = 256;
constexpr int kInset = 6;
constexpr int kFooter = 34;
constexpr int kMargin = 18;

// The card uses the dark colours whatever the desktop's theme.
QColor dark(const AdaptiveColor& c) { return c.resolve(Appearance::dark); }

// "Mark up" with a pencil in a circle, white on the program's blue, shown
// over the picture while the pointer is on the card.
class EditBadge : public QWidget {
public:
    static constexpr int kHeight = 28;
    static constexpr double kSymbol = 12;

    explicit EditBadge(QWidget* parent) : QWidget(parent) {
        // The font has to be set before the label is measured, as the width is taken from font().
        setFont(Studio::font(12, Studio::Weight::semibold));
        // The label keeps its natural width (rounded up, plus 4); the
        // symbol sits 11 in, the label 6 after it and 13 before the end.
        labelWidth_ = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 4;
        resize(11 + static_cast<int>(kSymbol) + 6 + labelWidth_ + 13, kHeight);
        setAccessibleName(text());
    }
    static QString text() { return QStringLiteral("Mark up"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), kHeight / 2.0, kHeight / 2.0);
        p.fillPath(capsule, dark(DadezStyle::primary));
        drawSymbol(p, QRectF(11, (kHeight - kSymbol) / 2, kSymbol, kSymbol), QStringLiteral("pencil.tip.crop.circle"),
                   kSymbol, Studio::Weight::semibold, Qt::white);
        p.setPen(Qt::white);
        const QRectF label(11 + kSymbol + 6, 0, labelWidth_, kHeight);
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font()).elidedText(text(), Qt::ElideRight, static_cast<int>(label.width())));
    }

private:
    int labelWidth_ = 0;
};

}  // namespace

// A 1920 x 1080 shot gives 1080 / 1920 * 244 = 137.25, so 137. A wide strip of 2000 x 100 would
// give 12 and is raised to 60; a 1000 x 2000 page would give 488 and is cut to 160. A width below
// 1 counts as 1, and a result that is not finite becomes 60, since clamping a NaN would let it
// through to the cast.
int ThumbnailCardView::imageHeightFor(Size size) {
    const double width = std::max(size.width, 1.0);
    const double h = size.height / width * 244;
    return static_cast<int>(std::clamp(std::isfinite(h) ? h : 60.0, 60.0, 160.0));
}

// For example, a height of 137 at a ratio of 2 gives 488 x 274 device pixels.
QSize ThumbnailCardView::thumbnailBound(int imageHeight, double devicePixelRatio) {
    return QSize(kWidth - 2 * kInset, imageHeight) * devicePixelRatio;
}

// A shot larger than the bound in either direction is shrunk by fitImage(). One that fits is
// scaled up until it meets the bound, keeping its proportions: 100 x 50 in 244 x 122 becomes 244 x
// 122.
QImage ThumbnailCardView::thumbnailFor(const QImage& image, QSize bound) {
    return image.width() > bound.width() || image.height() > bound.height()
               ? fitImage(image, bound)
               : image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The card is a window without a parent, so whoever creates it must also delete it. The flags and
// WA_ShowWithoutActivating keep the focus in the user's program.
ThumbnailCardView::ThumbnailCardView(const Screenshot& shot, const QString& caption, bool copied, int imageHeight,
                                     QImage thumbnail)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      shot_(shot),
      imageHeight_(imageHeight) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMouseTracking(true);
    setFixedSize(kWidth, imageHeight + 40);
    setCursor(Qt::PointingHandCursor);
    thumbnail_ = thumbnail.isNull() ? thumbnailFor(shot.image, thumbnailBound(imageHeight, devicePixelRatioF()))
                                    : std::move(thumbnail);
    // The picture is in device pixels; marking it with the ratio makes paintEvent() lay it out in
    // the card's own units, so 488 pixels at a ratio of 2 take up 244.
    thumbnail_.setDevicePixelRatio(devicePixelRatioF());

    auto* footer = new QWidget(this);
    footer->setGeometry(0, imageHeight + kInset, kWidth, kFooter);
    footer->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(12, 0, 6, 0);
    row->setSpacing(6);
    if (copied) {
        auto* check = new QLabel(footer);
        check->setPixmap(symbolPixmap(QStringLiteral("checkmark.circle.fill"), 12, Studio::Weight::semibold,
                                      dark(DadezStyle::ok), devicePixelRatioF()));
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(check);
    }
    caption_ = new QLabel(caption, footer);
    caption_->setFont(Studio::font(12, Studio::Weight::medium));
    QPalette palette = caption_->palette();
    palette.setColor(QPalette::WindowText, dark(DadezStyle::ink));
    caption_->setPalette(palette);
    // The pointer passes through the caption, so pressing or dragging there works as it does on
    // the rest of the card.
    caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(caption_, 1);
    auto* button = new PanelButton(PanelButton::Kind::icon, QString(), QStringLiteral("xmark"), [this] {
        if (onClose) onClose();
    });
    button->setToolTip(QStringLiteral("Dismiss"));
    row->addWidget(button);
    close_ = button;

    auto* badge = new EditBadge(this);
    badge->move((kWidth - badge->width()) / 2, kInset + (imageHeight - badge->height()) / 2);
    // Without this the badge, which lies in the middle of the picture, would take the clicks meant
    // for the card.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badgeOpacity_ = new QGraphicsOpacityEffect(badge);
    badgeOpacity_->setOpacity(0);
    badge->setGraphicsEffect(badgeOpacity_);
    badge_ = badge;
}

void ThumbnailCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset centres the 1-pixel edge on whole pixels and keeps it inside the
    // window.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(card, dark(DadezStyle::surface));
    p.setPen(QPen(dark(DadezStyle::surfaceEdge), 1));
    p.drawPath(card);
    const QRectF area(kInset, kInset, kWidth - 2 * kInset, imageHeight_);
    QPainterPath clip;
    clip.addRoundedRect(area, 8, 8);
    // This backdrop shows where the picture does not fill the area, as beside a tall shot whose
    // height was cut to 160.
    p.fillPath(clip, QColor(0, 0, 0, static_cast<int>(0.35 * 255)));
    p.save();
    p.setClipPath(clip);
    const QSizeF size = thumbnail_.deviceIndependentSize();
    p.drawImage(QPointF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2), thumbnail_);
    // The scrim goes over the picture but under the badge, because child widgets are painted after
    // their parent.
    if (hoverLevel_ > 0) p.fillPath(clip, QColor(0, 0, 0, static_cast<int>(0.45 * 255 * hoverLevel_)));
    p.restore();
}

void ThumbnailCardView::enterEvent(QEnterEvent*) {
    fadeHover(1);
    if (onHover) onHover(true);
}

void ThumbnailCardView::leaveEvent(QEvent*) {
    fadeHover(0);
    if (onHover) onHover(false);
}

// The fade starts from the current level, so a pointer that leaves halfway through does not make
// the look jump. The old fade is stopped first, or two would write hoverLevel_ at once. Each
// deletes itself when it stops, which is why hoverFade_ is a QPointer.
void ThumbnailCardView::fadeHover(double to) {
    // The scrim and the badge come and go together, over 0.12 s.
    if (hoverFade_) hoverFade_->stop();
    auto* fade = new QVariantAnimation(this);
    fade->setDuration(120);
    fade->setStartValue(hoverLevel_);
    fade->setEndValue(to);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hoverLevel_ = v.toDouble();
        badgeOpacity_->setOpacity(hoverLevel_);
        update();
    });
    hoverFade_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ThumbnailCardView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) pressedAt_ = e->position().toPoint();
}

void ThumbnailCardView::mouseMoveEvent(QMouseEvent* e) {
    if (!pressedAt_) return;
    const QPoint d = e->position().toPoint() - *pressedAt_;
    // A move of (3, 2) is about 3.6 pixels and is still a click; (3, 3) is about 4.2 and starts a
    // drag. The press is cleared before the drag begins, so a later release does not also open the
    // editor.
    if (std::hypot(d.x(), d.y()) > 4) {
        pressedAt_.reset();
        beginFileDrag();
    }
}

void ThumbnailCardView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !pressedAt_) return;
    pressedAt_.reset();
    if (onEdit) onEdit();
}

// exec() runs its own event loop until the drop, and the card may be dismissed and deleted
// meanwhile; self guards the callback against that. When no PNG could be written, no drag starts
// and onDragEnded is not called.
void ThumbnailCardView::beginFileDrag() {
    const auto file = ScreenshotFiles::temporaryPNG(shot_);
    if (!file) return;
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(file->string()))});
    QPointer<ThumbnailCardView> self(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap::fromImage(thumbnail_));
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    if (self && self->onDragEnded) self->onDragEnded(action != Qt::IgnoreAction);
}

ThumbnailCardController::ThumbnailCardController(QObject* parent) : QObject(parent) {
    dismissTimer_.setSingleShot(true);
    connect(&dismissTimer_, &QTimer::timeout, this, [this] { dismiss(true); });
}

// The card has no parent to delete it. One that is already fading out is no longer in card_ and
// deletes itself.
ThumbnailCardController::~ThumbnailCardController() { delete card_; }

void ThumbnailCardController::present(const Screenshot& shot, const std::string& caption, bool copied,
                                      std::function<void()> onEdit) {
    // This also raises the generation, so a thumbnail still being made for an earlier shot is
    // dropped.
    dismiss(false);
    const std::uint64_t generation = ++generation_;
    const int h = ThumbnailCardView::imageHeightFor(shot.pointSize);
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QSize bound = ThumbnailCardView::thumbnailBound(h, primary ? primary->devicePixelRatio() : 1.0);
    // Fitting a shot many times the card's size reads all its pixels: off
    // the UI thread, the card coming when its picture is made.
    if (shot.image.width() > 2 * bound.width() && shot.image.height() > 2 * bound.height()) {
        runOffUi(
            this, [image = shot.image, bound] { return ThumbnailCardView::thumbnailFor(image, bound); },
            [this, generation, shot, caption, copied, h, onEdit = std::move(onEdit)](Outcome<QImage> outcome) mutable {
                if (generation != generation_) return;  // dismissed or replaced meanwhile
                QImage thumbnail = outcome.value ? std::move(*outcome.value) : QImage();
                // The view takes a null thumbnail as a request to fit the shot itself, which would
                // bring the heavy work back to the UI thread; a single pixel avoids that.
                if (thumbnail.isNull()) thumbnail = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
                show(new ThumbnailCardView(shot, QString::fromStdString(caption), copied, h, std::move(thumbnail)),
                     std::move(onEdit));
            });
        return;
    }
    show(new ThumbnailCardView(shot, QString::fromStdString(caption), copied, h), std::move(onEdit));
}

// The callbacks hold the controller through a QPointer, so a card event after the controller is
// gone does nothing.
void ThumbnailCardController::show(ThumbnailCardView* card, std::function<void()> onEdit) {
    QPointer<ThumbnailCardController> self(this);
    card->onEdit = [self, onEdit = std::move(onEdit)] {
        if (!self) return;
        // Dismissing comes before the edit action, so a card that action might present is not the
        // one closed here.
        self->dismiss(true);
        if (onEdit) onEdit();
    };
    card->onClose = [self] {
        if (self) self->dismiss(true);
    };
    card->onHover = [self](bool inside) {
        if (!self) return;
        if (inside) {
            self->dismissTimer_.stop();
        } else {
            // Leaving sets a new deadline instead of resuming the old one: a pointer that leaves 1
            // s after the card came closes it at 3.5 s.
            self->scheduleDismiss(2500);
        }
    };
    card->onDragEnded = [self](bool dropped) {
        if (self && dropped) self->dismiss(true);
    };
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
    // QRect::right() and bottom() name the last pixel inside, hence the + 1. On a free area of
    // 1440 x 900 at the origin, a card of 256 x 177 goes to (1166, 705).
    const QPoint final(visible.right() + 1 - kMargin - card->width(), visible.bottom() + 1 - kMargin - card->height());
    // The animations below have no start value and so begin from the current position and opacity;
    // both must be set before the group starts.
    card->move(final + QPoint(40, 0));
    card->setWindowOpacity(0);
    card_ = card;
    card->show();
    auto* group = new QParallelAnimationGroup(card);
    auto* slide = new QPropertyAnimation(card, "pos", group);
    slide->setDuration(220);
    slide->setEndValue(final);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    auto* fade = new QPropertyAnimation(card, "windowOpacity", group);
    fade->setDuration(220);
    fade->setEndValue(1.0);
    group->start(QAbstractAnimation::DeleteWhenStopped);
    scheduleDismiss(7000);
}

void ThumbnailCardController::scheduleDismiss(int ms) { dismissTimer_.start(ms); }

void ThumbnailCardController::dismiss(bool animated) {
    // Raised even when no card is up, because one may still be waiting for its thumbnail.
    ++generation_;
    dismissTimer_.stop();
    if (!card_) return;
    ThumbnailCardView* card = card_;
    // Cleared before the fade-out, so the controller can present another card while this one
    // finishes on its own.
    card_ = nullptr;
    if (!animated) {
        card->hide();
        // Deletion waits for the event loop, since this may be running inside one of the card's
        // own event handlers.
        card->deleteLater();
        return;
    }
    auto* group = new QParallelAnimationGroup(card);
    auto* fade = new QPropertyAnimation(card, "windowOpacity", group);
    fade->setDuration(180);
    fade->setEndValue(0.0);
    auto* slide = new QPropertyAnimation(card, "pos", group);
    slide->setDuration(180);
    slide->setEndValue(card->pos() + QPoint(30, 0));
    connect(group, &QAbstractAnimation::finished, card, [card] {
        card->hide();
        card->deleteLater();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace vd::app::shots

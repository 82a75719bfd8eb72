/*
 * Paints the current frame of a source, centred on black. The source's notification only asks for
 * a repaint; the frame itself is fetched while painting, so several notifications before one paint
 * cost a single draw.
 */
#include "app/MeetingWorkspace/Playback/view/VideoSurface.hpp"

#include <QPainter>
#include <QPainterPath>

#include "app/DesignSystem/Paint.hpp"
#include "app/MeetingWorkspace/Playback/VideoFrameSource.hpp"

namespace vd::app::workspace {

// Not opaque: a rounded corner leaves what lies behind it to show.
VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {}

void VideoSurface::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void VideoSurface::setSource(VideoFrameSource* source) {
    if (source == source_) return;
    // The old subscription ends before the pointer changes, so a replaced source no longer
    // triggers repaints here.
    frames_.reset();
    source_ = source;
    if (source_) frames_ = source_->observeFrames([this] { update(); });
    update();
}

QRectF VideoSurface::pictureRect() const {
    if (!source_) return {};
    const QImage frame = source_->currentFrame();
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0) return {};
    // A 1920×1080 frame in an 800×800 surface scales to 800×450 and sits 175 from the top.
    const QSizeF fitted = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void VideoSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint::clipToRoundedAncestor(painter, this);
    // Intersecting keeps the ancestor's clip set just above; replacing it would paint over the
    // panel's corners.
    if (cornerRadius_ > 0) painter.setClipPath(paint::rounded(QRectF(rect()), cornerRadius_), Qt::IntersectClip);
    painter.fillRect(rect(), Qt::black);
    if (!source_) return;
    const QImage frame = source_->currentFrame();
    const QRectF target = pictureRect();
    if (frame.isNull() || target.isEmpty()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
}

}  // namespace vd::app::workspace

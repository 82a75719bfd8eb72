#pragma once

// A player's picture: black, with the latest frame of its source drawn
// aspect-fit (letterboxed) on top. Repaints on each new frame. Its corners
// may be rounded, its own or those of a rounded panel it sits in (one that
// carries the "vdClipRadius" property): what lies behind shows there.

#include <QImage>
#include <QWidget>

#include "app/core/Subscription.hpp"

namespace vd::app::workspace {

class VideoFrameSource;

class VideoSurface : public QWidget {
public:
    explicit VideoSurface(QWidget* parent = nullptr);

    // The source to show (none: black only). The source must outlive the
    // surface or be replaced first.
    void setSource(VideoFrameSource* source);
    VideoFrameSource* source() const { return source_; }
    // Where the frame is drawn in the surface (empty without one).
    QRectF pictureRect() const;
    // Rounds the surface's own corners (0: square).
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VideoFrameSource* source_ = nullptr;
    Subscription frames_;
    double cornerRadius_ = 0;
};

}  // namespace vd::app::workspace

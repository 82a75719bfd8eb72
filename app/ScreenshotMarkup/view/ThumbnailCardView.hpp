#pragma once

// The card that slides in at the bottom right of the screen under the
// pointer after each shot: the picture, a caption (with a check when the
// copy worked) and a close button. Hovering shows "Mark up"; a click runs
// the edit action; dragging hands a PNG file to whatever takes file drops.
// It never takes the keyboard focus, and closes itself 7 s after it came
// (2.5 s after the pointer leaves it).

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/ScreenshotMarkup/ScreenshotTool.hpp"

class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;

namespace vd::app::shots {

class ThumbnailCardView : public QWidget {
    Q_OBJECT
public:
    // THUMBNAIL: the shot fitted to the image area already (thumbnailFor()),
    // or null to fit it here.
    ThumbnailCardView(const Screenshot& shot, const QString& caption, bool copied, int imageHeight,
                      QImage thumbnail = {});

    // The device pixels of the image area of a card IMAGE_HEIGHT high.
    static QSize thumbnailBound(int imageHeight, double devicePixelRatio);
    // The shot fitted within BOUND, as the card shows it.
    static QImage thumbnailFor(const QImage& image, QSize bound);

    // The image area's height for a shot of SIZE: 244 wide, 60 … 160 high.
    static int imageHeightFor(Size size);

    std::function<void()> onEdit;
    std::function<void()> onClose;
    std::function<void(bool inside)> onHover;
    std::function<void(bool dropped)> onDragEnded;

    QLabel* captionLabel() const { return caption_; }
    QWidget* closeButton() const { return close_; }
    QWidget* editBadge() const { return badge_; }
    // How far the hover look (scrim and badge) has faded in, 0 … 1.
    double hoverLevel() const { return hoverLevel_; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void beginFileDrag();
    void fadeHover(double to);

    Screenshot shot_;
    QImage thumbnail_;
    int imageHeight_;
    QLabel* caption_ = nullptr;
    QWidget* close_ = nullptr;
    QWidget* badge_ = nullptr;
    double hoverLevel_ = 0;
    QGraphicsOpacityEffect* badgeOpacity_ = nullptr;
    QPointer<QVariantAnimation> hoverFade_;
    std::optional<QPoint> pressedAt_;
};

class ThumbnailCardController : public QObject, public ThumbnailCard {
    Q_OBJECT
public:
    explicit ThumbnailCardController(QObject* parent = nullptr);
    ~ThumbnailCardController() override;

    void present(const Screenshot& shot, const std::string& caption, bool copied,
                 std::function<void()> onEdit) override;
    void dismiss(bool animated) override;

    ThumbnailCardView* card() const { return card_; }
    int pendingDismissMs() const { return dismissTimer_.isActive() ? dismissTimer_.remainingTime() : -1; }

private:
    void scheduleDismiss(int ms);

    void show(ThumbnailCardView* card, std::function<void()> onEdit);

    QPointer<ThumbnailCardView> card_;
    QTimer dismissTimer_;
    // Raised by every present() and dismiss(): a thumbnail made off the UI
    // thread for an earlier one is dropped.
    std::uint64_t generation_ = 0;
};

}  // namespace vd::app::shots

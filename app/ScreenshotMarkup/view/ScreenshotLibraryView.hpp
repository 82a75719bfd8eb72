#pragma once

// The Screenshots page: the library's entries, newest first, as a grid of
// tiles. A click on a tile copies that shot again (a "Copied" badge says
// so); hovering a tile (or its keyboard focus) shows "Mark up" and a delete
// button; "Delete all" above the grid empties the list. With no entries, an
// empty state says how to take one.
//
// The grid lays itself out whenever its width changes: as many columns as
// fit at 260 px or more, none wider than 420 px, 14 px apart. Each tile is
// the tile of one shot for as long as the shot is listed, and its buttons
// act on that shot, wherever the tile has moved to.

#include <QWidget>

#include <optional>

#include "app/ScreenshotMarkup/core/ScreenshotLibrary.hpp"
#include "app/core/Subscription.hpp"

class QScrollArea;

namespace vd::app {
class StudioButton;
class TokenLabel;
}  // namespace vd::app

namespace vd::app::shots {

// "3 markups", or the size "1512 × 982" of an unmarked shot.
QString libraryDetailText(const ScreenshotItem& item);
// "Just now" under a minute (and for the future), else "5 minutes ago",
// "3 hours ago", "2 days ago", …
QString libraryAgeText(Clock::time_point takenAt, Clock::time_point now);

class AdaptiveTileGrid;

// The tile of one shot: its picture, age and detail, and while hovered or
// focused its "Mark up" and delete buttons.
class ScreenshotTile : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> copy;
        std::function<void()> edit;
        std::function<void()> remove;
        // The pointer entered (true) or left (false) the tile.
        std::function<void(bool)> hovered;
    };
    static constexpr int kPictureHeight = 170;
    static constexpr int kCaptionHeight = 52;

    ScreenshotTile(const ScreenshotItem& item, Actions actions, QWidget* parent = nullptr);

    const Uuid& id() const { return item_.id; }
    void setItem(const ScreenshotItem& item);
    void setHovered(bool hovered);
    void setCopied(bool copied);
    bool copied() const { return copied_; }
    // Whether its buttons show: hovered, or the keyboard is on the tile.
    bool showsButtons() const;
    StudioButton* markUpButton() const { return markUp_; }
    StudioButton* deleteButton() const { return delete_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeButtons();

    ScreenshotItem item_;
    Actions actions_;
    bool hovered_ = false;
    bool copied_ = false;
    TokenLabel* age_ = nullptr;
    TokenLabel* detail_ = nullptr;
    StudioButton* markUp_ = nullptr;
    StudioButton* delete_ = nullptr;
};

class ScreenshotLibraryView : public QWidget {
    Q_OBJECT
public:
    explicit ScreenshotLibraryView(ScreenshotLibrary& library, QWidget* parent = nullptr);

    // The tiles in list order (newest first).
    int tileCount() const { return static_cast<int>(tiles_.size()); }
    ScreenshotTile* tile(int index) const { return tiles_.at(static_cast<std::size_t>(index)); }
    ScreenshotTile* tileOf(const Uuid& id) const;
    // The columns of the grid as it is laid out now.
    int columnCount() const;
    bool showsEmptyState() const;
    StudioButton* deleteAllButton() const { return deleteAll_; }
    const std::optional<Uuid>& copiedId() const { return copied_; }
    const std::optional<Uuid>& hoveredId() const { return hovered_; }

    // A click on the tile of ID.
    void copy(const Uuid& id);

private:
    // The tile of ID says "Copied" for a moment.
    void showCopied(const Uuid& id);
    void showItems(const std::vector<ScreenshotItem>& items);
    void setHovered(const Uuid& id, bool entered);
    // Lights the tile under the pointer, wherever the tiles have moved.
    void hoverUnderPointer();

    ScreenshotLibrary& library_;
    QScrollArea* scroll_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* listed_ = nullptr;
    AdaptiveTileGrid* grid_ = nullptr;
    StudioButton* deleteAll_ = nullptr;
    std::vector<ScreenshotTile*> tiles_;
    std::optional<Uuid> copied_;
    std::optional<Uuid> hovered_;
    Subscription watch_;
};

}  // namespace vd::app::shots

#pragma once

// The Screenshots page: the library's entries, newest first, as a grid of
// tiles. A click on a tile copies that shot again (a "Copied" badge says
// so); hovering shows "Mark up" and a delete button; "Delete all" above
// the grid empties the list. With no entries, an empty state says how to
// take one.

#include <QWidget>

#include <optional>

#include "app/ScreenshotMarkup/core/ScreenshotLibrary.hpp"
#include "app/core/Subscription.hpp"

class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace vd::app::shots {

// "3 markups", or the size "1512 × 982" of an unmarked shot.
QString libraryDetailText(const ScreenshotItem& item);
// "Just now" under a minute (and for the future), else "5 minutes ago",
// "3 hours ago", "2 days ago", …
QString libraryAgeText(Clock::time_point takenAt, Clock::time_point now);

class ScreenshotLibraryView : public QWidget {
    Q_OBJECT
public:
    explicit ScreenshotLibraryView(ScreenshotLibrary& library, QWidget* parent = nullptr);

    int tileCount() const { return static_cast<int>(tiles_.size()); }
    QWidget* tile(int index) const { return tiles_.at(static_cast<std::size_t>(index)); }
    bool showsEmptyState() const;
    QPushButton* deleteAllButton() const { return deleteAll_; }
    const std::optional<Uuid>& copiedId() const { return copied_; }

    // A click on the tile of ID.
    void copy(const Uuid& id);

private:
    void rebuild(const std::vector<ScreenshotItem>& items);

    ScreenshotLibrary& library_;
    QStackedWidget* pages_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QPushButton* deleteAll_ = nullptr;
    std::vector<QWidget*> tiles_;
    std::optional<Uuid> copied_;
    Subscription watch_;
};

}  // namespace vd::app::shots

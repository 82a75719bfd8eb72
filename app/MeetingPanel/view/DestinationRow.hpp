#pragma once

// The project tile (its picture, its emoji, or its code on its colour) and
// the clickable project row built on it, shared by the filing face and the
// project picker's list.

#include <QWidget>
#include <functional>
#include <optional>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingPanel/view/ClickableView.hpp"

class QLabel;

namespace vd::app::panel {

class ProjectTileView : public QWidget {
    Q_OBJECT
public:
    explicit ProjectTileView(int side, QWidget* parent = nullptr);
    void configure(const std::optional<PanelDestination>& destination);
    int side() const { return side_; }
    QString text() const;
    QColor background() const { return background_; }
    bool showsImage() const { return !image_.isNull(); }
    double cornerRadius() const { return side_ >= 28 ? 7 : side_ >= 20 ? 6 : 4; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int side_;
    QLabel* label_;
    QColor background_;
    QImage image_;
};

class DestinationRow : public ClickableView {
    Q_OBJECT
public:
    enum class Variant { filing, drawer };
    DestinationRow(const PanelDestination& destination, Variant variant, bool selected, std::function<void()> onTap,
                   QWidget* parent = nullptr);
    Variant variant() const { return variant_; }
    bool selected() const { return selected_; }
    QColor fillColor() const;
    ProjectTileView* tile() const { return tile_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void clicked() override;

private:
    Variant variant_;
    bool selected_;
    std::function<void()> onTap_;
    ProjectTileView* tile_;
};

}  // namespace vd::app::panel

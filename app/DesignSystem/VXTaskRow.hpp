#pragma once

#include <QWidget>

#include <optional>

#include "app/DesignSystem/VXVocabulary.hpp"

namespace vd::app {

class BoolBinding;
class VXAvatar;
class VXCheckbox;
class VXIdChip;
class VXPriorityLabel;
class VXStatusLabel;

// One task of the service: optional checkbox, optional type swatch, id chip,
// title, status, priority, assignee and a caller's accessory.
//
// It stays on one line only while its whole title fits untruncated beside
// the other columns (the title counted at its full one-line width, at least
// 140 points); narrower, it takes two lines: lead and a title of up to two
// lines, then status, priority, assignee and accessory.
class VXTaskRow : public QWidget {
    Q_OBJECT
public:
    struct Data {
        QString code;
        bool isNew = false;
        QString title;
        VXTaskStatus status = VXTaskStatus::todo;
        std::optional<QString> statusLabel;
        VXPriority priority = VXPriority::normal;
        std::optional<QString> assigneeName;
        std::optional<QString> assigneeInitials;  // else the installed initials rule
        std::optional<AdaptiveColor> typeColor;
        bool isDone = false;
        bool selected = false;
    };

    VXTaskRow(Data data, BoolBinding* isChecked = nullptr, QWidget* accessory = nullptr, QWidget* parent = nullptr);

    const Data& data() const { return data_; }
    void setSelected(bool selected);

    // The narrowest width (padding included) at which the row stays on one line.
    double oneLineIdealWidth() const;
    // Whether the row is laid out on two lines at its current width.
    bool isCompact() const;
    // Lines the title takes at the current width (1, or up to 2 when compact).
    int titleLineCount() const;
    bool isHovering() const { return hovering_; }
    QColor backgroundColor() const;
    VXCheckbox* checkbox() const { return checkbox_; }
    // "Mark <code> complete" / "Mark <code> incomplete".
    QString checkboxLabel() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Layout;
    Layout compute(double width) const;
    void place();
    bool hasAssignee() const;

    Data data_;
    BoolBinding* isChecked_;
    QWidget* accessory_;
    VXCheckbox* checkbox_ = nullptr;
    VXIdChip* chip_ = nullptr;
    VXStatusLabel* wideStatus_ = nullptr;
    VXStatusLabel* compactStatus_ = nullptr;
    VXPriorityLabel* widePriority_ = nullptr;
    VXPriorityLabel* compactPriority_ = nullptr;
    VXAvatar* avatar_ = nullptr;
    bool hovering_ = false;
};

}  // namespace vd::app

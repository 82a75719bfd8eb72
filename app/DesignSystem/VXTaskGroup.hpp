#pragma once

#include <QWidget>

#include <optional>

#include "app/DesignSystem/AdaptiveColor.hpp"

class QAbstractButton;
class QVBoxLayout;

namespace vd::app {

class BoolBinding;
class VXCheckbox;

// The header of a task group: optional select-all checkbox, a collapse
// button (chevron, optional colour swatch, title, optional count) and a
// caller-supplied trailing widget.
class VXTaskGroupHeader : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        std::optional<AdaptiveColor> leadingColor;
        std::optional<long long> count;
        QString countNoun;
        BoolBinding* selectAll = nullptr;  // shows the select-all checkbox
    };

    VXTaskGroupHeader(Options options, BoolBinding* isCollapsed, QWidget* trailing = nullptr,
                      QWidget* parent = nullptr);

    // "<count> <noun>", the noun with "s" added unless count is 1.
    static QString countText(long long count, const QString& noun);

    const Options& options() const { return options_; }
    QAbstractButton* collapseButton() const { return collapseButton_; }
    VXCheckbox* selectAllBox() const { return selectAllBox_; }
    // Inside a group the card paints the header's background.
    void setEmbedded(bool embedded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options options_;
    BoolBinding* isCollapsed_;
    QAbstractButton* collapseButton_ = nullptr;
    VXCheckbox* selectAllBox_ = nullptr;
    bool embedded_ = false;
};

// A rounded card holding a group header and, while expanded, the caller's
// rows. Without a collapse binding of its own it keeps its own flag, which
// starts expanded.
class VXTaskGroup : public QWidget {
    Q_OBJECT
public:
    VXTaskGroup(VXTaskGroupHeader::Options options, BoolBinding* isCollapsed = nullptr, QWidget* trailing = nullptr,
                QWidget* parent = nullptr);

    // Adds a row to the group's content.
    void addRow(QWidget* row);
    VXTaskGroupHeader* header() const { return header_; }
    QWidget* content() const { return content_; }
    bool isCollapsed() const;
    BoolBinding* collapseBinding() const { return collapsed_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyCollapse();

    BoolBinding* collapsed_;
    VXTaskGroupHeader* header_;
    QWidget* content_;
    QVBoxLayout* rows_;
};

}  // namespace vd::app

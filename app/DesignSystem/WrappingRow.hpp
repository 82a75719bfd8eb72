#pragma once

#include <QWidget>

#include <vector>

namespace vd::app {

// A row of a leading part (a title, a text that wraps) and trailing controls
// (buttons, a search field): side by side while the width leaves the leading
// part at least LEAD_MINIMUM, otherwise the controls on a line of their own
// under it, at its trailing edge. A panel narrower than the row's one-line
// width (a larger desktop font, a narrow window) then shows every control
// whole instead of cutting the last ones off or scrolling sideways.
class WrappingRow : public QWidget {
    Q_OBJECT
public:
    WrappingRow(QWidget* lead, std::vector<QWidget*> trailing, int leadMinimum, int spacing = 8,
                QWidget* parent = nullptr);

    // Whether the controls stand beside the leading part at WIDTH.
    bool fitsOneLine(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();
    int trailingWidth() const;
    int trailingHeight() const;
    int leadHeight(int width) const;

    QWidget* lead_;
    std::vector<QWidget*> trailing_;
    int leadMinimum_;
    int spacing_;
};

}  // namespace vd::app

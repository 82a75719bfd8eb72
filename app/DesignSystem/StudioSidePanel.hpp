#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace vd::app {

// A titled card that hosts the content of a page's selected tool: a 44-point
// header (title, and a close button when a close action is given), a
// hairline, then the content filling the rest.
class StudioSidePanel : public QWidget {
    Q_OBJECT
public:
    StudioSidePanel(const QString& title, std::function<void()> onClose, QWidget* content, QWidget* parent = nullptr);

    QString title() const { return title_; }
    QWidget* content() const { return content_; }
    QAbstractButton* closeButton() const { return closeButton_; }  // null without a close action

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QWidget* content_;
    QAbstractButton* closeButton_ = nullptr;
};

}  // namespace vd::app

#pragma once

// One warning of a status row: a small amber dot and the message in the
// warning ink. Pressable only when it leads somewhere.

#include <QAbstractButton>

namespace vd::app::workspace::live {

class WarningLine : public QAbstractButton {
public:
    explicit WarningLine(QWidget* parent = nullptr);
    void setMessage(const QString& text, bool pressable);
    bool pressable() const { return pressable_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool pressable_ = false;
};

}  // namespace vd::app::workspace::live

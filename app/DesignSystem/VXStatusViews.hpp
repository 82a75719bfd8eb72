#pragma once

#include <QWidget>

#include <optional>

#include "app/DesignSystem/VXVocabulary.hpp"

class QPainter;
class QPainterPath;

namespace vd::app {

// A sector of the disc in rect: from twelve o'clock, clockwise, over the
// given share (0…1) of the disc.
QPainterPath vxPie(const QRectF& rect, double fraction);

// The item's short identifier in a small mono chip (tinted when new); it
// always keeps its full width.
class VXIdChip : public QWidget {
    Q_OBJECT
public:
    VXIdChip(const QString& text, bool isNew, QWidget* parent = nullptr);
    void setNew(bool isNew);
    QString text() const { return text_; }
    bool isNew() const { return isNew_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool isNew_;
};

// The 16 × 16 glyph of a task status.
class VXStatusIcon : public QWidget {
    Q_OBJECT
public:
    explicit VXStatusIcon(VXTaskStatus status, QWidget* parent = nullptr);
    static void paint(QPainter& p, const QRectF& rect, VXTaskStatus status, const QWidget* context);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VXTaskStatus status_;
};

// Status glyph and wording (the service's own wording when given).
class VXStatusLabel : public QWidget {
    Q_OBJECT
public:
    VXStatusLabel(VXTaskStatus status, std::optional<QString> label, double fontSize, QWidget* parent = nullptr);
    QString shownText() const;
    QFont textFont() const;
    QColor textColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VXTaskStatus status_;
    std::optional<QString> label_;
    double fontSize_;
};

// The 18 × 18 priority pill.
class VXPriorityPill : public QWidget {
    Q_OBJECT
public:
    explicit VXPriorityPill(VXPriority priority, QWidget* parent = nullptr);
    static void paint(QPainter& p, const QRectF& rect, VXPriority priority, const QWidget* context);
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VXPriority priority_;
};

// Priority pill and wording.
class VXPriorityLabel : public QWidget {
    Q_OBJECT
public:
    VXPriorityLabel(VXPriority priority, std::optional<QString> label, double fontSize, QWidget* parent = nullptr);
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VXPriority priority_;
    std::optional<QString> label_;
    double fontSize_;
};

}  // namespace vd::app

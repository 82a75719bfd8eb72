#pragma once

#include <QWidget>

#include "app/DesignSystem/VXVocabulary.hpp"

namespace vd::app {

// A small tinted label naming a ticket status; never truncated.
class VXTicketStatusPill : public QWidget {
    Q_OBJECT
public:
    explicit VXTicketStatusPill(VXTicketStatus status, QWidget* parent = nullptr);
    VXTicketStatus status() const { return status_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VXTicketStatus status_;
};

// A coloured dot and the caller's service-level wording.
class VXSla : public QWidget {
    Q_OBJECT
public:
    VXSla(const QString& text, VXSlaTone tone, QWidget* parent = nullptr);
    QString text() const { return text_; }
    VXSlaTone tone() const { return tone_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    VXSlaTone tone_;
};

}  // namespace vd::app

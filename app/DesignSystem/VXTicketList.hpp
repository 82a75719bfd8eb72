#pragma once

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace vd::app {

// The title bar of a ticket list, with an optional monospaced meta text at
// the right.
class VXTicketListHeader : public QWidget {
    Q_OBJECT
public:
    VXTicketListHeader(const QString& title, std::optional<QString> meta, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    std::optional<QString> meta_;
};

// A rounded card with a header and the caller's rows, edge to edge; the
// rows are clipped to the card's corners.
class VXTicketList : public QWidget {
    Q_OBJECT
public:
    VXTicketList(const QString& title, std::optional<QString> meta = std::nullopt, QWidget* parent = nullptr);

    void addRow(QWidget* row);
    VXTicketListHeader* header() const { return header_; }
    static constexpr double cornerRadius = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VXTicketListHeader* header_;
    QVBoxLayout* rows_;
};

}  // namespace vd::app

#pragma once

#include <QWidget>

#include <optional>

#include "app/DesignSystem/VXVocabulary.hpp"

namespace vd::app {

class VXSla;

// One ticket: id chip, title with an optional meta line, status pill,
// optional service-level indicator (always 96 points wide), optional
// assignee avatar and a caller's accessory; a coloured bar marks the left
// edge and, unless it is the last row, a divider runs along the bottom.
class VXTicketRow : public QWidget {
    Q_OBJECT
public:
    struct Data {
        QString code;
        bool isNew = false;
        QString title;
        std::optional<QString> meta;
        VXTicketStatus status = VXTicketStatus::open;
        VXTicketBarTone barTone = VXTicketBarTone::neutral;
        std::optional<QString> sla;
        VXSlaTone slaTone = VXSlaTone::met;
        std::optional<QString> assigneeName;
        std::optional<QString> assigneeInitials;  // else the installed initials rule
        bool muted = false;
        bool isLast = false;
    };

    VXTicketRow(Data data, QWidget* accessory = nullptr, QWidget* parent = nullptr);

    const Data& data() const { return data_; }
    bool isHovering() const { return hovering_; }
    QColor backgroundColor() const;
    // The width the title column gets at the current size.
    int titleColumnWidth() const;
    VXSla* sla() const { return sla_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Data data_;
    QWidget* titleColumn_ = nullptr;
    VXSla* sla_ = nullptr;
    bool hovering_ = false;
};

}  // namespace vd::app

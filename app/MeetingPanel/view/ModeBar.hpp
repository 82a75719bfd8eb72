#pragma once

// The panel's two-tab control ("Note", "Transcript") with a highlight that
// slides to the active tab, and the button that opens the meeting's agenda.
// ModeSegment, one tab, also serves the post-recording face.

#include <QWidget>
#include <functional>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingPanel/view/ClickableView.hpp"

class QPropertyAnimation;

namespace vd::app {
class PanelButton;
}

namespace vd::app::panel {

class ModeSegment : public ClickableView {
    Q_OBJECT
public:
    ModeSegment(QString symbol, QString title, std::function<void()> onTap, QWidget* parent = nullptr);
    PanelMode mode = PanelMode::none;
    // Restyles the tab and sets its accessibility value ("open", "closed").
    void setActive(bool active);
    bool active() const { return active_; }
    double inkOpacity() const;
    QString title() const { return title_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void clicked() override;

private:
    QString symbol_;
    QString title_;
    std::function<void()> onTap_;
    bool active_ = false;
};

class ModeBar : public QWidget {
    Q_OBJECT
public:
    ModeBar(std::function<void(PanelMode)> onSelect, std::function<void()> onOpenAgenda, QWidget* parent = nullptr);
    void setActive(PanelMode mode);
    PanelMode active() const { return active_; }

    const std::vector<ModeSegment*>& segments() const { return segments_; }
    QWidget* container() const { return container_; }
    QWidget* thumb() const { return thumb_; }
    PanelButton* agendaButton() const { return agenda_; }
    bool thumbSliding() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutTabs();
    ModeSegment* segmentFor(PanelMode mode) const;

    QWidget* container_;
    QWidget* thumb_;
    std::vector<ModeSegment*> segments_;
    PanelButton* agenda_;
    std::function<void(PanelMode)> onSelect_;
    PanelMode active_ = PanelMode::none;
    QPropertyAnimation* slide_;
};

}  // namespace vd::app::panel

#pragma once

// What a looked-up term means, in a small floating window beside the
// meeting panel: the term and where the answer came from, the meeting
// context, the answer ("Looking…" meanwhile), an attribution and up to four
// source links. Links open only as web pages.

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

class QVBoxLayout;
class QScrollArea;

namespace vd::app {
class FloatingPanel;
class Notifier;
class PointerButton;
}  // namespace vd::app

namespace vd::app::panel {

class ChipDetailPanel {
public:
    static constexpr int kWidth = 400;

    using Content = ChipDetailContent;

    explicit ChipDetailPanel(Notifier& notifier);
    ~ChipDetailPanel();

    // The meeting panel window the detail stays with (above it, closing with it).
    void setAnchorWindow(QWidget* anchor) { anchor_ = anchor; }
    // ANCHOR: the meeting panel's frame in screen coordinates.
    void present(const Content& content, const QRect& anchor);
    void dismiss();
    const std::optional<std::string>& showingTerm() const { return showingTerm_; }

    // Beside the anchor on its right, else its left, kept 4 points inside
    // VISIBLE (the visible area of the anchor's screen), top level with the
    // anchor's top where it fits.
    static QRect frameBeside(const QRect& anchor, const QRect& visible, int height);
    // The visible area of the first screen meeting ANCHOR, else the primary
    // screen's, else 1440 × 900 at the origin.
    static QRect visibleAreaFor(const QRect& anchor);

    FloatingPanel* window() const { return panel_; }
    std::vector<PointerButton*> linkButtons() const { return links_; }
    PointerButton* closeButton() const { return close_; }
    // The texts shown, top to bottom.
    QStringList shownTexts() const;

private:
    void build();
    void rebuild(const Content& content);

    // Out of the way of a dialog of ours, as the meeting panel is.
    void followModalDialogs(bool open);

    Notifier& notifier_;
    FloatingPanel* panel_ = nullptr;
    bool hiddenForDialog_ = false;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    PointerButton* close_ = nullptr;
    std::vector<PointerButton*> links_;
    std::optional<std::string> showingTerm_;
    QPointer<QWidget> anchor_;
};

}  // namespace vd::app::panel

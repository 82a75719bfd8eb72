#pragma once

// The main window's content: the navigation rail against the left edge and
// one surface beside it (the control panel with the transport pill above
// it, the routed meeting's page, or the meetings library), made afresh
// whenever the surface changes. A surface narrower than it can be scrolls
// sideways; the rail stays.

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/DesignSystem/TokenLabel.hpp"
#include "app/library/ControlPanel/view/PageKit.hpp"
#include "app/library/Root/RootModel.hpp"

namespace vd::app::library {
using controlpanel::InitialsAvatar;
}

class QTimer;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace vd::app {
class Spinner;
}

namespace vd::app::library {

// One item of the rail: a 44-point tile with its symbol and marker. The
// model decides everything it shows; a click only reports itself.
class RailButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RailButton(QWidget* parent = nullptr);
    void setItem(const RailItem& item);
    const RailItem& item() const { return item_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void nextCheckState() override {}

private:
    RailItem item_{};
    // As the profile button's: the ring is for focus the keyboard moved.
    bool keyboardFocus_ = false;
};

// The profile button at the rail's foot: the account's avatar, else a
// person symbol, ringed while the profile shows.
class RailProfileButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RailProfileButton(InitialsAvatar::ImageLoader loader, QWidget* parent = nullptr);
    void setProfile(const ProfileButton& profile, const std::optional<std::string>& imageURL);
    InitialsAvatar* avatar() const { return avatar_; }
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void nextCheckState() override {}

private:
    InitialsAvatar::ImageLoader loader_;
    // The focus ring shows for focus the keyboard moved here, not for the
    // focus a window hands its first control when it opens.
    bool keyboardFocus_ = false;
    ProfileButton profile_;
    std::optional<std::string> imageURL_;
    InitialsAvatar* avatar_ = nullptr;
};

class NavRail : public QWidget {
    Q_OBJECT
public:
    NavRail(RootModel& model, InitialsAvatar::ImageLoader loader, QWidget* parent = nullptr);
    const std::vector<RailButton*>& items() const { return items_; }
    RailProfileButton* profileButton() const { return profile_; }

private:
    void render();

    RootModel& model_;
    std::vector<RailButton*> items_;
    RailProfileButton* profile_ = nullptr;
};

// The length of a recording, redrawn once a second.
class ElapsedClock : public TokenLabel {
    Q_OBJECT
public:
    explicit ElapsedClock(QWidget* parent = nullptr);
    // SECONDS tells how long the recording is at each redrawing.
    void setSource(std::function<double()> seconds);
    void tick();

private:
    std::function<double()> seconds_;
    QTimer* timer_;
};

// The 36 × 3 point level bar of the louder input.
class PillLevelBar : public QWidget {
    Q_OBJECT
public:
    explicit PillLevelBar(QWidget* parent = nullptr);
    void setLevels(std::pair<float, float> levels);
    double fillWidth() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fill_ = 2;
};

// A small round transport button with a white symbol.
class PillIconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PillIconButton(QWidget* parent = nullptr);
    void setLook(const QString& symbol, const QString& accessibleName, QColor background);
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor background_;
};

// The capsule that says what records or plays, opens its page when its
// body is clicked and carries the transport buttons.
class TransportPill : public QWidget {
    Q_OBJECT
public:
    explicit TransportPill(RootModel& model, QWidget* parent = nullptr);
    void render();
    std::optional<TransportPillKind> kind() const { return kind_; }
    QAbstractButton* body() const { return body_; }
    TokenLabel* label() const { return label_; }
    ElapsedClock* clock() const { return clock_; }
    PillLevelBar* levelBar() const { return level_; }
    PillIconButton* primaryButton() const { return primary_; }
    PillIconButton* stopButton() const { return stop_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RootModel& model_;
    std::optional<TransportPillKind> kind_;
    QAbstractButton* body_;
    Spinner* spinner_;
    QWidget* dot_;
    QLabel* symbol_;
    TokenLabel* label_;
    ElapsedClock* clock_;
    PillLevelBar* level_;
    PillIconButton* primary_;
    PillIconButton* stop_;
};

class RootView : public QWidget {
    Q_OBJECT
public:
    // Each makes its surface anew (owned by the root view from then on).
    struct Surfaces {
        std::function<QWidget*()> controlPanel;
        std::function<QWidget*()> meetingPage;
        std::function<QWidget*()> library;
    };

    RootView(RootModel& model, Surfaces surfaces, InitialsAvatar::ImageLoader avatarImage, QWidget* parent = nullptr);

    NavRail* rail() const { return rail_; }
    std::optional<RootSurface> shownSurface() const { return shown_; }
    // The shown surface's own widget (the control panel without its pill row).
    QWidget* surfaceWidget() const { return surfaceWidget_; }
    // The pill over the control panel; null on the other surfaces.
    TransportPill* pill() const { return pill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    RootModel& model_;
    Surfaces surfaces_;
    NavRail* rail_;
    // The surface's room: it scrolls sideways when the window is narrower
    // than the surface can be (a tiling desktop's tile), rather than the
    // window drawing wider than it is given.
    QScrollArea* room_;
    QWidget* surface_ = nullptr;
    QWidget* surfaceWidget_ = nullptr;
    TransportPill* pill_ = nullptr;
    std::optional<RootSurface> shown_;
};

}  // namespace vd::app::library

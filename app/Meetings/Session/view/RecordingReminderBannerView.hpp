#pragma once

// The banner that asks, during a silent meeting recording, whether to keep
// recording: a red dot, "Still recording", how long it has been quiet, and
// "Keep Recording" and "Stop & Save". It floats at the top centre of the
// screen above other windows without taking focus. UI thread only.

#include <QPointer>

#include <functional>

#include <QLabel>

#include "app/DesignSystem/HUDPillView.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"

namespace vd::app {

class RecordingReminderBannerView : public RecordingReminderBanner {
public:
    RecordingReminderBannerView() = default;
    ~RecordingReminderBannerView() override;

    // Replaces any banner at once; ON_STOP runs once if "Stop & Save" is chosen.
    void present(std::int64_t minutesSilent, std::function<void()> onStop) override;
    void dismiss(bool animated) override;
    void stopTapped();
    void keepTapped();

    static constexpr int width = 470;
    static constexpr int height = 56;

    FloatingPanel* panel() const { return panel_; }
    QLabel* subtitle() const { return subtitle_; }

private:
    QPointer<FloatingPanel> panel_;
    QPointer<QLabel> subtitle_;
    std::function<void()> onStop_;
};

}  // namespace vd::app

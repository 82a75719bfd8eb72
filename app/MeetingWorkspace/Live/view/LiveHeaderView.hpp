#pragma once

// The bar across the top of the meeting page while it records: the title
// with the storage line, the voices heard, the two level meters and the
// transport (mute, screen capture, floating controls, clock, pause or
// resume, stop and save).

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace vd::app {
class Spinner;
class StudioAvatar;
class StudioButton;
class StudioLevelBars;
class StudioPill;
}  // namespace vd::app

namespace vd::app::workspace::live {

class LiveHeaderModel;

class LiveHeaderView : public QWidget {
public:
    // COLOR gives a speaker's "#RRGGBB" (the page's palette).
    LiveHeaderView(LiveHeaderModel& model, std::function<QString(const std::string&)> color, QWidget* parent = nullptr);

    // From this width of the page on, the wide layout applies.
    static constexpr int kWidePage = 1200;
    void setPageWidth(int width);
    // The page's back button (drawn for the bar) first in the bar, and its
    // project chip beside the storage line; each replaces the one before.
    void setBackButton(QWidget* back);
    void setProjectChip(QWidget* chip);

    QLineEdit* titleField() const { return title_; }
    QLabel* storageLabel() const { return storage_; }

protected:
    // The storage line is fitted again whenever the bar gives it another width.
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    QWidget* voicesCluster() const { return voices_; }
    QLabel* voicesCaption() const { return caption_; }
    const std::vector<StudioAvatar*>& avatars() const { return avatars_; }
    StudioLevelBars* micMeter() const { return micMeter_; }
    StudioLevelBars* callMeter() const { return callMeter_; }
    QAbstractButton* micOnlyPill() const { return micOnly_; }
    StudioPill* mutedPill() const { return muted_; }
    StudioButton* muteButton() const { return mute_; }
    StudioButton* sourceButton() const { return source_; }
    StudioButton* screenButton() const { return screen_; }
    StudioButton* floatingButton() const { return floating_; }
    QLabel* clockLabel() const { return clock_; }
    StudioButton* pauseButton() const { return pause_; }
    StudioButton* stopButton() const { return stop_; }
    QLabel* progressLabel() const { return progress_; }

private:
    void render();
    void renderVoices(bool wide);
    // The whole storage line when it fits its room, else the compact one,
    // never a line cut off part way.
    void fitStorage();

    LiveHeaderModel& model_;
    std::function<QString(const std::string&)> color_;
    int pageWidth_ = 0;
    QLineEdit* title_;
    QLabel* storage_;
    QHBoxLayout* bar_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    QPointer<QWidget> back_;
    QPointer<QWidget> chip_;
    QWidget* recordingPart_;
    QWidget* voices_;
    std::vector<StudioAvatar*> avatars_;
    std::vector<std::pair<std::string, QString>> avatarFor_;
    QWidget* avatarRow_;
    QLabel* caption_;
    StudioLevelBars* micMeter_;
    StudioLevelBars* callMeter_;
    QWidget* controls_;
    QAbstractButton* micOnly_;
    StudioPill* muted_;
    StudioButton* mute_;
    StudioButton* source_;
    StudioButton* screen_;
    StudioButton* floating_;
    QWidget* dot_;
    QLabel* clock_;
    StudioButton* pause_;
    StudioButton* stop_;
    QWidget* progressRow_;
    Spinner* spinner_;
    QLabel* progress_;
};

}  // namespace vd::app::workspace::live

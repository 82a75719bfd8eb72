#pragma once

// The head of the live meeting page: the recording setup card while the
// session holds a pending setup, the live header otherwise. The page shows
// it only while it shows the meeting being recorded.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

#include "app/core/Subscription.hpp"

namespace vd::app {
class RecordingSession;
}

namespace vd::app::workspace::live {

class LiveHeaderModel;
class LiveHeaderView;
class RecordingSetupCard;
class RecordingSetupModel;

class LivePageTop : public QWidget {
    Q_OBJECT
public:
    LivePageTop(RecordingSetupModel& setup, LiveHeaderModel& header,
                std::function<QString(const std::string&)> speakerColor, QWidget* parent = nullptr);
    ~LivePageTop() override;

    RecordingSetupCard* setupCard() const { return card_; }
    LiveHeaderView* header() const { return header_; }
    // The page's project chips: one on the setup card after the title, one
    // in the live header beside the storage line, each shown with its part;
    // each replaces (deletes) the one before.
    void setProjectChips(QWidget* setupChip, QWidget* liveChip);
    // The page's back button drawn for the bar, first in the live header.
    void setBackButton(QWidget* back);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();

    RecordingSetupModel& setup_;
    RecordingSetupCard* card_;
    LiveHeaderView* header_;
};

}  // namespace vd::app::workspace::live

#pragma once

// The live transcript: a header with "NOTE" and "HIDE" over a framed,
// scrolling list of speaker runs that follows the newest line unless the
// reader scrolled up. The box grows with its lines from 30 to 220 points.

#include <QWidget>
#include <functional>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

class QScrollArea;
class QVBoxLayout;

namespace vd::app {
class PointerButton;
}

namespace vd::app::panel {

class PanelLabel;
class RoundedBox;

// One run of speech; the first of a speaker's turn carries the avatar and
// the name. Immutable once built.
class SpeakerBlockView : public QWidget {
    Q_OBJECT
public:
    SpeakerBlockView(TranscriptLine line, bool isLive, bool showsIdentity, QWidget* parent = nullptr);
    const TranscriptLine& line() const { return line_; }
    bool isLive() const { return isLive_; }
    bool showsIdentity() const { return showsIdentity_; }
    // The space left under this run before the next one.
    void setGapAfter(int points);
    int gapAfter() const { return gapAfter_; }
    QWidget* avatar() const { return avatar_; }
    QString initials() const;

private:
    TranscriptLine line_;
    bool isLive_;
    bool showsIdentity_;
    int gapAfter_ = 0;
    QWidget* avatar_;
};

class TranscriptView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFollowSlack = 56;
    static constexpr int kMinBox = 30;
    static constexpr int kMaxBox = 220;

    explicit TranscriptView(QWidget* parent = nullptr);

    // WAITING: transcription is still starting; OFF: there is no recogniser
    // and the recording keeps its audio only.
    // ENDED: the recording is over, so an empty transcript is none at all
    // rather than one still to be heard.
    void configure(const std::vector<TranscriptLine>& lines, bool waiting, bool off = false, bool ended = false);
    void setCollapsed(bool collapsed);

    std::function<void()> onHeightChange;
    std::function<void()> onHideTapped;
    std::function<void()> onNoteTapped;

    PointerButton* hideButton() const { return hideButton_; }
    PointerButton* noteButton() const { return noteButton_; }
    PanelLabel* placeholder() const { return empty_; }
    RoundedBox* box() const { return box_; }
    QScrollArea* scroll() const { return scroll_; }
    int boxHeight() const { return boxHeight_; }
    std::vector<SpeakerBlockView*> lineViews() const { return views_; }
    void scrollToBottom();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reconcile(const std::vector<TranscriptLine>& old);
    void rebuild();
    // The views of lines FIRST… at the end, with the gaps before them.
    void appendViewsFrom(std::size_t first);
    int gapBefore(std::size_t index) const;
    SpeakerBlockView* makeView(std::size_t index);
    void applyHeight();
    int stackHeight() const;

    RoundedBox* box_;
    QScrollArea* scroll_;
    QWidget* stack_;
    QVBoxLayout* stackLayout_;
    PanelLabel* empty_;
    PointerButton* hideButton_;
    PointerButton* noteButton_;
    std::vector<TranscriptLine> lines_;
    std::vector<SpeakerBlockView*> views_;
    bool waiting_ = false;
    bool off_ = false;
    bool ended_ = false;
    bool collapsed_ = false;
    int boxHeight_ = kMinBox;
};

}  // namespace vd::app::panel

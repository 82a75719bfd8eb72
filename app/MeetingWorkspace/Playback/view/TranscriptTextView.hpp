#pragma once

// One transcript block as selectable text that follows playback: the words
// being spoken on a light tint that hugs the glyphs of each line (never
// running to the line's end or over trailing spaces), the spoken words at
// full strength and the rest dimmed. A single click reports the character
// clicked; offsets count user-perceived characters. A new read-along
// position changes only the colours, so a selection survives it. A block
// longer than the page shows is cut with "…".

#include <QTextEdit>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewRules.hpp"

namespace vd::app::workspace {

// A block's text with its colours; ranges in UTF-16 units, later runs win.
struct StyledTranscript {
    struct Run {
        int from = 0;
        int to = 0;
        AdaptiveColor color;
        bool operator==(const Run&) const = default;
    };
    QString text;
    AdaptiveColor base;
    std::vector<Run> foreground;
    std::vector<Run> background;
    bool operator==(const StyledTranscript&) const = default;
};

class TranscriptTextView : public QTextEdit {
public:
    explicit TranscriptTextView(QWidget* parent = nullptr);

    // BLOCK's text at the read-along POSITION (none: plain), in the ink
    // colour when EMPHASIZED, else the body colour.
    static StyledTranscript attributed(const panel::TranscriptBlock& block,
                                       const std::optional<playback_rules::ReadAlongPosition>& position,
                                       bool emphasized);

    // Replaces the characters only when they differ; otherwise only the
    // colours change.
    void setStyled(StyledTranscript styled);
    const StyledTranscript& styled() const { return styled_; }
    // HANDLER gets the clicked character's offset (user-perceived characters).
    void setClickHandler(std::function<void(std::int64_t)> handler) { onClick_ = std::move(handler); }

    // The highlight rectangles in viewport coordinates, one per line.
    std::vector<QRectF> highlightRects() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyColors();

    StyledTranscript styled_;
    // The text's height at each width asked for.
    mutable std::map<int, int> heights_;
    std::function<void(std::int64_t)> onClick_;
    bool singleClick_ = false;
};

}  // namespace vd::app::workspace

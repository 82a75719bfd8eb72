#pragma once

// One row of the transcript tab, drawn by itself: its fill while played or
// selected, the speaker's name control, the "Name" and "Quote in notes"
// buttons, the time and the words, placed by hand. A keystroke in the
// search refills a few rows: each redoes only what changed, and the words
// are one text layout, made once for a width and painted as the read-along
// editor paints them. The editor itself (selection, copy, a click that
// seeks, the highlight that follows playback) takes the words' place only
// where it is needed: in the played row, and in a row the user reaches into
// with the pointer or the keyboard.

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DesignSystem/AdaptiveColor.hpp"

class QTextLayout;

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace {
class ReadAlongText;
class TranscriptTextView;
}  // namespace vd::app::workspace

namespace vd::app::workspace::transcript {

class SpeakerNameControl;
class TranscriptTabModel;

// A block's words drawn from text layouts kept for one width: the font,
// wrapping, line spacing and per-paragraph direction of the read-along
// editor showing the same words with nothing followed, so either can stand
// in the other's place. A press, or the keyboard focus, is handed to the
// editor REACH puts in their place; the rest of that press's gesture
// follows it there.
class TranscriptWords : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptWords(QWidget* parent = nullptr);
    ~TranscriptWords() override;

    // EMPHASIZED: the ink colour (a played or selected row), else the body
    // colour. The layouts are made again only when the text changes.
    void setWords(const QString& text, bool emphasized);
    const QString& text() const { return text_; }
    bool emphasized() const { return emphasized_; }
    // The editor that takes over once the user reaches into the words.
    void setReach(std::function<TranscriptTextView*()> reach) { reach_ = std::move(reach); }
    // Covered by the editor: draws nothing and takes no focus, but still
    // hands on the rest of a gesture that began here.
    void setCovered(bool covered);
    bool covered() const { return covered_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void layOut(int width) const;
    // Sends EVENT to the editor's viewport, at the same place on screen.
    bool forward(QMouseEvent* event);

    QString text_;
    bool emphasized_ = false;
    bool covered_ = false;
    std::function<TranscriptTextView*()> reach_;
    // The editor taking the gesture a press began here.
    QPointer<TranscriptTextView> taking_;
    mutable std::vector<std::unique_ptr<QTextLayout>> paragraphs_;
    mutable int laidOutWidth_ = -1;
    mutable int height_ = 0;
};

class TranscriptRowView : public QWidget {
    Q_OBJECT
public:
    // What the row shows: block INDEX of the model and how it looks.
    struct Look {
        std::size_t index = 0;
        std::string key;
        std::string text;
        QString name;
        QString stamp;
        bool nameButton = false;
        bool selected = false;
        bool playing = false;
        bool linked = false;
        // The speaker's dot, as the page colours its speakers now.
        AdaptiveColor color;
        bool operator==(const Look&) const = default;
    };

    explicit TranscriptRowView(TranscriptTabModel& model, QWidget* parent = nullptr);
    ~TranscriptRowView() override;

    // Shows LOOK, redoing only the parts that changed. The block itself is
    // read from the model.
    void setLook(const Look& look);
    const Look& look() const { return look_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    SpeakerNameControl* nameControl() const { return control_; }
    StudioButton* nameButton() const { return nameButton_; }
    StudioButton* quoteButton() const { return quote_; }
    // The words as shown: the editor where there is one, else the painted
    // words.
    QWidget* words() const;
    ReadAlongText* editor() const { return editor_; }
    TranscriptWords* paintedWords() const { return painted_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();
    // The editor in the words' place, made when there is none; FOLLOWING:
    // it reads along with the player's clock.
    ReadAlongText* editorFor(bool following);
    void dropEditor();

    TranscriptTabModel& model_;
    Look look_;
    bool shown_ = false;
    int headerHeight_ = 0;
    // The name control's size for the name it shows; the buttons keep the
    // size they were made at.
    QSize controlSize_;
    int stampX_ = 0;
    SpeakerNameControl* control_ = nullptr;
    StudioButton* nameButton_ = nullptr;
    StudioButton* quote_ = nullptr;
    TranscriptWords* painted_;
    ReadAlongText* editor_ = nullptr;
    bool editorFollows_ = false;
};

}  // namespace vd::app::workspace::transcript

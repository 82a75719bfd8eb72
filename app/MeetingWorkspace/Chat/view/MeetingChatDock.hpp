#pragma once

// The chat about one meeting at the foot of the conversation panel: the
// refusal notice, the turns of the page's chat controller (question
// bubbles, answers whose citations seek the recording, their actions and
// notes), starter questions while the chat is empty, and the composer with
// its send or stop button. The dock keeps nothing but the text being typed.

#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Assistant/AssistantInterfaces.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"

class QLabel;
class QTimer;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace {

class AnswerText;
class ComposerField;
class StarterChip;

class MeetingChatDock : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // The meeting a question is about, taken when it is sent.
        std::function<meetings::MeetingChat::Meeting()> meeting;
        // Moves playback to a cited moment (milliseconds from the trim start).
        std::function<void(double ms)> seek;
        // Files an answer (its whole text) as an action item.
        std::function<void(const std::string& answer)> addActionItem;
        // Opens a web or mail address in the desktop's handler; only such
        // addresses are handed to it.
        std::function<void(const QUrl& url)> openLink;
        // Puts a copied answer on the clipboard (plain text).
        std::function<void(const QString& text)> copy;
        // The refusal notice's web address and browser.
        AIBlockNotice::Services notice;
    };

    static const std::vector<QString>& starterQuestions();

    MeetingChatDock(meetings::MeetingChatController& chat, Services services, QWidget* parent = nullptr);

    // What tests and the page reach.
    ComposerField* composer() const { return field_; }
    StudioButton* sendButton() const { return send_; }
    StudioButton* stopButton() const { return stop_; }
    QWidget* starterRow() const { return starters_; }
    QScrollArea* turnList() const { return scroll_; }
    AIBlockNotice* notice() const { return notice_; }
    // The answer of turn I, its action buttons and its note line.
    AnswerText* answerView(std::size_t i) const;
    StudioButton* addButton(std::size_t i) const;
    StudioButton* copyButton(std::size_t i) const;
    QLabel* noteLabel(std::size_t i) const;
    QWidget* thinkingRow(std::size_t i) const;

    // The most of its height the turn list may take where the dock stands
    // short of room (none: as tall as its turns, up to its cap). The list
    // still keeps its minimum.
    void setListShare(std::optional<int> height);

    // Sends T as a question (trimmed); nothing for blank text or while an
    // answer streams.
    void send(const QString& text);
    // A clicked link of an answer: a citation seeks, a web or mail address
    // opens outside, anything else is ignored.
    void followLink(const QUrl& url);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct TurnView {
        std::string id;
        QWidget* root = nullptr;
        AnswerText* answer = nullptr;
        QWidget* thinking = nullptr;
        QWidget* actions = nullptr;
        StudioButton* add = nullptr;
        StudioButton* copy = nullptr;
        QWidget* note = nullptr;
        QLabel* noteText = nullptr;
    };

    // A growing answer is drawn at most once a frame; any other change at once.
    void scheduleRefresh();
    bool onlyTheAnswerGrew() const;
    void refresh();
    void rebuildTurns();
    TurnView makeTurn(const meetings::MeetingChatController::Turn& turn);
    void updateTurn(TurnView& view, const meetings::MeetingChatController::Turn& turn, std::uint64_t edits, bool last);
    void fitList();
    void followEnd();
    void updateComposer();

    meetings::MeetingChatController& chat_;
    Services services_;
    QVBoxLayout* column_ = nullptr;
    AIBlockNotice* notice_ = nullptr;
    std::optional<meetings::AIBlock> shownBlock_;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    std::vector<TurnView> turns_;
    // The last answer as last seen: its length and how often it was replaced.
    struct AnswerMark {
        std::size_t bytes = 0;
        std::uint64_t edits = 0;
        bool operator==(const AnswerMark&) const = default;
    };
    std::optional<AnswerMark> lastAnswer_;
    std::optional<int> listShare_;
    bool followPending_ = false;
    // The list keeps to its end until the reader scrolls it.
    bool followingEnd_ = false;
    bool wasStreaming_ = false;
    std::optional<std::string> lastNote_;  // the last turn's note as last drawn
    QTimer* frame_ = nullptr;
    QElapsedTimer sinceRefresh_;
    QWidget* starters_ = nullptr;
    QWidget* composerBox_ = nullptr;
    ComposerField* field_ = nullptr;
    StudioButton* send_ = nullptr;
    StudioButton* stop_ = nullptr;
};

}  // namespace vd::app::workspace

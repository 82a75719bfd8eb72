#pragma once

// The recap card at the head of the review: the review's status with the
// share and review buttons, the summary, and the decisions with their
// times. It shows a RecapCardState and reports intents through callbacks;
// setState renders it anew. The timestamp chip seeks the playback and is
// also used by the action-item rows.

#include <QWidget>

#include <functional>

#include "app/MeetingWorkspace/Review/RecapCard.hpp"

class QAbstractButton;
class QUrl;
class QLabel;
class QVBoxLayout;

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace {

// "m:ss" of a time on the playback timeline; clicking passes the time on,
// to the millisecond.
class TimestampChip : public QWidget {
    Q_OBJECT
public:
    TimestampChip(std::int64_t ms, std::function<void(std::int64_t)> onSeek, QWidget* parent = nullptr);
    QAbstractButton* button() const { return button_; }
    QString timeText() const;

private:
    QAbstractButton* button_;
};

class RecapCardView : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onReview;
        std::function<void(std::int64_t ms)> onSeek;
        std::function<void(const RecapDecision&)> onRemoveDecision;
        // Puts the text on the clipboard and says whether it took it
        // (unset: the system clipboard, checked).
        std::function<bool(const std::string& text)> copyText;
        // The clipboard did not take the recap.
        std::function<void()> onCopyFailed;
    };

    explicit RecapCardView(Callbacks callbacks, QWidget* parent = nullptr);

    void setState(RecapCardState state);
    const RecapCardState& state() const { return state_; }

    // Parts for tests (null while not shown).
    QLabel* statusLabel() const { return status_; }
    StudioButton* shareButton() const { return share_; }
    StudioButton* reviewButton() const { return review_; }
    QLabel* summaryLabel() const { return summary_; }
    // The decision lines, in order.
    QList<QWidget*> decisionRows() const { return decisionRows_; }

    // The mail program's address for a new message with SUBJECT and BODY.
    static QUrl mailURL(const std::string& subject, const std::string& body);

private:
    void render();
    QWidget* decisionRow(const RecapDecision& decision);
    void copyRecap();
    void emailRecap();

    Callbacks callbacks_;
    RecapCardState state_;
    bool rendered_ = false;
    QVBoxLayout* layout_;
    QLabel* status_ = nullptr;
    StudioButton* share_ = nullptr;
    StudioButton* review_ = nullptr;
    QLabel* summary_ = nullptr;
    QList<QWidget*> decisionRows_;
};

}  // namespace vd::app::workspace

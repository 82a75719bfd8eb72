#pragma once

// The review page of a recorded meeting, the content of the page rail's
// assistant tab in the after stage: a jump bar (Summary, Action items with
// the pending count, In Vellumox while signed in) over one scrolling
// column of the project step (while one is needed), the recap section
// (the failure notice, the title suggestion, the recap card and the
// review hint), the action items and the related work. The page hands in
// the section widgets it builds elsewhere; this view places them, shows
// or hides them and scrolls to them.

#include <QWidget>

#include <map>
#include <optional>

#include "app/MeetingWorkspace/Assistant/AssistantInterfaces.hpp"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vd::app::workspace {

class ReviewModel;

class ReviewPageView : public QWidget {
    Q_OBJECT
public:
    enum class PageSection { summary, actions, lookups };
    static const char* rawValue(PageSection section);

    // The sections built by their own views; any may be null (left out).
    struct Sections {
        QWidget* projectStep = nullptr;  // with its status line
        QWidget* recapCard = nullptr;
        QWidget* actionItems = nullptr;
        QWidget* lookup = nullptr;
    };

    ReviewPageView(ReviewModel& model, Sections sections, AIBlockNotice::Services notice, QWidget* parent = nullptr);

    QAbstractButton* jumpButton(PageSection section) const;
    QWidget* sectionWidget(PageSection section) const;
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* noticeLine() const { return notice_; }
    QWidget* titleRow() const { return titleRow_; }
    QLabel* titleSuggestionLabel() const { return titleLabel_; }
    QAbstractButton* useTitleButton() const { return useTitle_; }
    QAbstractButton* dismissTitleButton() const { return dismissTitle_; }
    QLabel* hintLabel() const { return hint_; }
    QWidget* projectStepArea() const { return projectStepArea_; }
    QWidget* lookupArea() const { return lookupArea_; }

    // Scrolls SECTION to the top of the column.
    void jumpTo(PageSection section);

private:
    void sync();
    void syncNotice();

    ReviewModel& model_;
    AIBlockNotice::Services noticeServices_;
    QScrollArea* scroll_ = nullptr;
    std::map<PageSection, QAbstractButton*> jumps_;
    std::map<PageSection, QWidget*> sections_;
    QWidget* projectStepArea_ = nullptr;
    QWidget* lookupArea_ = nullptr;
    QWidget* notice_ = nullptr;
    QVBoxLayout* noticeLayout_ = nullptr;
    std::optional<meetings::AIBlock> shownBlock_;
    std::optional<std::string> shownError_;
    bool noticeBuilt_ = false;
    QWidget* titleRow_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QAbstractButton* useTitle_ = nullptr;
    QAbstractButton* dismissTitle_ = nullptr;
    QLabel* hint_ = nullptr;
};

}  // namespace vd::app::workspace

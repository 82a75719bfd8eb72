#pragma once

// The meeting page's conversation panel once a meeting is over: a header
// with the people filter and the search box, the transcript list (the
// transcript tab's scroller, placed by the page), and, while the user is
// signed in and the meeting has something to talk about, the chat dock.

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "app/MeetingWorkspace/Chat/ConversationPanelModel.hpp"
#include "app/MeetingWorkspace/Chat/view/MeetingChatDock.hpp"

class QLineEdit;
class QMenu;
class QVBoxLayout;

namespace vd::app::workspace {

// The people filter's label: the filtered speaker's dot and name, or
// "Everyone", and a chevron; a click opens the menu of speakers.
class PeopleFilterButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PeopleFilterButton(QWidget* parent = nullptr);
    // KEY's dot colour, or none for "Everyone".
    void setLabel(const QString& text, std::optional<QColor> dot);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> dot_;
};

class ConversationPanel : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // A speaker's colour on the page.
        std::function<QColor(const std::string& key)> speakerColor;
        // What the chat dock hands outside (its meeting, seek and action
        // items come from the panel's model).
        std::function<void(const QUrl& url)> openLink;
        std::function<void(const QString& text)> copy;
        AIBlockNotice::Services notice;
    };

    ConversationPanel(ConversationPanelModel& model, meetings::MeetingChatController& chat, Services services,
                      QWidget* parent = nullptr);

    // The transcript list between the header and the chat; the page keeps
    // it fed with the model's visibleIndices().
    void setTranscriptList(QWidget* list);

    PeopleFilterButton* peopleFilter() const { return filter_; }
    QLineEdit* searchField() const { return search_; }
    MeetingChatDock* dock() const { return dock_; }
    QWidget* chatSection() const { return chatSection_; }
    // The people menu as it would open now (built afresh each time).
    QMenu* buildPeopleMenu();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Tells the dock how much of the room below the header its turn list
    // may take, the transcript list keeping the rest.
    void shareRoom();

    ConversationPanelModel& model_;
    Services services_;
    QVBoxLayout* column_ = nullptr;
    PeopleFilterButton* filter_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* listSlot_ = nullptr;
    QWidget* chatSection_ = nullptr;
    MeetingChatDock* dock_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace vd::app::workspace

#pragma once

// The live insights of the meeting page's Assistant tab: the questions heard
// with the answers found for them (in the order they were asked), then the
// workspace terms mentioned, each looked up on a click. It draws the shared
// insights model and hands clicks back to it; it starts no request itself.

#include <QWidget>

#include <functional>
#include <string>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

class QVBoxLayout;

namespace vd::app::workspace::insights {

class LiveInsightsTab : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // Receives "Q: …\nA: …" from an answer's "Add to notes".
        std::function<void(const std::string& text)> addToNotes;
        // Opens a link of an answer; web and mail links only.
        std::function<void(const std::string& url)> openLink;
        // The service's web address, read anew whenever links are drawn.
        std::function<std::string()> webBase;
    };

    // SCROLLABLE: the tab scrolls by itself; otherwise it takes its natural
    // height and its host scrolls it.
    LiveInsightsTab(panel::LiveInsights& insights, Services services, bool scrollable, QWidget* parent = nullptr);

    // Only chooses the empty state's words: RECORDING, whether what is said
    // is being transcribed (TRANSCRIBING false: no recogniser loaded, so
    // nothing can be heard), and whether the service that answers is signed
    // in (CONNECTED).
    void setRecording(bool recording, bool transcribing, bool connected = true);

    // The rows of the list, top to bottom (for tests).
    QWidget* list() const { return list_; }

private:
    void rebuild();
    QWidget* emptyCard();
    QWidget* questionCard(const panel::LiveInsights::Card& card);
    QWidget* termRow(const panel::LiveInsights::Card& card);
    QWidget* answerBody(const panel::LiveInsights::Card& card, QWidget* parent);

    panel::LiveInsights& insights_;
    Services services_;
    bool recording_ = false;
    bool transcribing_ = true;
    bool connected_ = true;
    QWidget* list_;
    QVBoxLayout* rows_;
};

}  // namespace vd::app::workspace::insights

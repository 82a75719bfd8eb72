#pragma once

// The questions heard while recording, with the answers the service found
// for them, and the workspace terms mentioned, each looked up on a click.
// Everything comes from the live insights model; the tab only draws it,
// passes clicks back to it, opens research links and hands "Add to notes"
// to its host.

#include <QWidget>

#include <functional>
#include <string>

#include "app/MeetingWorkspace/Chat/LiveInsightsRules.hpp"

class QVBoxLayout;
class QUrl;

namespace vd::app::workspace {

class LiveInsightsTab : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // Receives "Q: …\nA: …" of an answered question.
        std::function<void(const std::string& text)> addToNotes;
        // Opens a web or mail address in the browser; only such addresses
        // are handed to it.
        std::function<void(const QUrl& url)> openLink;
        // The service's web address, read afresh for each link row.
        std::function<std::string()> webBase;
    };

    static const char* listeningText;
    static const char* idleText;

    // SCROLLABLE: the tab scrolls by itself; otherwise its host scrolls it.
    LiveInsightsTab(panel::LiveInsights& insights, Services services, bool scrollable, QWidget* parent = nullptr);

    // Only the empty state's text follows it.
    void setRecording(bool recording);

    // The card list's rows, top to bottom (tests and the host reach them).
    QWidget* cardList() const { return list_; }

private:
    void rebuild();
    QWidget* emptyCard();
    QWidget* questionCard(const InsightCard& card);
    QWidget* termRow(const InsightCard& card);
    void addAnswerBody(QVBoxLayout* column, const InsightCard& card, QWidget* parent);

    panel::LiveInsights& insights_;
    Services services_;
    bool recording_ = false;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

}  // namespace vd::app::workspace

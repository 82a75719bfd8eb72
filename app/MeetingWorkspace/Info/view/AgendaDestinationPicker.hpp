#pragma once

// The "AGENDA" block of the agenda tab: record the meeting into an agenda
// note that already exists in its project instead of a new agenda. It
// lists the project's agenda notes (from the destination controller),
// filters them by a search, has the service confirm a chosen note and
// hands the destination to the page; "Create a new agenda" clears the
// choice. A chosen agenda shows as a card with a link to it on the web.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/MeetingWorkspace/Info/MeetingInfoController.hpp"

class QLineEdit;
class QVBoxLayout;

namespace vd::app::workspace::info {

class AgendaDestinationPicker : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::optional<std::string> projectId;
        std::optional<AgendaDestination> selected;
        bool locked = false;
        std::function<void(const std::optional<AgendaDestination>&)> onSelect;
        // The meeting's own service installation, else the current one's
        // web address (WEBBASE).
        std::optional<std::string> webOrigin;
        std::string webBase;
    };

    AgendaDestinationPicker(MeetingInfoController* controller, Inputs inputs, QWidget* parent = nullptr);
    // A new project empties the search and loads its agendas again.
    void setInputs(Inputs inputs);

    std::vector<AgendaNoteOption> matches() const;
    QLineEdit* searchField() const { return search_; }

private:
    void load();
    void rebuild();
    void rebuildList();

    QPointer<MeetingInfoController> controller_;
    Inputs inputs_;
    QVBoxLayout* top_;
    QWidget* chooser_;
    QLineEdit* search_;
    QVBoxLayout* list_;
};

}  // namespace vd::app::workspace::info

#pragma once

// The card in which the user chooses where a recording is saved: a project
// from a searchable list (favourites first), and, where the meeting may be
// filed into a folder, a folder of that project from a browser that walks
// the folder tree. It reads and moves the shared destination controller
// and reports choices through its callbacks; it files nothing and never
// closes itself.

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "app/MeetingWorkspace/Info/MeetingInfoController.hpp"
#include "app/MeetingWorkspace/Info/view/InfoProjectTile.hpp"

class QLineEdit;
class QLabel;
class QVBoxLayout;
class QScrollArea;

namespace vd::app::workspace::info {

class MeetingProjectDropdown : public QFrame {
    Q_OBJECT
public:
    struct Inputs {
        bool signedIn = false;
        std::optional<std::string> selectedId;
        bool locked = false;
        bool allowsFolders = false;
        std::optional<std::string> selectedFolderId;
        std::function<void(const ProjectSummary&, const FolderOption&)> onFolderPick;
        std::function<void(const ProjectSummary&)> onPick;
        std::function<void()> onSignIn;
    };

    MeetingProjectDropdown(MeetingInfoController* controller, Inputs inputs, TileSource tiles,
                           QWidget* parent = nullptr);
    void setInputs(Inputs inputs);

    // The projects shown for the current search.
    std::vector<ProjectSummary> matches() const;
    const std::optional<ProjectSummary>& folderProject() const { return folderProject_; }

    // For tests.
    QLineEdit* searchField() const { return search_; }
    QLabel* title() const { return title_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void rebuildProjectRows();
    void chooseProject(const ProjectSummary& project);
    std::optional<std::string> selectedFolderFor(const ProjectSummary& project) const;

    QPointer<MeetingInfoController> controller_;
    Inputs inputs_;
    TileSource tiles_;
    std::optional<ProjectSummary> folderProject_;
    QLabel* title_;
    QLineEdit* search_;
    QScrollArea* projectScroll_;
    QVBoxLayout* projectRows_;
    QWidget* face_;
    QVBoxLayout* faceLayout_;
};

}  // namespace vd::app::workspace::info

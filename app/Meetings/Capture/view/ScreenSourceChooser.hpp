#pragma once

// The window in which the user picks the window or whole screen a meeting's
// screen recording captures: a list switch (windows or whole screens), a
// search field, a grid of preview tiles, and Cancel and the primary button.
// The answer is delivered once, whichever way the window is left. It runs
// on the UI thread.

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Meetings/Capture/ScreenRecorder.hpp"
#include "app/Meetings/Capture/ScreenSourceCatalogue.hpp"
#include "app/Meetings/Capture/SourceChooser.hpp"

class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QAbstractButton;
class QPushButton;

namespace vd::app {

class StudioSegmented;
class SourceTile;

// The window's content: renders the catalogue and keeps the window's own
// state (the list shown, the search text, the selection).
class ScreenSourceChooserView : public QWidget {
    Q_OBJECT
public:
    ScreenSourceChooserView(ScreenSourceCatalog* catalog, ScreenSourceKind initialKind, bool switching,
                            std::function<void(std::optional<ScreenSourceChoice>)> completion,
                            QWidget* parent = nullptr);

    // The catalogue's choices of the list shown that match the search.
    std::vector<ScreenSourceChoice> visibleChoices() const;
    // The selected source while it is visible.
    std::optional<ScreenSourceChoice> selected() const;

    bool showsWindows() const { return showWindows_; }
    void setShowsWindows(bool windows);
    void setQuery(const QString& query);
    void select(const std::string& id);

    // The widgets a person reads and presses (also for tests).
    QLabel* heading() const { return heading_; }
    QLabel* explanation() const { return explanation_; }
    QLineEdit* searchField() const { return search_; }
    QAbstractButton* refreshButton() const { return refresh_; }
    QAbstractButton* primaryButton() const { return primary_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* allowButton() const { return allow_; }
    // "Allow access": asks for screen and system audio recording off the UI
    // thread, then looks for sources again.
    void requestAccess();
    // What "Allow access" asks, off the UI thread; unset: the desktop's
    // request with its meeting-audio walk-through.
    void setAccessRequest(std::function<void()> request) { accessRequest_ = std::move(request); }

    // The text the content area shows now (a message), empty when tiles show.
    QString contentMessage() const;
    // The tiles shown, in order; each is pressed to select its source and
    // reads as "name, detail".
    std::vector<QAbstractButton*> tiles() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void rebuildTiles(const std::vector<ScreenSourceChoice>& choices);
    void choose();

    ScreenSourceCatalog* catalog_;
    ScreenSourceKind initialKind_;
    bool switching_;
    std::function<void(std::optional<ScreenSourceChoice>)> completion_;
    bool showWindows_ = true;
    QString query_;
    std::optional<std::string> selectedID_;
    bool shownOnce_ = false;

    QLabel* heading_;
    QLabel* explanation_;
    StudioSegmented* segments_;
    QLineEdit* search_;
    QAbstractButton* refresh_;
    QWidget* card_;
    QStackedWidget* pages_;
    QLabel* permissionText_;
    QAbstractButton* allow_;
    QLabel* loadingText_;
    QLabel* message_;
    QScrollArea* scroll_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    QAbstractButton* cancel_;
    QAbstractButton* primary_;
    std::vector<std::string> tileIds_;
    std::uint64_t tileGeneration_ = 0;
    std::function<void()> accessRequest_;
};

// The chooser window and its controller. Made per choosing; shown by
// present(); finished once by the primary button, Cancel, Escape, the close
// button, the end of its sheet or cancel(). It is hidden, not destroyed,
// when it finishes.
class ScreenSourceChooserController : public QDialog {
    Q_OBJECT
public:
    ScreenSourceChooserController(ScreenSourceKind kind, bool switching,
                                  std::function<void(std::optional<ScreenSourceChoice>)> completion,
                                  ScreenSourceCatalog::Services services = ScreenSourceCatalog::Services::system(),
                                  QWidget* parent = nullptr);

    static constexpr const char* title = "Choose what to record";

    ScreenSourceCatalog* catalog() const { return catalog_; }
    ScreenSourceChooserView* view() const { return view_; }
    bool finished() const { return !completion_; }
    // Attached to a host window (as a sheet) rather than standing alone.
    bool isSheet() const { return parentWidget() != nullptr; }

    void present();
    void cancel();
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void finish(std::optional<ScreenSourceChoice> result);

    ScreenSourceCatalog* catalog_;
    ScreenSourceChooserView* view_;
    std::function<void(std::optional<ScreenSourceChoice>)> completion_;
};

// Choosers for the screen recorder: the window above, whose choice is
// handed over without its UI parts.
SourceChooserFactory makeSourceChooserFactory();

// The program's screen recorder: the chooser window above, and errors
// handed to the UI thread.
std::unique_ptr<ScreenRecorder> makeScreenRecorder();

}  // namespace vd::app

#pragma once

// The dark bar atop a stored meeting's page: back, the title with its
// subline, the speakers' faces (wide pages), a slot for the project chip,
// Save to / Open in Vellumox, Share and the more button. The more menu and
// the people list open as popups that close on a click outside; removing
// the video and deleting the meeting ask first on the program's
// confirmation card.

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>
#include <string>

#include "app/MeetingWorkspace/After/AfterHeaderModel.hpp"
#include "app/DesignSystem/ConfirmCard.hpp"

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace vd::app {
class Spinner;
class StudioButton;
}  // namespace vd::app

namespace vd::app::workspace::after {

class MeetingMoreMenu;
class MeetingPeoplePopover;

// The folder a save dialog proposes for NAME: the user's videos folder for a
// video, music for audio, documents for the rest; made when missing, the
// home folder when it cannot be.
QString saveFolderFor(const std::string& name);

// A save dialog proposing NAME in that folder; none when cancelled. What the
// model's chooseSaveFile is bound to.
std::optional<std::filesystem::path> chooseSaveFileWithDialog(QWidget* parent, const std::string& name);
// Puts TEXT on the clipboard as plain text and answers whether the
// clipboard took it. What copyText is bound to.
bool copyToClipboard(const std::string& text);

class AfterHeaderView : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // The page's back button and title commit.
        std::function<void()> back;
        std::function<void(const std::string&)> rename;
        // The speaker rename card for KEY (the page's one, which stores and
        // sends the name); it calls DONE once it closes, saved or not.
        std::function<QWidget*(const std::string& key, std::function<void()> done, QWidget* parent)> renameCard;
        // Opens a new e-mail with SUBJECT and BODY (the share menu's second
        // entry); the desktop's mail handler by default.
        std::function<void(const QString& subject, const QString& body)> mail;
    };

    AfterHeaderView(AfterHeaderModel& model, Hooks hooks, QWidget* parent = nullptr);

    // Places the page's project chip between the faces and the Save button.
    void setProjectChip(QWidget* chip);

    // For tests and the page.
    QLineEdit* titleField() const { return title_; }
    QLabel* subline() const { return subline_; }
    QAbstractButton* facesButton() const { return faces_; }
    StudioButton* serviceButton() const { return service_; }
    // Shown beside Save while the meeting is being saved to the service.
    Spinner* savingSpinner() const { return savingSpinner_; }
    StudioButton* shareButton() const { return share_; }
    StudioButton* moreButton() const { return more_; }
    // The open popups' contents, or null.
    MeetingMoreMenu* moreMenu() const;
    MeetingMoreMenu* shareMenu() const;
    MeetingPeoplePopover* peoplePopover() const;
    ConfirmCard* confirmation() const { return confirmation_; }

    void openMore();
    // The recap's menu below the Share button: copy it, or mail it.
    void openShare();
    void togglePeople();
    // Draws the faces again when a voice's colour has changed since: the
    // page gives the colours once it knows the voices' lanes.
    void followColors();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void renderPeople();
    void showFaces();
    std::vector<QString> faceColors() const;
    void confirm(bool removeVideo);

    AfterHeaderModel& model_;
    Hooks hooks_;
    QLineEdit* title_ = nullptr;
    QLabel* subline_ = nullptr;
    QAbstractButton* faces_ = nullptr;
    QHBoxLayout* chipSlot_ = nullptr;
    Spinner* savingSpinner_ = nullptr;
    StudioButton* service_ = nullptr;
    StudioButton* share_ = nullptr;
    StudioButton* more_ = nullptr;
    QFrame* morePopup_ = nullptr;
    QPointer<MeetingMoreMenu> moreMenu_;
    QFrame* sharePopup_ = nullptr;
    QPointer<MeetingMoreMenu> shareMenu_;
    QFrame* peoplePopup_ = nullptr;
    MeetingPeoplePopover* people_ = nullptr;
    std::optional<std::string> editing_;
    QPointer<ConfirmCard> confirmation_;
    std::vector<QString> faceColors_;  // the colours the faces were drawn in
};

}  // namespace vd::app::workspace::after

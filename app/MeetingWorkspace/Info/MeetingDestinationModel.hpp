#pragma once

// The meeting page's destination: what the page's situation means for
// where the meeting goes (InfoMode, the project shown, the chosen agenda,
// whether it is locked), and what the user's choices do: an agenda choice,
// a project or folder from the chip's dropdown, a move of a filed or
// streaming meeting. A choice for a recording goes to the recording
// session; one for a stored meeting is written to its record (nothing is
// sent: the later save to the service acts on it); only the two moves
// reach the service. Also the chip's texts and its folder-name cache.
//
// The page hands over its route, its stored record and where to write it;
// the model keeps the choice made for a live page whose record does not
// exist yet (pendingLive…). UI thread only; the record is written off it.

#include <functional>
#include <optional>
#include <string>

#include "app/MeetingWorkspace/Info/InfoRules.hpp"
#include "app/MeetingWorkspace/Info/MeetingInfoController.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace::info {

class MeetingDestinationModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        RecordingSession* session = nullptr;  // none: no recording on this page
        MeetingInfoController* info = nullptr;
        // The page shows the live route (a recording or its setup).
        std::function<bool()> liveRoute;
        // The page's stored record, and its replacement after a write.
        std::function<const StoredMeeting*()> stored;
        std::function<void(const StoredMeeting&)> storedChanged;
        // Writes a record (the store's update; blocking, as work of
        // RECORDS); throws its failure.
        std::function<void(const StoredMeeting&)> writeRecord;
        RecordQueue records;
        // The page's line for a failed local save; none clears it.
        std::function<void(std::optional<std::string>)> setPushError;
    };

    explicit MeetingDestinationModel(Services services, QObject* parent = nullptr);

    // The page calls this when its route or record changed.
    void pageChanged() { emit changed(); }

    PageFacts facts() const;
    InfoMode infoMode() const { return info::infoMode(facts()); }
    std::optional<std::string> destinationProjectId() const { return info::destinationProjectId(facts()); }
    std::optional<AgendaDestination> selectedAgenda() const { return info::selectedAgenda(facts()); }
    bool destinationLocked() const { return info::destinationLocked(facts()); }
    std::optional<AgendaTarget> pushedAgenda() const { return info::pushedAgenda(facts()); }
    // The info block's sentence.
    std::string stateLine() const;

    const std::optional<std::string>& pendingLiveProjectId() const { return pendingLiveProjectId_; }
    const std::optional<std::string>& pendingLiveFolderId() const { return pendingLiveFolderId_; }
    // Clears the pending choice once the page saved it into the record.
    void clearPendingLive();
    const std::optional<std::string>& selectedFolderLabel() const { return selectedFolderLabel_; }

    // ---- Choices ------------------------------------------------------------------

    // An agenda confirmed by the picker, or none for a new agenda.
    void selectAgenda(const std::optional<AgendaDestination>& choice);
    // Writes a stored meeting's chosen project and folder.
    void saveDestination(const StoredMeeting& record, const std::string& projectId,
                         const std::optional<std::string>& folderId);
    void pickProject(const ProjectSummary& project);
    // A folder of the project the info controller browses.
    void pickFolder(const FolderOption& folder);
    // Moves the recording streaming to the service; a refusal arms Retry.
    void moveLiveMeeting(const std::string& projectId);

    // ---- The chip -------------------------------------------------------------------

    ChipTexts chipTexts(ChipPlace place, double pageWidth) const;
    // The chosen project among the loaded ones.
    std::optional<ProjectSummary> chipProject() const;
    // The dropdown's picks; they answer whether the dropdown closes.
    bool chipPickedProject(const ProjectSummary& project);
    void chipPickedFolder(const ProjectSummary& project, const FolderOption& folder);
    // Loads the chosen folder's name when it is not known yet (signed in,
    // a local mode with a folder); the chip calls it when shown and when
    // the mode's folder changes.
    void loadFolderLabel(bool signedIn);

private:
    // Writes COPY as the page's record, off the UI thread; once written,
    // and while the page still shows that meeting, the page takes COPY. A
    // failure goes to the page's line after FAILUREPREFIX and changes
    // nothing.
    void writeChoice(const StoredMeeting& copy, const std::string& failurePrefix);

    Services services_;
    Subscription sessionWatch_;
    std::optional<std::string> pendingLiveProjectId_;
    std::optional<std::string> pendingLiveFolderId_;
    std::optional<std::string> selectedFolderLabel_;
};

}  // namespace vd::app::workspace::info

/*
 * Carries the user's choice of project, folder or agenda to whatever owns the meeting's
 * destination at that moment: the session, the stored record or the info controller. Each action
 * takes fresh facts(), lets the info rules name the situation and acts on it; record changes go
 * through writeChoice(), which saves in the background and reports back. The pending project and
 * folder keep a live choice on the page itself. Changes of the session and the info controller are
 * passed on as this model's own changed signal.
 */
#include "app/MeetingWorkspace/Info/MeetingDestinationModel.hpp"

#include <QPointer>

#include <memory>

namespace vd::app::workspace::info {

MeetingDestinationModel::MeetingDestinationModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    if (services_.info) connect(services_.info, &ViewModel::changed, this, &ViewModel::changed);
    if (services_.session) {
        // Captured by value, so the flag lives on inside the handler, which swallows its first
        // call and passes on the later ones.
        bool first = true;
        sessionWatch_ = services_.session->observe([this, first](const RecordingSnapshot&) mutable {
            if (std::exchange(first, false)) return;
            emit changed();
        });
    }
}

// Gathers the facts anew on each call. stored points at the page's record and is not a copy, so
// the result is for immediate use. A missing service leaves its fields at their defaults.
PageFacts MeetingDestinationModel::facts() const {
    PageFacts facts;
    facts.liveRoute = services_.liveRoute && services_.liveRoute();
    if (services_.session) {
        const auto snapshot = services_.session->snapshot();
        facts.sessionState = snapshot.state.kind;
        facts.setupOpen = services_.session->setup() != nullptr;
        facts.active = snapshot.active;
        facts.localDestination = snapshot.localDestination;
    }
    if (services_.stored) facts.stored = services_.stored();
    facts.pendingLiveProjectId = pendingLiveProjectId_;
    facts.pendingLiveFolderId = pendingLiveFolderId_;
    facts.infoBusy = services_.info && services_.info->busy();
    return facts;
}

std::string MeetingDestinationModel::stateLine() const {
    const auto now = facts();
    const bool inService = now.stored && now.stored->state == StoredMeeting::State::inVellumox;
    // The look-ups go straight to the info controller, so it must be set here, while facts() copes
    // without one.
    const NameOf project = [this](const auto& id) { return services_.info->projectName(id); };
    const NameOf folder = [this](const auto& id) { return services_.info->folderName(id); };
    return infoStateLine(info::infoMode(now), info::selectedAgenda(now), inService, project, folder);
}

void MeetingDestinationModel::clearPendingLive() {
    pendingLiveProjectId_.reset();
    pendingLiveFolderId_.reset();
    emit changed();
}

// ---- Choices ------------------------------------------------------------------

void MeetingDestinationModel::selectAgenda(const std::optional<AgendaDestination>& choice) {
    const auto now = facts();
    if (info::destinationLocked(now)) return;
    // The pending values follow the session's agenda, so the page still has the project once the
    // session no longer owns the destination. Clearing the agenda leaves them as they are.
    if (now.sessionOwnsDestination() && services_.session) {
        services_.session->setLocalAgenda(choice);
        if (choice) {
            pendingLiveProjectId_ = choice->projectId;
            pendingLiveFolderId_.reset();
        }
        emit changed();
        return;
    }
    if (now.stored) writeChoice(withAgendaChoice(*now.stored, choice), "Couldn't save the agenda choice: ");
}

void MeetingDestinationModel::writeChoice(const StoredMeeting& copy, const std::string& failurePrefix) {
    // Shared by both callables: the work leaves its error text here and the completion reads it.
    // An empty optional means the write went through.
    auto failure = std::make_shared<std::optional<std::string>>();
    runRecordWork(
        services_.records, this,
        [write = services_.writeRecord, copy, failure] {
            try {
                write(copy);
            } catch (const std::exception& e) {
                *failure = e.what();
            } catch (...) {
                *failure = "failed";
            }
        },
        [this, copy, failurePrefix, failure] {
            const StoredMeeting* shown = services_.stored ? services_.stored() : nullptr;
            // The page may show another meeting by now; then neither the error nor the saved
            // record belongs on it, and the outcome is dropped.
            if (!shown || shown->id != copy.id) return;
            if (*failure) return services_.setPushError(failurePrefix + **failure);
            // The page takes over the new record only after it has been written, so a failed write
            // leaves the old one showing.
            services_.storedChanged(copy);
            services_.setPushError(std::nullopt);
            emit changed();
        });
}

void MeetingDestinationModel::saveDestination(const StoredMeeting& record, const std::string& projectId,
                                              const std::optional<std::string>& folderId) {
    // Asks for fresh facts, because pickProject() and pickFolder() come here without testing the
    // lock.
    if (destinationLocked()) return;
    writeChoice(withDestination(record, projectId, folderId), "Couldn't save the destination: ");
}

void MeetingDestinationModel::pickProject(const ProjectSummary& project) {
    const auto now = facts();
    const InfoMode mode = info::infoMode(now);
    if (std::holds_alternative<LiveStreamed>(mode)) {
        moveLiveMeeting(project.id);
    } else if (const auto* live = std::get_if<LiveLocal>(&mode)) {
        // Picking the same project again keeps its folder, while another project starts without
        // one: from P1 with folder F1, picking P1 keeps F1 and picking P2 clears it.
        pendingLiveFolderId_ = live->targetProjectId == project.id ? live->targetFolderId : std::nullopt;
        pendingLiveProjectId_ = project.id;
        if (services_.session) services_.session->setLocalDestination(project.id, pendingLiveFolderId_);
        emit changed();
    } else if (const auto* local = std::get_if<StoredLocal>(&mode)) {
        if (now.stored)
            saveDestination(*now.stored, project.id, local->projectId == project.id ? local->folderId : std::nullopt);
    } else if (const auto* pushed = std::get_if<StoredPushed>(&mode)) {
        // A meeting already filed in this project is left alone, which spares a move to where it
        // is.
        if (now.stored && pushed->projectId != project.id) services_.info->move(*now.stored, project.id);
    }
}

void MeetingDestinationModel::pickFolder(const FolderOption& folder) {
    // The folder belongs to the project being browsed, which need not be the current destination.
    // With none being browsed there is nothing to file under.
    const auto project = services_.info->browseProjectId();
    if (!project) return;
    const auto now = facts();
    const InfoMode mode = info::infoMode(now);
    if (std::holds_alternative<LiveLocal>(mode)) {
        pendingLiveProjectId_ = *project;
        // The default folder is kept as none, the same form that withDestination() stores.
        pendingLiveFolderId_ = storedFolder(folder.id);
        if (services_.session) services_.session->setLocalDestination(*project, pendingLiveFolderId_);
        services_.info->closeFolders();
        emit changed();
    } else if (std::holds_alternative<StoredLocal>(mode) && now.stored) {
        const std::string projectId = *project;
        services_.info->closeFolders();
        // Passes the id unconverted, because withDestination() needs to see that a folder was
        // picked before it turns the default one into none.
        saveDestination(*now.stored, projectId, folder.id);
    }
}

void MeetingDestinationModel::moveLiveMeeting(const std::string& projectId) {
    if (!services_.session) return;
    // The answer may come after this model is gone, so the callback and the retry hold a QPointer
    // and test it before use.
    services_.session->moveTo(projectId, [self = QPointer(this), projectId](bool moved) {
        if (!self) return;
        auto* info = self->services_.info;
        if (moved) {
            info->setActionError(std::nullopt);
            info->setRetry(nullptr);
        } else {
            info->setActionError("Couldn't move the meeting \u2014 it stays where it was.");
            // The retry keeps the project asked for and runs the whole move again, so a second
            // failure offers another one.
            info->setRetry([self, projectId] {
                if (self) self->moveLiveMeeting(projectId);
            });
        }
    });
}

// ---- The chip -------------------------------------------------------------------

ChipTexts MeetingDestinationModel::chipTexts(ChipPlace place, double pageWidth) const {
    const auto now = facts();
    const auto destination = info::destinationProjectId(now);
    const bool inService = now.stored && now.stored->state == StoredMeeting::State::inVellumox;
    const NameOf folder = [this](const auto& id) { return services_.info->folderName(id); };
    return info::chipTexts(place, destination, services_.info->projectName(destination), info::infoMode(now), pageWidth,
                           selectedFolderLabel_, folder, inService);
}

std::optional<ProjectSummary> MeetingDestinationModel::chipProject() const {
    const auto destination = destinationProjectId();
    if (!destination) return std::nullopt;
    // Gives none as well when the destination is not in the controller's list, for example while
    // that is still empty.
    for (const auto& p : services_.info->projects())
        if (p.id == *destination) return p;
    return std::nullopt;
}

bool MeetingDestinationModel::chipPickedProject(const ProjectSummary& project) {
    // Has to run before pickProject(), which can change the destination it compares with. The old
    // label would otherwise appear under the new project.
    if (destinationProjectId() != project.id) selectedFolderLabel_.reset();
    pickProject(project);
    // True for the streamed and filed modes, where no folder choice follows.
    return !allowsFolders(infoMode());
}

void MeetingDestinationModel::chipPickedFolder(const ProjectSummary& project, const FolderOption& folder) {
    pickProject(project);
    // Set before pickFolder(), whose changed signal on a live page would otherwise show the old
    // label. For a stored meeting the folder step writes project and folder together, so it does
    // not rely on the project step having been saved.
    selectedFolderLabel_ = folder.name;
    pickFolder(folder);
    emit changed();
}

void MeetingDestinationModel::loadFolderLabel(bool signedIn) {
    const auto destination = destinationProjectId();
    const InfoMode mode = infoMode();
    const auto folder = modeFolder(mode);
    // Loads only what the chip lacks: a folder id in a mode that takes folders, with no label yet.
    // A label already there, such as one just picked, is not overwritten.
    if (!destination || !allowsFolders(mode) || !folder || !signedIn || selectedFolderLabel_) return;
    services_.info->openFolders(*destination, folder, [self = QPointer(this), folder] {
        if (!self) return;
        // May still be none if the controller does not know the folder; a later call then tries
        // again.
        self->selectedFolderLabel_ = self->services_.info->folderName(folder);
        emit self->changed();
    });
}

}  // namespace vd::app::workspace::info

#pragma once

// Where a meeting is going, as the meeting page describes it to the info
// block, the agenda picker and the project chip: the meeting's situation
// (InfoMode), the destination it shows, whether it may still change, and
// the sentences and labels derived from them. Pure functions over the
// page's facts; the page gathers those facts, nothing here reads files,
// settings or the session.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"

namespace vd::app::workspace::info {

using meetings::AgendaDestination;
using meetings::AgendaNoteOption;
using meetings::ProjectSummary;
using panel::FolderOption;
using panel::FolderPicker;

// ---- The meeting's situation ------------------------------------------------

// A recording that streams to the service, into PROJECTID.
struct LiveStreamed {
    std::string projectId;
    bool operator==(const LiveStreamed&) const = default;
};
// A recording being set up or running on this computer only; where it will
// be filed later, if chosen.
struct LiveLocal {
    std::optional<std::string> targetProjectId;
    std::optional<std::string> targetFolderId;
    bool operator==(const LiveLocal&) const = default;
};
// A finished meeting kept only on this computer, with its chosen target.
struct StoredLocal {
    std::optional<std::string> projectId;
    std::optional<std::string> folderId;
    bool operator==(const StoredLocal&) const = default;
};
// A finished meeting filed in the service, in PROJECTID.
struct StoredPushed {
    std::optional<std::string> projectId;
    bool operator==(const StoredPushed&) const = default;
};
using InfoMode = std::variant<LiveStreamed, LiveLocal, StoredLocal, StoredPushed>;

// The project a mode carries (none when absent or empty).
std::optional<std::string> modeProject(const InfoMode& mode);
// The folder of the two local modes; none in the others.
std::optional<std::string> modeFolder(const InfoMode& mode);
// Whether the mode may still be filed into a folder (the two local modes).
bool allowsFolders(const InfoMode& mode);

// What the page knows at one moment, gathered from its route, the
// recording session, its stored record and its own pending choice.
struct PageFacts {
    bool liveRoute = false;
    RecordingState::Kind sessionState = RecordingState::Kind::idle;
    bool setupOpen = false;
    std::optional<ActiveMeeting> active;
    RecordingDestination localDestination;
    // The page's record, not a copy (it may list hundreds of thousands of
    // speakers): facts are read at once and not kept.
    const StoredMeeting* stored = nullptr;
    std::optional<std::string> pendingLiveProjectId;
    std::optional<std::string> pendingLiveFolderId;
    bool infoBusy = false;  // the info controller pushes or moves

    // The session, not the record, owns the destination: a live page whose
    // recording warms up, runs or pauses, or whose setup is open.
    bool sessionOwnsDestination() const;
    // A live page whose recording warms up, runs or pauses and has started.
    bool recordingActive() const;
};

InfoMode infoMode(const PageFacts& facts);
std::optional<std::string> destinationProjectId(const PageFacts& facts);
std::optional<AgendaDestination> selectedAgenda(const PageFacts& facts);
bool destinationLocked(const PageFacts& facts);

// A project's agenda in the service.
struct AgendaTarget {
    std::string projectId;
    std::string agendaId;
    bool operator==(const AgendaTarget&) const = default;
};
// The filed agenda: the record's when it is in the service, else that of a
// recording streaming to it.
std::optional<AgendaTarget> pushedAgenda(const PageFacts& facts);
// The agenda whose attendees the page manages: none for a meeting of
// another service installation (WEBBASE is the current one's address).
std::optional<AgendaTarget> attendeeTarget(const PageFacts& facts, const std::string& webBase);
std::string attendeesUnavailableMessage(const PageFacts& facts, const std::string& webBase);

// ---- Texts ------------------------------------------------------------------

using NameOf = std::function<std::optional<std::string>(const std::optional<std::string>&)>;

// The sentence on where the meeting stands. PROJECTNAME and FOLDERNAME are
// the info controller's look-ups.
std::string infoStateLine(const InfoMode& mode, const std::optional<AgendaDestination>& agenda, bool storedInService,
                          const NameOf& projectName, const NameOf& folderName);

// PREFIX and DESCRIPTION, the description cut to 120 characters and "…".
std::string failureMessage(const std::string& prefix, const std::string& description);

// TEXT cut to LIMIT characters, its last one "…", when longer.
std::string cutLabel(const std::string& text, std::size_t limit);

// ---- Records after a choice ---------------------------------------------------

// The folder as stored: none for the default folder's stand-in.
std::optional<std::string> storedFolder(const std::optional<std::string>& folderId);
// RECORD with CHOICE as its agenda (and its project, no folder); a cleared
// choice keeps project and folder.
StoredMeeting withAgendaChoice(StoredMeeting record, const std::optional<AgendaDestination>& choice);
// RECORD filed to PROJECTID and FOLDERID; an agenda is kept only for the
// same project without a folder.
StoredMeeting withDestination(StoredMeeting record, const std::string& projectId,
                              const std::optional<std::string>& folderId);

// ---- Lists --------------------------------------------------------------------

// The projects whose name or code contains QUERY (trimmed of spaces and
// tabs), ignoring case, composed and decomposed forms alike; all for an
// empty query. Order kept.
std::vector<ProjectSummary> projectMatches(const std::vector<ProjectSummary>& projects, const std::string& query);
// The agenda notes whose title or folder path contains QUERY (trimmed),
// ignoring case. Order kept.
std::vector<AgendaNoteOption> agendaMatches(const std::vector<AgendaNoteOption>& notes, const std::string& query);
// The folders of one level (PARENTID; none = top level) by name,
// case-blind, numbers as text, equal names in the picker's order.
std::vector<FolderOption> folderLevel(const std::optional<FolderPicker>& picker,
                                      const std::optional<std::string>& parentId);

// ---- Project tiles ------------------------------------------------------------

// The tile's letters: the code (even empty) else the name's first three
// characters, trimmed, upper-cased, three at most.
std::string tileCode(const ProjectSummary& project);
// Where a project's logo is fetched from: an "http…" icon as it is, a "/…"
// path below the service's origin (APIBASE without "/api/v1"); none for
// anything else or an address that is no web address.
std::optional<std::string> tileLogoAddress(const std::optional<std::string>& icon, const std::string& apiBase);
// The chosen agenda's page in the web application; none when ORIGIN is no
// web address.
std::optional<std::string> agendaWebLink(const std::string& origin, const std::string& noteId);

// ---- The project chip -----------------------------------------------------------

enum class ChipPlace { setup, live, after };
inline constexpr double kWidePageWidth = 1200;

struct ChipTexts {
    std::string label;                       // cut to the page's limit
    std::optional<std::string> folderLabel;  // only with a project
    std::string help;
    std::string afterStatus;  // the after chip's second line
    bool showFolderOnChip = false;
};
// DESTINATION with its NAME (none when unknown), the page's MODE and width,
// the folder label known so far and the controller's folder look-up.
ChipTexts chipTexts(ChipPlace place, const std::optional<std::string>& destination,
                    const std::optional<std::string>& name, const InfoMode& mode, double pageWidth,
                    const std::optional<std::string>& selectedFolderLabel, const NameOf& folderName,
                    bool storedInService);

}  // namespace vd::app::workspace::info

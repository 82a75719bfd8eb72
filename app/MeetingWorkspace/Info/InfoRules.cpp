/*
 * Derives from one PageFacts what the meeting page shows and permits: infoMode() sorts the facts
 * into one of four situations, and the destination, lock and agenda rules read the same facts. The
 * sentence and chip functions then build their texts from that mode plus look-ups passed in by the
 * caller. The record functions take a record by value and return the changed copy, leaving storage
 * to the caller. A session that owns the destination takes precedence over the stored record when
 * project and agenda are read.
 */
#include "app/MeetingWorkspace/Info/InfoRules.hpp"

#include <QCollator>
#include <QString>
#include <QUrl>

#include <algorithm>

#include "platform/text/LocaleText.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace::info {

namespace {

// Treats an empty id like a missing one, so callers of modeProject() need to test for none only.
std::optional<std::string> present(const std::optional<std::string>& id) {
    if (!id || id->empty()) return std::nullopt;
    return id;
}

bool isWebAddress(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // The host test turns away texts that parse as a URL but name no server, such as a bare scheme
    // with a path.
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

// Spaces, tabs and the other space separators at both ends; line breaks
// stay.
QString trimmedSpaces(const QString& text) {
    const auto isSpace = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    // from and to enclose what is kept. In a text of spaces only, from runs up to to and the
    // result is empty.
    qsizetype from = 0, to = text.size();
    while (from < to && isSpace(text[from])) ++from;
    while (to > from && isSpace(text[to - 1])) --to;
    return text.mid(from, to - from);
}

// Brings a text to NFC, so that "é" typed as one code point matches "e" followed by a combining
// accent. Both sides of a comparison have to pass through here.
std::string composed(const std::string& text) {
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toStdString();
}

}  // namespace

// ---- The meeting's situation ------------------------------------------------

std::optional<std::string> modeProject(const InfoMode& mode) {
    // The branches are chosen at compile time because the alternatives name and type their project
    // differently: LiveStreamed holds a plain string, which becomes an optional on the way into
    // present().
    return std::visit(
        [](const auto& m) -> std::optional<std::string> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, LiveStreamed>) return present(m.projectId);
            else if constexpr (std::is_same_v<M, LiveLocal>) return present(m.targetProjectId);
            else return present(m.projectId);
        },
        mode);
}

std::optional<std::string> modeFolder(const InfoMode& mode) {
    // The folder is returned as it stands; unlike in modeProject(), an empty id does not become
    // none.
    if (const auto* live = std::get_if<LiveLocal>(&mode)) return live->targetFolderId;
    if (const auto* stored = std::get_if<StoredLocal>(&mode)) return stored->folderId;
    return std::nullopt;
}

bool allowsFolders(const InfoMode& mode) {
    return std::holds_alternative<LiveLocal>(mode) || std::holds_alternative<StoredLocal>(mode);
}

namespace {
bool running(RecordingState::Kind kind) {
    return kind == RecordingState::Kind::warming || kind == RecordingState::Kind::recording ||
           kind == RecordingState::Kind::paused;
}
}  // namespace

// An open setup is enough here, while recordingActive() also asks for an active meeting. A session
// that is warming up without one therefore owns the destination but does not count as an active
// recording.
bool PageFacts::sessionOwnsDestination() const { return liveRoute && (setupOpen || running(sessionState)); }

// True implies that active has a value; infoMode(), destinationLocked() and pushedAgenda()
// dereference it on the strength of this.
bool PageFacts::recordingActive() const { return liveRoute && running(sessionState) && active.has_value(); }

InfoMode infoMode(const PageFacts& facts) {
    const LiveLocal fromSession{facts.localDestination.projectId, facts.localDestination.folderId};
    // The order of the tests decides. An open setup comes before a running recording, and both
    // come before the stored record, which may be present on a live page as well.
    if (facts.liveRoute && facts.setupOpen) return fromSession;
    if (facts.recordingActive()) {
        if (facts.active->isLocal) return fromSession;
        return LiveStreamed{facts.active->projectId};
    }
    // With no record yet, the page's own pending choice stands in for a destination.
    if (!facts.stored) return LiveLocal{facts.pendingLiveProjectId, facts.pendingLiveFolderId};
    if (facts.stored->state == StoredMeeting::State::inVellumox) return StoredPushed{facts.stored->projectId};
    return StoredLocal{facts.stored->targetProjectId, facts.stored->targetFolderId};
}

std::optional<std::string> destinationProjectId(const PageFacts& facts) {
    if (facts.sessionOwnsDestination()) return facts.localDestination.projectId;
    if (!facts.stored) return std::nullopt;
    // The chosen target goes before the project the record is filed in: target B with project A
    // gives B, and A shows only while no target is set.
    return facts.stored->targetProjectId ? facts.stored->targetProjectId : facts.stored->projectId;
}

std::optional<AgendaDestination> selectedAgenda(const PageFacts& facts) {
    if (facts.sessionOwnsDestination()) return facts.localDestination.agenda;
    return facts.stored ? facts.stored->targetAgenda : std::nullopt;
}

// Three things fix the destination: a push or move in progress, a record that already has an
// agenda in the service, and a recording that streams there. A local recording stays open to
// change.
bool destinationLocked(const PageFacts& facts) {
    if (facts.infoBusy) return true;
    if (facts.stored && facts.stored->agendaId) return true;
    return facts.recordingActive() && !facts.active->isLocal;
}

std::optional<AgendaTarget> pushedAgenda(const PageFacts& facts) {
    // Both ids are needed for a target, so a filed record without an agenda falls through to the
    // streaming recording.
    if (facts.stored && facts.stored->state == StoredMeeting::State::inVellumox && facts.stored->projectId &&
        facts.stored->agendaId)
        return AgendaTarget{*facts.stored->projectId, *facts.stored->agendaId};
    if (facts.recordingActive() && !facts.active->isLocal)
        return AgendaTarget{facts.active->projectId, facts.active->agendaId};
    return std::nullopt;
}

namespace {
bool foreignOrigin(const PageFacts& facts, const std::string& webBase) {
    // A record without an origin counts as belonging here. The comparison is exact, so both
    // addresses must be written alike, down to a closing slash.
    return facts.stored && facts.stored->webOrigin && *facts.stored->webOrigin != webBase;
}
}  // namespace

std::optional<AgendaTarget> attendeeTarget(const PageFacts& facts, const std::string& webBase) {
    // This comes first so that neither a chosen nor a filed agenda of another installation is
    // looked up on the current one.
    if (foreignOrigin(facts, webBase)) return std::nullopt;
    // A choice made on the page wins over the agenda the meeting is already filed under.
    if (const auto agenda = selectedAgenda(facts)) return AgendaTarget{agenda->projectId, agenda->agendaId};
    return pushedAgenda(facts);
}

std::string attendeesUnavailableMessage(const PageFacts& facts, const std::string& webBase) {
    if (foreignOrigin(facts, webBase)) return "Open this meeting in its original Vellumox server to manage attendees.";
    return "Choose an agenda to manage its attendees.";
}

// ---- Texts ------------------------------------------------------------------

std::string infoStateLine(const InfoMode& mode, const std::optional<AgendaDestination>& agenda, bool storedInService,
                          const NameOf& projectName, const NameOf& folderName) {
    // An agenda settles the sentence before any project or folder is looked at. "Saved to" needs
    // the mode as well as the flag, since a live session can hide a stored record that is already
    // in the service.
    if (agenda) {
        if (storedInService && std::holds_alternative<StoredPushed>(mode)) return "Saved to " + agenda->title + ".";
        return "Selected: " + agenda->title + ". Review the recording, then Save to Vellumox.";
    }
    const auto project = modeProject(mode);
    const auto name = project ? projectName(project) : std::nullopt;
    // Kept as a callable so the folder is looked up only in the sentences that name it. Without a
    // known name it reads "Recordings".
    const auto folder = [&] { return folderName(modeFolder(mode)).value_or("Recordings"); };
    if (std::holds_alternative<LiveStreamed>(mode) || std::holds_alternative<StoredPushed>(mode))
        return "Lives in " + name.value_or("Vellumox") + ".";
    if (std::holds_alternative<LiveLocal>(mode)) {
        if (!name) return "Recording on this computer. Stop to review and trim before saving to Vellumox.";
        return "Destination: " + *name + " / " + folder() + ". Review after stopping, then save to Vellumox.";
    }
    if (!name) return "On this computer only. Choose a destination, review, then Save to Vellumox.";
    return "Destination: " + *name + " / " + folder() + ". Ready when you choose Save to Vellumox.";
}

std::string failureMessage(const std::string& prefix, const std::string& description) {
    constexpr std::size_t kLimit = 120;
    // The ellipsis comes on top of the limit: a description of 121 characters is shown as 120 and
    // "…".
    if (vd::unicode::characterCount(description) <= kLimit) return prefix + description;
    return prefix + vd::unicode::firstCharacters(description, kLimit) + "\u2026";
}

std::string cutLabel(const std::string& text, std::size_t limit) {
    // Limit 0 means uncut and also keeps limit - 1 from wrapping around. Here the ellipsis counts
    // towards the limit: 20 characters with limit 16 become 15 and "…".
    if (limit == 0 || vd::unicode::characterCount(text) <= limit) return text;
    return vd::unicode::firstCharacters(text, limit - 1) + "\u2026";
}

// ---- Records after a choice ---------------------------------------------------

std::optional<std::string> storedFolder(const std::optional<std::string>& folderId) {
    if (!folderId || *folderId == panel::kDefaultFolderId) return std::nullopt;
    return folderId;
}

StoredMeeting withAgendaChoice(StoredMeeting record, const std::optional<AgendaDestination>& choice) {
    record.targetAgenda = choice;
    if (choice) {
        // The agenda brings its project along, and a folder chosen earlier is dropped.
        record.targetProjectId = choice->projectId;
        record.targetFolderId.reset();
    }
    return record;
}

StoredMeeting withDestination(StoredMeeting record, const std::string& projectId,
                              const std::optional<std::string>& folderId) {
    // Worked out before targetProjectId is overwritten, since it compares with the old project.
    // The folder is tested as passed in: picking the default folder drops the agenda too, although
    // storedFolder() then stores none.
    const bool keepAgenda = record.targetProjectId == projectId && !folderId;
    if (!keepAgenda) record.targetAgenda.reset();
    record.targetProjectId = projectId;
    record.targetFolderId = storedFolder(folderId);
    return record;
}

// ---- Lists --------------------------------------------------------------------

std::vector<ProjectSummary> projectMatches(const std::vector<ProjectSummary>& projects, const std::string& query) {
    // Trimmed before the test for empty, so a query of blanks lists all projects instead of
    // searching for a space.
    const std::string needle = composed(trimmedSpaces(QString::fromStdString(query)).toStdString());
    if (needle.empty()) return projects;
    std::vector<ProjectSummary> out;
    for (const auto& p : projects) {
        if (vd::unicode::containsIgnoringCase(composed(p.name), needle) ||
            (p.code && vd::unicode::containsIgnoringCase(composed(*p.code), needle)))
            out.push_back(p);
    }
    return out;
}

std::vector<AgendaNoteOption> agendaMatches(const std::vector<AgendaNoteOption>& notes, const std::string& query) {
    // Composed like the titles and paths below; otherwise an accent written in two code points
    // would miss its match.
    const std::string needle = composed(vd::unicode::trimWhitespace(query));
    if (needle.empty()) return notes;
    std::vector<AgendaNoteOption> out;
    for (const auto& n : notes) {
        if (vd::unicode::containsIgnoringCase(composed(n.title), needle) ||
            vd::unicode::containsIgnoringCase(composed(n.folderPath), needle))
            out.push_back(n);
    }
    return out;
}

std::vector<FolderOption> folderLevel(const std::optional<FolderPicker>& picker,
                                      const std::optional<std::string>& parentId) {
    std::vector<FolderOption> level;
    if (!picker) return level;
    for (const auto& f : picker->folders)
        if (f.parentId == parentId) level.push_back(f);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits sort as characters, which puts "10" before "2".
    collator.setNumericMode(false);
    std::stable_sort(level.begin(), level.end(), [&](const FolderOption& a, const FolderOption& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return level;
}

// ---- Project tiles ------------------------------------------------------------

std::string tileCode(const ProjectSummary& project) {
    // An unnamed code falls back to the name, whose three characters are taken before trimming: "
    // ab c" gives " ab" and then "AB". The second cut is for longer codes and for letters that
    // grow when upper-cased.
    const std::string start = project.code ? *project.code : vd::unicode::firstCharacters(project.name, 3);
    return vd::unicode::firstCharacters(vd::unicode::uppercased(vd::unicode::trimSpacesAndTabs(start)), 3);
}

std::optional<std::string> tileLogoAddress(const std::optional<std::string>& icon, const std::string& apiBase) {
    if (!icon || icon->empty()) return std::nullopt;
    std::string address;
    if (icon->starts_with("http")) {
        address = *icon;
    } else if (icon->starts_with("/")) {
        std::string origin = apiBase;
        // Searches from the start after each removal, so an occurrence formed by joining the two
        // ends goes too: "/api/api/v1/v1" becomes "/api/v1" and then nothing. Each round shortens
        // the text, so the loop ends.
        for (auto at = origin.find("/api/v1"); at != std::string::npos; at = origin.find("/api/v1"))
            origin.erase(at, 7);
        address = origin + *icon;
    } else {
        return std::nullopt;
    }
    // The prefix test above also lets through words that merely begin with "http"; they are
    // stopped here.
    if (!isWebAddress(address)) return std::nullopt;
    return address;
}

std::optional<std::string> agendaWebLink(const std::string& origin, const std::string& noteId) {
    const std::string address = origin + "/note/agenda/" + noteId;
    if (!isWebAddress(address)) return std::nullopt;
    return address;
}

// ---- The project chip -----------------------------------------------------------

ChipTexts chipTexts(ChipPlace place, const std::optional<std::string>& destination,
                    const std::optional<std::string>& name, const InfoMode& mode, double pageWidth,
                    const std::optional<std::string>& selectedFolderLabel, const NameOf& folderName,
                    bool storedInService) {
    const bool wide = pageWidth >= kWidePageWidth;
    ChipTexts texts;
    std::string label;
    // A destination whose name is unknown reads "Project" at any width; the invitation to choose
    // appears only on a wide page without a destination.
    if (name) label = *name;
    else if (!destination && wide) label = "Choose a project";
    else label = "Project";
    texts.label = cutLabel(label, wide ? 30 : 16);
    if (destination) {
        // The label known so far goes before the look-up, and "chosen folder" covers an id that
        // has no name yet. Without a folder, or in a mode that takes none, it reads "Recordings".
        const auto folder = modeFolder(mode);
        if (allowsFolders(mode) && folder)
            texts.folderLabel =
                selectedFolderLabel ? *selectedFolderLabel : folderName(folder).value_or("chosen folder");
        else texts.folderLabel = "Recordings";
    }
    texts.showFolderOnChip = place == ChipPlace::setup && wide && texts.folderLabel.has_value();
    // Uses the label already cut, so a long project name is shortened in the help as well.
    texts.help = texts.folderLabel ? "Saves to " + texts.label + " \u203A " + *texts.folderLabel + ". Click to change."
                                   : "Choose the project and save location for this recording";
    if (storedInService) texts.afterStatus = "Saved in Vellumox";
    else if (destination) texts.afterStatus = "On this computer \u00B7 not saved yet";
    else texts.afterStatus = "On this computer \u00B7 pick a project";
    return texts;
}

}  // namespace vd::app::workspace::info

// The files beside a meeting's record for its notes: the notes text and
// HTML, the web editor's state, the marked items, the co-editing memo and
// the mark of notes the service has not taken yet.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "app/Meetings/Library/MeetingFileRules.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/core/FileUtil.hpp"
#include "app/core/Log.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/text/Text.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using meeting_files::keepUnreadableAside;
using meeting_files::kPendingNotesSuffix;
using meeting_files::kSetAsideTag;

// Each file handled here is named from the meeting's id plus a fixed suffix, and an id that is not
// a plain name is refused before it is joined to the folder. The readers other than notesHTML turn
// a failed read or decode into an empty result. Because that hides an unreadable file from the
// caller, the savers other than saveNotesHTML first move such a file aside, then replace it
// atomically. Marker writes also hold the records lock, so that modifyMarkers can read, change and
// save as one step.
bool readsAsText(std::string_view bytes) { return vd::text::isValidUtf8(bytes); }

}  // namespace

// Empty text may mean no notes, notes over the size limit or a failed read; a caller cannot tell
// which.
std::string MeetingStore::notes(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return {};
    try {
        return paths::readRegularFile(folder / (id + ".notes.md"), kMaxNotesBytes);
    } catch (const std::exception&) {
        return {};
    }
}

// Unlike notes(), this tells absence from failure: no entry by that name gives nullopt, while a
// failed read of an existing one reaches the caller as an exception.
std::optional<std::string> MeetingStore::notesHTML(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + ".notes.html");
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present and goes on to the read instead of passing for no notes.
    if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
    return paths::readRegularFile(file, kMaxNotesBytes);
}

// The old HTML is replaced without being checked or set aside, and its suffix is not among those
// whose set-aside copies MeetingStore::remove looks for.
void MeetingStore::saveNotesHTML(const fs::path& folder, const std::string& id, const std::string& html) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    paths::writeFileAtomically(folder / (id + ".notes.html"), html);
}

void MeetingStore::saveNotes(const fs::path& folder, const std::string& id, const std::string& markdown) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + ".notes.md");
    // Has to come before the write, which replaces the file: notes() gives empty text for a file
    // it could not read, so the text saved here may know nothing of what that file held.
    keepUnreadableAside(file, kMaxNotesBytes, readsAsText, id, "notes");
    paths::writeFileAtomically(file, markdown);
}

void MeetingStore::saveNotesState(const fs::path& folder, const std::string& id, const std::string& state) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + ".notes.ystate");
    keepUnreadableAside(file, kMaxNotesBytes, readsAsText, id, "notes editor's state");
    paths::writeFileAtomically(file, state);
}

std::optional<std::string> MeetingStore::notesState(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return std::nullopt;
    try {
        return paths::readRegularFile(folder / (id + ".notes.ystate"), kMaxNotesBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The list decodes as a whole: one item that does not fit, such as a kind MarkerKindCodec does not
// know, makes the result empty rather than one marker shorter.
std::vector<MeetingMarker> MeetingStore::markers(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return {};
    try {
        return json::strictGet<std::vector<MeetingMarker>>(
            json::parse(paths::readRegularFile(folder / (id + ".markers.json"), kMaxRecordBytes)));
    } catch (const std::exception&) {
        return {};
    }
}

void MeetingStore::saveMarkers(const fs::path& folder, const std::string& id,
                                 const std::vector<MeetingMarker>& markers) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + ".markers.json");
    // modifyMarkers already holds this lock when it calls here, which works only because the mutex
    // is recursive.
    std::lock_guard hold(meeting_files::recordsLock());
    // Readers take a file they cannot read for no markers, so the list
    // saved here may lack every marker that file held: it is kept beside
    // as "<id>.markers.json.bad" rather than written over.
    if (const auto aside = files::prepareToReplace(file, json::decodesStrictly<std::vector<MeetingMarker>>,
                                                   kSetAsideTag, std::chrono::hours(24))) {
        Log::line("library: kept the unreadable markers of " + id + " as " + aside->filename().string());
    }
    paths::writeFileAtomically(file, nlohmann::json(markers).dump());
}

std::vector<MeetingMarker> MeetingStore::modifyMarkers(const fs::path& folder, const std::string& id,
                                                       const std::function<bool(std::vector<MeetingMarker>&)>& change) {
    // Held from the read to the save, so that no other holder of the lock can save a list in
    // between and have it overwritten by this one.
    std::lock_guard hold(meeting_files::recordsLock());
    std::vector<MeetingMarker> list = markers(folder, id);
    // The callback's result decides whether the file is written. On false the file stays as it
    // was, yet the returned list still shows whatever the callback did to it.
    if (change(list)) saveMarkers(folder, id, list);
    return list;
}

std::optional<NotesSyncMemo> MeetingStore::notesSyncMemo(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return std::nullopt;
    try {
        return json::strictGet<NotesSyncMemo>(
            json::parse(paths::readRegularFile(folder / (id + ".notes.sync.json"), kMaxRecordBytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MeetingStore::saveNotesSyncMemo(const fs::path& folder, const std::string& id, const NotesSyncMemo& memo) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + ".notes.sync.json");
    keepUnreadableAside(file, kMaxRecordBytes, json::decodesStrictly<NotesSyncMemo>, id, "co-editing memo");
    paths::writeFileAtomically(file, nlohmann::json(memo).dump());
}

std::optional<PendingNotes> MeetingStore::pendingNotes(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return std::nullopt;
    try {
        return json::strictGet<PendingNotes>(
            json::parse(paths::readRegularFile(folder / (id + kPendingNotesSuffix), kMaxRecordBytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MeetingStore::savePendingNotes(const fs::path& folder, const std::string& id, const PendingNotes& mark) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + kPendingNotesSuffix);
    keepUnreadableAside(file, kMaxRecordBytes, json::decodesStrictly<PendingNotes>, id, "pending notes mark");
    paths::writeFileAtomically(file, nlohmann::json(mark).dump());
}

// A refused id and a failed removal are both silent, so the mark may still be there afterwards and
// allPendingNotes would list it again.
void MeetingStore::removePendingNotes(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return;
    std::error_code error;
    fs::remove(folder / (id + kPendingNotesSuffix), error);
}

std::vector<std::pair<std::string, PendingNotes>> MeetingStore::allPendingNotes(const fs::path& folder) {
    std::vector<std::pair<std::string, PendingNotes>> out;
    std::error_code error;
    // The error_code forms keep the walk from throwing: a folder that does not open gives an empty
    // list, and an error on the way ends it with the marks found so far. The order is the
    // directory's own.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kPendingNotesSuffix)) continue;
        const std::string id = name.substr(0, name.size() - std::string_view(kPendingNotesSuffix).size());
        // A file named by the suffix alone gives an empty id, which pendingNotes refuses; a mark
        // that does not decode is passed over in the same way.
        if (auto mark = pendingNotes(folder, id)) out.emplace_back(id, std::move(*mark));
    }
    return out;
}

}  // namespace vd::app

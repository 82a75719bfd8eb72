// The steps of a filed meeting: its notes into the agenda, its speaker
// names onto the recording, its approved tasks into the project.

#include <algorithm>
#include <set>

#include "app/Meetings/Pusher/MeetingPusher.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace fs = std::filesystem;

namespace {

// The section heading of notes appended to an agenda that had content.
constexpr const char* kNotesSectionHeading = "<hr><h2>Meeting notes</h2>";

// DOCUMENT with the one occurrence of OLD replaced by NEW; none when OLD
// does not occur exactly once.
std::optional<std::string> replacingOnce(const std::string& document, const std::string& old, const std::string& now) {
    const std::size_t first = document.find(old);
    if (first == std::string::npos) return std::nullopt;
    if (document.find(old, first + old.size()) != std::string::npos) return std::nullopt;
    return document.substr(0, first) + now + document.substr(first + old.size());
}

// When a notes file was last written; none when that cannot be read.
std::optional<std::chrono::system_clock::time_point> modifiedAt(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written));
}

std::optional<SpeakerPerson> personOf(const std::optional<StoredMeeting::People>& people, const std::string& key) {
    if (!people) return std::nullopt;
    const auto it = people->find(key);
    return it == people->end() ? std::nullopt : std::optional<SpeakerPerson>(it->second);
}

}  // namespace

StoredMeeting MeetingPusher::notesOf(const StoredMeeting& meeting) {
    if (!meeting.projectId || !meeting.agendaId) return meeting;
    auto& api = *services_->api;
    const fs::path folder = services_->directory();
    const std::string& projectId = *meeting.projectId;
    const std::string& agendaId = *meeting.agendaId;

    const std::optional<std::string> html = MeetingStore::notesHTML(folder, meeting.id);
    const auto memo = MeetingStore::notesSyncMemo(folder, meeting.id);
    if (memo && memo->room == "agenda_" + agendaId) {
        // Co-edited live: the service's document is sent over only while
        // it is still the one the live sync last agreed on.
        if (!html || html == memo->baseHTML) return meeting;
        const std::string agenda = api.agendaContent(projectId, agendaId).value_or("");
        if (!memo->baseHTML || agenda != *memo->baseHTML) throw NotesConflict();
        api.saveAgendaContent(projectId, agendaId, *html);
        MeetingStore::saveNotesSyncMemo(folder, meeting.id, NotesSyncMemo{memo->room, *html});
        return meeting;
    }

    const std::string markdown = MeetingStore::notes(folder, meeting.id);
    if (!html && vd::unicode::trimWhitespace(markdown).empty()) return meeting;
    if (meeting.notesPushedAt) {
        const auto written = modifiedAt(folder / (meeting.id + (html ? ".notes.html" : ".notes.md")));
        if (!written || *written <= *meeting.notesPushedAt) return meeting;
    }
    const std::string block = html ? *html : services_->agendaHTML(markdown, MeetingStore::markers(folder, meeting.id));

    const std::string agenda = api.agendaContent(projectId, agendaId).value_or("");
    std::string document;
    if (meeting.notesPushedHTML && !meeting.notesPushedHTML->empty()) {
        // Only the block pushed last time is ours to replace; what others
        // wrote around it stays.
        auto replaced = replacingOnce(agenda, *meeting.notesPushedHTML, block);
        if (!replaced) throw NotesConflict();
        document = std::move(*replaced);
    } else if (!meeting.notesPushedAt) {
        document = vd::unicode::trimWhitespace(agenda).empty() ? block : agenda + kNotesSectionHeading + block;
    } else {
        throw NotesConflict();
    }
    api.saveAgendaContent(projectId, agendaId, document);

    StoredMeeting pushed = meeting;
    // In whole seconds, as the record stores it: the record returned is
    // the one saved, and an edit in the second of the push counts as later.
    pushed.notesPushedAt = std::chrono::floor<std::chrono::seconds>(services_->now());
    pushed.notesPushedHTML = block;
    return *MeetingStore::modify(
        folder, meeting.id,
        [&](StoredMeeting& record) {
            record.notesPushedAt = pushed.notesPushedAt;
            record.notesPushedHTML = pushed.notesPushedHTML;
        },
        pushed);
}

void MeetingPusher::tasksOf(const StoredMeeting& meeting) {
    auto& api = *services_->api;
    const fs::path folder = services_->directory();
    if (!meeting.projectId) return;
    // The title the page may have changed since the push began; the
    // service's identifiers are the caller's.
    const std::string title =
        MeetingStore::tryLoad(folder, meeting.id).value_or(meeting).title;
    // Read again after every task: a task the user approves, edits or adds
    // meanwhile goes as it is then, and marking one sent keeps the rest of
    // the file as the page last wrote it.
    std::vector<MeetingMarker> markers = MeetingStore::markers(folder, meeting.id);
    std::set<std::string> tried;
    std::vector<std::string> failures;
    for (;;) {
        const auto next = std::find_if(markers.begin(), markers.end(), [&](const MeetingMarker& m) {
            return m.kind == MeetingMarker::Kind::task && m.approved && !m.sent && !tried.contains(m.id);
        });
        if (next == markers.end()) break;
        const MeetingMarker marker = *next;
        tried.insert(marker.id);
        const TaskBodies bodies = services_->taskBodies(marker, title);
        try {
            if (meeting.agendaId) {
                api.fileFollowUp(*meeting.projectId, *meeting.agendaId, marker.id, bodies.followUp);
            } else {
                api.createTask(*meeting.projectId, bodies.task);
            }
        } catch (const std::exception& error) {
            failures.push_back("“" + marker.text + "”: " + error.what());
            markers = MeetingStore::markers(folder, meeting.id);
            continue;
        }
        // Marked before the next call, so a task is never sent twice.
        try {
            markers = MeetingStore::modifyMarkers(folder, meeting.id, [&](std::vector<MeetingMarker>& list) {
                const auto it = std::find_if(list.begin(), list.end(),
                                             [&](const MeetingMarker& m) { return m.id == marker.id; });
                if (it != list.end() && it->sent) return false;
                // Not in the file (removed meanwhile, or the file no longer
                // reads): the list is written back as it stands, so a
                // folder that is gone fails here as the marking would.
                if (it != list.end()) it->sent = true;
                return true;
            });
        } catch (const std::exception& error) {
            // The later tasks are not tried (their sending could not be
            // recorded); the failures so far are still the user's to know.
            if (failures.empty()) throw;
            throw FollowUpsFailed(std::move(failures), std::string(error.what()));
        }
    }
    if (!failures.empty()) throw FollowUpsFailed(std::move(failures));
}

StoredMeeting MeetingPusher::speakerNamesOf(const StoredMeeting& meeting) {
    const fs::path folder = services_->directory();
    // The names as the page last saved them, not as the push found them.
    StoredMeeting fresh = MeetingStore::tryLoad(folder, meeting.id).value_or(meeting);
    // The service's identifiers are the caller's (the record it filed).
    if (!meeting.projectId || !meeting.agendaId || !meeting.recordingId || !fresh.speakerNames ||
        fresh.speakerNames->empty())
        return fresh;
    auto& api = *services_->api;
    const std::string projectId = *meeting.projectId;
    const std::string agendaId = *meeting.agendaId;
    const std::string recordingId = *meeting.recordingId;

    // A trimmed meeting names only the speakers heard in what it keeps.
    std::optional<std::set<std::string>> kept;
    if (fresh.trim) {
        kept.emplace();
        std::vector<LiveSegment> segments;
        try {
            segments = MeetingStore::loadSegments(folder, meeting.id);
        } catch (const std::exception&) {
        }
        for (const auto& segment : fresh.trim->segments(segments)) kept->insert(segment.speakerKey);
    }

    std::vector<std::string> keys;
    for (const auto& entry : *fresh.speakerNames) keys.push_back(entry.first);
    std::exception_ptr firstError;
    for (const auto& key : keys) {
        if (kept && !kept->contains(key)) continue;
        // The name as the record holds it after the last write here.
        if (!fresh.speakerNames || !fresh.speakerNames->contains(key)) continue;
        const std::string name = fresh.speakerNames->at(key);
        const auto person = personOf(fresh.speakerPeople, key);
        const bool namePushed = fresh.speakerNamesPushed && fresh.speakerNamesPushed->contains(key) &&
                                fresh.speakerNamesPushed->at(key) == name;
        if (namePushed && personOf(fresh.speakerPeoplePushed, key) == person) continue;
        try {
            api.tagSpeaker(projectId, agendaId, recordingId, key, name, person ? person->userId : std::nullopt,
                           person ? person->contactId : std::nullopt);
        } catch (const meetings::APIError& error) {
            if (error.status == 404) {
                if (services_->log)
                    services_->log("speaker tag skipped — Vellumox has no speaker " + key + " on this recording");
            } else if (!firstError) {
                firstError = std::current_exception();
            }
            continue;
        } catch (const std::exception&) {
            if (!firstError) firstError = std::current_exception();
            continue;
        }
        // What was sent is what counts as pushed: a name changed since is
        // sent by the next push.
        const auto markPushed = [&](StoredMeeting& record) {
            if (!record.speakerNamesPushed) record.speakerNamesPushed.emplace();
            (*record.speakerNamesPushed)[key] = name;
            StoredMeeting::People pushedPeople = record.speakerPeoplePushed.value_or(StoredMeeting::People{});
            if (person) {
                pushedPeople[key] = *person;
            } else {
                pushedPeople.erase(key);
            }
            record.speakerPeoplePushed =
                pushedPeople.empty() ? std::nullopt : std::optional<StoredMeeting::People>(std::move(pushedPeople));
        };
        StoredMeeting fallback = fresh;
        markPushed(fallback);
        fresh = *MeetingStore::modify(folder, meeting.id, markPushed, fallback);
    }
    if (firstError) std::rethrow_exception(firstError);
    return fresh;
}

}  // namespace vd::app

// The steps of a filed meeting: its notes into the agenda, its speaker
// names onto the recording, its approved tasks into the project.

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
    MeetingStore::update(folder, pushed);
    return pushed;
}

void MeetingPusher::tasksOf(const StoredMeeting& meeting) {
    if (!meeting.projectId) return;
    auto& api = *services_->api;
    const fs::path folder = services_->directory();
    std::vector<MeetingMarker> markers = MeetingStore::markers(folder, meeting.id);
    std::vector<std::string> failures;
    for (auto& marker : markers) {
        if (marker.kind != MeetingMarker::Kind::task || !marker.approved || marker.sent) continue;
        const TaskBodies bodies = services_->taskBodies(marker, meeting.title);
        try {
            if (meeting.agendaId) {
                api.fileFollowUp(*meeting.projectId, *meeting.agendaId, marker.id, bodies.followUp);
            } else {
                api.createTask(*meeting.projectId, bodies.task);
            }
        } catch (const std::exception& error) {
            failures.push_back("“" + marker.text + "”: " + error.what());
            continue;
        }
        // Marked before the next call, so a task is never sent twice.
        marker.sent = true;
        try {
            MeetingStore::saveMarkers(folder, meeting.id, markers);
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
    if (!meeting.projectId || !meeting.agendaId || !meeting.recordingId || !meeting.speakerNames ||
        meeting.speakerNames->empty())
        return meeting;
    auto& api = *services_->api;
    const fs::path folder = services_->directory();

    // A trimmed meeting names only the speakers heard in what it keeps.
    std::optional<std::set<std::string>> kept;
    if (meeting.trim) {
        kept.emplace();
        std::vector<LiveSegment> segments;
        try {
            segments = MeetingStore::loadSegments(folder, meeting.id);
        } catch (const std::exception&) {
        }
        for (const auto& segment : meeting.trim->segments(segments)) kept->insert(segment.speakerKey);
    }

    StoredMeeting working = meeting;
    std::exception_ptr firstError;
    for (const auto& [key, name] : *meeting.speakerNames) {
        if (kept && !kept->contains(key)) continue;
        const auto person = personOf(meeting.speakerPeople, key);
        const bool namePushed = working.speakerNamesPushed && working.speakerNamesPushed->contains(key) &&
                                working.speakerNamesPushed->at(key) == name;
        if (namePushed && personOf(working.speakerPeoplePushed, key) == person) continue;
        try {
            api.tagSpeaker(*meeting.projectId, *meeting.agendaId, *meeting.recordingId, key, name,
                           person ? person->userId : std::nullopt, person ? person->contactId : std::nullopt);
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
        if (!working.speakerNamesPushed) working.speakerNamesPushed.emplace();
        (*working.speakerNamesPushed)[key] = name;
        StoredMeeting::People pushedPeople = working.speakerPeoplePushed.value_or(StoredMeeting::People{});
        if (person) {
            pushedPeople[key] = *person;
        } else {
            pushedPeople.erase(key);
        }
        working.speakerPeoplePushed =
            pushedPeople.empty() ? std::nullopt : std::optional<StoredMeeting::People>(std::move(pushedPeople));
        MeetingStore::update(folder, working);
    }
    if (firstError) std::rethrow_exception(firstError);
    return working;
}

}  // namespace vd::app

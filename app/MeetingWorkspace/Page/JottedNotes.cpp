/*
 * Turns text jotted in a panel into a note and sends it down one of three paths: to the attached
 * page, into a waiting list while that meeting's editor is closing, or through the queue to the
 * meeting's files. Parsing comes first, so blank text goes no further. The file path reads,
 * extends and saves the notes inside one queued job, and a failure there comes back through the
 * callback given with the note.
 */
#include "app/MeetingWorkspace/Page/JottedNotes.hpp"

#include <QString>

#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"
#include "app/core/Notifier.hpp"
#include "platform/crypto/Uuid.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace {

namespace {

// PREFIX must be given in lower case, as only TEXT's ASCII letters are folded. "TASK: call Bo"
// with "task:" gives "call Bo"; "task:" alone gives none, so such a note stays plain.
std::optional<std::string> afterPrefix(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != prefix[i]) return std::nullopt;
    }
    std::string rest = vd::unicode::trimWhitespace(text.substr(prefix.size()));
    if (rest.empty()) return std::nullopt;
    return rest;
}

}  // namespace

std::optional<JottedNote> readJottedNote(const std::string& text) {
    JottedNote note;
    note.text = vd::unicode::trimWhitespace(text);
    if (note.text.empty()) return std::nullopt;
    // The text keeps its prefix: "Decision: ship Friday" goes whole into the notes, while the
    // marker holds "ship Friday".
    if (auto task = afterPrefix(note.text, "task:")) note.marker = std::make_pair(MeetingMarker::Kind::task, *task);
    else if (auto decision = afterPrefix(note.text, "decision:"))
        note.marker = std::make_pair(MeetingMarker::Kind::decision, *decision);
    return note;
}

void appendJottedNote(MeetingPageFiles& files, const std::string& id, const JottedNote& note) {
    std::string html = files.notesHTML(id).value_or(std::string());
    QString paragraph = QString::fromStdString(note.text).toHtmlEscaped();
    // Done after the escaping, which would otherwise turn the break tags into visible text.
    paragraph.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    html += "<p>" + paragraph.toStdString() + "</p>";
    // The notes are written before the markers, so if this throws, no marker is stored.
    files.saveNotesHTML(id, html);
    if (note.marker) {
        std::vector<MeetingMarker> markers = files.markers(id);
        MeetingMarker marker;
        marker.id = vd::crypto::Uuid::random().uuidString();
        marker.kind = note.marker->first;
        marker.text = note.marker->second;
        markers.push_back(std::move(marker));
        files.saveMarkers(id, markers);
    }
}

JotRelay::JotRelay(std::shared_ptr<MeetingPageFiles> files, PageFileQueue queue)
    : files_(std::move(files)), queue_(std::move(queue)) {}

void JotRelay::attach(MeetingWorkspaceModel* page) { page_ = page; }

void JotRelay::detach(MeetingWorkspaceModel* page) {
    // A page that detaches after another has attached must not unhook the newer one.
    if (page_ == page) page_ = nullptr;
}

bool JotRelay::jot(const std::string& id, const std::string& text, std::function<void(const std::string&)> failed) {
    const auto note = readJottedNote(text);
    if (!note) return false;
    // Asked before the closing check, so a page that can take the note gets it even while a hold
    // is open.
    if (page_ && page_->takeJottedNote(id, *note)) return true;
    if (closing_.count(id)) {
        held_.push_back({id, *note, std::move(failed)});
        return true;
    }
    append(id, *note, std::move(failed));
    return true;
}

std::function<void()> JotRelay::holdWhileClosing(const std::string& id) {
    // Counted because holds on one meeting may overlap: with two open, the first release leaves 1
    // and files nothing, the second reaches 0 and files the waiting notes.
    ++closing_[id];
    // Keeps a bare pointer to the relay, which must outlive the release.
    return [this, id, released = false]() mutable {
        if (std::exchange(released, true)) return;
        if (--closing_[id] > 0) return;
        closing_.erase(id);
        // Taken out of the list, in the order jotted, before any is appended, so a callback that
        // jots again cannot disturb the loop. Other meetings' notes stay waiting.
        std::vector<Held> mine;
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->id == id) {
                mine.push_back(std::move(*it));
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& held : mine) append(held.id, held.note, std::move(held.failed));
    };
}

void JotRelay::append(const std::string& id, const JottedNote& note, std::function<void(const std::string&)> failed) {
    if (!files_ || !queue_) {
        if (failed) failed("The meeting's files are not there.");
        return;
    }
    // Shared by the two queued steps: the job fills it if the write throws, and the follow-up
    // reads it.
    auto error = std::make_shared<std::optional<std::string>>();
    queue_(
        [files = files_, id, note, error] {
            try {
                appendJottedNote(*files, id, note);
            } catch (const std::exception& e) {
                *error = e.what();
            }
        },
        [error, failed = std::move(failed)] {
            if (*error && failed) failed(**error);
        });
}

std::function<void(const std::string&)> panelJots(std::shared_ptr<JotRelay> relay, RecordingSession& session,
                                                  std::shared_ptr<Notifier> notifier) {
    return [relay = std::move(relay), &session, notifier = std::move(notifier)](const std::string& text) {
        const auto told = [notifier](const std::string& why) {
            if (notifier) notifier->post("Couldn't keep the note", why);
        };
        // Looked up at each call, so a note goes to the recording active when it was jotted.
        // SESSION is held by reference and must outlive the returned function.
        const auto active = session.active();
        if (!active) {
            // The panel has said "Saved": a note with no meeting to go to
            // is lost unless the user hears so, with the text still in mind.
            if (readJottedNote(text)) told(kNoRecordingForNote);
            return;
        }
        relay->jot(active->localId, text, told);
    };
}

}  // namespace vd::app::workspace

/*
 * Keeps a list in memory that belongs to the queue, mirrors it to a JSON file and hands copies to
 * the UI thread. A change made through add or forget runs as one queued job: it alters stored_,
 * writes the file and then publishes. The constructor posts its load before any other job, so
 * later changes build on the list read from disk. The static functions work on the file directly
 * and leave a live store's stored_ as it is.
 */
#include "app/Meetings/Library/RecentMeetingsStore.hpp"

#include <algorithm>

#include "app/core/FileUtil.hpp"
#include "app/core/Log.hpp"
#include "app/core/Settings.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {

using vd::json::Json;

void to_json(Json& j, const RecentMeeting& v) {
    j = Json::object();
    vd::json::put(j, "id", v.id);
    vd::json::putOptional(j, "noteId", v.noteId);
    vd::json::put(j, "projectId", v.projectId);
    vd::json::put(j, "title", v.title);
    vd::json::put(j, "recordedAt", iso8601(v.recordedAt));
    vd::json::putOptional(j, "meetingId", v.meetingId);
}

void from_json(const Json& j, RecentMeeting& v) {
    vd::json::requireObject(j);
    vd::json::require(j, "id", v.id);
    vd::json::optional(j, "noteId", v.noteId);
    vd::json::require(j, "projectId", v.projectId);
    vd::json::require(j, "title", v.title);
    vd::json::optional(j, "meetingId", v.meetingId);
    std::string date;
    vd::json::require(j, "recordedAt", date);
    const auto parsed = parseIso8601(date);
    // One bad date rejects the whole list, not just its entry: load() then returns an empty list,
    // and the next save() finds the file undecodable and keeps it aside.
    if (!parsed)
        throw vd::json::JsonError(vd::json::JsonError::Code::dataCorrupted, "recordedAt", "Expected an ISO 8601 date");
    v.recordedAt = *parsed;
}

std::filesystem::path RecentMeetingsStore::fileURL() { return Settings::directory() / "recent_meetings.json"; }

std::vector<RecentMeeting> RecentMeetingsStore::load() {
    const auto text = files::read(fileURL());
    if (!text) return {};
    try {
        return vd::json::strictGet<std::vector<RecentMeeting>>(vd::json::parse(*text));
    } catch (const std::exception&) {
        return {};
    }
}

void RecentMeetingsStore::save(const std::vector<RecentMeeting>& list) {
    try {
        std::error_code ec;
        if (!vd::paths::createDirectories(Settings::directory(), std::filesystem::perms::owner_all, ec) || ec) {
            throw std::runtime_error("cannot create " + Settings::directory().string() + ": " + ec.message());
        }
        // A list this version cannot read (damaged, or a newer one's) is
        // kept beside as "recent_meetings.json.bad", not replaced.
        if (const auto aside = files::prepareToReplace(
                fileURL(), vd::json::decodesStrictly<std::vector<RecentMeeting>>, "bad", std::chrono::seconds(600))) {
            Log::systemLine("recent_meetings.json could not be read; kept as " + aside->string());
        }
        files::writeAtomically(fileURL(), vd::json::prettyPrinted(Json(list)));
    } catch (const std::exception& e) {
        // The failure stops here, so add() and forget() still publish a change that did not reach
        // the disk.
        Log::systemLine(std::string("failed to save recent meetings: ") + e.what());
    }
}

std::vector<RecentMeeting> RecentMeetingsStore::filed(std::vector<RecentMeeting> list, const RecentMeeting& meeting) {
    // Removing the same id first makes a repeated meeting move to the front instead of appearing
    // twice. With 20 entries, refiling a listed one goes 20, 19, 20 and drops nothing, while a new
    // one makes 21 and the resize drops the last.
    std::erase_if(list, [&](const RecentMeeting& m) { return m.id == meeting.id; });
    list.insert(list.begin(), meeting);
    if (list.size() > kLimit) list.resize(kLimit);
    return list;
}

void RecentMeetingsStore::file(const RecentMeeting& meeting) { save(filed(load(), meeting)); }

RecentMeetingsStore::RecentMeetingsStore() : shared_(std::make_shared<Shared>()) {
    queue_.post([this] {
        stored_ = load();
        publish();
    });
}

// The queue drains first (it is the last member); a publication still on
// its way finds the shared state gone.
RecentMeetingsStore::~RecentMeetingsStore() = default;

void RecentMeetingsStore::publish() {
    // The job carries its own copy of the list and only a weak pointer, so it never reads stored_
    // off the queue and does nothing once the store is destroyed.
    postToUi([weak = weak_, list = stored_] {
        if (auto shared = weak.lock()) shared->list.set(list);
    });
}

Subscription RecentMeetingsStore::observe(std::function<void(const std::vector<RecentMeeting>&)> handler) {
    return shared_->list.observe(std::move(handler));
}

void RecentMeetingsStore::add(const RecentMeeting& meeting) {
    queue_.post([this, meeting] {
        stored_ = filed(std::move(stored_), meeting);
        save(stored_);
        publish();
    });
}

void RecentMeetingsStore::forget(const std::string& meetingId, const std::string& title) {
    queue_.post([this, meetingId, title] {
        // The copy is needed because the next line moves stored_ away; an unchanged list is
        // neither written nor published.
        const auto before = stored_;
        stored_ = forgotten(std::move(stored_), meetingId, title);
        if (stored_ == before) return;
        save(stored_);
        publish();
    });
}

std::vector<RecentMeeting> RecentMeetingsStore::forgotten(std::vector<RecentMeeting> list,
                                                          const std::string& meetingId, const std::string& title) {
    // An entry without a noteId goes entirely; one with a noteId stays but loses its meetingId.
    // For "m1" and title "Plan", an m1 entry with a note survives, renamed "Plan"; an empty title
    // keeps the old one. Entries that have no meetingId never match.
    std::erase_if(list, [&](const RecentMeeting& m) { return m.meetingId == meetingId && !m.noteId; });
    for (RecentMeeting& m : list) {
        if (m.meetingId != meetingId) continue;
        m.meetingId.reset();
        if (!title.empty()) m.title = title;
    }
    return list;
}

}  // namespace vd::app

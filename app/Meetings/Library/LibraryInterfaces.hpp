#pragma once

// What the rest of the program uses of the meeting library: the stored
// meetings as an observable list with their loads, saves, deletion and
// maintenance; the meeting document the meeting views observe; the
// recent-meetings list of the status menu; and the store's records and
// folder rules, the kept range of a recording and its speech envelope.
// Abstract classes and value types only, besides the store's file
// operations and the envelope's reader.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Library/MeetingDocument.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Library/SpeechEnvelope.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app {

// A list of stored meetings that is shared, never copied, once made.
using MeetingList = std::shared_ptr<const std::vector<StoredMeeting>>;

// Why the recordings folder could not be made or listed: the folder (empty
// when the error does not say) and the reason the system gave.
struct ListingFailure {
    std::filesystem::path folder;
    std::string reason;
    bool operator==(const ListingFailure&) const = default;
};

// The meetings of the recordings folder. Every call returns at once: the
// work runs in order on the library's own queue, and handlers and DONE run
// on the UI thread, only while the library lives.
class StoredMeetings {
public:
    virtual ~StoredMeetings() = default;

    // The readable meetings, newest first: the current list at once, then
    // each change (after a save, a delete, maintenance or refresh()).
    virtual Subscription observeMeetings(std::function<void(const std::vector<StoredMeeting>&)> handler) = 0;
    // The same list as one shared snapshot, which a handler may keep
    // without copying it. A library that keeps none makes one of each list.
    virtual Subscription observeMeetingList(std::function<void(const MeetingList&)> handler) {
        return observeMeetings([handler = std::move(handler)](const std::vector<StoredMeeting>& list) {
            handler(std::make_shared<const std::vector<StoredMeeting>>(list));
        });
    }
    // The record files that did not read, last written first: the current
    // list at once, then each change. A library that tells none never calls
    // HANDLER.
    virtual Subscription observeUnreadable(std::function<void(const std::vector<UnreadableRecord>&)> handler) {
        (void)handler;
        return {};
    }
    // While the folder cannot be made or listed (or its listing fails
    // partway), why: the current state at once, then each change, none
    // again after a listing that reads whole. The meetings are then an
    // empty list, which is no word that there are none. A library that
    // tells none never calls HANDLER.
    virtual Subscription observeListingFailure(std::function<void(const std::optional<ListingFailure>&)> handler) {
        (void)handler;
        return {};
    }
    // Lists the folder again (records written by another program).
    virtual void refresh() = 0;

    // The meeting ID with its transcript (an unreadable transcript reads as
    // none); an error when the record is missing or unreadable.
    virtual void open(const std::string& id, std::function<void(Outcome<std::shared_ptr<MeetingDocument>>)> done) = 0;
    // Writes the document's transcript, then its record.
    virtual void save(const MeetingDocument& document, std::function<void(Outcome<void>)> done) = 0;
    // Removes the meeting with its media and notes; an unknown id removes
    // nothing. A failure goes to the log.
    virtual void remove(const std::string& id, std::function<void()> done) = 0;
    // As remove(), DONE getting what failed: a record that does not read,
    // or the files that stayed (named in the error; the meeting is kept
    // while media of it stay). A library that tells no failures removes
    // as remove() does.
    virtual void removeMeeting(const std::string& id, std::function<void(Outcome<void>)> done) {
        remove(id, [done = std::move(done)] {
            if (done) done(Outcome<void>{});
        });
    }
    // Removes the meeting's screen recording and clips, then rewrites its
    // record without those that are gone, then reads the record again:
    // DONE gets it, none when it no longer reads; with the error naming the
    // files that stayed (the record still names them), or the rewrite's,
    // the value is the record as it then stands.
    virtual void removeVideo(const std::string& id,
                             std::function<void(Outcome<std::optional<StoredMeeting>>)> done) = 0;
    // Files a meeting that has just been recorded: writes its transcript,
    // then its record, then removes its recording memo. DONE gets the error
    // when the record was not written.
    virtual void add(const StoredMeeting& meeting, const std::vector<LiveSegment>& segments,
                     std::function<void(Outcome<void>)> done) = 0;
    // Changes the record of ID with CHANGE and writes it, keeping the media
    // fields on disk; DONE gets false when there is no readable record (and
    // nothing was written), or the write's error.
    virtual void update(const std::string& id, std::function<void(StoredMeeting&)> change,
                        std::function<void(Outcome<bool>)> done) = 0;
    // Compresses the meeting's tracks, then compacts its screen clips, in
    // the background; logs what that freed.
    virtual void compact(const std::string& id) = 0;
    // The track files of the recording under way (bare names): the launch
    // sweep never takes them for a recording that was never filed.
    virtual void setTracksInUse(std::vector<std::string> names) = 0;
    // Keeps what the recording ID under way has been given (its memo) beside
    // its tracks, in order with the library's other writes; add() of its
    // meeting removes it. A library that keeps no memos ignores it.
    virtual void keepRecordingMemo(const std::string& id, const RecordingMemo& memo) {
        (void)id;
        (void)memo;
    }
    // Keeps the live transcript of the recording ID under way as its
    // transcript file, in order with the library's other writes; add() of
    // its meeting writes the final one over it. A failure goes to the log.
    virtual void keepLiveTranscript(const std::string& id, std::vector<LiveSegment> segments) {
        (void)id;
        (void)segments;
    }
    // The launch-time upkeep of the folder: interrupted tracks repaired,
    // leftovers of compaction reclaimed, recordings that never got a record
    // filed, video past retention removed and clips compacted. Blocking
    // work, run in the background; DONE runs on the UI thread.
    virtual void runMaintenance(std::function<void()> done) = 0;
};

// One entry of the status menu's recent meetings.
struct RecentMeeting {
    std::string id;  // the meeting's agenda id in the service
    std::optional<std::string> noteId;
    std::string projectId;
    std::string title;  // "Meeting — " and the start time
    std::chrono::system_clock::time_point recordedAt;
    // The meeting's id in this computer's library: a meeting kept here opens
    // on its page (one not in the service has its id as its id too).
    std::optional<std::string> meetingId;

    bool operator==(const RecentMeeting&) const = default;

    // The entry of a stored meeting filed in the service under TITLE;
    // nothing when the record lacks the service's ids or the start.
    static std::optional<RecentMeeting> of(const StoredMeeting& meeting, std::string title) {
        if (!meeting.agendaId || !meeting.projectId) return std::nullopt;
        return RecentMeeting{*meeting.agendaId, meeting.noteId,    *meeting.projectId,
                             std::move(title),  meeting.startedAt, meeting.id};
    }

    // "2 hr. ago", "in 5 min.", "3 days ago": DATE relative to NOW, in the
    // largest unit it spans, to the nearest whole one (1 min. 59 s reads
    // "2 min.", 59 min. 40 s "1 hr."; exactly half goes down).
    static std::string relative(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now) {
        const double delta = std::chrono::duration<double>(date - now).count();
        const double span = std::fabs(delta);
        struct Unit {
            double seconds;
            const char* one;
            const char* many;
        };
        static const Unit units[] = {
            {365.0 * 86400, "yr.", "yr."}, {30.0 * 86400, "mo.", "mo."}, {7.0 * 86400, "wk.", "wk."},
            {86400, "day", "days"},        {3600, "hr.", "hr."},         {60, "min.", "min."},
            {1, "sec.", "sec."},
        };
        if (span < 1.0) return "now";
        for (std::size_t i = 0; i < std::size(units); ++i) {
            const Unit& u = units[i];
            if (span < u.seconds) continue;
            long n = static_cast<long>(std::ceil(span / u.seconds - 0.5));
            const Unit* shown = &u;
            // Rounded up to a whole larger unit, it is said in that unit.
            if (i > 0 && n * u.seconds >= units[i - 1].seconds) {
                shown = &units[i - 1];
                n = 1;
            }
            const std::string amount = std::to_string(n) + " " + (n == 1 ? shown->one : shown->many);
            return delta < 0 ? amount + " ago" : "in " + amount;
        }
        return "now";
    }
};

// The last meetings that reached review, newest first, for the status menu.
class RecentMeetings {
public:
    virtual ~RecentMeetings() = default;
    // The list at once, then each change, on the UI thread.
    virtual Subscription observe(std::function<void(const std::vector<RecentMeeting>&)> handler) = 0;
    // Puts MEETING first, dropping an entry with the same id; keeps the
    // newest twenty.
    virtual void add(const RecentMeeting& meeting) = 0;
    // The local meeting MEETING_ID was deleted: its entries that open only
    // it go; one filed in the service (whose copy stays) keeps opening that
    // copy, under TITLE when given (the meeting's name as it last was).
    virtual void forget(const std::string& meetingId, const std::string& title) = 0;
};

// What app/Wiring.cpp hands the rest of the program of the library room.
struct LibraryPart {
    // The stored meetings (one owner of the recordings folder for the
    // program); its runMaintenance() is the launch upkeep.
    std::function<std::shared_ptr<StoredMeetings>()> storedMeetings;
    // The status menu's recent meetings (one list for the program).
    std::function<std::shared_ptr<RecentMeetings>()> recentMeetings;
};

}  // namespace vd::app

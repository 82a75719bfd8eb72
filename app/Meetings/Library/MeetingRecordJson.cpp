// The JSON forms of the library's records (a meeting's record, its marked
// items, the notes' memos, a recording's memo) and the dates they carry.

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <tuple>

#include <QUrl>

#include "app/Meetings/Library/MeetingFileRules.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "platform/json/Json.hpp"

namespace vd::app {
namespace {

using Clock = std::chrono::system_clock;

// Turns the library's records into JSON and back. StoredMeeting is converted by hand, because it
// also carries the members it does not know as text in otherMembers, so that loading and saving a
// record does not lose them; the smaller records use field tables, with codecs where a value needs
// its own text form. Dates are written in UTC to the whole second but may be read with an offset.
// kKnownMembers, to_json and from_json have to name the same keys: a new member goes into all
// three.
const char* const kKnownMembers[] = {"id",
                                     "title",
                                     "startedAt",
                                     "durationSeconds",
                                     "quote",
                                     "speakerKeys",
                                     "actionsCount",
                                     "sizeBytes",
                                     "state",
                                     "micFile",
                                     "systemFile",
                                     "systemAudio",
                                     "mixFile",
                                     "screenFile",
                                     "screenClips",
                                     "notesFile",
                                     "projectId",
                                     "agendaId",
                                     "recordingId",
                                     "noteId",
                                     "webOrigin",
                                     "notesPushedAt",
                                     "notesPushedHTML",
                                     "speakerNames",
                                     "speakerNamesPushed",
                                     "speakerPeople",
                                     "speakerPeoplePushed",
                                     "targetProjectId",
                                     "targetFolderId",
                                     "trim",
                                     "targetAgenda",
                                     "filing"};

// A number that JSON cannot carry makes the record unwritable rather than
// turning into null.
void requireFinite(double value, const char* key) {
    if (!std::isfinite(value)) {
        throw json::JsonError(json::JsonError::Code::dataCorrupted, key, "Expected a finite number");
    }
}

// The key travels with the error, so that the message names the member at fault and not only the
// bad date.
std::chrono::system_clock::time_point readDate(const nlohmann::json& j, const char* key) {
    std::string text;
    json::require(j, key, text);
    const auto date = parseIso8601(text);
    if (!date) throw json::JsonError(json::JsonError::Code::dataCorrupted, key, "Expected an ISO 8601 date");
    return *date;
}

}  // namespace

std::string iso8601(Clock::time_point t) {
    // Floor goes to the earlier second on both sides of 1970: half a second before the epoch
    // becomes 23:59:59 of the day before, where plain truncation would give 00:00:00. The fraction
    // is lost, so a time read back can be up to a second earlier than the one written.
    const std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm utc{};
    // gmtime_r fills the caller's struct, where gmtime would share one static buffer between
    // threads.
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<Clock::time_point> parseIso8601(const std::string& text) {
    int y, mo, d, h, mi, s;
    int consumed = 0;
    // %n stores how many characters were matched and is not counted among the six results. The
    // length of 19 turns away shortened fields: "2024-3-05T09:07:02" fills all six numbers but
    // uses only 18 characters.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6 ||
        consumed != 19) {
        return std::nullopt;
    }
    // The match above used 19 characters, so the text is at least that long and substr cannot
    // throw. What remains must be the zone alone: a date without one is refused, and so is a
    // fraction, since ".5Z" is neither "Z" nor six characters long.
    const std::string zone = text.substr(19);
    long offset = 0;
    if (zone != "Z") {
        int zh, zm, zc = 0;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
            std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zh, &zm, &zc) != 2 || zc != 5) {
            return std::nullopt;
        }
        // Seconds that local time is ahead of UTC: "+02:00" gives 7200 and "-05:30" gives -19800.
        // It is subtracted below, so 1970-01-02T00:00:00+01:00 comes to 86400 - 3600 = 82800.
        offset = (zh * 3600L + zm * 60L) * (zone[0] == '-' ? -1 : 1);
    }
    // A 60th second is let through for leap seconds; 23:59:60 then counts as the first second of
    // the next day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    const auto day = std::chrono::year(y) / mo / d;
    // The range check above allows day 31 in any month; this one knows the calendar, so 2023-02-29
    // is refused and 2024-02-29 passes.
    if (!day.ok()) return std::nullopt;
    // Counted in seconds first: the clock's nanoseconds hold only the years
    // 1678 to 2261, and a date beyond them is unreadable, not a wrapped
    // number.
    const std::int64_t seconds = std::chrono::sys_seconds(std::chrono::sys_days(day)).time_since_epoch().count() +
                                 h * 3600L + mi * 60L + s - offset;
    using Seconds = std::chrono::duration<std::int64_t>;
    // duration_cast cuts toward zero, so both limits lie within what the clock can hold. With
    // nanoseconds they are 9223372036 and -9223372036 seconds, and a value between them cannot
    // overflow in the conversion at the end.
    constexpr std::int64_t latest = std::chrono::duration_cast<Seconds>(Clock::duration::max()).count();
    constexpr std::int64_t earliest = std::chrono::duration_cast<Seconds>(Clock::duration::min()).count();
    if (seconds > latest || seconds < earliest) return std::nullopt;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(Seconds(seconds)));
}

// In this table and the ones below, the quoted keys are the stored format: a C++ member can be
// renamed freely, but a changed key no longer finds values saved under the old one.
VD_JSON_FIELDS(SpeakerPerson, json::field("userId", &SpeakerPerson::userId),
               json::field("contactId", &SpeakerPerson::contactId))

VD_JSON_FIELDS(ScreenCaptureClip, json::field("id", &ScreenCaptureClip::id),
               json::field("file", &ScreenCaptureClip::file), json::field("sourceName", &ScreenCaptureClip::sourceName),
               json::field("startSeconds", &ScreenCaptureClip::startSeconds),
               json::field("endSeconds", &ScreenCaptureClip::endSeconds),
               json::field("compacted", &ScreenCaptureClip::compacted))

VD_JSON_FIELDS(MarkerTaskFields, json::field("boardId", &MarkerTaskFields::boardId),
               json::field("details", &MarkerTaskFields::details),
               json::field("assigneeUserId", &MarkerTaskFields::assigneeUserId),
               json::field("assigneeContactId", &MarkerTaskFields::assigneeContactId),
               json::field("dueDate", &MarkerTaskFields::dueDate),
               json::field("startDate", &MarkerTaskFields::startDate), json::field("typeId", &MarkerTaskFields::typeId),
               json::field("statusId", &MarkerTaskFields::statusId),
               json::field("priorityId", &MarkerTaskFields::priorityId),
               json::field("tagIds", &MarkerTaskFields::tagIds), json::field("groupId", &MarkerTaskFields::groupId),
               json::field("statusName", &MarkerTaskFields::statusName),
               json::field("priorityName", &MarkerTaskFields::priorityName))

VD_JSON_FIELDS(NotesSyncMemo, json::field("room", &NotesSyncMemo::room),
               json::field("baseHTML", &NotesSyncMemo::baseHTML))
VD_JSON_FIELDS(PendingNotes, json::field("projectId", &PendingNotes::projectId),
               json::field("agendaId", &PendingNotes::agendaId))

VD_JSON_FIELDS(FilingProgress, json::field("agendaRef", &FilingProgress::agendaRef),
               json::field("recordingRef", &FilingProgress::recordingRef),
               json::defaulted("finalized", &FilingProgress::finalized),
               json::field("uploadedFileKey", &FilingProgress::uploadedFileKey))

namespace {

// A marker's kind as its text; any other text is unreadable.
struct MarkerKindCodec {
    static json::Json write(MeetingMarker::Kind kind, std::string_view) {
        switch (kind) {
            case MeetingMarker::Kind::task: return "task";
            case MeetingMarker::Kind::decision: return "decision";
            case MeetingMarker::Kind::quote: return "quote";
        }
        // Reached only by a value that is none of the three enumerators. A kind added to the enum
        // needs a case here and a branch in read, or it comes back as a task.
        return "task";
    }
    // The match is exact, case included, so "Task" is refused. The target is set only on a match
    // and keeps its value when this throws.
    static void read(const json::Json& j, std::string_view key, MeetingMarker::Kind& out) {
        const auto text = json::strictGet<std::string>(j, key);
        if (text == "task") {
            out = MeetingMarker::Kind::task;
        } else if (text == "decision") {
            out = MeetingMarker::Kind::decision;
        } else if (text == "quote") {
            out = MeetingMarker::Kind::quote;
        } else {
            throw json::JsonError(json::JsonError::Code::dataCorrupted, std::string(key),
                                  "Expected task, decision or quote");
        }
    }
};

}  // namespace

VD_JSON_FIELDS(MeetingMarker, json::field("id", &MeetingMarker::id),
               json::field<MarkerKindCodec>("kind", &MeetingMarker::kind), json::field("text", &MeetingMarker::text),
               json::field("approved", &MeetingMarker::approved), json::field("sent", &MeetingMarker::sent),
               json::field("fields", &MeetingMarker::fields), json::field("atMs", &MeetingMarker::atMs))

namespace {

// A date as the library writes them (ISO 8601, UTC, whole seconds).
struct IsoDateCodec {
    static json::Json write(Clock::time_point date, std::string_view) { return iso8601(date); }
    // Goes through the same parser as readDate, so a time with an offset is accepted here too, and
    // is in UTC once the memo is written again.
    static void read(const json::Json& j, std::string_view key, Clock::time_point& out) {
        const auto date = parseIso8601(json::strictGet<std::string>(j, key));
        if (!date)
            throw json::JsonError(json::JsonError::Code::dataCorrupted, std::string(key), "Expected an ISO 8601 date");
        out = *date;
    }
};

}  // namespace

VD_JSON_FIELDS(RecordingMemo, json::field("title", &RecordingMemo::title),
               json::field<IsoDateCodec>("startedAt", &RecordingMemo::startedAt),
               json::field("targetProjectId", &RecordingMemo::targetProjectId),
               json::field("targetFolderId", &RecordingMemo::targetFolderId),
               json::field("targetAgenda", &RecordingMemo::targetAgenda),
               json::field("speakerNames", &RecordingMemo::speakerNames),
               json::field("speakerPeople", &RecordingMemo::speakerPeople),
               json::field("screenClips", &RecordingMemo::screenClips),
               json::field("runningScreenClip", &RecordingMemo::runningScreenClip))

std::vector<std::string> StoredMeeting::audioFiles() const {
    // The microphone's name is added without a check because it is not optional, so this list has
    // at least one entry.
    std::vector<std::string> names{micFile};
    if (systemFile) names.push_back(*systemFile);
    if (mixFile) names.push_back(*mixFile);
    return names;
}

// MeetingStore::removeVideo deletes exactly the files named here, and remove gets them through
// mediaFiles(). A new kind of video file has to be added here, or its files stay on disk after
// both.
std::vector<std::string> StoredMeeting::videoFiles() const {
    std::vector<std::string> names;
    if (screenFile) names.push_back(*screenFile);
    if (screenClips) {
        for (const auto& clip : *screenClips) names.push_back(clip.file);
    }
    return names;
}

std::vector<std::string> StoredMeeting::mediaFiles() const {
    auto names = audioFiles();
    // videoFiles() returns copies, so moving the strings out of its result leaves the record's own
    // names untouched.
    for (auto& name : videoFiles()) names.push_back(std::move(name));
    return names;
}

std::optional<std::string> StoredMeeting::vellumoxURL(const std::string& fallbackOrigin) const {
    if (!noteId) return std::nullopt;
    // The record's origin may hold any text: the browser is sent there only
    // when it is the configured service's own.
    const auto origin = [](const std::string& text) {
        const QUrl url(QString::fromStdString(text));
        // The default port is filled in so that an origin that spells it out equals one that
        // leaves it off. Lower case makes the spelling of scheme and host irrelevant.
        return std::make_tuple(url.scheme().toLower(), url.host().toLower(),
                               url.port(url.scheme() == "http" ? 80 : 443));
    };
    // A missing or foreign origin does not fail the call: the link is then built on the configured
    // one.
    const bool own = webOrigin && origin(*webOrigin) == origin(fallbackOrigin);
    const std::string address = (own ? *webOrigin : fallbackOrigin) + "/note/agenda/" + *noteId;
    // The parsed form only tests the joined text, which is what gets returned. Strict mode reports
    // malformed characters, from the note's id for instance, instead of quietly repairing them; a
    // configured origin without a scheme or host ends in nullopt as well.
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
    return address;
}

void to_json(nlohmann::json& j, const StoredMeeting& value) {
    // These checks come before the output is touched, so a refused record leaves it as it was.
    // MeetingStore encodes before it writes, and so the file on disk stays too.
    requireFinite(value.durationSeconds, "durationSeconds");
    if (value.screenClips) {
        for (const auto& clip : *value.screenClips) {
            requireFinite(clip.startSeconds, "screenClips");
            requireFinite(clip.endSeconds, "screenClips");
        }
    }
    if (value.trim) {
        requireFinite(value.trim->start, "trim");
        requireFinite(value.trim->end, "trim");
    }
    // The unknown members form the base, and the known ones are laid over them. With exceptions
    // off, text that does not parse yields a discarded value, which is no object and is replaced
    // by an empty one below.
    j = nlohmann::json::parse(value.otherMembers, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) j = nlohmann::json::object();
    // A known key must not come in through otherMembers: notesPushedAt, for one, is written only
    // when set, so a stale value from there would outlive the field being cleared.
    for (const char* key : kKnownMembers) j.erase(key);
    json::put(j, "id", value.id);
    json::put(j, "title", value.title);
    json::put(j, "startedAt", iso8601(value.startedAt));
    json::put(j, "durationSeconds", value.durationSeconds);
    json::putOptional(j, "quote", value.quote);
    json::put(j, "speakerKeys", value.speakerKeys);
    json::putOptional(j, "actionsCount", value.actionsCount);
    json::put(j, "sizeBytes", value.sizeBytes);
    // Whatever is not localOnly is written as inVellumox, so a third state would need its own text
    // here and its own branch in from_json.
    json::put(j, "state", std::string(value.state == StoredMeeting::State::localOnly ? "localOnly" : "inVellumox"));
    json::put(j, "micFile", value.micFile);
    json::putOptional(j, "systemFile", value.systemFile);
    json::putOptional(j, "systemAudio", value.systemAudio);
    json::putOptional(j, "mixFile", value.mixFile);
    json::putOptional(j, "screenFile", value.screenFile);
    json::putOptional(j, "screenClips", value.screenClips);
    json::putOptional(j, "notesFile", value.notesFile);
    json::putOptional(j, "projectId", value.projectId);
    json::putOptional(j, "agendaId", value.agendaId);
    json::putOptional(j, "recordingId", value.recordingId);
    json::putOptional(j, "noteId", value.noteId);
    json::putOptional(j, "webOrigin", value.webOrigin);
    // An unset date leaves the key out, which from_json reads as no date.
    if (value.notesPushedAt) json::put(j, "notesPushedAt", iso8601(*value.notesPushedAt));
    json::putOptional(j, "notesPushedHTML", value.notesPushedHTML);
    json::putOptional(j, "speakerNames", value.speakerNames);
    json::putOptional(j, "speakerNamesPushed", value.speakerNamesPushed);
    json::putOptional(j, "speakerPeople", value.speakerPeople);
    json::putOptional(j, "speakerPeoplePushed", value.speakerPeoplePushed);
    json::putOptional(j, "targetProjectId", value.targetProjectId);
    json::putOptional(j, "targetFolderId", value.targetFolderId);
    json::putOptional(j, "trim", value.trim);
    json::putOptional(j, "targetAgenda", value.targetAgenda);
    json::putOptional(j, "filing", value.filing);
}

void from_json(const nlohmann::json& j, StoredMeeting& value) {
    if (!j.is_object()) json::detail::mismatch("", "an object", j);
    // Filled in a local record and moved out at the very end, so that a member that fails half way
    // leaves the caller's value unchanged.
    StoredMeeting read;
    // The member has to be there, but MeetingStore::load then replaces it with the id taken from
    // the file's name.
    json::require(j, "id", read.id);
    json::require(j, "title", read.title);
    read.startedAt = readDate(j, "startedAt");
    json::require(j, "durationSeconds", read.durationSeconds);
    json::optional(j, "quote", read.quote);
    json::require(j, "speakerKeys", read.speakerKeys);
    json::optional(j, "actionsCount", read.actionsCount);
    json::require(j, "sizeBytes", read.sizeBytes);
    std::string state;
    json::require(j, "state", state);
    if (state == "localOnly") {
        read.state = StoredMeeting::State::localOnly;
    } else if (state == "inVellumox") {
        read.state = StoredMeeting::State::inVellumox;
    } else {
        // An unknown state refuses the whole record rather than falling back to one of the two,
        // which the next save would write over the original text. MeetingStore::list then counts
        // the record as unreadable.
        throw json::JsonError(json::JsonError::Code::dataCorrupted, "state", "Expected localOnly or inVellumox");
    }
    json::require(j, "micFile", read.micFile);
    json::optional(j, "systemFile", read.systemFile);
    json::optional(j, "systemAudio", read.systemAudio);
    json::optional(j, "mixFile", read.mixFile);
    json::optional(j, "screenFile", read.screenFile);
    json::optional(j, "screenClips", read.screenClips);
    json::optional(j, "notesFile", read.notesFile);
    json::optional(j, "projectId", read.projectId);
    json::optional(j, "agendaId", read.agendaId);
    json::optional(j, "recordingId", read.recordingId);
    json::optional(j, "noteId", read.noteId);
    json::optional(j, "webOrigin", read.webOrigin);
    // readDate insists on a text, so a missing key and an explicit null, which both mean no date,
    // have to be sorted out first.
    if (j.contains("notesPushedAt") && !j.at("notesPushedAt").is_null())
        read.notesPushedAt = readDate(j, "notesPushedAt");
    json::optional(j, "notesPushedHTML", read.notesPushedHTML);
    json::optional(j, "speakerNames", read.speakerNames);
    json::optional(j, "speakerNamesPushed", read.speakerNamesPushed);
    json::optional(j, "speakerPeople", read.speakerPeople);
    json::optional(j, "speakerPeoplePushed", read.speakerPeoplePushed);
    json::optional(j, "targetProjectId", read.targetProjectId);
    json::optional(j, "targetFolderId", read.targetFolderId);
    json::optional(j, "trim", read.trim);
    json::optional(j, "targetAgenda", read.targetAgenda);
    json::optional(j, "filing", read.filing);
    nlohmann::json others = j;
    // What is left are the members this code does not know: a record with an extra "color" of
    // "red" keeps {"color":"red"}, and to_json writes it back. A key handled above but absent from
    // kKnownMembers would be kept here as well, next to its field.
    for (const char* key : kKnownMembers) others.erase(key);
    read.otherMembers = others.dump();
    // The store joins these names to the folder when it deletes or measures media, so a record
    // naming a path elsewhere is refused as it is read. MeetingStore::save and writeWholeRecord
    // make the same check before writing.
    if (const auto unsafe = meeting_files::firstUnsafeName(read)) {
        throw json::JsonError(json::JsonError::Code::dataCorrupted, "",
                              "Expected a plain file name, found \"" + *unsafe + "\"");
    }
    value = std::move(read);
}

}  // namespace vd::app

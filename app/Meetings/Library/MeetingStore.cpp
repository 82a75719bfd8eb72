#include "app/Meetings/Library/MeetingStore.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

#include <QLocale>
#include <QUrl>

#include <tuple>
#include <cmath>

#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/core/ByteCount.hpp"
#include "app/core/FileUtil.hpp"
#include "app/core/Log.hpp"
#include "platform/crypto/Uuid.hpp"
#include "platform/json/Json.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/text/LocaleText.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr const char* kPendingNotesSuffix = ".notes.pending.json";
// What a file that does not read is renamed to, after its own name.
constexpr const char* kSetAsideTag = "bad";
// The files of a meeting that a save may find unreadable and keep aside.
constexpr const char* kKeptAsideSuffixes[] = {".markers.json",     ".notes.md",         ".notes.ystate",
                                              ".notes.sync.json", kPendingNotesSuffix, ".recording.json"};

// Whether NAME is one of the copies set aside from BASE: "<BASE>.bad" or
// "<BASE>.bad-<n>", never the file of another meeting whose id only begins
// with it.
bool isKeptCopyOf(const std::string& name, const std::string& base) {
    const std::string aside = base + "." + kSetAsideTag;
    if (!name.starts_with(aside)) return false;
    const std::string_view rest = std::string_view(name).substr(aside.size());
    if (rest.empty()) return true;
    return rest.size() > 1 && rest[0] == '-' &&
           std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool readsAsText(std::string_view bytes) { return vd::text::isValidUtf8(bytes); }

// Before a save replaces FILE: a regular file there that cannot be read
// (within LIMIT bytes) or that READS refuses was taken by its reader for
// nothing, so what is saved now may lack all it held. It is renamed to the
// first free "<name>.bad", "…-2", … and logged, not written over; when it
// cannot be moved the save fails with that error, the file untouched.
// Anything else there (a link, a FIFO) holds no bytes of its own to lose,
// and the library's open sweeps the folder's temporaries.
void keepUnreadableAside(const fs::path& file, std::uintmax_t limit,
                         const std::function<bool(const std::string&)>& reads, const std::string& id,
                         const char* what) {
    if (files::isOtherThanRegularFile(file)) return;
    if (const auto aside = files::prepareToReplace(file, reads, kSetAsideTag, std::nullopt, limit))
        Log::line("library: kept the unreadable " + std::string(what) + " of " + id + " as " +
                  aside->filename().string());
}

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

// The first name of MEETING that could lead out of the library folder.
std::optional<std::string> firstUnsafeName(const StoredMeeting& meeting) {
    if (!MeetingLibrary::isPlainName(meeting.id)) return meeting.id;
    for (const auto& name : meeting.mediaFiles()) {
        if (!MeetingLibrary::isPlainName(name)) return name;
    }
    return std::nullopt;
}

// A number that JSON cannot carry makes the record unwritable rather than
// turning into null.
void requireFinite(double value, const char* key) {
    if (!std::isfinite(value)) {
        throw json::JsonError(json::JsonError::Code::dataCorrupted, key, "Expected a finite number");
    }
}

std::chrono::system_clock::time_point readDate(const nlohmann::json& j, const char* key) {
    std::string text;
    json::require(j, key, text);
    const auto date = parseIso8601(text);
    if (!date) throw json::JsonError(json::JsonError::Code::dataCorrupted, key, "Expected an ISO 8601 date");
    return *date;
}

}  // namespace

std::string iso8601(Clock::time_point t) {
    const std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<Clock::time_point> parseIso8601(const std::string& text) {
    int y, mo, d, h, mi, s;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6 ||
        consumed != 19) {
        return std::nullopt;
    }
    const std::string zone = text.substr(19);
    long offset = 0;
    if (zone != "Z") {
        int zh, zm, zc = 0;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
            std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zh, &zm, &zc) != 2 || zc != 5) {
            return std::nullopt;
        }
        offset = (zh * 3600L + zm * 60L) * (zone[0] == '-' ? -1 : 1);
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    const auto day = std::chrono::year(y) / mo / d;
    if (!day.ok()) return std::nullopt;
    // Counted in seconds first: the clock's nanoseconds hold only the years
    // 1678 to 2261, and a date beyond them is unreadable, not a wrapped
    // number.
    const std::int64_t seconds = std::chrono::sys_seconds(std::chrono::sys_days(day)).time_since_epoch().count() +
                                 h * 3600L + mi * 60L + s - offset;
    using Seconds = std::chrono::duration<std::int64_t>;
    constexpr std::int64_t latest = std::chrono::duration_cast<Seconds>(Clock::duration::max()).count();
    constexpr std::int64_t earliest = std::chrono::duration_cast<Seconds>(Clock::duration::min()).count();
    if (seconds > latest || seconds < earliest) return std::nullopt;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(Seconds(seconds)));
}

std::string defaultMeetingTitle(Clock::time_point t) {
    // The medium date and the short time of the locale, written as the
    // meeting's page writes its time under the title ("3:12 AM", never a
    // second clock with seconds, "03:12:48", as the C locale's short time
    // would give).
    return "Meeting — " + vd::unicode::formatMediumDateShortTime(t);
}

std::string formattedByteCount(std::int64_t bytes) {
    // The decimal units the rest of the program and the file manager show
    // sizes in (a recording's size while it runs, a video's on its page),
    // so one file never reads as two sizes; none is a number too.
    return bytes <= 0 ? "0 bytes" : formatByteCount(bytes);
}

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
        return "task";
    }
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
               json::field("speakerPeople", &RecordingMemo::speakerPeople))

std::vector<std::string> StoredMeeting::audioFiles() const {
    std::vector<std::string> names{micFile};
    if (systemFile) names.push_back(*systemFile);
    if (mixFile) names.push_back(*mixFile);
    return names;
}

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
    for (auto& name : videoFiles()) names.push_back(std::move(name));
    return names;
}

std::optional<std::string> StoredMeeting::vellumoxURL(const std::string& fallbackOrigin) const {
    if (!noteId) return std::nullopt;
    // The record's origin may hold any text: the browser is sent there only
    // when it is the configured service's own.
    const auto origin = [](const std::string& text) {
        const QUrl url(QString::fromStdString(text));
        return std::make_tuple(url.scheme().toLower(), url.host().toLower(),
                               url.port(url.scheme() == "http" ? 80 : 443));
    };
    const bool own = webOrigin && origin(*webOrigin) == origin(fallbackOrigin);
    const std::string address = (own ? *webOrigin : fallbackOrigin) + "/note/agenda/" + *noteId;
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
    return address;
}

void to_json(nlohmann::json& j, const StoredMeeting& value) {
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
    j = nlohmann::json::parse(value.otherMembers, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) j = nlohmann::json::object();
    for (const char* key : kKnownMembers) j.erase(key);
    json::put(j, "id", value.id);
    json::put(j, "title", value.title);
    json::put(j, "startedAt", iso8601(value.startedAt));
    json::put(j, "durationSeconds", value.durationSeconds);
    json::putOptional(j, "quote", value.quote);
    json::put(j, "speakerKeys", value.speakerKeys);
    json::putOptional(j, "actionsCount", value.actionsCount);
    json::put(j, "sizeBytes", value.sizeBytes);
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
    StoredMeeting read;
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
    for (const char* key : kKnownMembers) others.erase(key);
    read.otherMembers = others.dump();
    if (const auto unsafe = firstUnsafeName(read)) {
        throw json::JsonError(json::JsonError::Code::dataCorrupted, "",
                              "Expected a plain file name, found \"" + *unsafe + "\"");
    }
    value = std::move(read);
}

fs::path MeetingLibrary::directoryPath() {
    return vd::paths::applicationSupportDirectory() / "VellumoxDadez" / "recordings";
}

fs::path MeetingLibrary::directory() {
    const fs::path dir = directoryPath();
    std::error_code ec;
    if (!vd::paths::createDirectories(dir, fs::perms::owner_all, ec)) {
        throw fs::filesystem_error("cannot create the recordings folder", dir,
                                   ec ? ec : std::make_error_code(std::errc::io_error));
    }
    // Meeting audio is private: nobody else may list or read the folder.
    const auto perms = fs::status(dir, ec).permissions();
    if (!ec && (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    }
    return dir;
}

std::vector<std::string> MeetingLibrary::meetingFileNames(const std::string& id) {
    std::vector<std::string> names;
    for (const char* suffix : {".meeting.json", ".segments.json", ".notes.md", ".notes.html", ".markers.json",
                               ".notes.ystate", ".notes.sync.json", ".notes.pending.json", ".recording.json"}) {
        names.push_back(id + suffix);
    }
    return names;
}

bool MeetingLibrary::isPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos && name != ".";
}

StoredMeeting MeetingLibrary::load(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    auto meeting = json::strictGet<StoredMeeting>(
        json::parse(paths::readRegularFile(folder / recordFileName(id), kMaxRecordBytes)));
    meeting.id = id;
    return meeting;
}

std::vector<LiveSegment> MeetingLibrary::loadSegments(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    return decodeSegments(paths::readRegularFile(folder / segmentsFileName(id), kMaxTranscriptBytes));
}

MeetingLibrary::Listing MeetingLibrary::list(const fs::path& folder) {
    static const std::string suffix = ".meeting.json";
    Listing listing;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    listing.openError = ec;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        const std::string id = name.substr(0, name.size() - suffix.size());
        try {
            listing.meetings.push_back(load(folder, id));
        } catch (const std::exception&) {
            ++listing.unreadable;
            UnreadableRecord record{id, it->path(), std::nullopt};
            // The entry's own time, a link's not its target's: nothing of it
            // is read.
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) == 0) {
                record.written = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                    std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
            }
            listing.unreadableRecords.push_back(std::move(record));
        }
    }
    // The loop ends at the first error: one after the folder opened cut the
    // listing short.
    if (!listing.openError) listing.readError = ec;
    std::stable_sort(listing.meetings.begin(), listing.meetings.end(),
                     [](const StoredMeeting& a, const StoredMeeting& b) { return a.startedAt > b.startedAt; });
    std::stable_sort(listing.unreadableRecords.begin(), listing.unreadableRecords.end(),
                     [](const UnreadableRecord& a, const UnreadableRecord& b) { return a.written > b.written; });
    return listing;
}

void MeetingLibrary::save(const fs::path& folder, const StoredMeeting& meeting,
                          const std::vector<LiveSegment>& segments) {
    if (const auto unsafe = firstUnsafeName(meeting)) {
        throw std::invalid_argument("a meeting's file name is not plain: " + *unsafe);
    }
    // Encoded first: a record that cannot be written replaces nothing.
    const std::string record = nlohmann::json(meeting).dump();
    paths::writeFileAtomically(folder / segmentsFileName(meeting.id), encodeSegments(segments));
    paths::writeFileAtomically(folder / recordFileName(meeting.id), record);
}

void MeetingLibrary::writeWholeRecord(const fs::path& folder, const StoredMeeting& meeting) {
    if (const auto unsafe = firstUnsafeName(meeting)) {
        throw std::invalid_argument("a meeting's file name is not plain: " + *unsafe);
    }
    paths::writeFileAtomically(folder / recordFileName(meeting.id), nlohmann::json(meeting).dump());
}

void MeetingLibrary::update(const fs::path& folder, const StoredMeeting& meeting) {
    StoredMeeting merged = meeting;
    if (const auto disk = tryLoad(folder, meeting.id)) {
        merged.micFile = disk->micFile;
        merged.systemFile = disk->systemFile;
        merged.mixFile = disk->mixFile;
        merged.sizeBytes = disk->sizeBytes;
        merged.screenFile = disk->screenFile;
        merged.screenClips = disk->screenClips;
    }
    writeWholeRecord(folder, merged);
}

std::optional<StoredMeeting> MeetingLibrary::tryLoad(const fs::path& folder, const std::string& id) {
    try {
        return load(folder, id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MeetingLibrary::remove(const fs::path& folder, const std::string& id) {
    StoredMeeting meeting;
    try {
        meeting = load(folder, id);
    } catch (const std::exception&) {
        return;
    }
    std::error_code ignored;
    for (const auto& name : meeting.mediaFiles()) fs::remove(folder / name, ignored);
    for (const auto& name : meetingFileNames(id)) fs::remove(folder / name, ignored);
    // Copies set aside unread go with the meeting they belong to.
    std::vector<fs::path> copies;
    for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
        const std::string name = it->path().filename().string();
        for (const char* suffix : kKeptAsideSuffixes) {
            if (isKeptCopyOf(name, id + suffix)) copies.push_back(it->path());
        }
    }
    for (const auto& copy : copies) fs::remove(copy, ignored);
}

std::int64_t MeetingLibrary::removeVideo(const fs::path& folder, const std::string& id) {
    auto meeting = tryLoad(folder, id);
    if (!meeting) return 0;
    const auto names = meeting->videoFiles();
    if (names.empty()) return 0;
    const std::int64_t freed = videoBytes(folder, *meeting);
    meeting->screenFile.reset();
    meeting->screenClips.reset();
    meeting->sizeBytes = recordedBytes(folder, *meeting);
    writeWholeRecord(folder, *meeting);
    std::error_code ignored;
    for (const auto& name : names) fs::remove(folder / name, ignored);
    return freed;
}

bool MeetingLibrary::isAudioFile(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".wav" || ext == ".m4a";
}

// ---- Notes ----------------------------------------------------------------

std::string MeetingLibrary::notes(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return {};
    try {
        return paths::readRegularFile(folder / (id + ".notes.md"), kMaxNotesBytes);
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::string> MeetingLibrary::notesHTML(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + ".notes.html");
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
    return paths::readRegularFile(file, kMaxNotesBytes);
}

void MeetingLibrary::saveNotesHTML(const fs::path& folder, const std::string& id, const std::string& html) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    paths::writeFileAtomically(folder / (id + ".notes.html"), html);
}

void MeetingLibrary::saveNotes(const fs::path& folder, const std::string& id, const std::string& markdown) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + ".notes.md");
    keepUnreadableAside(file, kMaxNotesBytes, readsAsText, id, "notes");
    paths::writeFileAtomically(file, markdown);
}

void MeetingLibrary::saveNotesState(const fs::path& folder, const std::string& id, const std::string& state) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + ".notes.ystate");
    keepUnreadableAside(file, kMaxNotesBytes, readsAsText, id, "notes editor's state");
    paths::writeFileAtomically(file, state);
}

std::optional<std::string> MeetingLibrary::notesState(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return std::nullopt;
    try {
        return paths::readRegularFile(folder / (id + ".notes.ystate"), kMaxNotesBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<MeetingMarker> MeetingLibrary::markers(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return {};
    try {
        return json::strictGet<std::vector<MeetingMarker>>(
            json::parse(paths::readRegularFile(folder / (id + ".markers.json"), kMaxRecordBytes)));
    } catch (const std::exception&) {
        return {};
    }
}

void MeetingLibrary::saveMarkers(const fs::path& folder, const std::string& id,
                                 const std::vector<MeetingMarker>& markers) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + ".markers.json");
    // Readers take a file they cannot read for no markers, so the list
    // saved here may lack every marker that file held: it is kept beside
    // as "<id>.markers.json.bad" rather than written over.
    if (const auto aside = files::prepareToReplace(file, json::decodesStrictly<std::vector<MeetingMarker>>,
                                                   kSetAsideTag, std::chrono::hours(24))) {
        Log::line("library: kept the unreadable markers of " + id + " as " + aside->filename().string());
    }
    paths::writeFileAtomically(file, nlohmann::json(markers).dump());
}

std::optional<NotesSyncMemo> MeetingLibrary::notesSyncMemo(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return std::nullopt;
    try {
        return json::strictGet<NotesSyncMemo>(
            json::parse(paths::readRegularFile(folder / (id + ".notes.sync.json"), kMaxRecordBytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MeetingLibrary::saveNotesSyncMemo(const fs::path& folder, const std::string& id, const NotesSyncMemo& memo) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + ".notes.sync.json");
    keepUnreadableAside(file, kMaxRecordBytes, json::decodesStrictly<NotesSyncMemo>, id, "co-editing memo");
    paths::writeFileAtomically(file, nlohmann::json(memo).dump());
}

std::optional<PendingNotes> MeetingLibrary::pendingNotes(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return std::nullopt;
    try {
        return json::strictGet<PendingNotes>(
            json::parse(paths::readRegularFile(folder / (id + kPendingNotesSuffix), kMaxRecordBytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MeetingLibrary::savePendingNotes(const fs::path& folder, const std::string& id, const PendingNotes& mark) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / (id + kPendingNotesSuffix);
    keepUnreadableAside(file, kMaxRecordBytes, json::decodesStrictly<PendingNotes>, id, "pending notes mark");
    paths::writeFileAtomically(file, nlohmann::json(mark).dump());
}

void MeetingLibrary::removePendingNotes(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return;
    std::error_code error;
    fs::remove(folder / (id + kPendingNotesSuffix), error);
}

std::vector<std::pair<std::string, PendingNotes>> MeetingLibrary::allPendingNotes(const fs::path& folder) {
    std::vector<std::pair<std::string, PendingNotes>> out;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kPendingNotesSuffix)) continue;
        const std::string id = name.substr(0, name.size() - std::string_view(kPendingNotesSuffix).size());
        if (auto mark = pendingNotes(folder, id)) out.emplace_back(id, std::move(*mark));
    }
    return out;
}

std::optional<std::string> MeetingLibrary::recordingOfTrack(const std::string& name) {
    const std::string stem = fs::path(name).stem().string();
    for (const std::string prefix : {"mic_", "system_", "mix_"}) {
        if (!stem.starts_with(prefix) || stem.size() == prefix.size()) continue;
        std::string id = stem.substr(prefix.size());
        if (!isPlainName(id)) return std::nullopt;
        return id;
    }
    return std::nullopt;
}

std::optional<RecordingMemo> MeetingLibrary::recordingMemo(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return std::nullopt;
    try {
        return json::strictGet<RecordingMemo>(
            json::parse(paths::readRegularFile(folder / recordingMemoFileName(id), kMaxRecordBytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MeetingLibrary::saveRecordingMemo(const fs::path& folder, const std::string& id, const RecordingMemo& memo) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / recordingMemoFileName(id);
    keepUnreadableAside(file, kMaxRecordBytes, json::decodesStrictly<RecordingMemo>, id, "recording memo");
    paths::writeFileAtomically(file, nlohmann::json(memo).dump());
}

void MeetingLibrary::removeRecordingMemo(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return;
    const fs::path file = folder / recordingMemoFileName(id);
    try {
        keepUnreadableAside(file, kMaxRecordBytes, json::decodesStrictly<RecordingMemo>, id, "recording memo");
    } catch (const std::exception& e) {
        Log::line("library: could not keep the unreadable recording memo of " + id + " aside: " + e.what());
        return;
    }
    std::error_code ignored;
    fs::remove(file, ignored);
}

void MeetingLibrary::saveLiveTranscript(const fs::path& folder, const std::string& id,
                                        const std::vector<LiveSegment>& segments) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    paths::writeFileAtomically(folder / segmentsFileName(id), encodeSegments(segments));
}

std::optional<std::string> MeetingLibrary::longestQuote(const std::vector<LiveSegment>& segments) {
    std::optional<std::string> quote;
    std::size_t longest = 0;
    for (const auto& segment : segments) {
        const std::size_t length = vd::unicode::characterCount(segment.text);
        if (!quote || length > longest) {
            quote = segment.text;
            longest = length;
        }
    }
    return quote;
}

std::vector<std::string> MeetingLibrary::speakersInOrder(const std::vector<LiveSegment>& segments) {
    std::vector<std::string> keys;
    for (const auto& segment : segments) {
        if (std::find(keys.begin(), keys.end(), segment.speakerKey) == keys.end()) keys.push_back(segment.speakerKey);
    }
    return keys;
}

// ---- Media ----------------------------------------------------------------

fs::path MeetingLibrary::audioURL(const fs::path& folder, const StoredMeeting& meeting) {
    const fs::path location = folder / meeting.mixFile.value_or(meeting.micFile);
    std::error_code ec;
    if (fs::exists(location, ec)) return location;
    return siblingEncode(folder, location).value_or(location);
}

std::optional<fs::path> MeetingLibrary::siblingEncode(const fs::path& folder, const fs::path& file) {
    std::string own = file.extension().string();
    std::transform(own.begin(), own.end(), own.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* ext : {".wav", ".m4a"}) {
        if (own == ext) continue;
        const fs::path candidate = folder / (file.stem().string() + ext);
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

bool MeetingLibrary::needsUploadDecode(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".m4a") return true;
    if (ext != ".wav") return false;
    try {
        const auto reader = media::AudioFile::openForReading(file);
        return static_cast<long>(reader.processingFormat().sampleRate()) != 16000;
    } catch (const std::exception&) {
        return false;
    }
}

MeetingLibrary::UploadAudio MeetingLibrary::uploadReadyAudio(
    const fs::path& folder, const StoredMeeting& meeting,
    const std::function<void(const fs::path&, const fs::path&)>& decode) {
    fs::path source = audioURL(folder, meeting);
    // New files live in a private folder of their own, removed on failure.
    std::optional<fs::path> work;
    auto makeWork = [&] {
        if (work) return *work;
        std::error_code ec;
        for (int attempt = 0; attempt < 16 && !work; ++attempt) {
            const fs::path candidate =
                paths::temporaryDirectory() / ("vellumox-upload-" + crypto::Uuid::random().uuidString());
            if (fs::create_directory(candidate, ec)) {
                fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
                work = candidate;
            }
        }
        if (!work) throw fs::filesystem_error("cannot create a folder for the upload", paths::temporaryDirectory(), ec);
        return *work;
    };
    auto discard = [&] {
        std::error_code ignored;
        if (work) fs::remove_all(*work, ignored);
    };
    try {
        std::optional<fs::path> trimFile;
        if (meeting.trim) {
            trimFile = makeWork() / ("vellumox-trim-" + crypto::Uuid::random().uuidString() + ".wav");
            meeting.trim->exportAudio(source, *trimFile);
            fs::permissions(*trimFile, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
            source = *trimFile;
        }
        if (needsUploadDecode(source)) {
            const fs::path output =
                makeWork() / ("vellumox-upload-" + meeting.id + "-" + crypto::Uuid::random().uuidString() + ".wav");
            decode(source, output);
            fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
            std::error_code ignored;
            if (trimFile) fs::remove(*trimFile, ignored);
            return {output, true};
        }
        return {source, trimFile.has_value()};
    } catch (...) {
        discard();
        throw;
    }
}

// ---- Sizes ----------------------------------------------------------------

std::int64_t MeetingLibrary::fileSize(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t MeetingLibrary::videoBytes(const fs::path& folder, const StoredMeeting& meeting) {
    std::int64_t total = 0;
    for (const auto& name : meeting.videoFiles()) total += fileSize(folder / name);
    return total;
}

std::int64_t MeetingLibrary::recordedBytes(const fs::path& folder, const StoredMeeting& meeting) {
    std::int64_t total = 0;
    for (const auto& name : meeting.mediaFiles()) total += fileSize(folder / name);
    return total;
}

std::int64_t MeetingLibrary::totalVideoBytes(const fs::path& folder) {
    const auto listing = list(folder);
    // No folder yet holds no video yet; one that will not open, or whose
    // reading stops partway, holds an amount nobody read.
    if (!listing.whole() && listing.openError != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("Couldn't read the recordings folder", folder, listing.error());
    std::int64_t total = 0;
    for (const auto& meeting : listing.meetings) total += videoBytes(folder, meeting);
    return total;
}

MeetingLibrary::Stats MeetingLibrary::stats(const std::vector<StoredMeeting>& meetings) {
    Stats stats;
    for (const auto& meeting : meetings) {
        ++stats.meetingCount;
        stats.totalBytes += meeting.sizeBytes;
        if (meeting.state == StoredMeeting::State::localOnly) ++stats.localOnlyCount;
    }
    return stats;
}

bool MeetingLibrary::needsVideoCompaction(const StoredMeeting& meeting) {
    if (!meeting.screenClips) return false;
    return std::any_of(meeting.screenClips->begin(), meeting.screenClips->end(),
                       [](const ScreenCaptureClip& clip) { return clip.compacted != true; });
}

}  // namespace vd::app

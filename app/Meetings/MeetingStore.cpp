/*
 * Keeps meeting records and transcripts as files in one folder and converts records between JSON
 * and StoredMeeting. Reading splits a record into fields and the text of all remaining members;
 * writing lays the fields over that text again, and both directions rely on the same list of known
 * keys. File names are checked when a record is read and before one is saved, because remove()
 * deletes the files a loaded record names. Loading and saving throw on failure, while list()
 * counts the records that fail and remove() gives up quietly.
 */
#include "app/Meetings/MeetingStore.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "app/Meetings/LiveSegment.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The keys StoredMeeting holds as fields. A new field must be added here as well: otherwise
// otherMembers keeps a second copy of it, which a later write could bring back after the field was
// cleared.
const char* const kKnownMembers[] = {"id",         "title",        "startedAt", "quote",    "speakerKeys", "micFile",
                                     "systemFile", "speakerNames", "projectId", "agendaId", "noteId"};

// The first name of MEETING that could lead out of the library folder.
std::optional<std::string> firstUnsafeName(const StoredMeeting& meeting) {
    if (!MeetingLibrary::isPlainName(meeting.id)) return meeting.id;
    // mediaFiles() lists micFile even when it is empty, so a meeting without a microphone file
    // name counts as unsafe. The name returned may therefore be empty, which is why the result is
    // an optional.
    for (const auto& name : meeting.mediaFiles()) {
        if (!MeetingLibrary::isPlainName(name)) return name;
    }
    return std::nullopt;
}

}  // namespace

std::string iso8601(Clock::time_point t) {
    // Rounds towards the past, also before 1970: half a second before the epoch gives 23:59:59,
    // not 00:00:00. The fraction is lost, so a time with one does not compare equal after a save
    // and a load.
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
    // The count from %n demands full-width fields: "2026-07-17T19:00:00" has 19 characters, while
    // "2026-7-17T19:00:00" has 18 and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6 ||
        consumed != 19) {
        return std::nullopt;
    }
    // What follows must be "Z" or six characters such as "+02:00"; a fraction of a second or a
    // missing zone is refused.
    const std::string zone = text.substr(19);
    long offset = 0;
    if (zone != "Z") {
        int zh, zm, zc = 0;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
            std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zh, &zm, &zc) != 2 || zc != 5) {
            return std::nullopt;
        }
        // Seconds ahead of UTC, subtracted at the end: "+02:00" gives 7200, so 19:00 there becomes
        // 17:00 UTC.
        offset = (zh * 3600L + zm * 60L) * (zone[0] == '-' ? -1 : 1);
    }
    // Second 60 passes as a leap second and lands in the next minute: 23:59:60 becomes 00:00:00 of
    // the following day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    const auto days = std::chrono::sys_days(std::chrono::year(y) / mo / d);
    // The range check lets day 31 through for every month; this refuses dates such as February 30.
    if (!std::chrono::year_month_day(std::chrono::year(y) / mo / d).ok()) return std::nullopt;
    return Clock::time_point(days) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) -
           std::chrono::seconds(offset);
}

std::vector<std::string> StoredMeeting::mediaFiles() const {
    std::vector<std::string> names{micFile};
    if (systemFile) names.push_back(*systemFile);
    // Text that does not parse yields a discarded value, which is no object, so just the tracks
    // are returned.
    const auto others = nlohmann::json::parse(otherMembers, nullptr, /*allow_exceptions=*/false);
    if (!others.is_object()) return names;
    // Both the name check and remove() work from this list: a further member that names a file
    // must be added here to be checked and deleted with the meeting.
    for (const char* key : {"mixFile", "screenFile"}) {
        const auto it = others.find(key);
        if (it != others.end() && it->is_string()) names.push_back(it->get<std::string>());
    }
    const auto clips = others.find("screenClips");
    if (clips != others.end() && clips->is_array()) {
        for (const auto& clip : *clips) {
            if (!clip.is_object()) continue;
            const auto file = clip.find("file");
            if (file != clip.end() && file->is_string()) names.push_back(file->get<std::string>());
        }
    }
    return names;
}

void to_json(nlohmann::json& j, const StoredMeeting& value) {
    j = nlohmann::json::parse(value.otherMembers, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) j = nlohmann::json::object();
    // Dropped before the fields are written, so that a known key inside otherMembers cannot stand
    // in for a field that is now empty.
    for (const char* key : kKnownMembers) j.erase(key);
    json::put(j, "id", value.id);
    json::put(j, "title", value.title);
    if (value.startedAt) json::put(j, "startedAt", iso8601(*value.startedAt));
    json::putOptional(j, "quote", value.quote);
    json::put(j, "speakerKeys", value.speakerKeys);
    json::put(j, "micFile", value.micFile);
    json::putOptional(j, "systemFile", value.systemFile);
    json::putOptional(j, "speakerNames", value.speakerNames);
    json::putOptional(j, "projectId", value.projectId);
    json::putOptional(j, "agendaId", value.agendaId);
    json::putOptional(j, "noteId", value.noteId);
}

void from_json(const nlohmann::json& j, StoredMeeting& value) {
    if (!j.is_object()) json::detail::mismatch("", "an object", j);
    json::require(j, "id", value.id);
    json::require(j, "title", value.title);
    std::optional<std::string> started;
    json::optional(j, "startedAt", started);
    value.startedAt.reset();
    if (started) {
        value.startedAt = parseIso8601(*started);
        // A date that is present but unreadable fails the whole record; only a missing one leaves
        // the meeting undated.
        if (!value.startedAt) {
            throw json::JsonError(json::JsonError::Code::dataCorrupted, "startedAt", "Expected an ISO 8601 date");
        }
    }
    json::optional(j, "quote", value.quote);
    // Speakers VALUE held before must not survive a record without this key.
    value.speakerKeys.clear();
    json::withDefault(j, "speakerKeys", value.speakerKeys);
    json::require(j, "micFile", value.micFile);
    json::optional(j, "systemFile", value.systemFile);
    json::optional(j, "speakerNames", value.speakerNames);
    json::optional(j, "projectId", value.projectId);
    json::optional(j, "agendaId", value.agendaId);
    json::optional(j, "noteId", value.noteId);
    nlohmann::json others = j;
    for (const char* key : kKnownMembers) others.erase(key);
    value.otherMembers = others.dump();
    // Has to come last: mediaFiles() reads micFile, systemFile and otherMembers, which are all set
    // only now.
    if (const auto unsafe = firstUnsafeName(value)) {
        throw json::JsonError(json::JsonError::Code::dataCorrupted, "",
                              "Expected a plain file name, found \"" + *unsafe + "\"");
    }
}

fs::path MeetingLibrary::directory() {
    const fs::path dir = vd::paths::applicationSupportDirectory() / "VellumoxDadez" / "recordings";
    std::error_code ec;
    if (!vd::paths::createDirectories(dir, fs::perms::owner_all, ec)) {
        // The call can fail without setting a code; an I/O error then stands in for it.
        throw fs::filesystem_error("cannot create the recordings folder", dir,
                                   ec ? ec : std::make_error_code(std::errc::io_error));
    }
    // Meeting audio is private: nobody else may list or read the folder.
    const auto perms = fs::status(dir, ec).permissions();
    // Mode 0750, for example, becomes 0700; a folder already closed to others is left alone.
    if (!ec && (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    }
    return dir;
}

std::vector<std::string> MeetingLibrary::meetingFileNames(const std::string& id) {
    std::vector<std::string> names;
    // remove() deletes by this list, so a new kind of file per meeting needs its suffix here or it
    // stays behind. The first two must match recordFileName() and segmentsFileName().
    for (const char* suffix : {".meeting.json", ".segments.json", ".notes.md", ".notes.html", ".markers.json",
                               ".notes.ystate", ".notes.sync.json"}) {
        names.push_back(id + suffix);
    }
    return names;
}

bool MeetingLibrary::isPlainName(const std::string& name) {
    // Two dots are refused anywhere, so "a..b" fails too. A single "." has its own test because it
    // names the folder itself.
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos && name != ".";
}

StoredMeeting MeetingLibrary::load(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    auto meeting = json::strictGet<StoredMeeting>(json::parse(paths::readFile(folder / recordFileName(id))));
    // Replaces an id that from_json has already checked: a record with an unsafe id inside fails
    // even though that id would not be kept.
    meeting.id = id;
    return meeting;
}

std::vector<LiveSegment> MeetingLibrary::loadSegments(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    return decodeSegments(paths::readFile(folder / segmentsFileName(id)));
}

MeetingLibrary::Listing MeetingLibrary::list(const fs::path& folder) {
    static const std::string suffix = ".meeting.json";
    Listing listing;
    std::error_code ec;
    // The error_code forms do not throw: a folder that cannot be opened gives an empty listing,
    // and an error midway ends it with the records found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A file called just ".meeting.json" has no id; it is skipped without counting as
        // unreadable.
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        try {
            listing.meetings.push_back(load(folder, name.substr(0, name.size() - suffix.size())));
        } catch (const std::exception&) {
            ++listing.unreadable;
        }
    }
    std::stable_sort(listing.meetings.begin(), listing.meetings.end(),
                     [](const StoredMeeting& a, const StoredMeeting& b) {
                         if (a.startedAt.has_value() != b.startedAt.has_value()) return a.startedAt.has_value();
                         // Two undated meetings compare as equal, so the stable sort leaves them
                         // in directory order.
                         return a.startedAt && *a.startedAt > *b.startedAt;
                     });
    return listing;
}

void MeetingLibrary::save(const fs::path& folder, const StoredMeeting& meeting,
                          const std::vector<LiveSegment>& segments) {
    // Checked before the first write, so a refused meeting changes nothing on disk.
    if (const auto unsafe = firstUnsafeName(meeting)) {
        throw std::invalid_argument("a meeting's file name is not plain: " + *unsafe);
    }
    paths::writeFileAtomically(folder / segmentsFileName(meeting.id), encodeSegments(segments));
    // If this write fails, the new transcript already lies beside the old record.
    paths::writeFileAtomically(folder / recordFileName(meeting.id), nlohmann::json(meeting).dump());
}

void MeetingLibrary::remove(const fs::path& folder, const std::string& id) {
    StoredMeeting meeting;
    try {
        meeting = load(folder, id);
    } catch (const std::exception&) {
        // A bad id ends here too, as load() throws for it.
        return;
    }
    std::error_code ignored;
    // Media go first because the record is what names them: if the removal is cut short here, a
    // later call can still find the rest.
    for (const auto& name : meeting.mediaFiles()) fs::remove(folder / name, ignored);
    for (const auto& name : meetingFileNames(id)) fs::remove(folder / name, ignored);
}

}  // namespace vd::app

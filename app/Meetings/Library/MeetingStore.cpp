// The library folder and its meeting records: reading, listing, saving,
// updating and removing them, and what a record says of its transcript.

#include "app/Meetings/Library/MeetingStore.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Library/MeetingFileRules.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/text/LocaleText.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using meeting_files::firstUnsafeName;
using meeting_files::kPendingNotesSuffix;
using meeting_files::kSetAsideTag;
using meeting_files::recordsLock;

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

}  // namespace

std::string defaultMeetingTitle(Clock::time_point t) {
    // The medium date and the short time of the locale, written as the
    // meeting's page writes its time under the title ("3:12 AM", never a
    // second clock with seconds, "03:12:48", as the C locale's short time
    // would give).
    return "Meeting — " + vd::unicode::formatMediumDateShortTime(t);
}

fs::path MeetingStore::directoryPath() {
    return vd::paths::applicationSupportDirectory() / "VellumoxDadez" / "recordings";
}

fs::path MeetingStore::directory() {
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

std::vector<std::string> MeetingStore::meetingFileNames(const std::string& id) {
    std::vector<std::string> names;
    for (const char* suffix : {".meeting.json", ".segments.json", ".notes.md", ".notes.html", ".markers.json",
                               ".notes.ystate", ".notes.sync.json", ".notes.pending.json", ".recording.json"}) {
        names.push_back(id + suffix);
    }
    return names;
}

bool MeetingStore::isPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos && name != ".";
}

StoredMeeting MeetingStore::load(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    auto meeting = json::strictGet<StoredMeeting>(
        json::parse(paths::readRegularFile(folder / recordFileName(id), kMaxRecordBytes)));
    meeting.id = id;
    return meeting;
}

std::vector<LiveSegment> MeetingStore::loadSegments(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    return decodeSegments(paths::readRegularFile(folder / segmentsFileName(id), kMaxTranscriptBytes));
}

MeetingStore::Listing MeetingStore::list(const fs::path& folder) {
    constexpr std::string_view suffix = ".meeting.json";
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

std::recursive_mutex& meeting_files::recordsLock() {
    static std::recursive_mutex lock;
    return lock;
}

void MeetingStore::save(const fs::path& folder, const StoredMeeting& meeting,
                          const std::vector<LiveSegment>& segments) {
    if (const auto unsafe = firstUnsafeName(meeting)) {
        throw std::invalid_argument("a meeting's file name is not plain: " + *unsafe);
    }
    // Encoded first: a record that cannot be written replaces nothing.
    const std::string record = nlohmann::json(meeting).dump();
    std::lock_guard hold(recordsLock());
    paths::writeFileAtomically(folder / segmentsFileName(meeting.id), encodeSegments(segments));
    paths::writeFileAtomically(folder / recordFileName(meeting.id), record);
}

void MeetingStore::writeWholeRecord(const fs::path& folder, const StoredMeeting& meeting) {
    if (const auto unsafe = firstUnsafeName(meeting)) {
        throw std::invalid_argument("a meeting's file name is not plain: " + *unsafe);
    }
    const std::string record = nlohmann::json(meeting).dump();
    std::lock_guard hold(recordsLock());
    paths::writeFileAtomically(folder / recordFileName(meeting.id), record);
}

namespace {

// MEETING with the media fields of DISK, which only the capture, the
// compaction and the removals write.
void keepMediaOf(StoredMeeting& meeting, const StoredMeeting& disk) {
    meeting.micFile = disk.micFile;
    meeting.systemFile = disk.systemFile;
    meeting.mixFile = disk.mixFile;
    meeting.sizeBytes = disk.sizeBytes;
    meeting.screenFile = disk.screenFile;
    meeting.screenClips = disk.screenClips;
}

}  // namespace

void MeetingStore::update(const fs::path& folder, const StoredMeeting& meeting) {
    std::lock_guard hold(recordsLock());
    StoredMeeting merged = meeting;
    if (const auto disk = tryLoad(folder, meeting.id)) keepMediaOf(merged, *disk);
    writeWholeRecord(folder, merged);
}

std::optional<StoredMeeting> MeetingStore::tryLoad(const fs::path& folder, const std::string& id) {
    try {
        return load(folder, id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<StoredMeeting> MeetingStore::modify(const fs::path& folder, const std::string& id,
                                                  const std::function<void(StoredMeeting&)>& change,
                                                  const std::optional<StoredMeeting>& fallback) {
    std::lock_guard hold(recordsLock());
    std::optional<StoredMeeting> record = tryLoad(folder, id);
    if (!record) {
        if (!fallback) return std::nullopt;
        record = fallback;
        record->id = id;
    }
    const StoredMeeting disk = *record;
    change(*record);
    // The id names the files: a change never moves the record elsewhere.
    record->id = id;
    keepMediaOf(*record, disk);
    writeWholeRecord(folder, *record);
    return record;
}

namespace {

// "name (why)" of each removal that failed, joined for a message.
// Names what stayed, and why: callers put it after their own "Couldn't
// delete …", so it says no more than that.
std::string describeFailures(const std::vector<std::pair<std::string, std::error_code>>& failures) {
    std::string text;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) text += i + 1 == failures.size() ? " and " : ", ";
        text += failures[i].first + " (" + failures[i].second.message() + ")";
    }
    return text + (failures.size() == 1 ? " is still there" : " are still there");
}

// Removes FILE; a file that is not there counts as removed. Records a
// failure under NAME. A record's name that would lead out of the folder
// names nothing of the library's: it is left alone.
bool removeFile(const fs::path& file, const std::string& name,
                std::vector<std::pair<std::string, std::error_code>>& failures) {
    if (!MeetingStore::isPlainName(name)) return true;
    std::error_code ec;
    fs::remove(file, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return true;
    failures.emplace_back(name, ec);
    return false;
}

// MEETING as what is left of it once the media named in GONE went: its
// record no longer names them and counts the bytes still on disk. The
// microphone track's name stays whatever happened to it: every record has
// one, and a file that is not there counts no bytes.
void recordWhatIsLeft(const fs::path& folder, StoredMeeting& meeting, const std::set<std::string>& gone) {
    const auto forget = [&](std::optional<std::string>& name) {
        if (name && gone.contains(*name)) name.reset();
    };
    forget(meeting.systemFile);
    forget(meeting.mixFile);
    forget(meeting.screenFile);
    if (meeting.screenClips) {
        auto& clips = *meeting.screenClips;
        std::erase_if(clips, [&](const ScreenCaptureClip& clip) { return gone.contains(clip.file); });
        if (clips.empty()) meeting.screenClips.reset();
    }
    meeting.sizeBytes = MeetingStore::recordedBytes(folder, meeting);
}

}  // namespace

void MeetingStore::remove(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    std::lock_guard hold(recordsLock());
    const fs::path recordFile = folder / recordFileName(id);
    std::error_code ec;
    const bool hasRecord = fs::symlink_status(recordFile, ec).type() != fs::file_type::not_found;
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("Couldn't read the meeting's record", recordFile, ec);
    std::vector<std::pair<std::string, std::error_code>> failures;
    if (hasRecord) {
        // Its media are known only from it: a record that does not read
        // stays, with everything it may name.
        StoredMeeting meeting = load(folder, id);
        std::set<std::string> gone;
        for (const auto& name : meeting.mediaFiles()) {
            if (removeFile(folder / name, name, failures)) gone.insert(name);
        }
        if (!failures.empty()) {
            // The meeting stays as what is left of it: its record names the
            // files that stayed and counts their bytes, so the library lists
            // the size it now has on disk and its page plays what remains.
            recordWhatIsLeft(folder, meeting, gone);
            // A record that cannot be rewritten still names files that went,
            // which a second delete passes over: the failure to tell is the
            // files'.
            try {
                writeWholeRecord(folder, meeting);
            } catch (const std::exception&) {
            }
            throw std::runtime_error(describeFailures(failures) +
                                     "; the meeting is kept so that it can be deleted again");
        }
    }
    for (const auto& name : meetingFileNames(id)) removeFile(folder / name, name, failures);
    // Copies set aside unread go with the meeting they belong to.
    std::vector<fs::path> copies;
    std::error_code listing;
    for (fs::directory_iterator it(folder, listing), end; !listing && it != end; it.increment(listing)) {
        const std::string name = it->path().filename().string();
        for (const char* suffix : kKeptAsideSuffixes) {
            if (isKeptCopyOf(name, id + suffix)) copies.push_back(it->path());
        }
    }
    for (const auto& copy : copies) removeFile(copy, copy.filename().string(), failures);
    if (!failures.empty()) throw std::runtime_error(describeFailures(failures));
}

std::int64_t MeetingStore::removeVideo(const fs::path& folder, const std::string& id) {
    std::lock_guard hold(recordsLock());
    auto meeting = tryLoad(folder, id);
    if (!meeting) return 0;
    const auto names = meeting->videoFiles();
    if (names.empty()) return 0;
    // The files go first: the record says the video is gone only of what
    // is gone.
    std::vector<std::pair<std::string, std::error_code>> failures;
    std::set<std::string> gone;
    std::int64_t freed = 0;
    for (const auto& name : names) {
        const std::int64_t bytes = fileSize(folder / name);
        if (removeFile(folder / name, name, failures)) {
            freed += bytes;
            gone.insert(name);
        }
    }
    recordWhatIsLeft(folder, *meeting, gone);
    writeWholeRecord(folder, *meeting);
    if (!failures.empty()) throw std::runtime_error(describeFailures(failures));
    return freed;
}

bool MeetingStore::isAudioFile(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".wav" || ext == ".m4a";
}

bool MeetingStore::isCompressionTemporary(const fs::path& file) {
    return isAudioFile(file) && file.stem().extension() == ".partial";
}

std::optional<std::string> MeetingStore::longestQuote(const std::vector<LiveSegment>& segments) {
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

std::vector<std::string> MeetingStore::speakersInOrder(const std::vector<LiveSegment>& segments) {
    std::vector<std::string> keys;
    for (const auto& segment : segments) {
        if (std::find(keys.begin(), keys.end(), segment.speakerKey) == keys.end()) keys.push_back(segment.speakerKey);
    }
    return keys;
}

}  // namespace vd::app

// The library's upkeep: search, video retention, the sweep of audio no
// record names, and the compaction of tracks and screen clips.

#include <QString>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/core/Log.hpp"
#include "platform/crypto/Uuid.hpp"
#include "platform/json/FastJson.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/sys/InterruptedWrites.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr double kOrphanGraceSeconds = 172800;  // 48 hours
// A recording's tracks are written at least every five seconds while it
// runs (paused ones belong to the running process, which lists them as in
// use): fifteen seconds without a write mean the program that wrote them
// ended.
constexpr double kUnrecordedQuietSeconds = 15;
constexpr std::int64_t kCompactableBytes = 65536;

std::string lowerExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Spaces of every kind and tabs; line breaks are searched for.
bool isTrimmedSpace(QChar c) {
    if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028) ||
        c == QChar(0x2029)) {
        return false;
    }
    return c.isSpace();
}

QString trimmedQuery(const std::string& query) {
    const QString text = QString::fromStdString(query);
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimmedSpace(text[begin])) ++begin;
    while (end > begin && isTrimmedSpace(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Whether NEEDLE (ASCII) occurs in HAYSTACK, ASCII letters compared without
// case.
bool containsAsciiNoCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    const auto lower = [](unsigned char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    const unsigned char first = lower(static_cast<unsigned char>(needle[0]));
    const unsigned char firstUpper = first >= 'a' && first <= 'z' ? first - 32 : first;
    const std::size_t last = haystack.size() >= needle.size() ? haystack.size() - needle.size() : 0;
    if (haystack.size() < needle.size()) return false;
    const char* data = haystack.data();
    for (std::size_t i = 0; i <= last; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c != first && c != firstUpper) continue;
        std::size_t k = 1;
        while (k < needle.size() &&
               lower(static_cast<unsigned char>(data[i + k])) == lower(static_cast<unsigned char>(needle[k]))) {
            ++k;
        }
        if (k == needle.size()) return true;
    }
    return false;
}

bool contains(std::string_view field, const QString& query) {
    return QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size())).contains(query, Qt::CaseInsensitive);
}

// The age of FILE at NOW in seconds; 0 when its time cannot be read.
double ageSeconds(const fs::path& file, Clock::time_point now, std::optional<Clock::time_point>* modified = nullptr) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return 0;
    const auto at = std::chrono::time_point_cast<Clock::duration>(fs::file_time_type::clock::to_sys(written));
    if (modified) *modified = at;
    return std::chrono::duration<double>(now - at).count();
}

// Runs STEP, which re-reads and rewrites records, where the library's other
// writes run; false when it could not run.
bool withRecords(const MeetingStore::Codecs& codecs, const std::function<void()>& step) {
    if (!codecs.withRecords) {
        step();
        return true;
    }
    return codecs.withRecords(step);
}

// Meetings whose video pass runs in this process.
std::mutex compactingLock;
std::set<std::string> compacting;

class CompactionClaim {
public:
    explicit CompactionClaim(std::string id) : id_(std::move(id)) {
        std::lock_guard lock(compactingLock);
        held_ = compacting.insert(id_).second;
    }
    ~CompactionClaim() {
        if (!held_) return;
        std::lock_guard lock(compactingLock);
        compacting.erase(id_);
    }
    bool held() const { return held_; }

private:
    std::string id_;
    bool held_ = false;
};

}  // namespace

std::optional<double> MeetingStore::trackSeconds(const fs::path& file) {
    try {
        const auto reader = media::AudioFile::openForReading(file);
        const double rate = reader.processingFormat().sampleRate();
        // A claimed 1 Hz would make a short file days long.
        if (!media::AudioFormat::isAudioSampleRate(rate)) return std::nullopt;
        return static_cast<double>(reader.length()) / rate;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- Search -----------------------------------------------------------------

bool MeetingStore::matches(const fs::path& folder, const StoredMeeting& meeting, const std::string& query) {
    const QString q = trimmedQuery(query);
    if (q.isEmpty()) return true;
    if (contains(meeting.title, q)) return true;
    if (meeting.quote && contains(*meeting.quote, q)) return true;
    if (!isPlainName(meeting.id)) return false;
    try {
        const std::string text = paths::readRegularFile(folder / segmentsFileName(meeting.id), kMaxTranscriptBytes);
        // An ASCII query that is nowhere in the file's bytes, compared
        // without case, is in none of its texts: most files are passed over
        // without parsing. Escaped letters (\u0041) could hide a match, so a
        // file holding escapes is always parsed.
        const std::string needle = q.toStdString();
        const bool asciiQuery = std::all_of(needle.begin(), needle.end(), [](unsigned char c) {
            return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        });
        if (asciiQuery && text.find("\\u") == std::string::npos) {
            if (!containsAsciiNoCase(text, needle)) return false;
        }
        const auto document = json::FastJsonDocument::parse(text);
        const auto root = document.root();
        bool found = false;
        root.forEachElement([&](const json::FastJsonValue& segment) {
            const auto text = segment.find("text");
            const auto value = text ? text->string() : std::nullopt;
            if (value && contains(*value, q)) found = true;
            return !found;
        });
        return found;
    } catch (const std::exception&) {
        return false;  // no readable transcript: title and quote only
    }
}

// ---- Retention ----------------------------------------------------------------

std::vector<StoredMeeting> MeetingStore::videoPastRetention(int days, Clock::time_point now,
                                                              const std::vector<StoredMeeting>& meetings) {
    std::vector<StoredMeeting> out;
    // Beyond the clock's two centuries no meeting is that old (and the
    // cutoff would not fit the clock).
    if (days < 1 || days > 200 * 365) return out;
    const auto cutoff = now - std::chrono::seconds(static_cast<std::int64_t>(days) * 86400);
    for (const auto& meeting : meetings) {
        if (meeting.startedAt < cutoff && !meeting.videoFiles().empty()) out.push_back(meeting);
    }
    return out;
}

void MeetingStore::maintainVideo(const fs::path& folder, int retentionDays, const Codecs& codecs) {
    const auto now = Clock::now();
    for (const auto& meeting : videoPastRetention(retentionDays, now, list(folder).meetings)) {
        std::int64_t freed = 0;
        withRecords(codecs, [&] {
            try {
                freed = removeVideo(folder, meeting.id);
            } catch (const std::exception&) {
                // Kept for the next launch.
            }
        });
        if (freed > 0) {
            Log::line("library: removed video older than " + std::to_string(retentionDays) + " days from " +
                      meeting.id + ", freed " + formattedByteCount(freed));
        }
    }
    for (const auto& meeting : list(folder).meetings) {
        if (!needsVideoCompaction(meeting)) continue;
        const std::int64_t freed = compactVideo(folder, meeting.id, codecs);
        if (freed > 0) Log::line("library: compacted video for " + meeting.id + ", freed " + formattedByteCount(freed));
    }
}

// ---- Write failures -------------------------------------------------------------

namespace {

std::optional<std::error_code> systemCode(const std::exception& error) {
    if (const auto* fsError = dynamic_cast<const fs::filesystem_error*>(&error)) return fsError->code();
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) return systemError->code();
    return std::nullopt;
}

// The folder as people read it: the home folder written "~".
std::string shownFolder(const fs::path& folder) {
    const std::string home = paths::homeDirectory().lexically_normal().string();
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (!home.empty() && home != "/" && (text == home || text.starts_with(home + "/")))
        text = "~" + text.substr(home.size());
    return text;
}

}  // namespace

bool MeetingStore::isDiskFull(const std::exception& error) {
    const auto code = systemCode(error);
    return code && (code->value() == ENOSPC || code->value() == EDQUOT) && code->category() == std::generic_category();
}

std::string MeetingStore::writeFailureInWords(const std::exception& error, const fs::path& folder) {
    const std::string where = "the recordings folder (" + shownFolder(folder) + ")";
    const auto code = systemCode(error);
    if (!code || code->category() != std::generic_category()) {
        // Not a file system error: its own text is already words.
        return error.what();
    }
    switch (code->value()) {
        case ENOSPC: return "The disk that holds " + where + " is full.";
        case EDQUOT: return "Your disk quota for " + where + " is used up.";
        case EROFS: return "The disk that holds " + where + " is read-only.";
        case EACCES:
        case EPERM: return "This program isn't allowed to write to " + where + ".";
        case ENOENT:
        case ENOTDIR: return "The recordings folder (" + shownFolder(folder) + ") is no longer there.";
        case EIO: return "The disk that holds " + where + " reported an error.";
        case EISDIR: {
            // A folder stands where a file of the meeting belongs (a file
            // moved into place names it second).
            const auto* named = dynamic_cast<const fs::filesystem_error*>(&error);
            const fs::path file = !named ? fs::path() : named->path2().empty() ? named->path1() : named->path2();
            if (file.empty()) break;
            if (file.parent_path().lexically_normal() == folder.lexically_normal())
                return "\u201c" + file.filename().string() + "\u201d in " + where + " is a folder, not a file.";
            return shownFolder(file) + " is a folder, not a file.";
        }
        default: break;
    }
    std::string reason = code->message();
    if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    return reason + " (" + where + ").";
}

// ---- Room on the disk -----------------------------------------------------------

std::optional<std::uintmax_t> MeetingStore::freeBytes(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
}

std::optional<fs::path> MeetingStore::reserveSpace(const fs::path& folder, std::uintmax_t bytes) {
    const fs::path file =
        folder / (".recording-reserve.tmp-" + std::to_string(::getpid()) + "-" + crypto::Uuid::random().uuidString());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    ::close(fd);
    if (error != 0) {
        ::unlink(file.c_str());
        return std::nullopt;
    }
    return file;
}

void MeetingStore::releaseSpace(const fs::path& reserve) { ::unlink(reserve.c_str()); }

// ---- Interrupted writes ---------------------------------------------------------

int MeetingStore::sweepTemporaries(const fs::path& folder, Clock::time_point now) {
    // The folder is the program's own: a reserve (".recording-reserve.tmp-
    // <pid>-<uuid>") counts as much as an atomic write's temporary.
    // So does the folder a video compaction holds its copy in.
    return sys::sweepInterruptedWrites(folder, sys::TemporaryNames::anyOfOurs, std::chrono::hours(24), now) +
           sys::sweepInterruptedFolders(folder, std::chrono::hours(24), now);
}

// ---- Orphaned audio -------------------------------------------------------------

MeetingStore::Orphans MeetingStore::orphanedAudio(const fs::path& folder, Clock::time_point now,
                                                      double graceSeconds, const std::set<std::string>& inUse) {
    Orphans orphans;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return orphans;

    // Records not read to the folder's end cannot tell which audio the ones
    // missed still name: nothing is removed or filed on the strength of them.
    const Listing listing = list(folder);
    if (!listing.whole()) {
        orphans.stoodDown = true;
        return orphans;
    }
    if (listing.unreadable > 0) {
        Log::line("library: " + std::to_string(listing.unreadable) +
                  " unreadable meeting entr(ies) — skipping the orphan sweep rather than risk deleting their audio");
        orphans.stoodDown = true;
        return orphans;
    }
    // A named track that is on disk makes the other forms of its stem
    // leftovers; one that is missing makes them the track to keep.
    std::set<std::string> referenced, presentStems, missingStems;
    for (const auto& meeting : listing.meetings) {
        for (const auto& name : meeting.audioFiles()) {
            referenced.insert(name);
            std::error_code missing;
            (fs::exists(folder / name, missing) ? presentStems : missingStems).insert(fs::path(name).stem().string());
        }
    }
    for (const auto& entry : entries) {
        const std::string name = entry.filename().string();
        if (!isAudioFile(entry) || referenced.count(name) || inUse.count(name)) continue;
        std::error_code typeError;
        if (!fs::is_regular_file(fs::symlink_status(entry, typeError))) continue;
        if (isCompressionTemporary(entry)) {
            // Its compression was cut short (the program quit or was killed
            // while it ran): the track it was made from is still the one the
            // record names.
            if (ageSeconds(entry, now) > graceSeconds) orphans.twins.push_back(entry);
            continue;
        }
        if (missingStems.count(entry.stem().string())) continue;
        if (presentStems.count(entry.stem().string())) {
            // The other form of a named track: compaction's leftover.
            if (ageSeconds(entry, now) > graceSeconds) orphans.twins.push_back(entry);
            continue;
        }
        if (const auto recording = recordingOfTrack(name)) orphans.unrecorded[*recording].push_back(entry);
    }
    return orphans;
}

MeetingStore::Reclaimed MeetingStore::reclaimOrphanedAudio(const fs::path& folder, Clock::time_point now,
                                                               const std::set<std::string>& inUse,
                                                               std::optional<Clock::time_point> writersGoneBefore) {
    Reclaimed reclaimed;
    const Orphans orphans = orphanedAudio(folder, now, kOrphanGraceSeconds, inUse);
    for (const auto& file : orphans.twins) {
        const std::int64_t size = fileSize(file);
        std::error_code ec;
        if (fs::remove(file, ec)) {
            ++reclaimed.files;
            reclaimed.bytes += size;
        } else if (ec) {
            Log::line("library: could not reclaim " + file.filename().string() + ": " + ec.message());
        }
    }
    // A recording the program never filed (it ended during the recording or
    // the final pass, or the save failed) keeps its audio as a meeting.
    for (const auto& [recording, files] : orphans.unrecorded) {
        std::optional<fs::path> mic, system, mix;
        std::optional<Clock::time_point> lastWrite;
        bool quiet = true;
        for (const auto& file : files) {
            std::optional<Clock::time_point> modified;
            const bool recent = ageSeconds(file, now, &modified) <= kUnrecordedQuietSeconds;
            // A track written before this program began was cut off by one
            // that has ended (a crash just before this launch): it is filed
            // now, not at the launch after.
            const bool writerGone = writersGoneBefore && modified && *modified < *writersGoneBefore;
            if (recent && !writerGone) quiet = false;
            if (modified && (!lastWrite || *modified > *lastWrite)) lastWrite = modified;
            const std::string name = file.filename().string();
            // The WAV track wins over a compressed copy of it.
            auto pick = [&](std::optional<fs::path>& slot) {
                if (!slot || lowerExtension(file) == ".wav") slot = file;
            };
            if (name.starts_with("mic_")) pick(mic);
            if (name.starts_with("system_")) pick(system);
            if (name.starts_with("mix_")) pick(mix);
        }
        if (!mic || !quiet) continue;
        StoredMeeting meeting;
        meeting.id = recording;
        if (!isPlainName(meeting.id) || tryLoad(folder, meeting.id)) continue;
        meeting.micFile = mic->filename().string();
        if (system) meeting.systemFile = system->filename().string();
        // A microphone-only recording leaves its system track empty; one
        // with the call's audio holds samples from its start, silent or not.
        meeting.systemAudio = system && trackSeconds(*system).value_or(0.0) > 0;
        if (mix) meeting.mixFile = mix->filename().string();
        meeting.durationSeconds =
            std::max(trackSeconds(*mic).value_or(0.0), system ? trackSeconds(*system).value_or(0.0) : 0.0);
        // What the recording was given while it ran: its title, start and
        // destination. Without its memo, the start is told from the tracks;
        // a memo that does not read is kept aside once the meeting is filed.
        const auto memo = recordingMemo(folder, recording);
        if (memo) {
            meeting.startedAt = std::chrono::floor<std::chrono::seconds>(memo->startedAt);
            meeting.title = memo->title;
            meeting.targetProjectId = memo->targetProjectId;
            meeting.targetFolderId = memo->targetFolderId;
            meeting.targetAgenda = memo->targetAgenda;
            if (memo->speakerNames && !memo->speakerNames->empty()) meeting.speakerNames = memo->speakerNames;
            if (memo->speakerPeople && !memo->speakerPeople->empty()) meeting.speakerPeople = memo->speakerPeople;
            // Its screen clips, those still on disk: a clip under way when
            // the recording was cut off ran to its end.
            std::vector<ScreenCaptureClip> clips = memo->screenClips.value_or(std::vector<ScreenCaptureClip>{});
            if (auto running = memo->runningScreenClip) {
                running->endSeconds = std::max(running->startSeconds, meeting.durationSeconds);
                clips.push_back(*running);
            }
            std::erase_if(clips, [&](const ScreenCaptureClip& clip) {
                std::error_code clipError;
                return !isPlainName(clip.file) ||
                       !fs::is_regular_file(fs::symlink_status(folder / clip.file, clipError));
            });
            if (!clips.empty()) meeting.screenClips = std::move(clips);
        } else {
            const auto endedAt = lastWrite.value_or(now);
            meeting.startedAt = std::chrono::floor<std::chrono::seconds>(
                endedAt -
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(meeting.durationSeconds)));
            meeting.title = defaultMeetingTitle(meeting.startedAt);
        }
        // The notes typed while it ran were written under its id.
        std::error_code notesError;
        if (fs::is_regular_file(folder / (recording + ".notes.html"), notesError))
            meeting.notesFile = recording + ".notes.html";
        meeting.state = StoredMeeting::State::localOnly;
        meeting.sizeBytes = recordedBytes(folder, meeting);
        // The live transcript it kept while it ran is its transcript; one
        // that does not read is left as it is, never written over.
        std::optional<std::vector<LiveSegment>> transcript;
        bool transcriptUnreadable = false;
        std::error_code transcriptError;
        if (fs::exists(fs::symlink_status(folder / segmentsFileName(recording), transcriptError))) {
            try {
                transcript = loadSegments(folder, recording);
            } catch (const std::exception& e) {
                transcriptUnreadable = true;
                Log::line("library: the live transcript of " + recording + " did not read: " + e.what());
            }
        }
        if (transcript) {
            meeting.quote = longestQuote(*transcript);
            meeting.speakerKeys = speakersInOrder(*transcript);
        }
        try {
            if (transcriptUnreadable) writeWholeRecord(folder, meeting);
            else save(folder, meeting, transcript.value_or(std::vector<LiveSegment>{}));
            removeRecordingMemo(folder, recording);
            reclaimed.adopted.push_back(meeting.id);
        } catch (const std::exception& e) {
            Log::line("library: could not keep the recording " + recording + ": " + e.what());
        }
    }
    // The memo of a recording that has its record is spent (the program
    // ended between the two writes); one whose recording left no track is
    // kept as long as orphaned audio would be.
    if (orphans.stoodDown) return reclaimed;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view suffix = ".recording.json";
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        const std::string id = name.substr(0, name.size() - suffix.size());
        std::error_code typeError;
        if (!fs::is_regular_file(fs::symlink_status(it->path(), typeError))) continue;
        const bool filed = tryLoad(folder, id).has_value();
        std::error_code trackError;
        const bool tracks = fs::exists(folder / ("mic_" + id + ".wav"), trackError) ||
                            fs::exists(folder / ("mic_" + id + ".m4a"), trackError);
        if (filed) {
            removeRecordingMemo(folder, id);
        } else if (!tracks && ageSeconds(it->path(), now) > kOrphanGraceSeconds) {
            // The live transcript of a recording that left nothing to file
            // goes with its memo.
            std::error_code removeError;
            fs::remove(it->path(), removeError);
            fs::remove(folder / segmentsFileName(id), removeError);
        }
    }
    return reclaimed;
}

// ---- Compaction -------------------------------------------------------------------

std::int64_t MeetingStore::compactAudio(const fs::path& folder, const std::string& id, const Codecs& codecs) {
    const auto listing = list(folder);
    const auto found = std::find_if(listing.meetings.begin(), listing.meetings.end(),
                                    [&](const StoredMeeting& m) { return m.id == id; });
    if (found == listing.meetings.end()) return 0;
    const StoredMeeting listed = *found;

    std::map<std::string, std::string> renamed;
    std::int64_t total = 0;
    for (const auto& name : listed.audioFiles()) {
        const fs::path file = folder / name;
        if (lowerExtension(file) != ".wav" || fileSize(file) < kCompactableBytes) continue;
        fs::path output;
        try {
            output = codecs.compressAudio(file, listed.mixFile && name == *listed.mixFile);
        } catch (const std::exception& e) {
            Log::line("library: could not compress " + name + ": " + e.what());
            continue;
        }
        const std::int64_t saving = fileSize(file) - fileSize(output);
        if (saving < 1) {
            std::error_code ignored;
            fs::remove(output, ignored);
            continue;
        }
        renamed[name] = output.filename().string();
        total += saving;
    }
    if (renamed.empty()) return 0;

    auto rename = [&](StoredMeeting& m) {
        if (auto it = renamed.find(m.micFile); it != renamed.end()) m.micFile = it->second;
        if (m.systemFile) {
            if (auto it = renamed.find(*m.systemFile); it != renamed.end()) m.systemFile = it->second;
        }
        if (m.mixFile) {
            if (auto it = renamed.find(*m.mixFile); it != renamed.end()) m.mixFile = it->second;
        }
    };
    auto discardOutputs = [&] {
        std::error_code ignored;
        for (const auto& [from, to] : renamed) fs::remove(folder / to, ignored);
    };
    // The record as it is now: what others changed meanwhile survives. A
    // meeting deleted meanwhile stays deleted.
    bool written = false;
    const bool ran = withRecords(codecs, [&] {
        auto current = tryLoad(folder, id);
        if (!current) return;
        StoredMeeting record = *current;
        rename(record);
        record.sizeBytes = recordedBytes(folder, record);
        try {
            writeWholeRecord(folder, record);
            written = true;
        } catch (const std::exception& e) {
            Log::line("library: could not record compressed audio for " + id + ": " + e.what());
        }
    });
    if (!ran || !written) {
        discardOutputs();
        return 0;
    }
    // A reader that found a WAV before the record named its twin may not
    // have opened it yet: each goes once no reader holds it.
    for (const auto& [from, to] : renamed) removeWhenUnheld(folder / from);
    return total;
}

std::int64_t MeetingStore::compactVideo(const fs::path& folder, const std::string& id, const Codecs& codecs) {
    const CompactionClaim claim(id);
    if (!claim.held()) return 0;
    const auto meeting = tryLoad(folder, id);
    if (!meeting || !needsVideoCompaction(*meeting)) return 0;

    std::set<std::string> marked;
    std::int64_t total = 0;
    for (const auto& clip : *meeting->screenClips) {
        if (clip.compacted == true) continue;
        const fs::path file = folder / clip.file;
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        const std::int64_t before = fileSize(file);
        std::optional<fs::path> copy;
        try {
            copy = codecs.compactVideo(file);
        } catch (const std::exception& e) {
            Log::line("library: could not compact video " + clip.file + ": " + e.what());
            continue;
        }
        if (!copy) {
            marked.insert(clip.id);
            continue;
        }
        std::error_code ignored;
        bool stillThere = false;
        withRecords(codecs, [&] {
            const auto again = tryLoad(folder, id);
            stillThere = again && again->screenClips &&
                         std::any_of(again->screenClips->begin(), again->screenClips->end(),
                                     [&](const ScreenCaptureClip& c) { return c.id == clip.id; });
            if (stillThere) fs::rename(*copy, file, ec);
        });
        fs::remove_all(copy->parent_path(), ignored);
        if (!stillThere) continue;
        if (ec) {
            Log::line("library: could not compact video " + clip.file + ": " + ec.message());
            continue;
        }
        total += before - fileSize(file);
        marked.insert(clip.id);
    }
    if (!marked.empty()) {
        withRecords(codecs, [&] {
            if (auto record = tryLoad(folder, id); record && record->screenClips) {
                for (auto& clip : *record->screenClips) {
                    if (marked.count(clip.id)) clip.compacted = true;
                }
                record->sizeBytes = recordedBytes(folder, *record);
                try {
                    writeWholeRecord(folder, *record);
                } catch (const std::exception& e) {
                    Log::line("library: could not record compacted video for " + id + ": " + e.what());
                }
            }
        });
    }
    return total;
}

}  // namespace vd::app

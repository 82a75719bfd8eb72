#include "app/Meetings/Transcription/RefinalizeCommand.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Transcription/SpeakerIdentity.hpp"
#include "app/Meetings/Transcription/TranscriptText.hpp"
#include "platform/text/UnicodeText.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// Replaces the backup of NAME by a copy of the library's file: copied under
// a temporary name first and renamed over the old backup, so a failed copy
// never leaves a half backup behind and never costs the earlier one. A file
// the library does not hold leaves no backup. Throws on failure.
void backUp(const fs::path& library, const fs::path& backups, const std::string& name) {
    const fs::path source = library / name;
    const fs::path target = backups / name;
    if (!fs::exists(source)) {
        fs::remove(target);
        return;
    }
    const fs::path partial = backups / (name + ".partial");
    try {
        fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
        fs::rename(partial, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
}

// A private folder (0700, a name nobody can guess) in the temporary folder,
// removed with everything in it when the meeting is done, however it ends.
struct WorkFolder {
    fs::path path;

    WorkFolder() {
        std::string pattern = (paths::temporaryDirectory() / "refinalize-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw fs::filesystem_error("cannot create a working folder", fs::path(pattern),
                                       std::error_code(errno, std::generic_category()));
        }
        path = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
};

// "final_S1×12 mic×20": each key with its number of segments, in text order.
std::string speakerGroups(const std::vector<LiveSegment>& segments) {
    std::map<std::string, int> counts;
    for (const auto& segment : segments) ++counts[segment.speakerKey];
    std::vector<std::string> labels;
    for (const auto& [key, count] : counts) labels.push_back(key + "×" + std::to_string(count));
    return joined(labels, " ");
}

// Meeting ID's record as it reads now into *MEETING; else the line that
// says why the meeting is skipped. The store refuses ids and records whose
// names could climb out of the library, and keeps the id of the file it
// read: the rewrite lands on the files it came from. Nor does a link inside
// the library lead out of it: the tracks, the record and the transcript are
// read (and backed up) only as the library's own files.
std::optional<std::string> readForPass(const fs::path& library, const std::string& id, StoredMeeting* meeting) {
    try {
        if (MeetingStore::isPlainName(id))
            vd::paths::refuseSymbolicLinks(library, {MeetingStore::recordFileName(id)});
    } catch (const std::exception& e) {
        return id + " | SKIP — " + e.what();
    }
    try {
        *meeting = MeetingStore::load(library, id);
    } catch (const std::exception&) {
        return id + " | SKIP — no such meeting";
    }
    if (!meeting->systemFile) return id + " | SKIP — no system track";
    try {
        vd::paths::refuseSymbolicLinks(library,
                                       {MeetingStore::segmentsFileName(id), meeting->micFile, *meeting->systemFile});
    } catch (const std::exception& e) {
        return id + " | SKIP — " + e.what();
    }
    return std::nullopt;
}

std::string processOne(FinalizeEngine& engine, const std::string& model, const fs::path& library,
                       const fs::path& backups, const std::string& id) {
    StoredMeeting meeting;
    if (auto skipped = readForPass(library, id, &meeting)) return *skipped;

    try {
        const WorkFolder workFolder;
        const fs::path& work = workFolder.path;
        const fs::path mic = work / ("mic_track" + fs::path(meeting.micFile).extension().string());
        const fs::path system = work / ("system_track" + fs::path(*meeting.systemFile).extension().string());
        fs::copy_file(library / meeting.micFile, mic, fs::copy_options::overwrite_existing);
        fs::copy_file(library / *meeting.systemFile, system, fs::copy_options::overwrite_existing);

        const FinalizeEngine::Result result = engine.run(mic, system, model, {});

        // The pass takes minutes, in which the running program may rename
        // the meeting, name its voices or delete it: the record is read
        // again, so none of that is written over, and a meeting deleted
        // meanwhile is not brought back.
        StoredMeeting current;
        if (auto skipped = readForPass(library, id, &current)) return *skipped;
        if (current.micFile != meeting.micFile || current.systemFile != meeting.systemFile)
            return id + " | SKIP — its tracks changed while they were read";
        meeting = std::move(current);

        backUp(library, backups, MeetingStore::recordFileName(id));
        backUp(library, backups, MeetingStore::segmentsFileName(id));

        std::set<std::string> oldKeys;
        try {
            for (const auto& segment : MeetingStore::loadSegments(library, id)) oldKeys.insert(segment.speakerKey);
        } catch (const std::exception&) {
            // No readable transcript: no voices before.
        }

        meeting.speakerKeys = SpeakerIdentity::firstAppearance(result.segments);
        meeting.quote.reset();
        std::size_t longest = 0;
        for (const auto& segment : result.segments) {
            const std::size_t length = vd::unicode::characterCount(segment.text);
            if (!meeting.quote || length > longest) {
                meeting.quote = segment.text;
                longest = length;
            }
        }
        std::vector<std::string> removedNames;
        if (meeting.speakerNames) {
            for (auto it = meeting.speakerNames->begin(); it != meeting.speakerNames->end();) {
                if (it->first == kMicSpeakerKey) {
                    ++it;
                    continue;
                }
                removedNames.push_back(it->second);
                it = meeting.speakerNames->erase(it);
            }
            if (meeting.speakerNames->empty()) meeting.speakerNames.reset();
        }

        MeetingStore::save(library, meeting, result.segments);

        std::string line = id + " | " + meeting.title + " | voices " + std::to_string(oldKeys.size()) + " → " +
                           std::to_string(meeting.speakerKeys.size()) + " [" + speakerGroups(result.segments) + "]";
        if (!removedNames.empty()) {
            std::sort(removedNames.begin(), removedNames.end());
            line += " | re-tag: " + joined(removedNames, ", ");
        }
        return line;
    } catch (const std::exception& e) {
        return id + " | FAILED: " + e.what();
    }
}

}  // namespace

int RefinalizeMeetings::run(const std::vector<std::string>& ids, const std::string& model, std::ostream& out) {
    if (ids.empty()) return 0;
    FinalizeEngine engine;
    fs::path library;
    try {
        library = MeetingStore::directory();
    } catch (const std::exception& e) {
        for (const auto& id : ids) out << id << " | FAILED: " << e.what() << std::endl;
        return 0;
    }
    const fs::path backups = library / kBackupFolder;
    std::error_code ignored;
    fs::create_directories(backups, ignored);
    for (const auto& id : ids) out << processOne(engine, model, library, backups, id) << std::endl;
    return 0;
}

}  // namespace vd::app

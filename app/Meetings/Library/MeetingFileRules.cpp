/*
 * Keeps unreadable files aside before a save, tests the names a record gives and fits a record to
 * the tracks still there, holding no state between calls.
 */
#include "app/Meetings/Library/MeetingFileRules.hpp"

#include "app/core/FileUtil.hpp"
#include "app/core/Log.hpp"

namespace vd::app::meeting_files {

namespace fs = std::filesystem;

void keepUnreadableAside(const fs::path& file, std::uintmax_t limit,
                         const std::function<bool(const std::string&)>& reads, const std::string& id,
                         const char* what) {
    if (files::isOtherThanRegularFile(file)) return;
    if (const auto aside = files::prepareToReplace(file, reads, kSetAsideTag, std::nullopt, limit))
        Log::line("library: kept the unreadable " + std::string(what) + " of " + id + " as " +
                  aside->filename().string());
}

// The id is tested before the media names, so it is the one reported when several fail.
std::optional<std::string> firstUnsafeName(const StoredMeeting& meeting) {
    if (!MeetingStore::isPlainName(meeting.id)) return meeting.id;
    for (const auto& name : meeting.mediaFiles()) {
        if (!MeetingStore::isPlainName(name)) return name;
    }
    return std::nullopt;
}

StoredMeeting tracksLeft(StoredMeeting meeting,
                         const std::function<std::optional<std::string>(const std::string&)>& find) {
    // Whether the track NAME is there, named now as it was found.
    const auto take = [&](std::string& name) {
        // A found name replaces the field at once: a record naming a.wav comes back naming a.m4a
        // if that is what the lookup returns.
        const auto at = find(name);
        if (at) name = *at;
        return at.has_value();
    };
    const bool mic = take(meeting.micFile);
    const bool farEnd = meeting.systemFile && take(*meeting.systemFile);
    const bool mix = meeting.mixFile && take(*meeting.mixFile);
    if (!mix) meeting.mixFile.reset();
    // With the mix and mic.wav gone but far.wav found, micFile becomes far.wav and systemFile is
    // emptied, so one track never fills both fields.
    if (!mix && !mic && farEnd) {
        meeting.micFile = *meeting.systemFile;
        meeting.systemFile.reset();
    }
    return meeting;
}

}  // namespace vd::app::meeting_files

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

std::optional<std::string> firstUnsafeName(const StoredMeeting& meeting) {
    if (!MeetingStore::isPlainName(meeting.id)) return meeting.id;
    for (const auto& name : meeting.mediaFiles()) {
        if (!MeetingStore::isPlainName(name)) return name;
    }
    return std::nullopt;
}

}  // namespace vd::app::meeting_files

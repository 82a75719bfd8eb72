// The files of a recording under way, before it has its record: its memo
// and its live transcript, and which recording a track's name belongs to.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Library/MeetingFileRules.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/core/Log.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using meeting_files::keepUnreadableAside;

}  // namespace

// Works on the name's stem, so "mic_abc.wav" gives "abc". A bare "mic_" holds no id and gives
// none, as does a name with another prefix or an id that isPlainName rejects.
std::optional<std::string> MeetingStore::recordingOfTrack(const std::string& name) {
    const std::string stem = fs::path(name).stem().string();
    for (const std::string prefix : {"mic_", "system_", "mix_"}) {
        if (!stem.starts_with(prefix) || stem.size() == prefix.size()) continue;
        std::string id = stem.substr(prefix.size());
        if (!isPlainName(id)) return std::nullopt;
        return id;
    }
    return std::nullopt;
}

// A missing, damaged or rejected memo all give the same empty result, so callers cannot tell these
// cases apart.
std::optional<RecordingMemo> MeetingStore::recordingMemo(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return std::nullopt;
    try {
        return json::strictGet<RecordingMemo>(
            json::parse(paths::readRegularFile(folder / recordingMemoFileName(id), kMaxRecordBytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MeetingStore::saveRecordingMemo(const fs::path& folder, const std::string& id, const RecordingMemo& memo) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    const fs::path file = folder / recordingMemoFileName(id);
    // This has to come before the write, which would otherwise replace a memo that does not
    // decode. If it throws, the write is not reached and the caller gets the error.
    keepUnreadableAside(file, kMaxRecordBytes, json::decodesStrictly<RecordingMemo>, id, "recording memo");
    paths::writeFileAtomically(file, nlohmann::json(memo).dump());
}

// Does not throw for a bad id or a failed removal, unlike saveRecordingMemo, which throws on a bad
// id.
void MeetingStore::removeRecordingMemo(const fs::path& folder, const std::string& id) {
    if (!isPlainName(id)) return;
    const fs::path file = folder / recordingMemoFileName(id);
    try {
        keepUnreadableAside(file, kMaxRecordBytes, json::decodesStrictly<RecordingMemo>, id, "recording memo");
    } catch (const std::exception& e) {
        Log::line("library: could not keep the unreadable recording memo of " + id + " aside: " + e.what());
        // Leaving here keeps the unreadable memo in place, since the removal below would destroy
        // the only copy.
        return;
    }
    std::error_code ignored;
    // When the memo was just moved aside, or never existed, there is nothing to remove and that is
    // no error.
    fs::remove(file, ignored);
}

// Each call writes the whole transcript anew, so the segments passed must be the complete list,
// not just the latest ones.
void MeetingStore::saveLiveTranscript(const fs::path& folder, const std::string& id,
                                        const std::vector<LiveSegment>& segments) {
    if (!isPlainName(id)) throw std::invalid_argument("not a meeting id: " + id);
    paths::writeFileAtomically(folder / segmentsFileName(id), encodeSegments(segments));
}

}  // namespace vd::app

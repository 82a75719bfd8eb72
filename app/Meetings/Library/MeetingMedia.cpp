// A meeting's media files: the playable audio, the audio an upload sends,
// and the sizes the library and its views show.

#include <algorithm>
#include <system_error>

#include "app/Meetings/Library/MeetingFileRules.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/core/ByteCount.hpp"
#include "platform/crypto/Uuid.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string formattedByteCount(std::int64_t bytes) {
    // The decimal units the rest of the program and the file manager show
    // sizes in (a recording's size while it runs, a video's on its page),
    // so one file never reads as two sizes; none is a number too.
    return bytes <= 0 ? "0 bytes" : formatByteCount(bytes);
}

// ---- Media ----------------------------------------------------------------

fs::path MeetingStore::audioURL(const fs::path& folder, const StoredMeeting& meeting) {
    // The tracks as the hold on them takes them; each as named, else its twin.
    const StoredMeeting left =
        meeting_files::tracksLeft(meeting, [&](const std::string& name) -> std::optional<std::string> {
            // An error while testing counts as absent, and the name as recorded wins over a twin
            // when both exist.
            std::error_code ec;
            if (fs::exists(folder / name, ec)) return name;
            if (const auto twin = siblingEncode(folder, folder / name)) return twin->filename().string();
            return std::nullopt;
        });
    // The mix comes first, then micFile, which may by now hold the far end. With no track found
    // this still returns a path, to a file that is not there, so callers cannot take the result as
    // proof that audio exists.
    return folder / left.mixFile.value_or(left.micFile);
}

// Finds the same stem under the other extension, looking in the given folder whatever directory
// the file's own path has. For talk.WAV the lowered extension matches .wav, so only talk.m4a is
// tried; a file with neither extension is tried as .wav first.
std::optional<fs::path> MeetingStore::siblingEncode(const fs::path& folder, const fs::path& file) {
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

// An .m4a always needs decoding, a .wav only when its rate is not 16000: one at 48000 gives true.
// Other extensions, and a .wav that cannot be opened, give false and so go to the upload as they
// are.
bool MeetingStore::needsUploadDecode(const fs::path& file) {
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

// Trims first, then decodes if needed, and leaves the stored track unchanged. The second value
// returned is true when the file was made here and false when it is the library's own track, which
// must outlive the upload. After a success the private folder stays, as the returned file is in
// it.
MeetingStore::UploadAudio MeetingStore::uploadReadyAudio(
    const fs::path& folder, const StoredMeeting& meeting,
    const std::function<void(const fs::path&, const fs::path&)>& decode) {
    fs::path source = audioURL(folder, meeting);
    // New files live in a private folder of their own, removed on failure.
    std::optional<fs::path> work;
    // Made on first use and then shared by both steps, so a recording that needs neither creates
    // no folder.
    auto makeWork = [&] {
        if (work) return *work;
        std::error_code ec;
        for (int attempt = 0; attempt < 16 && !work; ++attempt) {
            const fs::path candidate =
                paths::temporaryDirectory() / ("vellumox-upload-" + crypto::Uuid::random().uuidString());
            // This gives false for a name that already exists, so a folder made by someone else is
            // never taken over; another random name is tried, up to 16 times.
            if (fs::create_directory(candidate, ec)) {
                fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
                work = candidate;
            }
        }
        if (!work) throw fs::filesystem_error("cannot create a folder for the upload", paths::temporaryDirectory(), ec);
        return *work;
    };
    // Removal errors are dropped so that the caller sees the exception that stopped the work, not
    // one from the cleanup.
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
            // The decode test below now looks at the trimmed file, so the upload holds only the
            // kept part even when a second conversion follows.
            source = *trimFile;
        }
        if (needsUploadDecode(source)) {
            const fs::path output =
                makeWork() / ("vellumox-upload-" + meeting.id + "-" + crypto::Uuid::random().uuidString() + ".wav");
            decode(source, output);
            fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
            std::error_code ignored;
            // The trimmed file was only the decoder's input; failing to remove it does not fail
            // the upload.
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

std::int64_t MeetingStore::fileSize(const fs::path& file) {
    // A file that is missing or cannot be measured counts as 0, so the sums below go on past clips
    // that are gone.
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t MeetingStore::videoBytes(const fs::path& folder, const StoredMeeting& meeting) {
    std::int64_t total = 0;
    for (const auto& name : meeting.videoFiles()) total += fileSize(folder / name);
    return total;
}

std::int64_t MeetingStore::recordedBytes(const fs::path& folder, const StoredMeeting& meeting) {
    std::int64_t total = 0;
    for (const auto& name : meeting.mediaFiles()) total += fileSize(folder / name);
    return total;
}

std::int64_t MeetingStore::totalVideoBytes(const fs::path& folder) {
    const auto listing = list(folder);
    // No folder yet holds no video yet; one that will not open, or whose
    // reading stops partway, holds an amount nobody read.
    if (!listing.whole() && listing.openError != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("Couldn't read the recordings folder", folder, listing.error());
    std::int64_t total = 0;
    // The sum follows the listed records: a clip that none of them names is not counted.
    for (const auto& meeting : listing.meetings) total += videoBytes(folder, meeting);
    return total;
}

// Adds up the sizeBytes each entry already carries and reads nothing from disk, so the totals are
// as current as the list passed in.
MeetingStore::Stats MeetingStore::stats(const std::vector<StoredMeeting>& meetings) {
    Stats stats;
    for (const auto& meeting : meetings) {
        ++stats.meetingCount;
        stats.totalBytes += meeting.sizeBytes;
        if (meeting.state == StoredMeeting::State::localOnly) ++stats.localOnlyCount;
    }
    return stats;
}

// One clip not marked as compacted is enough for true; a meeting with no clips, or an empty list
// of them, gives false.
bool MeetingStore::needsVideoCompaction(const StoredMeeting& meeting) {
    if (!meeting.screenClips) return false;
    return std::any_of(meeting.screenClips->begin(), meeting.screenClips->end(),
                       [](const ScreenCaptureClip& clip) { return clip.compacted != true; });
}

}  // namespace vd::app

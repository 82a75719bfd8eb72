#pragma once

// One stored meeting, cut to its kept range, written as a single media
// file: the same composition playback renders, as H.264 video (1280 × 720,
// 15 frames a second, black where no clip plays) with AAC sound in MPEG-4
// when it has screen clips, else as AAC in M4A. A meeting whose microphone
// and far-end tracks were kept apart has their loudness evened out first.
// The file is written beside the destination under a temporary name and
// renamed over it only when complete, so a failed or cancelled export
// leaves an earlier one intact.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "platform/exec/CancelToken.hpp"

namespace vd::app {

namespace MeetingExport {

// What an export wrote: its kind and the range of the recording, seconds.
struct Plan {
    enum class Kind { video, audio };
    Kind kind = Kind::audio;
    double start = 0;
    double end = 0;
    bool operator==(const Plan&) const = default;
};
// "video" or "audio".
const char* kindName(Plan::Kind kind);

// An export that did not finish; the message is the sentence shown.
class ExportError : public std::runtime_error {
public:
    explicit ExportError(const std::string& message) : std::runtime_error(message) {}
};

// The loudness measurement the export borrows from the final pass.
struct Services {
    // Any audio file as 16 kHz mono samples; throws when it cannot be read.
    std::function<std::vector<float>(const std::filesystem::path&)> samples;
    // The gain that brings SAMPLES to the level TARGET (RMS).
    std::function<float(const std::vector<float>& samples, float target)> balanceGain;
};

// The loudness both tracks of a two-track meeting are brought to.
inline constexpr float kBalanceTarget = 0.08f;

// The proposed file name: TITLE trimmed of white space ("Meeting" when
// nothing is left), every "/" and ":" character made "-", then ".mp4" or
// ".m4a".
std::string filename(const std::string& title, Plan::Kind kind);

// Writes MEETING (its files in FOLDER) to DESTINATION and returns what was
// written. Throws the composition's errors (PlaybackAssetError, the media
// layer's), RecordingTrim::TrimError for a stored range that does not fit,
// the sample reader's error when a track cannot be measured (DESTINATION
// untouched in all these), and ExportError when encoding fails or CANCEL
// fires ("The export didn't finish."; DESTINATION untouched then too).
// Blocking.
Plan run(const StoredMeeting& meeting, const std::filesystem::path& folder, const std::filesystem::path& destination,
         const Services& services, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

}  // namespace MeetingExport

}  // namespace vd::app

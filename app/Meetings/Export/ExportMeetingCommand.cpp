/*
 * Exports one stored meeting from the command line and reports the outcome as a line of text and
 * an exit status. The run goes from the id to the record, from the record to its media files and
 * destination name, and then to MeetingExport::run, with links refused before what they name is
 * read. Exceptions caught on the way are kept as exception pointers, from which one helper takes
 * the sentence and another the bracketed details. The caller supplies the cancel token, which the
 * signal wrapper at the end can provide.
 */
#include "app/Meetings/Export/ExportMeetingCommand.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>

#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"
#include "platform/exec/Interrupts.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/paths/Files.hpp"

namespace vd::app::ExportMeetingCommand {

namespace fs = std::filesystem;

namespace {

const char* mediaCode(media::MediaError::Code code) {
    switch (code) {
        case media::MediaError::Code::openFailed: return "openFailed";
        case media::MediaError::Code::unsupportedFormat: return "unsupportedFormat";
        case media::MediaError::Code::readFailed: return "readFailed";
        case media::MediaError::Code::writeFailed: return "writeFailed";
        case media::MediaError::Code::conversionFailed: return "conversionFailed";
    }
    // Reached only by a value outside the cases above; the switch has no default.
    return "unknown";
}

// The error's kind and case in brackets, after its sentence: what a
// script or a bug report needs besides the message.
std::string details(const std::exception_ptr& error) {
    try {
        // An exception pointer doesn't show its type, so it is thrown again and sorted by the
        // handlers. They are tried from top to bottom, which is why the catch-all stands last.
        std::rethrow_exception(error);
    } catch (const RecordingTrim::TrimError& e) {
        return e.code() == RecordingTrim::TrimError::Code::invalidRange ? "[TrimError: invalidRange]"
                                                                        : "[TrimError: unreadableAudio]";
    } catch (const MeetingExport::ExportError&) {
        return "[ExportError: failed]";
    } catch (const PlaybackAssetError&) {
        return "[PlaybackAssetError]";
    } catch (const media::MediaError& e) {
        return std::string("[MediaError: ") + mediaCode(e.code()) + "]";
    } catch (const fs::filesystem_error& e) {
        return "[filesystem: " + e.code().message() + "]";
    } catch (...) {
        return "[]";
    }
}

std::string description(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The export didn't finish.";
    }
}

}  // namespace

// With no precision given, to_chars writes the fewest digits that read back the same, and the
// fixed format rules out an exponent. So 42.5 stays "42.5", while 60 comes out as "60" and gets
// ".0". The longest finite double needs fewer than 400 characters in this form.
std::string shortestSeconds(double seconds) {
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    std::string out(text, result.ptr);
    if (std::isfinite(seconds) && out.find('.') == std::string::npos) out += ".0";
    return out;
}

int run(const std::string& id, const std::string& folder, const fs::path& library,
        const MeetingExport::Services& services, std::ostream& out, const vd::exec::CancelToken& cancel) {
    const auto failed = [&](const std::exception_ptr& error) {
        out << id << " | FAILED " << description(error) << ' ' << details(error) << '\n' << std::flush;
        return 1;
    };
    // The id is only ever one plain name inside the library: load() refuses
    // anything that would lead out of it. Nor does a link inside the library
    // lead out of it: a record or a track linked to a file elsewhere would
    // be read, and exported, from there.
    std::optional<StoredMeeting> meeting;
    // An empty library path or an id that isn't a plain name leaves the meeting unset, which ends
    // in the "no such meeting" line.
    if (!library.empty() && MeetingStore::isPlainName(id)) {
        try {
            vd::paths::refuseSymbolicLinks(library, {MeetingStore::recordFileName(id)});
        } catch (...) {
            return failed(std::current_exception());
        }
        // A record that fails to load counts as no meeting, unlike a refused link, which is
        // printed as FAILED with its reason.
        try {
            meeting = MeetingStore::load(library, id);
        } catch (...) {
        }
    }
    if (!meeting) {
        out << id << " | no such meeting\n" << std::flush;
        return 1;
    }
    // The media file names are known only once the record is loaded, so their links need this
    // second check before the export opens them.
    try {
        vd::paths::refuseSymbolicLinks(library, meeting->mediaFiles());
    } catch (...) {
        return failed(std::current_exception());
    }
    // An absent clip list and an empty one both give the audio extension.
    const bool listsClips = meeting->screenClips && !meeting->screenClips->empty();
    const auto kind = listsClips ? MeetingExport::Plan::Kind::video : MeetingExport::Plan::Kind::audio;
    const fs::path destination = fs::path(folder) / MeetingExport::filename(id, kind);
    try {
        fs::create_directories(destination.parent_path());
        const MeetingExport::Plan plan = MeetingExport::run(*meeting, library, destination, services, cancel);
        out << id << " | " << MeetingExport::kindName(plan.kind) << ' ' << shortestSeconds(plan.start) << '-'
            << shortestSeconds(plan.end) << "s | " << destination.string() << '\n'
            << std::flush;
        return 0;
    } catch (...) {
        return failed(std::current_exception());
    }
}

int runCancellingOnSignals(const std::function<int(const vd::exec::CancelToken&)>& work) {
    vd::exec::Interrupts interrupts;
    return interrupts.run(work);
}

}  // namespace vd::app::ExportMeetingCommand

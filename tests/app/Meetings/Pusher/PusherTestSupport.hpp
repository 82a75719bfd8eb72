/*
 * Writes a meeting's files into a temporary folder and builds the services a pusher needs to work
 * on them. A test calls record() for the audio track and the record, adds a transcript or markers
 * under the same id if it needs them, and passes services() to a pusher. Everything is tied
 * together by the folder and the id, which begins each file name except the track's. After a push,
 * stored() reads back what is on disk, and logged holds the lines the pusher reported. The library
 * has to outlive any pusher built from its services, as the log callback points into it.
 */
#pragma once

// A meeting library in a temporary folder for the pusher's tests: records,
// transcripts, markers, notes and audio tracks written as the program
// writes them, and a pusher over it.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Meetings/Capture/AudioCompressor.hpp"
#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/MeetingWorkspace/Notes/NotesAgendaHtml.hpp"
#include "app/MeetingWorkspace/WorkItems/WorkItemDraft.hpp"
#include "app/Meetings/Pusher/MeetingPusher.hpp"
#include "platform/media/AudioWriter.hpp"
#include "platform/paths/Files.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::test {

class PusherLibrary {
public:
    const std::filesystem::path& folder() const { return dir_.path(); }

    // A recorded meeting kept on this computer: a mono WAV microphone track
    // of SECONDS at RATE, no transcript.
    vd::app::StoredMeeting record(const std::string& id = "m1", double seconds = 2.0, int rate = 48000) {
        vd::app::StoredMeeting meeting;
        meeting.id = id;
        meeting.title = "Weekly sync";
        // 20000 days after the clock's epoch, a fixed moment, so nothing derived from the start
        // time depends on when the test runs.
        meeting.startedAt = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
        meeting.durationSeconds = seconds;
        meeting.micFile = "mic_" + id + ".wav";
        // The track is written before the record that names it. Recording the same id again writes
        // to the same two files.
        writeTone(folder() / meeting.micFile, seconds, rate);
        save(meeting);
        return meeting;
    }

    void save(const vd::app::StoredMeeting& meeting) const {
        vd::app::MeetingStore::writeWholeRecord(folder(), meeting);
    }
    // Loads from disk, so it shows changes that the copy returned by record() does not have.
    vd::app::StoredMeeting stored(const std::string& id = "m1") const {
        return vd::app::MeetingStore::load(folder(), id);
    }
    void segments(const std::vector<vd::app::LiveSegment>& segments, const std::string& id = "m1") const {
        vd::paths::writeFileAtomically(folder() / (id + ".segments.json"), vd::app::encodeSegments(segments));
    }
    void markers(const std::vector<vd::app::MeetingMarker>& markers, const std::string& id = "m1") const {
        vd::app::MeetingStore::saveMarkers(folder(), id, markers);
    }
    std::vector<vd::app::MeetingMarker> markers(const std::string& id = "m1") const {
        return vd::app::MeetingStore::markers(folder(), id);
    }
    void file(const std::string& name, const std::string& text) const {
        // Binary mode keeps the text byte for byte, with no line ending translation, and an
        // existing file of that name is replaced.
        std::ofstream(folder() / name, std::ios::binary) << text;
    }

    // Services over this folder, the given service and web origin.
    vd::app::MeetingPusher::Services services(std::shared_ptr<vd::app::meetings::MeetingsBackend> api,
                                              std::string origin = "https://web.example") {
        vd::app::MeetingPusher::Services s;
        s.api = std::move(api);
        // The path is copied into the callback, unlike the log callback below, which keeps a
        // pointer to this object.
        s.directory = [folder = folder()] { return folder; };
        s.webOrigin = [origin] { return origin; };
        s.decodeAudio = [](const std::filesystem::path& source, const std::filesystem::path& wav) {
            vd::app::AudioCompressor::decodeToWAV(source, wav);
        };
        // The notes editor's converter and the work-item editor's drafts,
        // as the program hands them over.
        s.agendaHTML = [](const std::string& markdown, const std::vector<vd::app::MeetingMarker>& markers) {
            return vd::app::notes::agendaHtml(QString::fromStdString(markdown), markers).toStdString();
        };
        s.taskBodies = [](const vd::app::MeetingMarker& marker, const std::string& meetingTitle) {
            // Both bodies come from one draft, so they describe the same marker under the same
            // meeting title.
            const auto draft = vd::app::WorkItemDraft::fromMarker(marker, meetingTitle);
            return vd::app::MeetingPusher::TaskBodies{draft.boardItemBody(), draft.taskCreateBody()};
        };
        // Lines from all pushers built on this library gather in one list, in the order they are
        // reported.
        s.log = [this](const std::string& line) { logged.push_back(line); };
        return s;
    }

    static void writeTone(const std::filesystem::path& path, double seconds, int rate) {
        vd::media::AudioWriterSettings settings;
        settings.container = vd::media::AudioWriterSettings::Container::wav;
        settings.codec = vd::media::AudioWriterSettings::Codec::pcm16;
        settings.sampleRate = rate;
        settings.channels = 1;
        auto writer = vd::media::AudioWriter::create(path, settings);
        // With one channel, samples and frames are the same: 2.0 seconds at 48000 gives 96000. A
        // fraction of a sample is cut off.
        std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
        // The samples are a 440 Hz sine that peaks at 0.3, so the track is not silent and stays
        // clear of full scale.
        writer->write(samples.data(), samples.size());
        writer->finish();
    }

    std::vector<std::string> logged;

private:
    TempDir dir_;
};

}  // namespace vd::test

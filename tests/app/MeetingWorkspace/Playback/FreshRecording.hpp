#pragma once

// A meeting just filed: its microphone and far-end tracks as the capture
// leaves them (16 kHz WAV, tones of their own) and its record in a private
// recordings folder, with the compaction the library runs right after the
// save, and a reader that plays a composition's audio through to its end.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Meetings/Capture/AudioCompressor.hpp"
#include "app/Meetings/Export/CompositionRender.hpp"
#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::workspace::testing {

struct FreshRecording {
    static constexpr int kRate = 16000;
    static constexpr double kSeconds = 3;

    vd::test::TempDir folder;
    StoredMeeting meeting;

    FreshRecording() {
        meeting.id = "fresh";
        meeting.title = "Just stopped";
        meeting.startedAt = std::chrono::system_clock::now();
        meeting.durationSeconds = kSeconds;
        meeting.micFile = "mic_fresh.wav";
        meeting.systemFile = "system_fresh.wav";
        tone(folder / meeting.micFile, 440);
        tone(folder / *meeting.systemFile, 660);
        meeting.sizeBytes = MeetingStore::recordedBytes(folder.path(), meeting);
        MeetingStore::writeWholeRecord(folder.path(), meeting);
    }

    static void tone(const std::filesystem::path& file, double hz) {
        std::vector<float> samples(static_cast<std::size_t>(kRate * kSeconds));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate));
        vd::media::writeWavFile(file, samples.data(), samples.size(), 1, kRate, vd::media::WavEncoding::pcm16);
    }

    // The library's pass after a save, with the program's compressor:
    // every track becomes M4A, the record names it, the WAV goes.
    std::int64_t compact() const {
        MeetingStore::Codecs codecs;
        codecs.compressAudio = [](const std::filesystem::path& source, bool mix) {
            return AudioCompressor::compress(source, mix ? AudioCompressor::Role::mix : AudioCompressor::Role::track);
        };
        return MeetingStore::compactAudio(folder.path(), meeting.id, codecs);
    }

    bool wavGone() const {
        return !std::filesystem::exists(folder / "mic_fresh.wav") &&
               !std::filesystem::exists(folder / "system_fresh.wav");
    }

    // Once nothing holds the replaced tracks they go (their removal runs
    // on the shared executor).
    bool waitForWavGone() const {
        return QTest::qWaitFor([&] { return wavGone(); }, 10000);
    }

    struct Heard {
        double seconds = 0;  // the mix's length as read
        double rms = 0;      // its loudness, 0 when nothing could be read
        std::string failure;
    };
    // Opens COMPOSITION's tracks as a player does and reads the mix to its
    // end.
    static Heard play(const PlaybackComposition& composition) {
        Heard heard;
        try {
            CompositionAudio audio(composition, {kRate, 1});
            std::vector<float> block(4096);
            double sum = 0;
            std::size_t frames = 0;
            for (std::size_t got; (got = audio.read(block.data(), block.size())) > 0; frames += got)
                for (std::size_t i = 0; i < got; ++i) sum += static_cast<double>(block[i]) * block[i];
            heard.seconds = static_cast<double>(frames) / kRate;
            heard.rms = frames ? std::sqrt(sum / static_cast<double>(frames)) : 0;
        } catch (const std::exception& e) {
            heard.failure = e.what();
        }
        return heard;
    }
};

}  // namespace vd::app::workspace::testing

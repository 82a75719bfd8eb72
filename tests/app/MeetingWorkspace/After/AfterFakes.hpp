/*
 * Gives a test a temporary recordings folder, a library actor that works on it, and a Services
 * bundle whose callbacks report into the fixture's own fields. A test stores a meeting through the
 * fixture, builds a model from services(), acts on the model and then reads what was recorded.
 * Answers travel the other way through fields such as gate, saveAnswer and account, which are read
 * at each call, so a test may change them after the model exists. The callbacks hold the fixture's
 * address, so it must stay where it is and outlive any work that can still call them.
 */
#pragma once

// The after-meeting header's model over a real recordings folder: the
// meeting library on a temporary folder holding WAV tracks and clip files,
// and services that record what the model asked for.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/After/AfterHeaderModel.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Export/MeetingExport.hpp"
#include "platform/media/WavFile.hpp"

namespace vd::app::workspace::after::testing {

// The key doubles as the speaker label, so a text that reads "Speaker 2" for the key "s2" shows
// that the name was worked out and not taken from the block. The time is in milliseconds.
inline panel::TranscriptBlock afterBlock(const std::string& key, double atMs, const std::string& text) {
    panel::TranscriptBlock block;
    block.speakerKey = key;
    block.speaker = key;
    block.text = text;
    block.atMs = atMs;
    return block;
}

// Opening the stream empties an existing file, so the file ends up exactly SIZE bytes long. The
// content is filler, good for sizes and existence but not for playing.
inline void writeAfterBytes(const std::filesystem::path& file, std::size_t size) {
    std::ofstream out(file, std::ios::binary);
    out << std::string(size, 'v');
}

struct AfterFixture {
    QTemporaryDir temp;
    // Declared after temp because it is built from temp's path. Being one level down makes
    // parent_path() a place outside the recordings that still goes away with the temporary folder.
    std::filesystem::path folder = std::filesystem::path(temp.path().toStdString()) / "recordings";
    std::shared_ptr<MeetingLibraryActor> library;

    std::optional<std::string> account;
    bool signedIn = false;
    AfterHeaderModel::SaveGate gate{true, false, false};
    std::vector<std::string> copied;
    // False: the clipboard refuses every text.
    bool clipboardTakes = true;
    std::vector<std::string> proposed;
    std::optional<std::filesystem::path> saveAnswer;
    std::vector<std::filesystem::path> revealed;
    // Set: the reveal fails with this reason.
    std::optional<std::string> revealFails;
    std::vector<QString> errors;
    std::vector<std::string> calls;  // stop, load, trim, willDelete, leave, push, save, people
    std::vector<std::string> opened;
    std::vector<StoredMeeting> loaded;
    // Left empty, an export succeeds at once and writes no file. When set, it runs away from the
    // thread that pressed save, so what it shares with the test has to be atomic.
    std::function<void(const StoredMeeting&, const std::filesystem::path&)> exporter;

    AfterFixture() {
        std::filesystem::create_directories(folder);
        MeetingLibraryActor::Services services;
        // Captures a copy of the path, not the fixture, so the shared library does not depend on
        // the fixture's address.
        services.directory = [f = folder] { return f; };
        library = std::make_shared<MeetingLibraryActor>(services);
    }

    // Each call gives a fresh bundle over the same fixture, so a test can swap a single callback
    // before it builds the model.
    AfterHeaderModel::Services services() {
        AfterHeaderModel::Services s;
        s.library = library;
        s.directory = [this] { return folder; };
        s.accountName = [this] { return account; };
        s.signedIn = [this] { return signedIn; };
        s.webBaseURL = [] { return std::string("https://web.example"); };
        s.openUrl = [this](const std::string& url) { opened.push_back(url); };
        s.copyText = [this](const std::string& text) {
            // A refused text is not recorded: copied counts only what the clipboard took.
            if (!clipboardTakes) return false;
            copied.push_back(text);
            return true;
        };
        s.chooseSaveFile = [this](const std::string& name) {
            // Recorded before the answer is given, so a cancelled panel (saveAnswer empty) still
            // leaves its proposed name behind.
            proposed.push_back(name);
            return saveAnswer;
        };
        s.reveal = [this](const std::filesystem::path& file, RevealFailed failed) {
            // The file is noted even when the reveal then fails. The failure is reported before
            // this callback returns.
            revealed.push_back(file);
            if (revealFails && failed) failed(*revealFails);
        };
        s.exportMeeting = [this](const StoredMeeting& meeting, const std::filesystem::path& to) {
            if (exporter) exporter(meeting, to);
        };
        s.exportFilename = [](const std::string& title, bool video) {
            return MeetingExport::filename(title,
                                           video ? MeetingExport::Plan::Kind::video : MeetingExport::Plan::Kind::audio);
        };
        s.stopPlayer = [this] { calls.push_back("stop"); };
        s.pausePlayer = [this] { calls.push_back("pause"); };
        s.loadIntoPlayer = [this](const StoredMeeting& meeting) {
            calls.push_back("load");
            loaded.push_back(meeting);
        };
        s.showTrim = [this] { calls.push_back("trim"); };
        s.deleting = [this] { calls.push_back("deleting"); };
        s.deleteFailed = [this] { calls.push_back("deleteFailed"); };
        s.willDelete = [this] { calls.push_back("willDelete"); };
        s.leave = [this] { calls.push_back("leave"); };
        s.pushError = [this](const QString& text) { errors.push_back(text); };
        s.loadProjectPeople = [this] { calls.push_back("people"); };
        s.saveToService = [this](const StoredMeeting&) { calls.push_back("save"); };
        s.saveGate = [this] { return gate; };
        // Fixed, so that date and time texts do not vary with the machine's settings.
        s.zone = {"en_US", "UTC"};
        return s;
    }

    // A stored meeting "m1" with a real microphone track and CLIPS screen
    // clips of 2,000 bytes each, written to the folder.
    StoredMeeting store(int clips = 0, const std::string& id = "m1") {
        StoredMeeting meeting;
        meeting.id = id;
        meeting.title = "Sync";
        meeting.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
        meeting.durationSeconds = 1;
        meeting.micFile = id + ".mic.wav";
        // 16,000 samples in one channel at 16,000 Hz make one second, the same as durationSeconds.
        const std::vector<float> tone(16000, 0.1f);
        vd::media::writeWavFile(folder / meeting.micFile, tone.data(), tone.size(), 1, 16000,
                                vd::media::WavEncoding::pcm16);
        if (clips > 0) {
            // Created only when there are clips: a meeting without video has no list at all, not
            // an empty one.
            meeting.screenClips.emplace();
            for (int i = 0; i < clips; ++i) {
                ScreenCaptureClip clip;
                clip.id = "c" + std::to_string(i);
                clip.file = id + ".clip" + std::to_string(i) + ".mp4";
                clip.endSeconds = 1;
                writeAfterBytes(folder / clip.file, 2000);
                meeting.screenClips->push_back(clip);
            }
        }
        // The record is read back, so the caller gets the meeting as the folder holds it and can
        // compare it with what the model has later.
        MeetingStore::save(folder, meeting, {});
        return MeetingStore::load(folder, id);
    }

    // The files of the folder whose names start with PREFIX.
    std::vector<std::string> filesStartingWith(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }
};

}  // namespace vd::app::workspace::after::testing

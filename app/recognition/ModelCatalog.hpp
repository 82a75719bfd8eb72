#pragma once

// The speech models the user can choose for transcription: the unified
// Parakeet English model of the speech package and four Whisper models.
// It tells where each model's files lie, whether they are all there, and
// removes a downloaded model. The id "parakeet-unified-en-0.6b" is the
// speech package's model, whose folder, files and completeness the speech
// package answers (speech/Models.hpp); every other id is a Whisper model.
//
// No state apart from two folders resolved on first use; callable from any
// thread. The state of the chosen model as the application shows it is
// ModelPrepareState (app/dictation/DictationInterfaces.hpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vd::app {

class ModelCatalog {
public:
    ModelCatalog() = delete;

    struct Entry {
        std::string id;  // also the name of the model's folder
        std::string name;
        std::string blurb;
        std::int64_t approxSizeMB = 0;

        // "~600 MB", or "~1.5 GB" above 999 MB.
        std::string approxSizeLabel() const;
        bool operator==(const Entry&) const = default;
    };

    static constexpr const char* parakeetId = "parakeet-unified-en-0.6b";

    // The five rows, in display order; the first is the default.
    static const std::vector<Entry>& all();

    // True only when every file the model needs to load is on disk and none
    // is still being fetched (a download under way or stopped half-way).
    static bool isDownloaded(const std::string& id);
    // True when some of the model's files are on disk but not all of them
    // (a download stopped, cut off or refused by a full disk): what is there
    // can be removed like a complete model.
    static bool isPartlyDownloaded(const std::string& id);
    // The bytes the model's folder holds, complete or not, files still being
    // fetched included; 0 when there is no folder.
    static std::uintmax_t bytesOnDisk(const std::string& id);
    // BYTES as the lists show a size: "73 MB", "1.2 GB" (1000 megabytes
    // to the gigabyte, as the catalogue's sizes), "under 1 MB".
    static std::string diskSizeLabel(std::uintmax_t bytes);
    static std::optional<Entry> entry(const std::string& id);
    // The most bytes one file of the model may bring when the model hub
    // lists it without a size: no file outweighs the whole model, whose
    // size here is approximate, so twice that. None for an id the
    // catalogue lacks (the downloader's own ceiling then holds).
    static std::optional<std::int64_t> unlistedFileLimit(const std::string& id);
    // Removes what is on disk of a catalogue model, complete or partial. Refuses (false) IN_USE, the
    // model chosen in the settings, and any id that is not in the catalogue;
    // a failure is logged and gives false.
    static bool remove(const std::string& id, const std::string& inUse);

    // Where the model's files are: the speech package's cache for Parakeet,
    // the Whisper models folder (+ id) otherwise.
    static std::filesystem::path folder(const std::string& id);
    // <documents>/huggingface/models/thessicinc/oremund-coreml
    static std::filesystem::path modelsRoot();
    // <application support>/CorvelAudio/Models
    static std::filesystem::path corvelAudioRoot();
    // The files (or compiled-model folders) a model needs, relative to its folder.
    static std::vector<std::string> requiredFiles(const std::string& id);
};

}  // namespace vd::app

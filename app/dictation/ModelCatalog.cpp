/*
 * Lists the speech models on offer and manages their folders on disk. Two families sit behind one
 * id: parakeetId has its own root and file list, while other ids are passed to the whisper
 * helpers. folder() makes that choice for both isDownloaded() and remove(), so a check and a
 * deletion look at the same place.
 */
#include "app/dictation/ModelCatalog.hpp"

#include <cstdio>
#include <system_error>

#include "app/shell/Log.hpp"
#include "app/shell/Settings.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "speech/Shared/Download/MLModelConfigurationUtils.hpp"
#include "whisper/Whisper.hpp"

namespace vd::app {
namespace fs = std::filesystem;

std::string ModelCatalog::Entry::approxSizeLabel() const {
    // Sizes count 1000 MB to the GB: 999 gives "~999 MB" and 1500 gives "~1.5 GB".
    if (approxSizeMB > 999) {
        char text[32];
        std::snprintf(text, sizeof text, "~%.1f GB", static_cast<double>(approxSizeMB) / 1000.0);
        return text;
    }
    return "~" + std::to_string(approxSizeMB) + " MB";
}

const std::vector<ModelCatalog::Entry>& ModelCatalog::all() {
    static const std::vector<Entry> rows{
        {parakeetId, "Parakeet (English)", "Fastest and most accurate. Recommended.", 600},
        {"openai_whisper-tiny.en", "Tiny (English)", "Fastest, roughest. Good on older computers.", 75},
        {"openai_whisper-base.en", "Base (English)", "Fast with decent accuracy.", 145},
        {"openai_whisper-small.en", "Small (English)", "Balanced speed and accuracy.", 480},
        {"distil-whisper_distil-large-v3", "Distil-Large v3 (English)",
         "Most accurate. Larger download, slower first launch.", 1500},
    };
    return rows;
}

const fs::path& ModelCatalog::modelsRoot() {
    // Resolved on the first call and kept for the life of the process.
    static const fs::path root = vd::whisper::modelRepoFolder();
    return root;
}

const fs::path& ModelCatalog::corvelAudioRoot() {
    static const fs::path root = vd::speech::MLModelConfigurationUtils::defaultModelsDirectory();
    return root;
}

// The id is not checked against the catalogue here; remove() does that before it deletes anything.
fs::path ModelCatalog::folder(const std::string& id) {
    return id == parakeetId ? corvelAudioRoot() / id : vd::whisper::modelFolder(id);
}

std::vector<std::string> ModelCatalog::requiredFiles(const std::string& id) {
    if (id == parakeetId) {
        // The set the unified recogniser loads: a folder missing any of
        // them would only fail at load time.
        const auto family = vd::speech::unified::UnifiedModelFamily::parakeetEnglish();
        return {family.offlineEncoderFile(vd::speech::UnifiedEncoderPrecision::int8), family.decoderFile(),
                family.jointDecisionFile(), family.vocab()};
    }
    return vd::whisper::requiredModelFiles();
}

// For Parakeet this tests that each required file is present with the right kind, not that its
// contents are intact.
bool ModelCatalog::isDownloaded(const std::string& id) {
    if (id.empty()) return false;
    const fs::path dir = folder(id);
    if (id != parakeetId) return vd::whisper::hasRequiredModelFiles(dir);
    // The error_code overloads do not throw: a path that cannot be examined counts as absent, and
    // so the model as not downloaded.
    std::error_code ec;
    for (const auto& name : requiredFiles(id)) {
        const fs::path path = dir / name;
        // A compiled model is a folder; the other files are regular files.
        const bool compiled = path.extension() == ".mlmodelc";
        const bool present = compiled ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
        if (!present) return false;
    }
    return true;
}

std::optional<ModelCatalog::Entry> ModelCatalog::entry(const std::string& id) {
    for (const auto& row : all()) {
        if (row.id == id) return row;
    }
    return std::nullopt;
}

bool ModelCatalog::remove(const std::string& id) {
    // The model selected in the settings is refused first, without a log line. Settings are loaded
    // on each call, so the test uses the current choice.
    if (id == Settings::load().model) return false;
    if (!entry(id)) {
        // Only catalogue ids name a model folder; anything else could point
        // anywhere on disk.
        Log::systemRaw("VellumoxDadez: failed to delete model '" + id + "': not a catalogue model");
        return false;
    }
    const fs::path dir = folder(id);
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as present and can
    // be removed. remove_all likewise deletes a link without following it to its target.
    if (!fs::exists(fs::symlink_status(dir, ec))) {
        Log::systemRaw("VellumoxDadez: failed to delete model '" + id + "': no such folder " + dir.string());
        return false;
    }
    fs::remove_all(dir, ec);
    if (ec) {
        Log::systemRaw("VellumoxDadez: failed to delete model '" + id + "': " + ec.message());
        return false;
    }
    return true;
}

}  // namespace vd::app

#include "app/recognition/ModelCatalog.hpp"

#include <cstdio>
#include <system_error>

#include "app/core/Log.hpp"
#include "app/core/Settings.hpp"
#include "platform/paths/Paths.hpp"
#include "speech/Models.hpp"
#include "whisper/Whisper.hpp"

namespace vd::app {
namespace fs = std::filesystem;

std::string ModelCatalog::Entry::approxSizeLabel() const {
    if (approxSizeMB > 999) {
        char text[32];
        std::snprintf(text, sizeof text, "~%.1f GB", static_cast<double>(approxSizeMB) / 1000.0);
        return text;
    }
    return "~" + std::to_string(approxSizeMB) + " MB";
}

const std::vector<ModelCatalog::Entry>& ModelCatalog::all() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& rows = *new const std::vector<Entry>{
        {parakeetId, "Parakeet (English)", "Fastest and most accurate. Recommended.", 600},
        {"openai_whisper-tiny.en", "Tiny (English)", "Fastest, roughest. Good on older computers.", 75},
        {"openai_whisper-base.en", "Base (English)", "Fast with decent accuracy.", 145},
        {"openai_whisper-small.en", "Small (English)", "Balanced speed and accuracy.", 480},
        {"distil-whisper_distil-large-v3", "Distil-Large v3 (English)",
         "Most accurate. Larger download, slower first launch.", 1500},
    };
    return rows;
}

// Found from the home each time, as the packages find their folders: a root
// kept from the first call would name another home's models after the home
// changed (a test's own home), and the catalogue would call a model on disk
// missing.
fs::path ModelCatalog::modelsRoot() { return vd::whisper::modelRepoFolder(); }

fs::path ModelCatalog::corvelAudioRoot() { return vd::speech::modelsDirectory(); }

fs::path ModelCatalog::folder(const std::string& id) {
    if (const auto model = vd::speech::recognitionModel(id)) return vd::speech::modelFolder(*model, corvelAudioRoot());
    return vd::whisper::modelFolder(id);
}

std::vector<std::string> ModelCatalog::requiredFiles(const std::string& id) {
    if (const auto model = vd::speech::recognitionModel(id)) return vd::speech::requiredModelFiles(*model);
    return vd::whisper::requiredModelFiles();
}

std::optional<std::int64_t> ModelCatalog::unlistedFileLimit(const std::string& id) {
    const auto found = entry(id);
    if (!found || found->approxSizeMB <= 0) return std::nullopt;
    return 2 * found->approxSizeMB * 1024 * 1024;
}

bool ModelCatalog::isDownloaded(const std::string& id) {
    if (id.empty()) return false;
    // The speech package judges its own models, with the rule it loads by.
    if (const auto model = vd::speech::recognitionModel(id)) {
        return vd::speech::isModelDownloaded(*model, corvelAudioRoot());
    }
    // And the Whisper package its own, knowing how it keeps a file it is
    // still fetching.
    return vd::whisper::isModelDownloaded(folder(id));
}

bool ModelCatalog::isPartlyDownloaded(const std::string& id) {
    if (id.empty() || isDownloaded(id)) return false;
    std::error_code error;
    const fs::path dir = folder(id);
    return fs::is_directory(fs::symlink_status(dir, error)) && !fs::is_empty(dir, error) && !error;
}

std::uintmax_t ModelCatalog::bytesOnDisk(const std::string& id) {
    if (id.empty()) return 0;
    // A model holds a few dozen files; the walk stops well past that. Links
    // are not followed: their targets are not the model's to count.
    constexpr int maxEntriesLooked = 65536;
    std::uintmax_t total = 0;
    std::error_code error;
    const fs::path dir = folder(id);
    if (!fs::is_directory(fs::symlink_status(dir, error))) return 0;
    int looked = 0;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end && looked < maxEntriesLooked; it.increment(error), ++looked) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
        const auto size = it->file_size(entryError);
        if (!entryError) total += size;
    }
    return total;
}

std::string ModelCatalog::diskSizeLabel(std::uintmax_t bytes) {
    const double megabytes = static_cast<double>(bytes) / 1e6;
    if (megabytes < 0.5) return "under 1 MB";
    char text[32];
    if (megabytes >= 999.5) {
        std::snprintf(text, sizeof text, "%.1f GB", megabytes / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f MB", megabytes);
    }
    return text;
}

std::optional<ModelCatalog::Entry> ModelCatalog::entry(const std::string& id) {
    for (const auto& row : all()) {
        if (row.id == id) return row;
    }
    return std::nullopt;
}

bool ModelCatalog::remove(const std::string& id, const std::string& inUse) {
    if (id == inUse) return false;
    if (!entry(id)) {
        // Only catalogue ids name a model folder; anything else could point
        // anywhere on disk.
        Log::systemRaw("VellumoxDadez: failed to delete model '" + id + "': not a catalogue model");
        return false;
    }
    const fs::path dir = folder(id);
    std::error_code ec;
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

/*
 * Keeps the workspace terms on disk as one JSON object with a list and the time it was saved.
 * Saving and loading must agree on both keys, since a file without either one loads as an empty
 * list.
 */
#include "app/core/VellumoxVocab.hpp"

#include <chrono>

#include "app/core/FileUtil.hpp"
#include "app/core/Settings.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {
namespace {
// Seconds between 1970-01-01 and 2001-01-01 (UTC), the reference of syncedAt.
constexpr double kReferenceDateOffset = 978307200.0;
}  // namespace

std::filesystem::path VellumoxVocab::fileURL() { return Settings::directory() / "vellumox-vocab.json"; }

void VellumoxVocab::save(const std::vector<std::string>& terms) {
    try {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        vd::json::Json cache = vd::json::Json::object();
        cache["terms"] = terms;
        // Stored as seconds since 2001: a save at 978393600 seconds after 1970, one day past the
        // reference, is written as 86400.
        cache["syncedAt"] = now - kReferenceDateOffset;
        std::error_code ec;
        vd::paths::createDirectories(Settings::directory(), std::filesystem::perms::owner_all, ec);
        files::writeAtomically(fileURL(), cache.dump());
    } catch (const std::exception&) {
        // The previous file, if any, stays.
    }
}

void VellumoxVocab::clear() {
    std::error_code ec;
    // With an error code passed, a file that is already gone does not throw.
    std::filesystem::remove(fileURL(), ec);
}

std::vector<std::string> VellumoxVocab::load() {
    const auto text = files::read(fileURL());
    if (!text) return {};
    try {
        const auto cache = vd::json::parse(*text);
        if (!cache.is_object()) return {};
        std::vector<std::string> terms;
        double syncedAt = 0;
        vd::json::require(cache, "terms", terms);
        // Read only as a check on the file; terms are returned however old they are.
        vd::json::require(cache, "syncedAt", syncedAt);
        return terms;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace vd::app

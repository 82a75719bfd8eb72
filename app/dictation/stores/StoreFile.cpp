#include "app/dictation/stores/StoreFile.hpp"

#include <ctime>

#include "app/core/FileUtil.hpp"
#include "app/core/Log.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app::storefile {
namespace {

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
constexpr double kReferenceOffset = 978307200.0;

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

}  // namespace

std::optional<std::string> read(const std::filesystem::path& file) { return files::read(file); }

bool save(const std::filesystem::path& file, const std::string& bytes,
          const std::function<bool(const std::string&)>& decodesCleanly, const std::string& what) {
    namespace fs = std::filesystem;
    try {
        std::error_code ec;
        if (!vd::paths::createDirectories(file.parent_path(), fs::perms::owner_all, ec) || ec) {
            throw fs::filesystem_error("cannot create the folder", file.parent_path(), ec);
        }
        // No lock is shared with other processes here, so only temporaries
        // far older than any save are taken for a killed writer's.
        if (const auto aside =
                files::prepareToReplace(file, decodesCleanly, "unreadable-" + utcStamp(), std::chrono::seconds(600))) {
            Log::line("kept an unreadable " + file.filename().string() + " as " + aside->filename().string());
        }
        vd::paths::writeFileAtomically(file, bytes);
        return true;
    } catch (const std::exception& e) {
        Log::systemLine("failed to save " + what + ": " + e.what());
        return false;
    }
}

double secondsSinceReferenceDate(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count() - kReferenceOffset;
}

std::optional<std::chrono::system_clock::time_point> fromReferenceSeconds(double seconds) {
    const double unix = seconds + kReferenceOffset;
    // The clock counts nanoseconds in 64 bits: about 292 years either side
    // of 1970. Anything outside (or not a number) names no date we can hold.
    constexpr double kLimit = 9.0e9;
    if (!(unix > -kLimit && unix < kLimit)) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(unix)));
}

}  // namespace vd::app::storefile

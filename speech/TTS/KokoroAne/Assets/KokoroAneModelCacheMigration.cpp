/*
 * Replaces cached model bundles that lack flexible-shape information with freshly fetched ones,
 * keeping the old ones until the new ones have passed the same check. repairIfNeeded renames each
 * old bundle to a backup beside it, fetches the set, checks the replacements and only then deletes
 * the backups; a failure on the way goes through rollback. A backup on disk is the only record of
 * an unfinished run, so each repair first settles leftover backups with
 * recoverInterruptedMigration.
 */
#include "speech/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "speech/TTS/KokoroAne/KokoroAneModelFiles.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/Shared/Download/RepositoryFolderLock.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger shared("KokoroAneModelCacheMigration");
    return shared;
}

constexpr std::string_view kFlexibleShapeAttribute = "[FlexibleShapeInformation =";

// The backup lies in the bundle's own folder, so moving a bundle aside or back is a plain rename
// and not a copy.
fs::path backupOf(const fs::path& folder, const std::string& name) {
    return folder / (name + std::string(KokoroAneModelCompatibility::backupSuffix));
}

// Whether anything (a file, a folder, a dangling link) is at PATH.
bool somethingAt(const fs::path& path) {
    // symlink_status looks at the link itself and not at its target. A path that cannot be
    // examined counts as nothing there.
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// Deletes PATH (a bundle folder or a file); the error is returned.
std::error_code removeAll(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    return error;
}

}  // namespace

bool KokoroAneModelCompatibility::carriesFlexibleShapeInformation(const fs::path& bundle) {
    // A TorchScript bundle (the model layer runs its model.pt before any
    // program beside it) is never of the old fixed-shape form: its module
    // takes any length and its metadata.json declares the flexible
    // dimensions. Moving it aside would throw away a converted model set
    // and fetch the hub's in its place.
    std::error_code error;
    if (fs::is_regular_file(bundle / "model.pt", error)) return true;
    std::ifstream in(bundle / "model.mil", std::ios::binary);
    // A bundle without a readable model.mil counts as lacking the information, and so does a path
    // with nothing at it. Callers that must tell absence apart test somethingAt first.
    if (!in) return false;
    // Pieces overlap by the attribute's length less one, so a match across
    // two pieces is still seen.
    constexpr std::size_t kPiece = 1 << 20;
    // The attribute has 27 characters, so 26 are kept. If one piece ends in "[Flexible", those
    // characters stay at the front of the window and the next piece completes the match. Memory
    // stays near one piece however large the file is.
    const std::size_t keep = kFlexibleShapeAttribute.size() - 1;
    std::string window;
    std::string piece(kPiece, '\0');
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read usually falls short and puts the stream in a failed state, yet its bytes
        // still count. gcount tells how many arrived, and they are searched before the loop tests
        // the stream again.
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        window.append(piece, 0, got);
        if (window.find(kFlexibleShapeAttribute) != std::string::npos) return true;
        if (window.size() > keep) window.erase(0, window.size() - keep);
    }
    return false;
}

std::vector<std::string> KokoroAneModelCompatibility::existingBundlesRequiringMigration(
    const fs::path& folder, const std::set<std::string>& modelNames) {
    std::vector<std::string> out;
    for (const auto& name : modelNames) {
        // A name with nothing at it is no old bundle: there is nothing to move aside or to restore
        // later.
        if (!somethingAt(folder / name)) continue;
        if (!carriesFlexibleShapeInformation(folder / name)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

KokoroAneModelCacheMigrationCoordinator& KokoroAneModelCacheMigrationCoordinator::shared() {
    static KokoroAneModelCacheMigrationCoordinator coordinator;
    return coordinator;
}

void KokoroAneModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const DownloadProgressHandler& progressHandler,
                                                             const vd::exec::CancelToken& cancel) {
    // Held through the download, so a second caller in this process waits and then looks at the
    // folder as the first one left it.
    const std::lock_guard serial(mutex_);
    // The folder's lock keeps another process's repair or download out; the
    // download below takes it again on this thread.
    const RepositoryFolderLock folderLock(repoDirectory, cancel);
    const auto& required = ModelNames::KokoroAne::requiredCoreMLModels();

    // Must run before the scan. A leftover backup would occupy the name the rename below needs,
    // and a bundle restored from its backup has to be seen by the scan as old again.
    recoverInterruptedMigration(repoDirectory, required);
    const auto legacy = KokoroAneModelCompatibility::existingBundlesRequiringMigration(repoDirectory, required);
    if (legacy.empty()) return;
    logger().warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(legacy));

    // Holds only names whose rename succeeded. rollback deletes whatever lies at a listed name
    // before restoring its backup, so listing a bundle that was never moved would delete it with
    // nothing to put back.
    std::vector<std::string> moved;
    for (const auto& name : legacy) {
        std::error_code error;
        fs::rename(repoDirectory / name, backupOf(repoDirectory, name), error);
        // If the second of three renames fails, the first bundle is put back and the other two are
        // still in place.
        if (error) {
            rollback(moved, repoDirectory);
            throw fs::filesystem_error("cannot move the legacy bundle aside", repoDirectory / name,
                                       backupOf(repoDirectory, name), error);
        }
        moved.push_back(name);
    }

    try {
        ModelSet(kokoroAneModelFamily(repo), modelsDirectory).fetch(std::nullopt, progressHandler, cancel);
    } catch (...) {
        // Any exception from the fetch puts the old bundles back before it travels on, so the
        // folder is not left with only the backups.
        rollback(moved, repoDirectory);
        throw;
    }

    // A fetch that returns normally is not taken as proof; each replacement is read from disk, and
    // a missing one counts as lacking too. One bad replacement rolls back the whole group,
    // including those that passed, so old and new bundles are not mixed.
    std::vector<std::string> stillLegacy;
    for (const auto& name : moved) {
        if (!KokoroAneModelCompatibility::carriesFlexibleShapeInformation(repoDirectory / name)) {
            stillLegacy.push_back(name);
        }
    }
    if (!stillLegacy.empty()) {
        rollback(moved, repoDirectory);
        throw KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             joined(stillLegacy));
    }

    // Past this point the new bundles stand. A backup that cannot be deleted only earns a warning,
    // since the next repair finds it beside a good bundle and tries again.
    for (const auto& name : moved) {
        const fs::path backup = backupOf(repoDirectory, name);
        if (const auto error = removeAll(backup)) {
            logger().warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " +
                             error.message());
        }
    }
    logger().info("Kokoro ANE flexible-shape cache migration completed");
}

// Settles each leftover backup by what lies at the bundle's own name. A bundle with the
// information wins and its backup is deleted; anything else there is removed and the backup
// renamed back; with nothing there the backup is simply renamed back. The caller must hold the
// folder's lock, or this could undo a repair still running in another process.
void KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& folder,
                                                                          const std::set<std::string>& modelNames) {
    // A std::set walks its names in ascending order.
    for (const auto& name : modelNames) {
        const fs::path target = folder / name;
        const fs::path backup = backupOf(folder, name);
        if (!somethingAt(backup)) continue;
        if (KokoroAneModelCompatibility::carriesFlexibleShapeInformation(target)) {
            // Failing to delete a stale backup does no harm to the good bundle, so the loop goes
            // on, whereas the failures below throw.
            if (const auto error = removeAll(backup)) {
                logger().warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                 error.message());
            }
            continue;
        }
        if (somethingAt(target)) {
            // The unfinished bundle has to go first, because a folder cannot be renamed onto one
            // that is not empty.
            if (const auto error = removeAll(target)) {
                throw fs::filesystem_error("cannot remove the unfinished replacement bundle", target, error);
            }
        }
        std::error_code error;
        fs::rename(backup, target, error);
        if (error) throw fs::filesystem_error("cannot restore the bundle from its backup", backup, target, error);
        logger().info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

// Runs while another error is on its way to the caller, so it must not throw one of its own.
// Failures are logged and the remaining names are still tried.
void KokoroAneModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& moved,
                                                       const fs::path& folder) noexcept {
    // Undoes the renames in reverse, the last bundle moved being the first put back.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const fs::path target = folder / *it;
        const fs::path backup = backupOf(folder, *it);
        try {
            if (somethingAt(target)) {
                if (const auto error = removeAll(target)) {
                    logger().error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " +
                                   error.message());
                    // The backup stays where it is, so the next repair's recovery can still
                    // restore it.
                    continue;
                }
            }
            if (somethingAt(backup)) {
                std::error_code error;
                fs::rename(backup, target, error);
                if (error) {
                    logger().error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " +
                                   error.message());
                }
            }
        } catch (...) {
            // What cannot be restored here is left to the next repair's
            // recovery.
        }
    }
}

}  // namespace vd::speech

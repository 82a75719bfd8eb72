#pragma once

// Repairing a cached Kokoro model set whose compiled stage bundles lack the
// flexible-shape metadata ("legacy" bundles): each such bundle is moved
// aside as <bundle>.pre-flexible-shape-migration, fresh ones are downloaded
// and checked, then the old ones are deleted, or on any failure put back.
// The backups on disk are the only record of a repair in progress, so every
// repair first finishes or undoes one that a crash cut short.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {

namespace KokoroAneModelCompatibility {

// The suffix of a bundle's backup during a repair.
inline constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";

// Whether BUNDLE takes flexible shapes: it is a TorchScript bundle
// ("model.pt"), or its compiled program ("model.mil") can be read and holds
// the flexible-shape attribute. The program is searched in pieces, never
// read whole.
bool carriesFlexibleShapeInformation(const std::filesystem::path& bundle);

// The names of MODEL_NAMES present in FOLDER whose program is unreadable or
// lacks the attribute, sorted. A missing bundle needs no migration (the
// download fetches it anyway). Never throws.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const std::set<std::string>& modelNames);

}  // namespace KokoroAneModelCompatibility

class KokoroAneModelCacheMigrationCoordinator {
public:
    // The one coordinator of the process.
    static KokoroAneModelCacheMigrationCoordinator& shared();

    // Finishes or undoes an interrupted repair of REPO_DIRECTORY, then
    // replaces every required stage bundle there that lacks the metadata,
    // downloading REPO's files into MODELS_DIRECTORY. Returns when every
    // required bundle present carries it. Throws the file system's error
    // when a bundle cannot be moved or an interrupted repair cannot be
    // finished, the download's error, or KokoroAneError downloadFailed when
    // the fresh bundles still lack the metadata; everything moved is put
    // back first. Repairs are serialised, within the process and (through
    // the repository folder's lock) across processes.
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory, const DownloadProgressHandler& progressHandler = {},
                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    KokoroAneModelCacheMigrationCoordinator(const KokoroAneModelCacheMigrationCoordinator&) = delete;
    KokoroAneModelCacheMigrationCoordinator& operator=(const KokoroAneModelCacheMigrationCoordinator&) = delete;

private:
    KokoroAneModelCacheMigrationCoordinator() = default;
    void recoverInterruptedMigration(const std::filesystem::path& folder, const std::set<std::string>& modelNames);
    void rollback(const std::vector<std::string>& moved, const std::filesystem::path& folder) noexcept;

    std::mutex mutex_;
};

}  // namespace vd::speech

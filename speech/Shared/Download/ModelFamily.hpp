#pragma once

// What a model family tells the download code about its files, and where a
// family's models are kept on disk.
//
// The download code knows no family. Each family describes itself once, in
// its own folder, with a ModelFamily: the catalogue repository its files
// come from (which also names its local folder), the files a model set
// needs for a variant, and how the listing treats loose metadata files. It
// registers that description with ModelFamilies the first time it is
// reached, through an accessor of its own:
//
//     const ModelFamily& sileroVadFamily() {
//         static const ModelFamily& family = ModelFamilies::add({
//             .name = "Silero VAD",
//             .repo = Repo::vad,
//             .requiredFiles = [](ModelFamily::VariantText) -> ModelFamily::NameSet {
//                 return {"silero-vad-unified-256ms-v6.2.1.mlmodelc"};
//             },
//         });
//         return family;
//     }
//
// and hands ModelLocation{sileroVadFamily(), root} to the hub (ModelHub),
// which fills the folder, says whether it is complete and loads from it.
// Nobody else composes a family's folder or decides whether its files are
// all there.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {

struct ModelFamily {
    using NameSet = std::set<std::string>;
    // A family variant as text (a precision, a chunk size…), when the
    // caller names one.
    using VariantText = std::optional<std::string_view>;

    // The family's name in logs.
    std::string name;
    // The catalogue repository the files come from. Its folderName() is the
    // family's folder under a models root.
    Repo repo;
    // The files (paths relative to the folder; "*.mlmodelc" is a compiled
    // model folder) that must be present for a model set of VARIANT. Never
    // empty.
    std::function<NameSet(VariantText variant)> requiredFiles;
    // Whether a repository download also keeps the ".json" and ".txt" files
    // it meets outside the required ones (families without a sub-folder).
    bool sweepsRootMetadata = true;
    // The required files FOLDER lacks or holds incompletely, sorted; empty
    // when the set is whole. QUIETLY asks for no log lines. Unset: the
    // cache's rule (ModelCache::incompleteFiles: a compiled model needs its
    // "coremldata.bin", or a TorchScript "model.pt", and no ".partial"
    // leftover; any other file must exist).
    std::function<std::vector<std::string>(const std::filesystem::path& folder, const NameSet& required, bool quietly)>
        incompleteFiles;

    std::string folderName() const { return repo.folderName(); }
    // requiredFiles(variant).
    NameSet required(VariantText variant = std::nullopt) const;
    // The incomplete files under the family's rule.
    std::vector<std::string> incompleteIn(const std::filesystem::path& folder, const NameSet& required,
                                          bool quietly = false) const;
};

// Every family's file names live in a nested namespace of ModelNames
// (ModelNames::ASR, ModelNames::Canary…), declared in the family's own folder.
namespace ModelNames {
using NameSet = ModelFamily::NameSet;
using VariantText = ModelFamily::VariantText;
// The set of NAMES, for the families' tables.
NameSet nameSet(std::initializer_list<std::string_view> names);
}  // namespace ModelNames

// One family's models under one models root.
struct ModelLocation {
    const ModelFamily& family;
    std::filesystem::path root = defaultRoot();

    // root / family.folderName().
    std::filesystem::path folder() const { return root / family.folderName(); }

    // <application support>/CorvelAudio/Models.
    static std::filesystem::path defaultRoot();
    // The location whose root holds REPOSITORY_FOLDER, for the operations
    // that are handed a model set's folder rather than a models root. The
    // hub fills root / family.folderName(): REPOSITORY_FOLDER itself when it
    // bears the family's folder name, its namesake beside it otherwise.
    static ModelLocation holding(const ModelFamily& family, const std::filesystem::path& repositoryFolder);
};

// The registered families, one per catalogue repository. Thread-safe;
// families are never removed, so the references stay valid.
class ModelFamilies {
public:
    ModelFamilies() = delete;

    // Registers FAMILY and returns the registered copy. Throws
    // std::logic_error when its repository already has a family or it names
    // no required files.
    static const ModelFamily& add(ModelFamily family);
    // The family of REPO, or null when none has registered.
    static const ModelFamily* find(Repo repo);
    // The family of REPO; throws std::out_of_range when none has registered.
    static const ModelFamily& of(Repo repo);
    // Every registered family, in catalogue order.
    static std::vector<const ModelFamily*> all();
};

}  // namespace vd::speech

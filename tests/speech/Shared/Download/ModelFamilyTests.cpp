// Model-family descriptions: the registry, and the hub's answer to whether
// a family's folder is complete.

#include <gtest/gtest.h>

#include <stdexcept>

#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::writeFile;

ModelFamily family(Repo repo) {
    return ModelFamily{.name = "test " + repo.folderName(),
                       .repo = repo,
                       .requiredFiles = [](ModelFamily::VariantText variant) -> ModelFamily::NameSet {
                           if (variant == std::string_view("small")) return {"vocab.json"};
                           return {"A.mlmodelc", "vocab.json"};
                       }};
}

TEST(ModelFamilyTest, TheHubJudgesAFolderByRevisionAndFiles) {
    vd::test::TempDir root;
    const ModelFamily onMain = family(Repo::vad);       // "main"
    const ModelFamily pinned = family(Repo::diarizer);  // a fixed commit
    ModelRegistry::resetForTesting();
    // Taken from the repository description, so the marker written below follows the pinned commit
    // if that changes.
    const std::string commit = Repo(Repo::diarizer).revision();

    struct Case {
        const char* what;
        const ModelFamily* family;
        std::vector<std::pair<std::string, std::string>> files;  // relative path, content
        // Compared as a whole vector, so order counts: A.mlmodelc comes before vocab.json.
        std::vector<std::string> missing;
    };
    // A model folder holding just metadata.json, or a .partial beside its weights, counts as
    // missing. A marker naming another revision makes both required names missing although their
    // files are there. No marker at all passes for main but not for a pinned commit.
    const std::vector<Case> cases = {
        {"nothing there", &onMain, {}, {"A.mlmodelc", "vocab.json"}},
        {"a compiled model without its weights",
         &onMain,
         {{"A.mlmodelc/metadata.json", "{}"}, {"vocab.json", "{}"}},
         {"A.mlmodelc"}},
        {"a download left half done",
         &onMain,
         {{"A.mlmodelc/model.pt", "w"}, {"A.mlmodelc/model.pt.partial", "w"}, {"vocab.json", "{}"}},
         {"A.mlmodelc"}},
        {"complete, unmarked, on main", &onMain, {{"A.mlmodelc/model.pt", "w"}, {"vocab.json", "{}"}}, {}},
        {"marked with another revision",
         &onMain,
         {{"A.mlmodelc/model.pt", "w"}, {"vocab.json", "{}"}, {".corvelaudio-revision", "0123abc\n"}},
         {"A.mlmodelc", "vocab.json"}},
        {"complete but unmarked for a pinned commit",
         &pinned,
         {{"A.mlmodelc/model.pt", "w"}, {"vocab.json", "{}"}},
         {"A.mlmodelc", "vocab.json"}},
        {"complete and marked with the pinned commit",
         &pinned,
         {{"A.mlmodelc/model.pt", "w"}, {"vocab.json", "{}"}, {".corvelaudio-revision", commit + "\n"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ModelLocation at{*c.family, root.path()};
        // The rows for one family share a folder, so leftovers must go: the .partial of the
        // half-done row would make the next row's complete model look incomplete.
        fs::remove_all(at.folder());
        fs::create_directories(at.folder());
        for (const auto& [path, content] : c.files) writeFile(at.folder() / path, content);
        EXPECT_EQ(ModelHub::missingFiles(at, c.family->required()), c.missing);
        EXPECT_EQ(ModelHub::isDownloaded(at), c.missing.empty());
    }

    // The variant picks the files; a family's own rule replaces the cache's.
    const ModelLocation at{onMain, root.path()};
    // The last row on main left a foreign revision marker here, which would fail the checks below.
    fs::remove_all(at.folder());
    writeFile(at.folder() / "vocab.json", "{}");
    EXPECT_TRUE(ModelHub::isDownloaded(at, "small"));
    EXPECT_FALSE(ModelHub::isDownloaded(at));
    ModelFamily strict = family(Repo::vad);
    // This rule reports vocab.json whatever is on disk, so the folder that has just passed for
    // "small" now fails.
    strict.incompleteFiles = [](const fs::path&, const ModelFamily::NameSet&, bool) {
        return std::vector<std::string>{"vocab.json"};
    };
    EXPECT_FALSE(ModelHub::isDownloaded({strict, root.path()}, "small"));
}

TEST(ModelFamilyTest, OneFamilyPerRepository) {
    // The address is compared below: find() and of() must hand back this very object, not an equal
    // copy.
    const ModelFamily& registered = ModelFamilies::add(family(Repo::chatterboxNano));
    EXPECT_EQ(ModelFamilies::find(Repo::chatterboxNano), &registered);
    EXPECT_EQ(&ModelFamilies::of(Repo::chatterboxNano), &registered);
    EXPECT_THROW(ModelFamilies::add(family(Repo::chatterboxNano)), std::logic_error);
    // A family without requiredFiles is turned away, and the next lines show that nothing of it
    // was registered.
    EXPECT_THROW(ModelFamilies::add(ModelFamily{.name = "nameless", .repo = Repo::neuTts}), std::logic_error);
    EXPECT_EQ(ModelFamilies::find(Repo::neuTts), nullptr);
    // For the same absent family find() gives null while of() throws.
    EXPECT_THROW(ModelFamilies::of(Repo::neuTts), std::out_of_range);
    EXPECT_EQ((ModelLocation{registered, "/models"}.folder()), fs::path("/models/chatterbox-nano"));
    // holding() is given the path of a model folder and keeps its parent: "elsewhere" is dropped
    // and the family's own folder name takes its place.
    EXPECT_EQ(ModelLocation::holding(registered, "/models/elsewhere").folder(), fs::path("/models/chatterbox-nano"));
}

}  // namespace
}  // namespace vd::speech

// Filling a family's folder: when the hub is asked, what is deleted first,
// and the lines said on the way.

#include <gtest/gtest.h>

#include <fstream>

#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Exercises ModelSet in a temporary root: fill() with small check and fetch callbacks, then the
// two ways of telling whether files are there. The check callback alone decides whether fill()
// fetches, so most cases need no real model files. The fetch callback writes to the same log or
// looks at the disk, which reveals the order of deleting, fetching and logging. The family asks
// for vocab.json whatever the variant.
ModelFamily testFamily() {
    return {.name = "Test set", .repo = Repo::vad, .requiredFiles = [](ModelFamily::VariantText) {
                return ModelFamily::NameSet{"vocab.json"};
            }};
}

// Built on first use and kept until the process ends, so the reference stays valid for every
// Naming made from it.
const AppLogger& testLogger() {
    static const AppLogger logger("ModelSetTests");
    return logger;
}

// Creates missing parent folders and replaces a file that already exists.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
}

class ModelSetTest : public ::testing::Test {
protected:
    const ModelFamily family_ = testFamily();
    vd::test::TempDir root_;

    // Each call makes a new ModelSet over the same family and root, so all sets in one test share
    // one folder on disk.
    ModelSet set(ModelSet::Naming naming) const { return ModelSet(family_, root_.path(), std::move(naming)); }
};

TEST_F(ModelSetTest, FillFetchesOnlyWhatTheCheckFindsMissingAndSaysEachLineOnce) {
    struct Case {
        const char* name;
        bool present;
        ModelSet::Naming naming;
        std::vector<std::string> lines;
    };
    const fs::path folder = root_.path() / Repo(Repo::vad).folderName();
    // The "<fetch>" line comes from the fetch callback itself, so its place in the expected list
    // proves that the opening line precedes the fetch and the closing line follows it. A Naming
    // field left out logs nothing, not even an empty line.
    const std::vector<Case> cases = {
        {"whole", true, {testLogger(), "found at ", "fetching", "fetched"}, {"found at " + folder.string()}},
        {"missing", false, {testLogger(), "found at ", "fetching", "fetched"}, {"fetching", "<fetch>", "fetched"}},
        {"missing, only the opening line",
         false,
         {.logger = testLogger(), .downloading = "fetching"},
         {"fetching", "<fetch>"}},
        {"whole, no lines", true, {.logger = testLogger()}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vd::test::SpeechLogCapture log;
        // The check still answers false after the fetch in the missing cases, yet fill() returns
        // the folder: a finished fetch is enough.
        const fs::path shown = set(c.naming).fill([&] { return c.present; }, [&] { testLogger().info("<fetch>"); });
        EXPECT_EQ(shown, folder);
        EXPECT_EQ(log.withPrefix(""), c.lines);
    }
}

TEST_F(ModelSetTest, ForcedFillDeletesTheSetsFolderNotTheOneTheCallerNamed) {
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lax");
        const ModelSet filled = set({.logger = testLogger()});
        touch(filled.folder() / "stale.json");
        const fs::path named = root_.path() / "callers-folder";
        touch(named / "keep.json");
        // Starts as true so that a fetch that never ran would fail the check below too.
        bool sawStale = true;
        int fetches = 0;
        // The check reports the set as whole, but force fetches anyway, after deleting the set's
        // own folder. The shown path only changes what is returned; its contents stay.
        const fs::path shown = filled.fill([] { return true; },
                                           [&] {
                                               ++fetches;
                                               sawStale = fs::exists(filled.folder() / "stale.json");
                                           },
                                           {.shown = named, .force = true, .strictDelete = strict});
        EXPECT_EQ(shown, named);
        EXPECT_EQ(fetches, 1);
        EXPECT_FALSE(sawStale);
        EXPECT_TRUE(fs::exists(named / "keep.json"));
    }
}

TEST_F(ModelSetTest, AFailedFetchPassesThroughWithoutTheClosingLine) {
    const vd::test::SpeechLogCapture log;
    const ModelSet filled = set({testLogger(), "found at ", "fetching", "fetched"});
    EXPECT_THROW(filled.fill([] { return false; }, [] { throw std::runtime_error("listing refused"); }),
                 std::runtime_error);
    // The exception reaches the caller unchanged, and "fetched" is not logged for a fetch that did
    // not finish.
    EXPECT_EQ(log.withPrefix(""), std::vector<std::string>{"fetching"});
}

TEST_F(ModelSetTest, PresenceByExistenceAndByTheCachesRule) {
    const fs::path folder = root_.path() / "set";
    touch(folder / "vocab.json");
    // Left empty on purpose: allExist() accepts the bare directory, while present() below looks
    // inside it.
    fs::create_directories(folder / "Encoder.mlmodelc");
    EXPECT_TRUE(ModelSet::allExist(folder, std::vector<std::string>{"vocab.json", "Encoder.mlmodelc"}));
    EXPECT_FALSE(ModelSet::allExist(folder, std::vector<std::string>{"vocab.json", "Decoder.mlmodelc"}));
    // A compiled model folder without its parts is there, but not whole.
    EXPECT_FALSE(ModelSet::present(folder, {"vocab.json", "Encoder.mlmodelc"}));
    EXPECT_TRUE(ModelSet::present(folder, {"vocab.json"}));
}

}  // namespace
}  // namespace vd::speech

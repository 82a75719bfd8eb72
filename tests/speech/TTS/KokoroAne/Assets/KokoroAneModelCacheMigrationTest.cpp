/*
 * Exercises the repair of cached Kokoro stage bundles whose program lacks the flexible-shape
 * attribute. A repair moves such bundles aside under a backup suffix, downloads fresh ones, checks
 * them and drops the backups, or puts the old bundles back when a step fails. Backups found at the
 * start mean that an earlier repair was cut short, and they are settled first. The tests tell old
 * from new by the marker in coremldata.bin, "stale" on disk and "fresh" on the hub. The last case
 * runs this same test program as a child process and kills it in the middle of a repair.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "speech/TTS/KokoroAne/KokoroAneModelFiles.hpp"
#include "speech/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;

// No FlexibleShapeInformation attribute appears here, which is what makes a bundle count as
// legacy.
const std::string kLegacyProgram = "program(1.0)\nfunc main<ios17>(tensor<fp32, [1, 512]> input_ids) {}\n";
// The attribute's presence is what counts; the tests never need this to be a program that could
// run.
const std::string kCurrentProgram =
    "program(1.0)\n[FlexibleShapeInformation = tuple<string, dict>((\"x\", {}))]\nfunc main<ios17>() {}\n";

// Copies the required names into a vector so that tests can pick bundles by position. They use
// indices up to 6, so at least seven names are needed, and the expected messages list names in
// this same order.
std::vector<std::string> stageBundles() {
    const auto& names = ModelNames::KokoroAne::requiredCoreMLModels();
    return {names.begin(), names.end()};
}

// A bundle on disk; its marker has the size of the hub's "fresh" one, as a
// file of another size than the listing's is always fetched again.
void writeBundle(const fs::path& bundle, const std::string& program, const std::string& marker = "stale") {
    // "stale" and "fresh" are both five bytes long, so a size comparison cannot tell them apart. A
    // "fresh" marker after a repair therefore shows that the old bundle was really out of the way
    // when the download ran.
    vd::test::writeFile(bundle / "coremldata.bin", marker);
    vd::test::writeFile(bundle / "model.mil", program);
}

class KokoroAneModelCacheMigrationTest : public ::testing::Test {
protected:
    // The hub comes before env because env is built from it and members are initialised in
    // declaration order.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    // Taken from the same Repo value that the repair receives, so the files put on the hub are the
    // ones the download asks for.
    const std::string repo = Repo(Repo::kokoroAne).remotePath();
    fs::path modelsRoot;
    fs::path folder;

    void SetUp() override {
        modelsRoot = env.home() / "models";
        folder = modelsRoot / Repo(Repo::kokoroAne).folderName();
        for (const auto& name : stageBundles()) {
            hub.put(repo, "ANE/" + name + "/coremldata.bin", "fresh");
            hub.put(repo, "ANE/" + name + "/model.mil", kCurrentProgram);
        }
        hub.put(repo, "ANE/vocab.json", "{}");
        hub.put(repo, "ANE/af_heart.bin", std::string(8, 'v'));
        // The vocabulary and the voice are already on disk with the hub's bytes, so a repair has
        // only bundle files to fetch. The count of four downloads in a later test depends on this.
        vd::test::writeFile(folder / "vocab.json", "{}");
        vd::test::writeFile(folder / "af_heart.bin", std::string(8, 'v'));
    }

    // The coordinator is one shared instance used by the whole test program. A failed repair must
    // not keep a later call from trying again, which one test checks by calling this twice.
    void repair() {
        KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::kokoroAne, modelsRoot, folder);
    }

    std::string markerOf(const std::string& name) const { return vd::test::readFile(folder / name / "coremldata.bin"); }
    // A backup sits beside its bundle under the same name with the suffix added, so true means
    // that a move was neither completed nor undone.
    bool backupOf(const std::string& name) const {
        return fs::exists(folder / (name + std::string(KokoroAneModelCompatibility::backupSuffix)));
    }
};

TEST_F(KokoroAneModelCacheMigrationTest, CurrentOrMissingBundlesAreLeftAlone) {
    repair();  // no bundle at all: the download fetches them later
    for (const auto& name : stageBundles()) writeBundle(folder / name, kCurrentProgram);
    repair();
    // Not even a file listing may be requested when there is nothing to replace.
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_TRUE(env.log().messages().empty());
    // The hub offers "fresh" for these bundles, so a "stale" marker proves that nothing was
    // downloaded over them.
    for (const auto& name : stageBundles()) EXPECT_EQ(markerOf(name), "stale") << name;
}

TEST_F(KokoroAneModelCacheMigrationTest, ConvertedTorchScriptBundlesAreLeftAlone) {
    // A model set converted for the model layer: model.pt and metadata.json,
    // no compiled program (one with an old program beside it still runs its
    // model.pt).
    const auto names = stageBundles();
    for (const auto& name : names) {
        vd::test::writeFile(folder / name / "model.pt", "module of " + name);
        vd::test::writeFile(folder / name / "metadata.json", R"({"inputs": [], "outputs": []})");
    }
    // One bundle gets both model.pt and a legacy program. The presence of model.pt decides, so the
    // old program beside it does not call for a migration.
    vd::test::writeFile(folder / names[3] / "model.mil", kLegacyProgram);
    EXPECT_TRUE(
        KokoroAneModelCompatibility::existingBundlesRequiringMigration(folder, {names.begin(), names.end()}).empty());
    repair();
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_TRUE(env.log().messages().empty());
    for (const auto& name : names) {
        // The content names its bundle, so this would also notice modules that ended up in each
        // other's folders.
        EXPECT_EQ(vd::test::readFile(folder / name / "model.pt"), "module of " + name);
        EXPECT_FALSE(backupOf(name)) << name;
    }
}

TEST_F(KokoroAneModelCacheMigrationTest, LegacyAndUnreadableBundlesAreReplaced) {
    const auto names = stageBundles();
    for (const auto& name : names) writeBundle(folder / name, kCurrentProgram);
    writeBundle(folder / names[2], kLegacyProgram);
    fs::remove(folder / names[5] / "model.mil");  // no program: counts as legacy
    // Bundle 2 has a program without the attribute and bundle 5 has no program at all. Both are
    // reported, in the order of the list passed in.
    EXPECT_EQ(KokoroAneModelCompatibility::existingBundlesRequiringMigration(folder, {names.begin(), names.end()}),
              (std::vector<std::string>{names[2], names[5]}));

    repair();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The condition groups as (i == 2 || i == 5) ? "fresh" : "stale", so the two replaced
        // bundles carry the hub's marker and the others keep theirs.
        EXPECT_EQ(markerOf(names[i]), i == 2 || i == 5 ? "fresh" : "stale") << names[i];
        EXPECT_FALSE(backupOf(names[i])) << names[i];
    }
    const auto fetched = hub.fetchedFiles();
    EXPECT_EQ(fetched.size(), 4u);  // the two bundles' two files
    EXPECT_TRUE(env.log().hasMessage(
        "Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + names[2] + ", " + names[5]));
    EXPECT_TRUE(env.log().hasMessage("Kokoro ANE flexible-shape cache migration completed"));
    // The same check that found two bundles now finds none, so a further repair would have nothing
    // to do.
    EXPECT_TRUE(
        KokoroAneModelCompatibility::existingBundlesRequiringMigration(folder, {names.begin(), names.end()}).empty());
}

TEST_F(KokoroAneModelCacheMigrationTest, ARepairCutShortAfterTwoMovesIsUndoneThenRedone) {
    const auto names = stageBundles();
    for (const auto& name : names) writeBundle(folder / name, kCurrentProgram);
    // Three legacy bundles; the crash came after the first two were moved.
    for (const std::size_t i : {0u, 1u, 3u}) writeBundle(folder / names[i], kLegacyProgram);
    // Renaming the first two reproduces the folder as a crash would leave it: bundles 0 and 1
    // exist only as backups, while bundle 3 is still in place and legacy.
    for (const std::size_t i : {0u, 1u}) {
        fs::rename(folder / names[i], folder / (names[i] + std::string(KokoroAneModelCompatibility::backupSuffix)));
    }

    repair();
    EXPECT_TRUE(env.log().hasMessage("Recovered interrupted Kokoro ANE cache migration for " + names[0]));
    EXPECT_TRUE(env.log().hasMessage("Recovered interrupted Kokoro ANE cache migration for " + names[1]));
    // Bundle 3 was never moved, so it is not recovered. It is replaced in the ordinary pass that
    // follows, together with the two that were put back.
    EXPECT_EQ(env.log().withPrefix("Recovered interrupted").size(), 2u);
    for (const std::size_t i : {0u, 1u, 3u}) {
        EXPECT_EQ(markerOf(names[i]), "fresh") << names[i];
        EXPECT_FALSE(backupOf(names[i])) << names[i];
    }
}

TEST_F(KokoroAneModelCacheMigrationTest, ARepairCutShortAfterTheDownloadOnlyDropsItsBackups) {
    const auto names = stageBundles();
    // The live bundles are current and already carry the fresh marker, as they would after a
    // finished download.
    for (const auto& name : names) writeBundle(folder / name, kCurrentProgram, "fresh");
    // The leftover backup stands beside a complete, current bundle. Putting it back would bring
    // the legacy program in again, so it has to be deleted instead.
    const auto backup = folder / (names[4] + std::string(KokoroAneModelCompatibility::backupSuffix));
    writeBundle(backup, kLegacyProgram);

    repair();
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(markerOf(names[4]), "fresh");
    EXPECT_EQ(hub.requestCount(), 0u);
    // Dropping a backup is not logged as a recovery; that message belongs to bundles that are put
    // back.
    EXPECT_TRUE(env.log().withPrefix("Recovered").empty());
}

TEST_F(KokoroAneModelCacheMigrationTest, ReplacementsStillLegacyOrAFailedDownloadPutTheOldBundlesBack) {
    const auto names = stageBundles();
    for (const auto& name : names) writeBundle(folder / name, kCurrentProgram);
    writeBundle(folder / names[1], kLegacyProgram);
    writeBundle(folder / names[6], kLegacyProgram);
    // The hub now serves legacy programs for these two, so the download itself succeeds and the
    // check made after it has to fail.
    hub.put(repo, "ANE/" + names[1] + "/model.mil", kLegacyProgram);
    hub.put(repo, "ANE/" + names[6] + "/model.mil", kLegacyProgram);
    try {
        repair();
        ADD_FAILURE() << "the repair succeeded";
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "KokoroAne download failed: Replacement bundles still lack "
                  "FlexibleShapeInformation: " +
                      names[1] + ", " + names[6]);
    }
    for (const std::size_t i : {1u, 6u}) {
        // The hub's marker is "fresh", so "stale" shows that the downloaded bundle was taken away
        // again and the old one restored.
        EXPECT_EQ(markerOf(names[i]), "stale") << names[i];
        EXPECT_FALSE(backupOf(names[i])) << names[i];
    }

    // The hub loses a bundle's files: the download fails and nothing moved
    // stays moved.
    hub.remove(repo, "ANE/" + names[6] + "/model.mil");
    // With both files gone the hub has nothing left for bundle 6, while bundle 1 can still be
    // downloaded. Both old bundles must come back even though only one of them is unavailable.
    hub.remove(repo, "ANE/" + names[6] + "/coremldata.bin");
    EXPECT_ANY_THROW(repair());
    for (const std::size_t i : {1u, 6u}) {
        EXPECT_TRUE(fs::exists(folder / names[i] / "model.mil")) << names[i];
        EXPECT_FALSE(backupOf(names[i])) << names[i];
    }
    EXPECT_EQ(markerOf(names[6]), "stale");
}

TEST(KokoroAneModelCompatibility, FindsTheAttributeAcrossReadPieces) {
    vd::test::TempDir dir;
    // The attribute straddles the first mebibyte, where the file is read in
    // two pieces.
    std::string program(1 << 20, 'x');
    // One mebibyte is 1048576 bytes and the 27-character attribute starts 10 before its end, so 10
    // characters fall in the first piece and 17 in the second. Only 10 characters are there to be
    // replaced, so the string grows by 17.
    program.replace((1 << 20) - 10, 27, "[FlexibleShapeInformation =");
    program += std::string(100, 'y');
    vd::test::writeFile(dir / "a.mlmodelc" / "model.mil", program);
    EXPECT_TRUE(KokoroAneModelCompatibility::carriesFlexibleShapeInformation(dir / "a.mlmodelc"));
    // The string is long enough now, so exactly the attribute's 27 characters are overwritten. The
    // length stays the same and only the attribute is gone.
    program.replace((1 << 20) - 10, 27, std::string(27, 'z'));
    vd::test::writeFile(dir / "b.mlmodelc" / "model.mil", program);
    EXPECT_FALSE(KokoroAneModelCompatibility::carriesFlexibleShapeInformation(dir / "b.mlmodelc"));
    fs::create_directories(dir / "c.mlmodelc" / "model.mil");  // a folder is no program
    EXPECT_FALSE(KokoroAneModelCompatibility::carriesFlexibleShapeInformation(dir / "c.mlmodelc"));
}

// A repair killed for real: a child process (this test program, running
// only the child case below) moves the legacy bundles aside and is killed
// while the fresh ones download; the next repair in this process must find
// the backups and bring the folder to a whole, current state.
constexpr const char* kChildRoot = "VD_KOKORO_REPAIR_CHILD_ROOT";

// The crash test does not use the fixture, so it has its own way to build a backup's path.
fs::path backupPath(const fs::path& folder, const std::string& name) {
    return folder / (name + std::string(KokoroAneModelCompatibility::backupSuffix));
}

// The repair the parent kills; skipped when the test program runs as usual.
TEST(KokoroAneMigrationCrashChild, Repairs) {
    const char* root = std::getenv(kChildRoot);
    if (!root) GTEST_SKIP() << "runs only as the crash test's child";
    // The folder is derived from the root as in the parent, so both processes work on the same
    // files. The child starts no hub of its own; its requests reach the parent's through the
    // environment it is given.
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(
        Repo::kokoroAne, root, fs::path(root) / Repo(Repo::kokoroAne).folderName());
}

TEST(KokoroAneMigrationCrash, AChildKilledBetweenMoveAndDownloadIsRepairedOnTheNextOpen) {
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    const std::string repo = Repo(Repo::kokoroAne).remotePath();
    const fs::path modelsRoot = env.home() / "models";
    const fs::path folder = modelsRoot / Repo(Repo::kokoroAne).folderName();
    const auto names = stageBundles();
    for (const auto& name : names) {
        hub.put(repo, "ANE/" + name + "/coremldata.bin", "fresh");
        hub.put(repo, "ANE/" + name + "/model.mil", kCurrentProgram);
        vd::test::writeFile(folder / name / "coremldata.bin", "stale");
        // With every bundle legacy, the child has to move them all before it downloads, which
        // gives the parent a clear state to wait for.
        vd::test::writeFile(folder / name / "model.mil", kLegacyProgram);
    }
    hub.put(repo, "ANE/vocab.json", "{}");
    hub.put(repo, "ANE/af_heart.bin", std::string(8, 'v'));
    // The child's download of one fresh bundle hangs until it is killed.
    auto held = vd::test::ScriptedResponse::text(200, "fresh");
    // The four-second wait before the headers is the time in which the parent, looking every 20
    // milliseconds, has to notice the request and kill the child.
    held.delayBeforeHeaders = std::chrono::milliseconds(4000);
    hub.scriptFile(repo, "ANE/" + names[3] + "/coremldata.bin", held);

    // An inherited value is taken out before the new one is added, so the child sees a single
    // setting for this variable.
    auto environment = vd::test::environmentWithout({kChildRoot});
    environment.push_back(std::string(kChildRoot) + "=" + modelsRoot.string());
    // On Linux /proc/self/exe links to the running program, so the child is this same test binary,
    // and the filter limits it to the repair case.
    const pid_t child = vd::test::spawnChild(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=KokoroAneMigrationCrashChild.Repairs"},
        environment, "", (env.home() / "child.log").string());

    // Every legacy bundle moved aside and the held file asked for: the
    // child sits between the move and the end of the download.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto allMoved = [&] {
        for (const auto& name : names) {
            if (!fs::exists(backupPath(folder, name))) return false;
        }
        return true;
    };
    const auto heldAsked = [&] {
        for (const auto& path : hub.fetchedFiles()) {
            if (path == "ANE/" + names[3] + "/coremldata.bin") return true;
        }
        return false;
    };
    // The loop ends when both conditions hold or after 30 seconds. A timeout is not reported here;
    // the assertions after the kill catch it.
    while (!(allMoved() && heldAsked()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    // Waiting for the child collects its exit status and makes sure it has stopped touching the
    // folder before this process starts its own repair.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that skipped its case, failed or finished early has exited by itself instead of
    // dying from the signal. Its log is printed to show which.
    ASSERT_TRUE(WIFSIGNALED(status)) << vd::test::readFile(env.home() / "child.log");
    ASSERT_TRUE(allMoved()) << vd::test::readFile(env.home() / "child.log");
    // A "fresh" marker here would mean that the held download had finished and the kill came too
    // late to test the interruption.
    EXPECT_NE(vd::test::readFile(folder / names[3] / "coremldata.bin"), "fresh");

    // The next open recovers the backups and repairs the folder whole.
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::kokoroAne, modelsRoot, folder);
    for (const auto& name : names) {
        EXPECT_FALSE(fs::exists(backupPath(folder, name))) << name;
        EXPECT_EQ(vd::test::readFile(folder / name / "coremldata.bin"), "fresh") << name;
        EXPECT_TRUE(KokoroAneModelCompatibility::carriesFlexibleShapeInformation(folder / name)) << name;
    }
    // Only the presence of a recovery line is required, since the number of bundles the child had
    // already downloaded when it died can vary.
    EXPECT_FALSE(env.log().withPrefix("Recovered interrupted Kokoro ANE cache migration for ").empty());
}

}  // namespace

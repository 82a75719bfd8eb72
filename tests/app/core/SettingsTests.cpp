/*
 * Exercises loading, saving and updating the settings against a real config.json in a temporary
 * home, with credentials kept in a keychain store beside it. Most tests write a file by hand, load
 * it, and then look at three places: the returned record, the file on disk and the keychain items.
 * A load may itself write, to create the file, record a model choice or move a token, so the order
 * of loads and checks matters. The later tests race threads and a second process over one folder,
 * then put things in the file's place that cannot be read or replaced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "app/core/FileUtil.hpp"
#include "app/core/Settings.hpp"
#include "platform/keychain/Keychain.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SmallDisk.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using vd::app::Settings;
using vd::test::readFile;
using vd::test::writeFile;

namespace {

using vd::test::modeOf;

// Gives each test its own home folder and fake keychain, so nothing carries over from one test to
// the next.
class SettingsTest : public ::testing::Test {
protected:
    // Makes the folder first, since a test may call this before any load has created it.
    void writeConfig(const std::string& text) {
        fs::create_directories(Settings::directory());
        writeFile(Settings::fileURL(), text);
    }
    // Parsing throws on anything but valid JSON, so a test that calls this also checks that the
    // file on disk is whole.
    nlohmann::json fileJson() { return nlohmann::json::parse(readFile(Settings::fileURL())); }

    // Declared before the keychain file so that the temporary home is in place when that is built,
    // and outlives it.
    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
};

}  // namespace

TEST_F(SettingsTest, MissingFileIsCreatedWithDefaultsOwnerOnlyPrettySorted) {
    // Claims that any model is on disk, so the false below comes from the first-run path and not
    // from a missing model.
    const auto onDisk = [](const std::string&) { return true; };
    Settings s = keychain.load(onDisk);
    EXPECT_FALSE(s.hasChosenModel);  // no model check on the first-run path
    EXPECT_EQ(s.dictationKeyCode, 61);
    EXPECT_EQ(s.vellumoxBaseURL, "https://api.vellumox.com/api/v1");

    EXPECT_EQ(Settings::directory(), home.path() / ".config/vellumox-dadez");
    EXPECT_EQ(modeOf(Settings::directory()), 0700u);
    EXPECT_EQ(modeOf(Settings::fileURL()), 0600u);
    const std::string text = readFile(Settings::fileURL());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix:
    // sorted keys, two-space indents and a space before each colon.
    EXPECT_EQ(text.rfind("{\n  \"actionKeyCode\" : 58,\n  \"aiCleanup\" : false,\n", 0), 0u) << text;
    auto j = fileJson();
    // A setting added to or dropped from the file changes this count.
    EXPECT_EQ(j.size(), 24u);
    for (const char* secret : {"vellumoxToken", "vellumoxAccessToken", "vellumoxRefreshToken", "todoKeyCode"}) {
        EXPECT_FALSE(j.contains(secret)) << secret;
    }

    // The next load finds the model on disk and records the choice.
    EXPECT_TRUE(keychain.load(onDisk).hasChosenModel);
    EXPECT_EQ(fileJson()["hasChosenModel"], true);
}

TEST_F(SettingsTest, DecodingTakesDefaultsAndTheLegacyKey) {
    struct Case {
        const char* file;
        int actionKeyCode;
    };
    // The old key counts only when the new one is absent: 12 alone gives 12, but 12 beside a new
    // 13 gives 13. An old value of the wrong type or out of range (70000) ends at the default 58,
    // and a null reads like a missing key.
    const Case cases[] = {
        {R"({"actionKeyCode":12})", 12},
        {R"({"todoKeyCode":12})", 12},
        {R"({"todoKeyCode":12,"actionKeyCode":13})", 13},
        {R"({"todoKeyCode":"x"})", 58},
        {R"({"todoKeyCode":70000})", 58},
        {R"({"actionKeyCode":null,"soundCues":null,"unknown":1})", 58},
    };
    for (const auto& c : cases) {
        writeConfig(c.file);
        Settings s = keychain.load();
        EXPECT_EQ(s.actionKeyCode, c.actionKeyCode) << c.file;
        EXPECT_TRUE(s.soundCues) << c.file;
        // Saving writes the value under the new key alone, so the old key and unknown ones are
        // gone after one round.
        s.save();
        auto j = fileJson();
        EXPECT_EQ(j["actionKeyCode"], c.actionKeyCode);
        EXPECT_FALSE(j.contains("todoKeyCode"));
        EXPECT_FALSE(j.contains("unknown"));
    }
}

TEST_F(SettingsTest, InvalidFileGivesDefaultsAndIsLeftAloneThenSetAsideBeforeAnyWrite) {
    // One bad field spoils the whole file: a wrong type, a key code above or below its range, a
    // fraction where a whole number belongs. The last two are text that is no JSON and JSON that
    // is no object.
    const char* invalid[] = {
        R"({"soundCues":"yes"})",
        R"({"dictationKeyCode":70000})",
        R"({"dictationKeyCode":-1})",
        R"({"silenceReminderMinutes":10.5})",
        "not json",
        "[1]",
    };
    for (const char* text : invalid) {
        // A fresh capture in each round, so that a message from an earlier case cannot satisfy
        // this one.
        vd::test::LogCapture log;
        writeConfig(text);
        Settings s = keychain.load();
        EXPECT_TRUE(log.contains("VellumoxDadez: config.json invalid, using defaults: ")) << text;
        EXPECT_TRUE(s.soundCues);
        EXPECT_EQ(s.dictationKeyCode, 61);
        EXPECT_EQ(readFile(Settings::fileURL()), text) << "load must not overwrite a file it cannot decode";

        // A save keeps the user's file as config.json.bad.
        s.requesterName = "Ada";
        s.save();
        EXPECT_EQ(readFile(Settings::fileURL().string() + ".bad"), text);
        EXPECT_EQ(fileJson()["requesterName"], "Ada");
        // Frees the name for the next case; with the old copy still there, the next would be kept
        // under a numbered name instead.
        fs::remove(Settings::fileURL().string() + ".bad");
    }
}

TEST_F(SettingsTest, InvalidFileWithModelOnDiskIsReplacedByDefaultsWithTheChoice) {
    writeConfig(R"({"soundCues":"yes","model":"other"})");
    // Only the default model is reported as present. The file's "other" is dropped with the rest
    // of the undecodable file, so the default is what gets looked up and found; recording that
    // choice is a write, which sets the old file aside.
    Settings s = keychain.load([](const std::string& id) { return id == "parakeet-unified-en-0.6b"; });
    EXPECT_TRUE(s.hasChosenModel);
    EXPECT_EQ(fileJson()["hasChosenModel"], true);
    EXPECT_EQ(readFile(Settings::fileURL().string() + ".bad"), R"({"soundCues":"yes","model":"other"})");
}

TEST_F(SettingsTest, OnAFullDiskASaveFailsSayingSoAndTheFileKeepsTheLastChoices) {
    vd::test::SmallDisk disk(2 << 20);
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    // Moves the settings folder onto the small disk, so that filling it affects the saves below.
    vd::test::ScopedEnv config("XDG_CONFIG_HOME", disk.path().c_str());
    keychain.update([](Settings& s) { s.dictationKeyCode = 62; });
    const std::string before = readFile(Settings::fileURL());
    // Makes sure the first save reached the disk; otherwise the comparison after the failed one
    // would prove little.
    ASSERT_NE(before.find("62"), std::string::npos);

    disk.fill(0);
    vd::test::LogCapture log;
    // Starts as true, so the false checked below can only have been set by the update.
    bool written = true;
    // The name of 65,536 bytes makes the new file far larger than the old one, too large for a
    // scrap of space left over.
    keychain.file->update([](Settings& s) { s.requesterName = std::string(64 * 1024, 'n'); }, &written);
    disk.release();
    EXPECT_FALSE(written);
    EXPECT_TRUE(log.contains("failed to save config"));
    EXPECT_EQ(readFile(Settings::fileURL()), before);
    EXPECT_EQ(keychain.load().dictationKeyCode, 62);
}

TEST_F(SettingsTest, UnreadableFileIsNotReplacedByDefaults) {
    // The path exists but cannot be read as a file, which is a different case from a missing file:
    // the load must not create defaults there.
    fs::create_directories(Settings::fileURL());  // a folder where the file should be
    vd::test::LogCapture log;
    Settings s = keychain.load();
    EXPECT_EQ(s.model, "parakeet-unified-en-0.6b");
    EXPECT_TRUE(log.contains("config.json unreadable, using defaults"));
    EXPECT_TRUE(fs::is_directory(Settings::fileURL()));
}

// A config.json far larger than any the program writes is not read into
// memory: the load takes the defaults and says why, and a save keeps the
// file, byte for byte, beside the new one.
TEST_F(SettingsTest, AFileTooLargeIsNotReadAndIsKeptAsideOnSave) {
    std::string text = R"({"dictationKeyCode":62})";
    // Spaces after the closing brace are still valid JSON, so size alone decides: one byte over
    // the bound is refused, and cut back to the bound the same text gives 62.
    text.resize(vd::app::files::kMaxStateFileBytes + 1, ' ');
    writeConfig(text);
    vd::test::LogCapture log;
    Settings s = keychain.load();
    // The default, not the 62 in the file, which shows that the content was not used.
    EXPECT_EQ(s.dictationKeyCode, 61);
    EXPECT_TRUE(log.contains("config.json unreadable, using defaults"));
    EXPECT_TRUE(log.contains("larger than 32 MB"));
    EXPECT_EQ(fs::file_size(Settings::fileURL()), text.size()) << "the load touched the file";

    s.dictationKeyCode = 60;
    s.save();
    EXPECT_EQ(fileJson()["dictationKeyCode"], 60);
    EXPECT_EQ(readFile(Settings::fileURL().string() + ".bad"), text);

    // Within the bound the same file reads.
    text.resize(vd::app::files::kMaxStateFileBytes);
    writeConfig(text);
    EXPECT_EQ(keychain.load().dictationKeyCode, 62);
}

TEST_F(SettingsTest, TokenFoundInTheFileMovesToTheKeychain) {
    writeConfig(R"({"vellumoxAccessToken":"tok","vellumoxToken":"legacy"})");
    // One load does the whole move: it returns the tokens, stores them in the keychain and
    // rewrites the file without them.
    Settings s = keychain.load();
    EXPECT_EQ(s.vellumoxAccessToken, "tok");
    EXPECT_EQ(s.vellumoxToken, "legacy");
    EXPECT_EQ(keychain.store.items["vellumoxAccessToken"], "tok");
    EXPECT_EQ(keychain.store.items["vellumoxToken"], "legacy");
    auto j = fileJson();
    EXPECT_FALSE(j.contains("vellumoxAccessToken"));
    EXPECT_FALSE(j.contains("vellumoxToken"));
    EXPECT_EQ(keychain.load().vellumoxAccessToken, "tok");
}

TEST_F(SettingsTest, TokenStaysInTheFileWhileTheKeychainRefusesIt) {
    // With the keychain refusing writes, the file holds the only copy of the token. Removing it
    // there would sign the user out, so it stays until a later load manages the move.
    keychain.store.failWrites = true;
    writeConfig(R"({"vellumoxAccessToken":"tok"})");
    Settings s = keychain.load();
    EXPECT_EQ(s.vellumoxAccessToken, "tok");
    EXPECT_EQ(fileJson()["vellumoxAccessToken"], "tok");
    s.requesterName = "x";
    s.save();  // a caller's later save keeps it too
    EXPECT_EQ(fileJson()["vellumoxAccessToken"], "tok");

    keychain.store.failWrites = false;
    EXPECT_EQ(keychain.load().vellumoxAccessToken, "tok");
    EXPECT_FALSE(fileJson().contains("vellumoxAccessToken"));
    EXPECT_EQ(keychain.store.items["vellumoxAccessToken"], "tok");
}

TEST_F(SettingsTest, EmptyCredentialRemovesItsItemButAnUnreadableOneIsKept) {
    keychain.store.items = {{"vellumoxAccessToken", "a"}, {"vellumoxRefreshToken", "r"}};
    Settings s = keychain.load();
    EXPECT_EQ(s.vellumoxRefreshToken, "r");
    // The item was read properly, so an empty value now means that the user has signed out, and
    // the save deletes it.
    s.vellumoxRefreshToken.clear();
    s.save();
    EXPECT_EQ(keychain.store.items.count("vellumoxRefreshToken"), 0u);
    EXPECT_EQ(keychain.store.items["vellumoxAccessToken"], "a");

    // A locked item reads as empty but is not deleted by the next save.
    keychain.store.unreadable = {"vellumoxAccessToken"};
    Settings locked = keychain.load();
    EXPECT_EQ(locked.vellumoxAccessToken, "");
    // This mark travels with the record and lets the save tell "could not be read" from "cleared";
    // without it the locked token would be deleted.
    EXPECT_NE(locked.unreadableCredentials, 0);
    locked.requesterName = "x";
    locked.save();
    EXPECT_EQ(keychain.store.items["vellumoxAccessToken"], "a");

    // A new sign-in replaces it all the same.
    locked.vellumoxAccessToken = "fresh";
    // The mark protects only an empty value; a filled one is written over the locked item.
    locked.save();
    EXPECT_EQ(keychain.store.items["vellumoxAccessToken"], "fresh");
}

TEST_F(SettingsTest, ConcurrentUpdatesLoseNoChange) {
    // Creates the file first, so the threads start from a saved record.
    keychain.load();
    std::thread a([this] {
        for (int i = 0; i < 40; ++i) keychain.update([i](Settings& s) { s.requesterName = "n" + std::to_string(i); });
    });
    std::thread b([this] {
        for (int i = 0; i < 40; ++i) keychain.update([](Settings& s) { s.silenceReminderMinutes += 1; });
    });
    a.join();
    b.join();
    Settings s = keychain.load();
    EXPECT_EQ(s.requesterName, "n39");
    // The default 10 plus 40 additions. An update that wrote back a record read before the other
    // thread's save would lose some of them, or an older name.
    EXPECT_EQ(s.silenceReminderMinutes, 50);
}

TEST(SettingsWebBaseURL, DerivesTheWebAddress) {
    // Trailing slashes, /v1 and repeated /api parts are cut, so /x/api/api/v1 leaves /x. Both http
    // cases give port 3000, whatever port the API uses, and a leading "api." host becomes "app.".
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.org/api/v1/", "https://example.org"},
        {"https://example.org/api", "https://example.org"},
        {"https://example.org/x/api/api/v1", "https://example.org/x"},
        {"https://example.org/base//", "https://example.org/base"},
        {"http://localhost.example.org/api/v1", "http://localhost:3000"},
        {"http://127.0.0.1:8080/api/v1", "http://localhost:3000"},
        {"https://api.vellumox.com/api/v1", "https://app.vellumox.com"},
    };
    for (const auto& [base, web] : cases) {
        Settings s;
        s.vellumoxBaseURL = base;
        EXPECT_EQ(s.webBaseURL(), web) << base;
    }
}

// Several processes share one settings folder (the application, its
// command-line modes, a second launch). The worker below is the second
// process: the test starts this same executable with only it selected.
namespace {

// Carries the parent's home to the worker. It is unset in an ordinary run, where the worker test
// skips itself.
constexpr const char* kWorkerHome = "VD_SETTINGS_WORKER_HOME";
constexpr int kThreads = 4;
// Each process adds 4 × 60 = 240, so two of them must reach 480.
constexpr int kUpdatesPerThread = 60;

// Both processes keep their credentials in one file store in the shared home.
std::unique_ptr<vd::keychain::Store> sharedKeychain(const fs::path& home) {
    return vd::keychain::makeFileStore(home / "shared-keychain.json");
}

// The threads share the caller's store and are all joined before the return, so it need only live
// as long as this call.
void runCounterUpdates(vd::keychain::Store* store) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([store] {
            for (int i = 0; i < kUpdatesPerThread; ++i) {
                Settings::update([](Settings& s) { s.silenceReminderMinutes += 1; }, store);
            }
        });
    }
    for (auto& t : threads) t.join();
}

}  // namespace

// The second process. "counters" races the parent's counter updates;
// "stale-saves" does plain load-change-save with a window in between, as
// most callers do, while the parent renews the refresh token.
TEST(SettingsCrossProcessWorker, Run) {
    const char* home = std::getenv(kWorkerHome);
    const char* mode = std::getenv("VD_SETTINGS_WORKER_MODE");
    if (home == nullptr || mode == nullptr) GTEST_SKIP() << "started by SettingsCrossProcess only";
    // Both variables must point into the parent's home, or the worker would update a settings
    // folder of its own and nothing would be raced.
    vd::test::ScopedEnv homeEnv("HOME", home);
    vd::test::ScopedEnv configEnv("XDG_CONFIG_HOME", (fs::path(home) / ".config").c_str());
    auto store = sharedKeychain(home);
    if (std::string(mode) == "counters") {
        runCounterUpdates(store.get());
    } else {
        for (int i = 0; i < 150; ++i) {
            Settings s = Settings::load({}, store.get());
            // Flipping a value gives every save a real change to write.
            s.soundCues = !s.soundCues;
            // Widens the gap between load and save, in which the parent may renew the token.
            std::this_thread::yield();
            s.save();
        }
    }
}

namespace {

// Runs this same binary again through the shell, with the variables set for that command only. The
// call blocks until the worker ends, hence the separate thread; the future yields its exit status,
// 0 on success.
std::future<int> startWorker(const fs::path& home, const char* mode) {
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string command = std::string(kWorkerHome) + "='" + home.string() + "' VD_SETTINGS_WORKER_MODE=" + mode +
                                " '" + self +
                                "' --gtest_filter=SettingsCrossProcessWorker.Run --gtest_brief=1 >/dev/null 2>&1";
    return std::async(std::launch::async, [command] { return std::system(command.c_str()); });
}

}  // namespace

TEST(SettingsCrossProcess, UpdatesOfTwoProcessesAreAllKept) {
    vd::test::TempHome home;
    auto store = sharedKeychain(home.path());
    // Starts from 0 rather than the default, so the total is exactly the number of updates.
    Settings::update([](Settings& s) { s.silenceReminderMinutes = 0; }, store.get());

    // Declared after the home, so on an early exit the future is destroyed first, and that waits
    // for the worker before the folder goes.
    auto worker = startWorker(home.path(), "counters");
    runCounterUpdates(store.get());
    ASSERT_EQ(worker.get(), 0);

    // 2 × 4 × 60 = 480. A worker that skipped itself would also exit with 0, so it is this total
    // that shows it took part.
    EXPECT_EQ(Settings::load({}, store.get()).silenceReminderMinutes, 2 * kThreads * kUpdatesPerThread);
}

TEST(SettingsCrossProcess, AnOlderCopyNeverPutsBackARenewedToken) {
    vd::test::TempHome home;
    auto store = sharedKeychain(home.path());
    Settings::update([](Settings& s) { s.vellumoxRefreshToken = "r0"; }, store.get());

    auto worker = startWorker(home.path(), "stale-saves");
    // Say the worker loads r5, this loop saves r6, and the worker then saves its flipped sound
    // setting: r6 must stay, because the worker never changed the token itself.
    for (int i = 1; i <= 150; ++i) {
        Settings::update([i](Settings& s) { s.vellumoxRefreshToken = "r" + std::to_string(i); }, store.get());
    }
    ASSERT_EQ(worker.get(), 0);

    EXPECT_EQ(Settings::load({}, store.get()).vellumoxRefreshToken, "r150");
    // Reads the keychain directly as well, so the token is known to be right where it is stored.
    EXPECT_EQ(store->read("com.vellumox.dadez", "vellumoxRefreshToken").value, "r150");
}

TEST_F(SettingsTest, AFifoWhereTheFileBelongsIsNeitherReadNorReplaced) {
    // Opening a FIFO for reading blocks until a writer comes: start-up would
    // hang there for ever.
    fs::create_directories(Settings::directory());
    // No writer ever opens this FIFO, so a load that tried to read it in the usual way would hang
    // the test.
    ASSERT_EQ(::mkfifo(Settings::fileURL().c_str(), 0600), 0);
    vd::test::LogCapture log;
    EXPECT_EQ(keychain.load().model, "parakeet-unified-en-0.6b");
    EXPECT_TRUE(log.contains("config.json unreadable, using defaults"));
    (void)keychain.update([](Settings& s) { s.soundCues = false; });
    EXPECT_TRUE(log.contains("failed to save config: "));
    // Looks at the entry itself without opening it: the failed update must have left the FIFO in
    // place, and not moved it aside as it would an undecodable file.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Settings::fileURL())));
    EXPECT_FALSE(fs::exists(Settings::fileURL().string() + ".bad"));
}

TEST_F(SettingsTest, EachUndecodableFileIsKeptAndStaleTemporariesGo) {
    const auto onDisk = [](const std::string&) { return true; };
    const fs::path stale = Settings::directory() / ".config.json.tmp-123-456-7";
    // Two different contents, so that overwriting the first kept copy with the second would show;
    // the second goes to a numbered name.
    for (const char* text : {"{first", "{second"}) {
        writeConfig(text);
        writeFile(stale, "half written");
        (void)keychain.load(onDisk);  // saves: the model is on disk
        // The leftover is written anew in each round, so every one of these loads has to clear it.
        EXPECT_FALSE(fs::exists(stale));
    }
    EXPECT_EQ(readFile(Settings::fileURL().string() + ".bad"), "{first");
    EXPECT_EQ(readFile(Settings::fileURL().string() + ".bad-2"), "{second");
}

TEST_F(SettingsTest, LooseModesFromABackupAreTightenedWhenRead) {
    // An empty object decodes without complaint, so the modes are the thing to put right: 0755
    // becomes 0700 for the folder and 0644 becomes 0600 for the file.
    writeConfig("{}");
    ::chmod(Settings::directory().c_str(), 0755);
    ::chmod(Settings::fileURL().c_str(), 0644);
    (void)keychain.load();
    EXPECT_EQ(modeOf(Settings::directory()), 0700u);
    EXPECT_EQ(modeOf(Settings::fileURL()), 0600u);
}

TEST_F(SettingsTest, AFailedSaveNamesThePath) {
    vd::test::LogCapture log;
    const fs::path blocked = home.path() / "blocked";
    // No folder can be made below a plain file, so the save fails whatever the user's rights. It
    // reports this in the log, with the path, and does not throw.
    writeFile(blocked, "a file where a folder should be");
    vd::test::ScopedEnv configEnv("XDG_CONFIG_HOME", blocked.c_str());
    Settings().save();
    EXPECT_TRUE(log.contains("failed to save config: "));
    EXPECT_TRUE(log.contains(blocked.string()));
}

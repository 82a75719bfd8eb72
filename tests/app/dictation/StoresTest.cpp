// The dictation pipeline's small files: what they hold on disk, what a
// damaged or foreign file reads as, and that a save never loses it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/dictation/stores/DictationFiles.hpp"
#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/stores/HistoryStore.hpp"
#include "app/dictation/stores/Snippets.hpp"
#include "app/dictation/stores/StoreFile.hpp"
#include "app/dictation/stores/Suggestions.hpp"
#include "app/core/Settings.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SmallDisk.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error, so a missing file shows up as a
// failed comparison in the caller.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& p, const std::string& bytes) {
    // Tests call this straight after the fixture has deleted the settings folder, and an ofstream
    // does not create folders itself.
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are in place when the store reads next. Earlier content is truncated.
    std::ofstream(p, std::ios::binary) << bytes;
}

// The files set aside next to FILE.
std::vector<fs::path> setAside(const fs::path& file) {
    std::vector<fs::path> out;
    // directory_iterator throws on a folder that does not exist; no folder simply means nothing
    // was set aside.
    if (!fs::exists(file.parent_path())) return out;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        // rfind with position 0 can match only at the start, so this is a prefix test. The store's
        // own file lacks the suffix, and its temporaries begin with a dot, so neither is counted.
        if (entry.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0)
            out.push_back(entry.path());
    }
    return out;
}

// Deletes the whole settings folder around each test, so no test sees another's files and the
// folder must hold nothing worth keeping during a run. remove_all accepts a missing path, and also
// a plain file standing there.
class StoresTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(Settings::directory()); }
    void TearDown() override { fs::remove_all(Settings::directory()); }
};

TEST_F(StoresTest, MissingFilesReadAsEmptyAndTheFirstSaveCreatesTheFolder) {
    EXPECT_TRUE(DictionaryStore::load().vocabulary.empty());
    EXPECT_TRUE(SnippetStore::load().empty());
    EXPECT_TRUE(HistoryStore::load().empty());
    EXPECT_TRUE(SuggestionStore::load().records.empty());
    // The "x" that leads the fix does not appear in the expected text: only the "from" and "to"
    // parts go to disk.
    DictionaryStore::save({{"Kubernetes", "OKR"}, {{"x", "cube control", "kubectl"}}});
    EXPECT_EQ(readFile(DictionaryStore::fileURL()),
              R"({"vocabulary":["Kubernetes","OKR"],"fixes":[{"from":"cube control","to":"kubectl"}]})");
    // Masking leaves just the read bit for others, so the test passes when that bit is clear,
    // whatever the group may do.
    EXPECT_EQ(fs::status(DictionaryStore::fileURL()).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(StoresTest, FilesHaveTheirDocumentedShape) {
    SnippetStore::save({{"x", "sign off", "Kind regards,\nSupport desk"}});
    // In the raw string, \n is a backslash and an n, the JSON escape; the literal passed to save
    // holds a real line break. The load below must turn the one back into the other.
    EXPECT_EQ(readFile(SnippetStore::fileURL()),
              R"([{"trigger":"sign off","expansion":"Kind regards,\nSupport desk"}])");
    const auto loaded = SnippetStore::load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].expansion, "Kind regards,\nSupport desk");

    // The empty optional before the mode is the source app. It is left out of the JSON entirely,
    // not written as null.
    DictationEntry entry{"6F9619FF-8B86-D011-B42D-00C04FC964FF", "hi", *storefile::fromReferenceSeconds(0),
                         std::nullopt, DictationMode::todo};
    HistoryStore::save({entry});
    EXPECT_EQ(readFile(HistoryStore::fileURL()),
              R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":"hi","date":0.0,"mode":"todo"}])");
    const auto history = HistoryStore::load();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0], entry);
    // The round trip alone would pass with any epoch used both ways. This pins it: reference
    // second 0 is Unix time 978307200, midnight UTC on 1 January 2001.
    EXPECT_EQ(std::chrono::system_clock::to_time_t(history[0].date), 978307200);

    SuggestionLedger ledger;
    // 10.5 has an exact binary form, so both the text and the reloaded time can be compared for
    // equality.
    ledger.records.push_back({"Zorblat", 2, *storefile::fromReferenceSeconds(10.5)});
    ledger.dismissed = {"Nope"};
    SuggestionStore::save(ledger);
    EXPECT_EQ(readFile(SuggestionStore::fileURL()),
              R"({"records":[{"word":"Zorblat","hits":2,"lastSeen":10.5}],"dismissed":["Nope"]})");
    EXPECT_EQ(SuggestionStore::load(), ledger);
}

TEST_F(StoresTest, OneForeignEntryKeepsTheRestAndTheSaveSetsTheFileAside) {
    // The two entries differ in what matters here: "dictate" is a mode the decoder knows, "note"
    // is not. The second entry is dropped and the first survives with its source app.
    const std::string history = R"([{"id":"A","text":"kept","date":1,"sourceApp":"Mail","mode":"dictate"},)"
                                R"({"id":"B","text":"foreign","date":2,"mode":"note"}])";
    writeFile(HistoryStore::fileURL(), history);
    auto entries = HistoryStore::load();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "kept");
    EXPECT_EQ(entries[0].sourceApp, "Mail");

    HistoryStore::save(entries);
    const auto aside = setAside(HistoryStore::fileURL());
    ASSERT_EQ(aside.size(), 1u);
    // The copy is the original byte for byte, so the dropped entry "B" can still be recovered from
    // it.
    EXPECT_EQ(readFile(aside[0]), history);
    EXPECT_EQ(HistoryStore::load().size(), 1u);
    // Once the file is clean again, saves replace it without setting aside.
    HistoryStore::save(entries);
    EXPECT_EQ(setAside(HistoryStore::fileURL()).size(), 1u);

    // The number 7 is not a word, and the first fix has no "to". Each is dropped alone, leaving
    // one word and one fix.
    writeFile(DictionaryStore::fileURL(),
              R"({"vocabulary":["Zorvat",7],"fixes":[{"from":"a"},{"from":"b","to":"c"}]})");
    const auto dictionary = DictionaryStore::load();
    EXPECT_EQ(dictionary.vocabulary, std::vector<std::string>{"Zorvat"});
    ASSERT_EQ(dictionary.fixes.size(), 1u);
    EXPECT_EQ(dictionary.fixes[0].to, "c");

    writeFile(SnippetStore::fileURL(), R"([{"trigger":"a"},{"trigger":"b","expansion":"c"}])");
    ASSERT_EQ(SnippetStore::load().size(), 1u);

    writeFile(SuggestionStore::fileURL(), R"({"records":[{"word":"Zorblat","hits":"2"},)"
                                          R"({"word":"Quix","hits":1,"lastSeen":3}]})");
    // The missing "dismissed" key does not cost the ledger its valid record.
    const auto ledger = SuggestionStore::load();
    ASSERT_EQ(ledger.records.size(), 1u);
    EXPECT_EQ(ledger.records[0].word, "Quix");
}

TEST_F(StoresTest, AnUndecodableFileIsNeverOverwritten) {
    writeFile(DictionaryStore::fileURL(), "{not json");
    EXPECT_TRUE(DictionaryStore::load().vocabulary.empty());
    EXPECT_EQ(readFile(DictionaryStore::fileURL()), "{not json") << "loading rewrote the file";
    DictionaryStore::save({{"new"}, {}});
    const auto aside = setAside(DictionaryStore::fileURL());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "{not json");
    EXPECT_EQ(DictionaryStore::load().vocabulary, std::vector<std::string>{"new"});
}

TEST_F(StoresTest, HistoryKeepsTheNewest200) {
    std::vector<DictationEntry> entries;
    // Position decides what is kept, not the date. Entry 0 counts as the newest although later
    // entries get later clock readings, so t0 to t199 stay and t200 to t249 go. Callers must pass
    // the list newest first.
    for (int i = 0; i < 250; ++i) {
        entries.push_back({std::to_string(i), "t" + std::to_string(i), std::chrono::system_clock::now(), std::nullopt,
                           DictationMode::dictate});
    }
    HistoryStore::save(entries);
    const auto loaded = HistoryStore::load();
    ASSERT_EQ(loaded.size(), 200u);
    EXPECT_EQ(loaded.front().text, "t0");
    EXPECT_EQ(loaded.back().text, "t199");
}

TEST_F(StoresTest, TheOlderSuggestionListReadsAsOneHitEach) {
    writeFile(SuggestionStore::fileURL(), R"(["Alpha","Beta"])");
    const auto now = std::chrono::system_clock::now();
    // The older form carries no times, so decode stamps its records with the time passed in.
    // Passing it explicitly lets lastSeen be compared exactly.
    const auto ledger = SuggestionLedger::decode(R"(["Alpha","Beta"])", now);
    ASSERT_EQ(ledger.records.size(), 2u);
    EXPECT_EQ(ledger.records[1].word, "Beta");
    EXPECT_EQ(ledger.records[1].hits, 1);
    EXPECT_EQ(ledger.records[1].lastSeen, now);
    EXPECT_TRUE(ledger.dismissed.empty());
    // Rewriting the older form in the new one loses nothing, so nothing is kept aside.
    SuggestionStore::save(SuggestionStore::load());
    EXPECT_TRUE(setAside(SuggestionStore::fileURL()).empty());
    EXPECT_EQ(SuggestionStore::load().records.size(), 2u);
}

TEST_F(StoresTest, AFailedSaveIsLoggedAndThrowsNothing) {
    vd::test::LogCapture log;
    // The folder cannot be created where a file stands.
    writeFile(Settings::directory(), "");
    EXPECT_NO_THROW(DictionaryStore::save({{"x"}, {}}));
    bool logged = false;
    // The flag accumulates with |=, so unrelated messages before or after the expected one do not
    // matter.
    for (const auto& line : log.messages()) logged |= line.rfind("failed to save dictionary: ", 0) == 0;
    EXPECT_TRUE(logged);
    fs::remove(Settings::directory());
}

TEST_F(StoresTest, OnAFullDiskASaveFailsSayingSoAndTheOldFileStays) {
    vd::test::SmallDisk disk(2 << 20);
    // Where the small disk cannot be set up the test is skipped, and nothing below is checked on
    // that machine.
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    const fs::path file = disk / "history.json";
    const std::string old = HistoryStore::encode({});
    ASSERT_TRUE(storefile::save(file, old, storefile::cleanTest(&HistoryStore::decode), "history"));
    disk.fill(0);
    vd::test::LogCapture log;
    // Leading spaces are legal in JSON, so the 262144 extra bytes make the content large without
    // making it invalid. Lack of room is then the reason for the failure.
    EXPECT_FALSE(storefile::save(file, std::string(256 * 1024, ' ') + old, storefile::cleanTest(&HistoryStore::decode),
                                 "history"));
    disk.release();
    // This holds only if the save leaves the old file untouched until the new content is
    // completely written.
    EXPECT_EQ(readFile(file), old);
    bool told = false;
    for (const auto& line : log.messages()) {
        // Both parts must be in the same message: which store failed, and the system's reason.
        told |= line.rfind("failed to save history: ", 0) == 0 && line.find("No space left") != std::string::npos;
    }
    EXPECT_TRUE(told);
    // The old file decodes cleanly, so a failed save has no cause to move it away.
    EXPECT_TRUE(setAside(file).empty());
}

// Each store's file, the name its failures go by, and a save of one record.
struct StoreFileCase {
    const char* what;
    // A function and not a path, so the location is looked up when a test asks for it.
    std::function<fs::path()> file;
    std::function<void()> save;
};

std::vector<StoreFileCase> storeFiles() {
    return {
        {"dictionary", &DictionaryStore::fileURL,
         [] {
             DictionaryStore::save({{"x"}, {}});
         }},
        {"history", &HistoryStore::fileURL, [] { HistoryStore::save({}); }},
        {"snippets", &SnippetStore::fileURL, [] { SnippetStore::save({}); }},
        {"suggestions", &SuggestionStore::fileURL, [] { SuggestionStore::save({}); }},
    };
}

TEST_F(StoresTest, AStoreHoldsItsRecordPublishesChangesAndSavesThemInTheBackground) {
    auto stores = DictationStoreSet::fromFiles();
    DictationFiles shell(stores);
    // Declared before the subscription because the handler holds a reference to it: locals are
    // destroyed in reverse order, so the subscription ends first.
    std::vector<std::vector<std::string>> seen;
    auto watch = shell.observeDictionary([&](const DictionaryData& d) { seen.push_back(d.vocabulary); });
    shell.saveDictionary({{"Kubernetes"}, {}});
    shell.saveDictionary({{"Kubernetes"}, {}});  // the same record: nobody hears of it again
    // The first element is the empty dictionary, delivered on subscribing. The first save adds the
    // second element and the repeated save adds none.
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{}, {"Kubernetes"}}));
    EXPECT_EQ(stores->dictionary.current().vocabulary, std::vector<std::string>{"Kubernetes"});

    std::vector<int> counts;
    auto countWatch = shell.observePendingSuggestionCount([&](int n) { counts.push_back(n); });
    stores->suggestions.update([](SuggestionLedger& ledger) {
        ledger.records.push_back({"Zorblat", 2, std::chrono::system_clock::now()});
    });
    // The lower-case spelling still finds "Zorblat". The dictionary watch is live here, yet its
    // count is still 2 further down, so accepting a suggestion does not itself change the
    // dictionary record.
    shell.acceptSuggestion("zorblat");
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 0}));

    const DictationEntry entry{"A", "hi", *storefile::fromReferenceSeconds(10.5), "Mail", DictationMode::todo};
    shell.saveHistory({entry});
    watch.reset();
    shell.saveDictionary({{"Kubernetes", "OKR"}, {}});
    EXPECT_EQ(seen.size(), 2u) << "a handler ran after its subscription ended";

    // What a later start reads is what was last changed.
    stores->flush();
    const auto reread = DictationStoreSet::fromFiles();
    EXPECT_EQ(reread->dictionary.current().vocabulary, (std::vector<std::string>{"Kubernetes", "OKR"}));
    EXPECT_EQ(reread->history.current(), std::vector<DictationEntry>{entry});
    EXPECT_TRUE(reread->suggestions.current().records.empty());
}

TEST_F(StoresTest, AFifoInPlaceOfAStoreIsNeitherReadNorReplaced) {
    fs::create_directories(Settings::directory());
    for (const auto& c : storeFiles()) ASSERT_EQ(::mkfifo(c.file().c_str(), 0600), 0) << c.what;
    vd::test::LogCapture log;
    // Reading would block in open() until a writer came.
    auto stores = DictationStoreSet::fromFiles();
    EXPECT_TRUE(stores->dictionary.current().vocabulary.empty());
    EXPECT_TRUE(stores->history.current().empty());
    stores->dictionary.update([](DictionaryData& d) { d.vocabulary = {"x"}; });
    // This update and the two after it change nothing, but must still lead to a save attempt, as a
    // failure message is expected from every store below.
    stores->history.update([](std::vector<DictationEntry>&) {});
    stores->snippets.update([](std::vector<Snippet>&) {});
    stores->suggestions.update([](SuggestionLedger&) {});
    stores->flush();
    for (const auto& c : storeFiles()) {
        // symlink_status looks at the path itself without opening it, so the check cannot block on
        // the FIFO.
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(c.file()))) << c.what;
        EXPECT_TRUE(setAside(c.file()).empty()) << c.what;
        EXPECT_TRUE(log.contains(std::string("failed to save ") + c.what + ": ")) << c.what;
    }
}

TEST_F(StoresTest, EveryUnreadableVersionIsKeptAndStaleTemporariesGo) {
    for (const auto& c : storeFiles()) {
        const fs::path file = c.file();
        const fs::path stale = file.parent_path() / ("." + file.filename().string() + ".tmp-1-2-3");
        const fs::path current = file.parent_path() / ("." + file.filename().string() + ".tmp-4-5-6");
        // Two damaged versions within the same second each keep their copy.
        for (const char* text : {"{first", "{second"}) {
            // Replaces what the previous round's save wrote, so the second save meets a damaged
            // file again. Names for the copies must therefore differ even when the time in seconds
            // does not.
            writeFile(file, text);
            c.save();
        }
        std::vector<std::string> kept;
        for (const auto& aside : setAside(file)) kept.push_back(readFile(aside));
        // Directory iteration has no defined order, so the contents are sorted before comparing.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, (std::vector<std::string>{"{first", "{second"})) << c.what;

        // A killed save's temporary goes; one a save may be writing now stays.
        writeFile(stale, "half written");
        // Age sets the two temporaries apart: this one looks an hour old, while the other keeps
        // the time it was just written.
        fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
        writeFile(current, "being written");
        c.save();
        EXPECT_FALSE(fs::exists(stale)) << c.what;
        EXPECT_TRUE(fs::exists(current)) << c.what;
    }
}

TEST(StoreDates, ADateNoClockCanHoldDropsItsEntry) {
    // The clock counts nanoseconds in 64 bits: about the years 1678 to 2262.
    for (const char* date : {"1e10", "-1e10", "1e300", "-1e300", "9.3e9"}) {
        const std::string history = std::string(R"([{"id":"A","text":"far","date":)") + date +
                                    R"(,"mode":"dictate"},{"id":"B","text":"near","date":8e8,"mode":"dictate"}])";
        bool clean = true;
        const auto entries = HistoryStore::decode(history, &clean);
        ASSERT_EQ(entries.size(), 1u) << date;
        EXPECT_EQ(entries[0].text, "near");
        EXPECT_FALSE(clean) << date << ": the file would not be set aside before a save";

        // A date before the reference is valid in itself: -3e9 becomes Unix time -2021692800,
        // about the year 1905, and is kept.
        const std::string ledger = std::string(R"({"records":[{"word":"Far","hits":2,"lastSeen":)") + date +
                                   R"(},{"word":"Near","hits":2,"lastSeen":-3e9}],"dismissed":[]})";
        // The history decode above left the flag false; without this reset the last check would
        // pass whatever the ledger's decoder did.
        clean = true;
        const auto decoded = SuggestionLedger::decode(ledger, std::chrono::system_clock::now(), &clean);
        ASSERT_EQ(decoded.records.size(), 1u) << date;
        EXPECT_EQ(decoded.records[0].word, "Near");
        EXPECT_FALSE(clean) << date;
    }
}

}  // namespace
}  // namespace vd::app

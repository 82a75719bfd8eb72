/*
 * Drives the dictionary and snippets page models through load, edit and save, then checks the
 * page, the stores and the JSON on disk. Most tests run over real file stores in a temporary home,
 * while two use in-memory fakes that count saves or fail on demand. A save changes the page's rows
 * at once, but its status arrives later, so the tests check rows directly and wait for the status
 * before they read a file. The overlay tests also change the dictionary behind an open page and
 * check how the two sets of edits merge.
 */
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/Settings.hpp"
#include "app/dictation/stores/DictationFiles.hpp"
#include "app/library/ControlPanel/DictionaryPageModel.hpp"
#include "app/library/ControlPanel/SnippetsPageModel.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using namespace vd::app;
using namespace vd::app::controlpanel;

namespace {

fs::path settingsFile(const char* name) { return Settings::directory() / name; }

// The real stores over a temporary home seeded with FILES.
struct SeededHome {
    // The member order matters: home is built before this body runs, so Settings::directory() is
    // first asked for with the temporary home in place. Files are written before the stores open,
    // and on the way out stores and set go before home.
    explicit SeededHome(std::initializer_list<std::pair<const char*, std::string>> files) {
        fs::create_directories(Settings::directory());
        for (const auto& [name, content] : files) vd::test::writeFile(settingsFile(name).string(), content);
        set = DictationStoreSet::fromFiles();
        stores = std::make_unique<DictationFiles>(set);
    }
    vd::test::TempHome home;
    std::shared_ptr<DictationStoreSet> set;
    std::unique_ptr<DictationFiles> stores;
    int refreshes = 0;
};

// Returns as soon as done() holds, running the Qt event loop meanwhile, and gives false after five
// seconds. Callers wrap it in ASSERT_TRUE so that a timeout stops the test before it reads a
// half-finished result.
bool waitForStatus(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

}  // namespace

TEST(DictionaryPageTest, SaveWritesTheCleanedDictionaryAndSaysSavedOnlyOnceWritten) {
    // Loading keeps all three words as they stand, and cleaning happens on save. The padded word
    // is trimmed, the empty and the blank one go, and so does the fix whose "from" is blank. A fix
    // with an empty "to" is valid and stays.
    SeededHome h({{"dictionary.json", R"({"vocabulary":["  Kubernetes\t","","   "],"fixes":[{"from":"   ","to":"x"},)"
                                      R"({"from":"vellum ox","to":""}]})"}});
    DictionaryPageModel page({h.stores.get(), [&] { ++h.refreshes; }});
    page.load();
    ASSERT_EQ(page.data().vocabulary.size(), 3u);
    page.save();
    // The page shows the cleaned lists at once; "Saved" waits for the disk.
    EXPECT_EQ(page.data().vocabulary, std::vector<std::string>{"Kubernetes"});
    ASSERT_EQ(page.data().fixes.size(), 1u);
    // Checked before any wait: the refresh callback has already run, once, by the time save()
    // returns.
    EXPECT_EQ(h.refreshes, 1);
    ASSERT_TRUE(waitForStatus([&] { return page.status() == SaveStatus::saved; }));
    EXPECT_EQ(vd::test::readFile(settingsFile("dictionary.json").string()),
              R"({"vocabulary":["Kubernetes"],"fixes":[{"from":"vellum ox","to":""}]})");
    EXPECT_EQ(saveStatusText(page.status()), "Saved");
    // Later edits keep the pill.
    page.addWord();
    EXPECT_EQ(page.status(), SaveStatus::saved);
}

TEST(DictionaryPageTest, AFailedWriteShowsAWarningAndKeepsTheWorkingCopy) {
    SeededHome h({{"dictionary.json", R"({"vocabulary":["Helm"],"fixes":[]})"}});
    DictionaryPageModel page({h.stores.get(), [&] { ++h.refreshes; }});
    page.load();
    page.addWord();
    page.setWord(1, "Istio");
    // A folder where the file should be: the write cannot replace it.
    fs::remove(settingsFile("dictionary.json"));
    // The file has to go first, since a folder cannot be created over it. The page has loaded by
    // now, so its rows don't depend on the file any more.
    fs::create_directories(settingsFile("dictionary.json"));
    page.save();
    // Waits for any outcome, not for failed, so a wrong "saved" shows up in the next check at once
    // instead of as a timeout.
    ASSERT_TRUE(waitForStatus([&] { return page.status() != SaveStatus::none; }));
    EXPECT_EQ(page.status(), SaveStatus::failed);
    EXPECT_NE(saveStatusText(page.status()), "Saved");
    EXPECT_EQ(page.data().vocabulary, (std::vector<std::string>{"Helm", "Istio"}));
}

TEST(DictionaryPageTest, LoadsWhatTheFileHoldsWithoutFixes) {
    // The store keeps what decodes, so the next save does not empty the file.
    SeededHome h({{"dictionary.json", R"({"vocabulary":["Helm"]})"}});
    // No refresh callback is given here, and save() has to work without one.
    DictionaryPageModel page({h.stores.get()});
    page.load();
    EXPECT_EQ(page.data().vocabulary, std::vector<std::string>{"Helm"});
    page.save();
    ASSERT_TRUE(waitForStatus([&] { return page.status() == SaveStatus::saved; }));
    EXPECT_EQ(vd::test::readFile(settingsFile("dictionary.json").string()), R"({"vocabulary":["Helm"],"fixes":[]})");
}

TEST(DictionaryPageTest, AddingASuggestionWritesNothingEmptyAndAnswersTheLedger) {
    vd::test::FakeStores stores;
    stores.dictionary = {{"kubernetes"}, {}};
    stores.words = {"Kubernetes", "Vellumox", "OKR"};
    int refreshes = 0;
    DictionaryPageModel page({&stores, [&] { ++refreshes; }});
    page.load();
    // "Kubernetes" is still offered although the vocabulary holds "kubernetes": pending words are
    // not filtered against the dictionary.
    ASSERT_EQ(page.pending().size(), 3u);
    page.addWord();  // an unsaved empty row
    page.addFix();   // an unsaved empty fix

    // A word that is already there leaves the stored vocabulary alone, but it still counts as
    // accepted and leaves the pending list. The two empty rows must not reach the store along with
    // it.
    page.addSuggestion("Kubernetes");  // already there, ignoring case
    EXPECT_EQ(stores.dictionary.vocabulary, std::vector<std::string>{"kubernetes"});
    EXPECT_TRUE(stores.dictionary.fixes.empty());
    EXPECT_EQ(stores.accepted, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(page.pending(), (std::vector<std::string>{"Vellumox", "OKR"}));
    EXPECT_EQ(refreshes, 1);

    // Matches the pending "Vellumox" ignoring case, and the spelling passed in is the one stored.
    page.addSuggestion("vellumox");
    EXPECT_EQ(stores.dictionary.vocabulary, (std::vector<std::string>{"kubernetes", "vellumox"}));
    EXPECT_EQ(page.pending(), std::vector<std::string>{"OKR"});
    // The page keeps its rows, the empty one included.
    EXPECT_EQ(page.data().vocabulary, (std::vector<std::string>{"kubernetes", "", "vellumox"}));

    page.dismissSuggestion("OKR");
    EXPECT_EQ(stores.dismissed, std::vector<std::string>{"OKR"});
    EXPECT_TRUE(page.pending().empty());
    // The three suggestion calls come to two dictionary saves in total.
    EXPECT_EQ(stores.dictionarySaves, 2);
    // A quiet write shows no status of its own.
    QTest::qWait(20);
    EXPECT_EQ(page.status(), SaveStatus::none);
}

// What the dictation's overlay does when the user accepts a suggested word
// or a correction, while the page stays open in the window.
void acceptFromTheOverlay(SeededHome& h, const std::function<void(DictionaryData&)>& change) {
    // Loads, changes and saves the whole dictionary through the same stores object the page holds.
    // The page's unsaved edits are not in what is loaded here. Callers look at the page right
    // after this returns, with no wait.
    DictionaryData data = h.stores->loadDictionary();
    change(data);
    h.stores->saveDictionary(data);
    h.set->flush();
}

TEST(DictionaryPageTest, WhatTheOverlayAddsWhileThePageIsOpenSurvivesTheNextSave) {
    SeededHome h({{"dictionary.json", R"({"vocabulary":["Helm"],"fixes":[{"from":"vellum ox","to":"Vellumox"},)"
                                      R"({"from":"cube","to":"Kube"}]})"}});
    DictionaryPageModel page({h.stores.get(), [&] { ++h.refreshes; }});
    page.load();
    ASSERT_EQ(page.data().fixes.size(), 2u);
    // Fixes are addressed by id, not by row, so an edit still finds its fix when the list around
    // it changes.
    page.setFixTo(page.data().fixes[1].id, "Kubectl");  // the page's own unsaved edit
    // Each fix is merged on its own. The first was untouched on the page, so the overlay's
    // "VellumOx" wins; the second has an unsaved edit, so the page's "Kubectl" beats "K8s". The
    // new word and the new fix are appended.
    acceptFromTheOverlay(h, [](DictionaryData& d) {
        d.vocabulary.push_back("Kubernetes");
        d.fixes[0].to = "VellumOx";  // a correction of a fix the page left alone
        d.fixes[1].to = "K8s";       // and of the one it is editing
        d.fixes.push_back({"c", "is tío", "Istio"});
    });
    // The page shows them at once, beside its own rows.
    EXPECT_EQ(page.data().vocabulary, (std::vector<std::string>{"Helm", "Kubernetes"}));
    page.addWord();
    // Row 2, because the overlay's "Kubernetes" has taken row 1 and the added empty row comes
    // after it.
    page.setWord(2, "Istio");
    page.save();
    ASSERT_TRUE(waitForStatus([&] { return page.status() == SaveStatus::saved; }));
    EXPECT_EQ(vd::test::readFile(settingsFile("dictionary.json").string()),
              R"({"vocabulary":["Helm","Kubernetes","Istio"],"fixes":[{"from":"vellum ox","to":"VellumOx"},)"
              R"({"from":"cube","to":"Kubectl"},{"from":"is tío","to":"Istio"}]})");
}

TEST(DictionaryPageTest, AWordTheOverlayAddsTwiceOrThePageRemovedIsNotAddedAgain) {
    SeededHome h({{"dictionary.json", R"({"vocabulary":["Helm","Istio"],"fixes":[]})"}});
    DictionaryPageModel page({h.stores.get()});
    page.load();
    // The stored dictionary still holds Helm, so the overlay below saves it again along with its
    // own word. The page must see that as a word it removed, not as a new one.
    page.removeWord(0);  // Helm, unsaved
    page.addWord();
    page.setWord(1, " kubernetes ");
    acceptFromTheOverlay(h, [](DictionaryData& d) { d.vocabulary.push_back("Kubernetes"); });
    // "Kubernetes" matches the unsaved " kubernetes " once spaces and case are ignored, so no
    // second row appears. The page's spelling stays, and the save below only trims it.
    EXPECT_EQ(page.data().vocabulary, (std::vector<std::string>{"Istio", " kubernetes "}));
    page.save();
    ASSERT_TRUE(waitForStatus([&] { return page.status() == SaveStatus::saved; }));
    EXPECT_EQ(vd::test::readFile(settingsFile("dictionary.json").string()),
              R"({"vocabulary":["Istio","kubernetes"],"fixes":[]})");
}

TEST(SnippetsPageTest, SaveDropsBlankTriggersAndKeepsTheRestAsTyped) {
    SeededHome h({{"snippets.json", R"([{"trigger":"sig","expansion":"Kind regards"}])"}});
    SnippetsPageModel page({h.stores.get(), [&] { ++h.refreshes; }});
    page.load();
    ASSERT_EQ(page.snippets().size(), 1u);
    page.add();
    // A trigger of only spaces and tabs counts as blank, and the whole row goes on save, even
    // though it has an expansion.
    page.setTrigger(page.snippets()[1].id, " \t ");
    page.setExpansion(page.snippets()[1].id, "dropped");
    page.add();
    page.setTrigger(page.snippets()[2].id, " my address ");
    page.add();
    page.setTrigger(page.snippets()[3].id, "sig");  // duplicates stay
    page.setExpansion(page.snippets()[3].id, "Two\nlines");
    page.save();
    // Four rows became three before the write is confirmed: the page drops the blank one itself.
    EXPECT_EQ(page.snippets().size(), 3u);
    ASSERT_TRUE(waitForStatus([&] { return page.status() == SaveStatus::saved; }));
    EXPECT_EQ(h.refreshes, 1);
    // Unlike dictionary words, a trigger keeps its outer spaces. An empty expansion is kept too,
    // and the real line break typed above is written as the JSON escape \n.
    EXPECT_EQ(vd::test::readFile(settingsFile("snippets.json").string()),
              R"([{"trigger":"sig","expansion":"Kind regards"},{"trigger":" my address ","expansion":""},)"
              R"({"trigger":"sig","expansion":"Two\nlines"}])");
}

TEST(SnippetsPageTest, AnEmptyListSavesAndAFailedWriteWarns) {
    vd::test::FakeStores stores;
    SnippetsPageModel page({&stores});
    page.load();
    // Nothing was added, yet the save still goes to the store and reports saved; an empty list is
    // not skipped.
    page.save();
    ASSERT_TRUE(waitForStatus([&] { return page.status() == SaveStatus::saved; }));
    EXPECT_EQ(stores.snippetSaves, 1);

    stores.failSaves = true;
    page.add();
    page.setTrigger(page.snippets()[0].id, "sig");
    page.save();
    // The first save already reached saved, so this waits for failed by name. The row typed before
    // the failure must still be on the page.
    ASSERT_TRUE(waitForStatus([&] { return page.status() == SaveStatus::failed; }));
    ASSERT_EQ(page.snippets().size(), 1u);
    EXPECT_EQ(page.snippets()[0].trigger, "sig");
}

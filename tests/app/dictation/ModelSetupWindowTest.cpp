/*
 * Drives the speech model picker without fetching anything: a test puts model files on disk,
 * pushes prepare states into the speech model by hand, and reads back what the view shows. A
 * choice runs from a row through commit to the choose callback, and later states reach the view
 * through the speech model, until a ready one calls the finish callback. Choosing or a state
 * change can replace rows and panels, so widgets are looked up again after such steps. Settings
 * and model folders outlive a single test, which is why tests that change them put them back at
 * the end.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/recognition/ModelCatalog.hpp"
#include "app/dictation/view/setup/ModelSetupWindow.hpp"
#include "app/dictation/view/setup/SetupWidgets.hpp"
#include "tests/app/dictation/SetupTestModels.hpp"
#include "tests/app/recognition/OnDiskModel.hpp"
#include "tests/support/QtWait.hpp"
#include "app/core/Settings.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

void makeWhisper(const std::string& id) { test::putModelOnDisk(id); }

// The defaults let a test name only the kind: progress is a fraction from 0 to 1, and the message
// matters for failures, where the panel shows it word for word.
ModelPrepareState state(ModelPrepareState::Kind kind, double progress = 0, std::string message = {}) {
    return {kind, progress, std::move(message)};
}

// Every state a row can be in, in the picker (which offers deletion) and
// in the wizard (which does not): what it says and whether it has a trash
// button.
TEST(ModelSetupWindowTest, EachRowStateShowsItsBadgesSizeAndButton) {
    // The entry is dereferenced at once, so this id has to stay in the catalog. The "~75 MB"
    // expected below is this entry's size label.
    const ModelCatalog::Entry& entry = *ModelCatalog::entry("openai_whisper-tiny.en");
    struct Case {
        const char* name;
        bool downloaded, inUse, picker;
        // Bytes already fetched; left empty when there is no partial download. The one case that
        // sets it uses 2u << 20, which is 2,097,152 bytes and reads as "2 MB".
        std::optional<std::uintmax_t> partial;
        QStringList words;
        bool trash;
    };
    // Being in use removes the trash button in the picker, and a model with nothing on disk has
    // none either. A partial download does get one, since its bytes can be freed.
    const Case cases[] = {
        {"picker, on disk, in use", true, true, true, {}, {"Downloaded", "On disk", "In use"}, false},
        {"picker, on disk", true, false, true, {}, {"Downloaded", "On disk"}, true},
        {"picker, not on disk, in use", false, true, true, {}, {"~75 MB"}, false},
        {"picker, not on disk", false, false, true, {}, {"~75 MB"}, false},
        {"picker, partly on disk", false, false, true, 2u << 20, {"Partly downloaded (2 MB)"}, true},
        {"wizard, on disk", true, true, false, {}, {"Downloaded", "On disk"}, false},
        {"wizard, not on disk", false, false, false, {}, {"~75 MB"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setupui::ModelRow::Look look;
        look.downloaded = c.downloaded;
        look.inUse = c.inUse;
        look.offersDeletion = c.picker;
        look.partialBytes = c.partial;
        // The row gets empty callbacks because it is only looked at here, not pressed.
        setupui::ModelRow row(entry, look, {}, {});
        EXPECT_EQ(row.stateWords(), c.words);
        EXPECT_EQ(row.showsDownloadedBadge(), c.downloaded);
        // The in-use badge needs all three: a model that is set but not on disk shows its size
        // instead, and the wizard leaves the badge out even for a downloaded model in use.
        EXPECT_EQ(row.showsInUseBadge(), c.downloaded && c.inUse && c.picker);
        EXPECT_EQ(row.trashButton() != nullptr, c.trash);
    }
}

// Walks one window through its whole life: list, commit, download, failure, retry, back to the
// list, then ready. The steps build on each other, so moving one changes what the later ones start
// from.
TEST(ModelSetupWindowTest, ChoosingFollowsTheModelStateAndClosesWhenTheChoiceIsReady) {
    Settings::update([](Settings& s) { s.model = "openai_whisper-tiny.en"; });
    makeWhisper("openai_whisper-tiny.en");
    makeWhisper("openai_whisper-base.en");
    vd::test::SetupTestModels model;
    model.applySettings(Settings::load());
    // The choose callback only records the id and starts nothing, so the test itself has to play
    // the speech model's part after each commit.
    std::vector<std::string> chosen;
    int finished = 0;
    ModelSetupWindowController window(
        model.speechModel, [&](const std::string& id) { chosen.push_back(id); }, [&] { ++finished; });
    // Its own title, not the welcome of the first run.
    EXPECT_EQ(window.windowTitle(), "Speech Models");
    ModelSetupView& view = *window.view();

    // The Parakeet row starts selected whatever the settings say.
    EXPECT_EQ(view.selectedID(), "parakeet-unified-en-0.6b");
    // The footer follows the selected row, not the model in the settings: Parakeet is not on disk
    // here, so continuing means a download. Once Base, which is on disk, is pressed, the label
    // becomes "Continue".
    EXPECT_EQ(view.footerLabel(), "Download & Continue");
    auto* tiny = view.row("openai_whisper-tiny.en");
    // On disk: "Downloaded" and "On disk", then in use or the trash button.
    EXPECT_EQ(tiny->stateWords(), (QStringList{"Downloaded", "On disk", "In use"}));
    EXPECT_EQ(tiny->trashButton(), nullptr);
    auto* base = view.row("openai_whisper-base.en");
    EXPECT_EQ(base->stateWords(), (QStringList{"Downloaded", "On disk"}));
    EXPECT_EQ(view.row("openai_whisper-small.en")->stateWords(), QStringList{"~480 MB"});
    ASSERT_NE(base->trashButton(), nullptr);
    EXPECT_EQ(base->trashButton()->toolTip(), "Delete this model from disk (~145 MB)");
    EXPECT_EQ(view.row("openai_whisper-small.en")->sizeText(), "~480 MB");

    view.row("openai_whisper-base.en")->press();
    EXPECT_EQ(view.selectedID(), "openai_whisper-base.en");
    EXPECT_EQ(view.footerLabel(), "Continue");
    EXPECT_TRUE(view.row("openai_whisper-base.en")->selected());

    // Commit hands the selected id to the callback and swaps the list for the progress panel,
    // whose first text is the model's name and whose last is the current status.
    view.commit();
    EXPECT_EQ(chosen, std::vector<std::string>{"openai_whisper-base.en"});
    EXPECT_TRUE(view.committed());
    EXPECT_EQ(view.panelTexts(), (QStringList{"Base (English)", "Preparing to run on the CPU…"}));
    model.speechModel.setModelName("openai_whisper-base.en");  // what choosing a model with none working does

    // Half of 145 MB is 72.5, which the label rounds up to 73.
    model.speechModel.setState(state(ModelPrepareState::Kind::downloading, 0.5));
    EXPECT_EQ(view.panelTexts().last(), "Downloading… 73 / 145 MB (50%)");
    // Many reports within one step of the label keep the panel that is
    // shown, rather than replace it with one not shown yet.
    window.show();
    // A QPointer turns null when its widget is destroyed, so a replaced panel shows up below as a
    // failed check instead of a read through a dangling pointer.
    QPointer<QWidget> bar = view.findChild<QWidget*>("progress");
    ASSERT_NE(bar, nullptr);
    VD_WAIT_TRUE(bar && bar->isVisible(), 5000);
    // The last report is 0.5 + 40 × 0.0001 = 0.504, that is 73.08 MB and 50.4%, so the label still
    // reads 73 MB and 50% and nothing has to be redrawn. At 0.51 it is 73.95 MB and the text
    // changes to 74 MB and 51%.
    for (int i = 1; i <= 40; ++i) model.speechModel.setState(state(ModelPrepareState::Kind::downloading, 0.5 + i * 0.0001));
    EXPECT_TRUE(bar && bar->isVisible());
    model.speechModel.setState(state(ModelPrepareState::Kind::downloading, 0.51));
    EXPECT_EQ(view.panelTexts().last(), "Downloading… 74 / 145 MB (51%)");
    model.speechModel.setState(
        state(ModelPrepareState::Kind::failed, 0, "No internet connection. Connect and try again."));
    EXPECT_EQ(view.panelTexts().last(), "No internet connection. Connect and try again.");
    // Trying again sends the same id through the choose callback and stays on the panel, while
    // choosing another returns to the list with the earlier selection kept.
    view.tryAgain();
    EXPECT_EQ(chosen.back(), "openai_whisper-base.en");
    EXPECT_TRUE(view.committed());
    view.chooseAnother();
    EXPECT_FALSE(view.committed());
    EXPECT_EQ(view.selectedID(), "openai_whisper-base.en");

    // A model getting ready while the list is shown (a load at start-up)
    // leaves the window open.
    model.speechModel.setState(state(ModelPrepareState::Kind::ready));
    EXPECT_EQ(finished, 0);
    // The state has to leave ready before the commit. Otherwise the commit would finish at once,
    // as the last one in this test does, and the change from preparing to ready would go untested.
    model.speechModel.setState(state(ModelPrepareState::Kind::preparing));
    view.commit();
    model.speechModel.setState(state(ModelPrepareState::Kind::ready));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(view.committed());                                     // shown again, it offers the list
    model.speechModel.setState(state(ModelPrepareState::Kind::ready));  // ready to ready is no change
    EXPECT_EQ(finished, 1);
    view.commit();  // the ready model in use again: nothing to wait for
    EXPECT_EQ(finished, 2);

    fs::remove_all(ModelCatalog::folder("openai_whisper-tiny.en"));
    fs::remove_all(ModelCatalog::folder("openai_whisper-base.en"));
    // Settings::update writes to the shared settings that later tests load, so the model is set
    // back to Parakeet here.
    Settings::update([](Settings& s) { s.model = "parakeet-unified-en-0.6b"; });
}

// Goes through the three ways out of the delete question: cancelled by call, dismissed by key, and
// confirmed. Only the last may touch the folder.
TEST(ModelSetupWindowTest, DeletingAskedForAndConfirmedRemovesTheFolder) {
    makeWhisper("openai_whisper-tiny.en");
    vd::test::SetupTestModels model;
    model.applySettings(Settings::load());
    ModelSetupView view(model.speechModel, {}, {});
    // The row has a trash button only because Tiny is on disk and not the model in use. The click
    // returns with the question still open, so the dialog must not block in an event loop of its
    // own, or the following lines would not be reached.
    view.row("openai_whisper-tiny.en")->trashButton()->click();
    ASSERT_TRUE(view.pendingDelete());
    EXPECT_EQ(view.pendingDelete()->name, "Tiny (English)");
    view.cancelDelete();
    EXPECT_FALSE(view.pendingDelete());
    EXPECT_TRUE(ModelCatalog::isDownloaded("openai_whisper-tiny.en"));

    // Return and Escape keep the files: the safe button is the default.
    view.row("openai_whisper-tiny.en")->trashButton()->click();
    ASSERT_NE(view.deleteDialog(), nullptr);
    auto* keep = view.deleteDialog()->defaultButton();
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->text(), "Cancel");
    // Escape is checked through the dialog's escape button and Return by a real key press, so both
    // keys are tied to the same Cancel button.
    EXPECT_EQ(view.deleteDialog()->escapeButton(), keep);
    QTest::keyClick(view.deleteDialog(), Qt::Key_Return);
    EXPECT_FALSE(view.pendingDelete());
    EXPECT_TRUE(ModelCatalog::isDownloaded("openai_whisper-tiny.en"));

    view.row("openai_whisper-tiny.en")->trashButton()->click();
    view.confirmDelete();
    EXPECT_FALSE(view.pendingDelete());
    // After the confirmation the folder itself is gone, not just its files, and the row falls back
    // to the catalog's size label.
    EXPECT_FALSE(fs::exists(ModelCatalog::folder("openai_whisper-tiny.en")));
    EXPECT_EQ(view.row("openai_whisper-tiny.en")->sizeText(), "~75 MB");
}

// What a download stopped half-way leaves in the model's folder.
void leaveHalfADownload(const std::string& id) {
    // Writes 2,400,000 bytes of weights under an ".incomplete" name plus a tiny config file, which
    // the row rounds to "2 MB". Each stream is a temporary that closes at the end of its
    // statement, so the bytes are on disk before a view measures them.
    const fs::path folder = ModelCatalog::folder(id);
    fs::create_directories(folder / "AudioEncoder.mlmodelc" / "weights");
    std::ofstream(folder / "AudioEncoder.mlmodelc" / "weights" / "weight.bin.incomplete", std::ios::binary)
        << std::string(2'400'000, 'w');
    std::ofstream(folder / "config.json") << "{}";
}

// Every file left under FOLDER, relative to it.
std::vector<std::string> walk(const fs::path& folder) {
    std::vector<std::string> found;
    // With an error code the iterator does not throw for a missing folder: the loop ends at once
    // and the list is empty, which is the expected result after a deletion.
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        found.push_back(fs::relative(it->path(), folder).string());
    return found;
}

TEST(ModelSetupWindowTest, AHalfDownloadedModelSaysSoAndItsBytesCanBeRemoved) {
    // The chosen model itself, its download stopped by a full disk.
    Settings::update([](Settings& s) { s.model = "openai_whisper-base.en"; });
    leaveHalfADownload("openai_whisper-base.en");
    vd::test::SetupTestModels model;
    model.applySettings(Settings::load());
    // The failure is set before the view is built, so the row has to work out its partial state
    // from the folder and the current state, without seeing the change happen.
    model.speechModel.setState(state(ModelPrepareState::Kind::failed, 0, "There is not enough free disk space."));
    ModelSetupView view(model.speechModel, {}, {});

    auto* base = view.row("openai_whisper-base.en");
    EXPECT_EQ(base->stateWords(), QStringList{"Partly downloaded (2 MB)"});
    ASSERT_NE(base->trashButton(), nullptr);
    EXPECT_EQ(base->trashButton()->toolTip(), "Delete this partial download from disk (2 MB)");
    EXPECT_EQ(view.footerLabel(), "Download & Continue");  // for the selected Parakeet row

    base->trashButton()->click();
    ASSERT_NE(view.deleteDialog(), nullptr);
    // The question and the button name the partial download and the space it frees, not the
    // catalog size of 145 MB, because only 2 MB are really there.
    EXPECT_EQ(view.deleteDialog()->text(), "Delete the partial download of Base (English)?");
    QStringList buttons;
    for (auto* button : view.deleteDialog()->buttons()) buttons << button->text();
    EXPECT_TRUE(buttons.contains("Delete (frees 2 MB)")) << buttons.join(", ").toStdString();
    view.confirmDelete();

    const fs::path repo = ModelCatalog::folder("openai_whisper-base.en").parent_path();
    EXPECT_FALSE(fs::exists(ModelCatalog::folder("openai_whisper-base.en")))
        << "left: " << testing::PrintToString(walk(ModelCatalog::folder("openai_whisper-base.en")));
    // Searching with rfind from position 0 can match only at the start, so this looks for anything
    // in the parent folder whose relative path begins with the model's id, such as a sibling file
    // left beside the deleted folder.
    for (const auto& left : walk(repo)) EXPECT_EQ(left.rfind("openai_whisper-base.en", 0), std::string::npos) << left;
    EXPECT_EQ(view.row("openai_whisper-base.en")->stateWords(), QStringList{"~145 MB"});
    EXPECT_EQ(view.row("openai_whisper-base.en")->trashButton(), nullptr);
    Settings::update([](Settings& s) { s.model = "parakeet-unified-en-0.6b"; });
}

// The files on disk are the same before and after; only whether the speech model is still fetching
// them decides if the trash button appears.
TEST(ModelSetupWindowTest, APartialDownloadStillBeingFetchedIsNotOfferedForRemoval) {
    leaveHalfADownload("openai_whisper-small.en");
    vd::test::SetupTestModels model;
    model.speechModel.setModelName("openai_whisper-tiny.en");
    // A candidate is a model being fetched while another one stays set, here Small beside Tiny.
    model.speechModel.setCandidate("openai_whisper-small.en", state(ModelPrepareState::Kind::downloading, 0.3));
    ModelSetupView view(model.speechModel, {}, {});
    EXPECT_EQ(view.row("openai_whisper-small.en")->stateWords(), QStringList{"Partly downloaded (2 MB)"});
    EXPECT_EQ(view.row("openai_whisper-small.en")->trashButton(), nullptr);

    // The download stops (a newer choice): the list, open all along, offers it.
    model.speechModel.setCandidate("openai_whisper-base.en", state(ModelPrepareState::Kind::downloading, 0));
    ASSERT_NE(view.row("openai_whisper-small.en")->trashButton(), nullptr);
    fs::remove_all(ModelCatalog::folder("openai_whisper-small.en"));
}

TEST(ModelSetupWindowTest, RowsAreReachedAndChosenByKeyboard) {
    vd::test::SetupTestModels model;
    ModelSetupWindowController window(model.speechModel, {}, {});
    window.show();
    // Keyboard focus is given out only inside the active window. Without this
    // QApplication::focusWidget() could be null, and the key clicks below would have no target.
    QApplication::setActiveWindow(&window);
    ModelSetupView& view = *window.view();
    view.row("parakeet-unified-en-0.6b")->setFocus(Qt::TabFocusReason);
    // The arrow keys move the selection along with the focus. The focus widget is asked for again
    // before each key, because a selection rebuilds the rows and an earlier pointer may be stale.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(view.selectedID(), "openai_whisper-tiny.en");
    EXPECT_EQ(QApplication::focusWidget(), view.row("openai_whisper-tiny.en"));  // the rebuilt row
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(view.selectedID(), "openai_whisper-tiny.en");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);  // the first row stays
    EXPECT_EQ(view.selectedID(), "parakeet-unified-en-0.6b");
    // Tab reaches the next row; Space chooses it.
    QCoreApplication::processEvents();
    view.row("openai_whisper-small.en")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(view.selectedID(), "openai_whisper-small.en");
    EXPECT_TRUE(view.row("openai_whisper-small.en")->hasFocus());
}

// While a working model exists, a new choice becomes a candidate beside it. The panel follows the
// candidate, and the working model keeps its badge and its protection from deletion whatever
// happens to the other.
TEST(ModelSetupWindowTest, ASwitchFollowsTheCandidateAndTheWorkingModelStaysInUse) {
    makeWhisper("openai_whisper-tiny.en");
    vd::test::SetupTestModels model;
    model.speechModel.setModelName("openai_whisper-tiny.en");
    model.speechModel.setState(state(ModelPrepareState::Kind::ready));
    int finished = 0;
    ModelSetupWindowController window(
        model.speechModel,
        [&](const std::string& id) { model.speechModel.setCandidate(id, state(ModelPrepareState::Kind::downloading)); },
        [&] { ++finished; });
    ModelSetupView& view = *window.view();
    view.select("openai_whisper-base.en");
    view.commit();
    EXPECT_EQ(view.panelTexts().last(), "Downloading… 0 / 145 MB (0%)");
    model.speechModel.setCandidate("openai_whisper-base.en",
                                   state(ModelPrepareState::Kind::failed, 0, "The model hub has no such model."));
    EXPECT_EQ(view.panelTexts().last(), "The model hub has no such model.");
    // A failed candidate must not count as finished, even though the model in use is ready all the
    // while.
    EXPECT_EQ(finished, 0);
    view.chooseAnother();
    EXPECT_TRUE(view.row("openai_whisper-tiny.en")->showsInUseBadge());
    EXPECT_EQ(view.row("openai_whisper-tiny.en")->trashButton(), nullptr);  // never offered for deletion
    EXPECT_FALSE(view.row("openai_whisper-base.en")->showsInUseBadge());

    // Closed on a failure and opened again: the list.
    view.commit();
    model.speechModel.setCandidate("openai_whisper-base.en", state(ModelPrepareState::Kind::failed, 0, "x"));
    window.show();
    window.hide();
    window.show();
    EXPECT_FALSE(view.committed());
    // Committing again goes through the callback, which puts the failed candidate back to
    // downloading. Its ready state is then a real change, and it finishes the window exactly once.
    view.commit();
    model.speechModel.setCandidate("openai_whisper-base.en", state(ModelPrepareState::Kind::ready));
    EXPECT_EQ(finished, 1);
    fs::remove_all(ModelCatalog::folder("openai_whisper-tiny.en"));
}

TEST(ModelSetupWindowTest, ReturnPressesTheFocusedButtonElseTheFooter) {
    makeWhisper("openai_whisper-tiny.en");
    vd::test::SetupTestModels model;
    std::vector<std::string> chosen;
    ModelSetupWindowController window(model.speechModel, [&](const std::string& id) { chosen.push_back(id); }, {});
    window.show();
    QApplication::setActiveWindow(&window);
    ModelSetupView& view = *window.view();
    EXPECT_EQ(QApplication::focusWidget(), view.defaultButton());  // not a row's trash button
    view.row("openai_whisper-tiny.en")->setFocus(Qt::TabFocusReason);
    // Space only selects the row. The Return that follows lands on a row, which has no action for
    // it, so the footer button is pressed and the choice is sent.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCoreApplication::processEvents();  // the rebuilt list shows
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(chosen, std::vector<std::string>{"openai_whisper-tiny.en"});
    view.chooseAnother();
    QCoreApplication::processEvents();
    view.row("openai_whisper-tiny.en")->trashButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_NE(view.deleteDialog(), nullptr);  // the focused button, not the footer
    // Still one entry from the earlier Return: the key opened the delete question and did not also
    // reach the footer.
    EXPECT_EQ(chosen.size(), 1u);
    view.cancelDelete();
    fs::remove_all(ModelCatalog::folder("openai_whisper-tiny.en"));
}

// Escape closes the window as its close button does, from the list and
// from a download's panel alike, whichever control holds the keyboard,
// and chooses nothing.
TEST(ModelSetupWindowTest, EscapeClosesTheWindowAndChoosesNothing) {
    vd::test::SetupTestModels model;
    std::vector<std::string> chosen;
    ModelSetupWindowController window(
        model.speechModel,
        [&](const std::string& id) {
            chosen.push_back(id);
            model.speechModel.setCandidate(id, {ModelPrepareState::Kind::downloading, 0, {}});
        },
        {});
    ModelSetupView& view = *window.view();
    // One window serves both rounds, with the list first because the second round leaves a
    // download running. The second round also shows that a window closed by Escape can be opened
    // again.
    for (const bool downloading : {false, true}) {
        SCOPED_TRACE(downloading ? "while a model downloads" : "the list");
        window.show();
        QApplication::setActiveWindow(&window);
        VD_WAIT_TRUE(window.isActiveWindow(), 2000);
        if (downloading) {
            view.select("openai_whisper-base.en");
            view.commit();
            QCoreApplication::processEvents();
        } else {
            view.row("openai_whisper-tiny.en")->setFocus(Qt::TabFocusReason);
        }
        // The download's panel holds no control: the keys reach the window.
        QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(keys, Qt::Key_Escape);
        VD_WAIT_TRUE(!window.isVisible(), 2000);
    }
    // Only the download's own choice: Escape chose nothing.
    EXPECT_EQ(chosen, std::vector<std::string>{"openai_whisper-base.en"});
}

TEST(ModelSetupWindowTest, DownloadLabel) {
    // The arguments are the fraction done and the size in MB: 0.25 of 600 is 150. Halves round up,
    // so 72.5 MB gives 73 and 42.5% gives 43%. Without a size only the percentage is shown.
    EXPECT_EQ(ModelSetupView::downloadLabel(0.25, 600), "Downloading… 150 / 600 MB (25%)");
    EXPECT_EQ(ModelSetupView::downloadLabel(0.5, 145), "Downloading… 73 / 145 MB (50%)");
    EXPECT_EQ(ModelSetupView::downloadLabel(0.425, std::nullopt), "Downloading… 43%");
}

}  // namespace
}  // namespace vd::app

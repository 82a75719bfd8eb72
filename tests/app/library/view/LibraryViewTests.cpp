// The meetings library's model and view over a seeded recordings folder:
// paging, selection and the delete card, search results and empty states,
// the hero's counts, rows and their menu, and the guarded actions (web
// addresses only, files of the recordings folder only).
#include <gtest/gtest.h>

#include "tests/support/AccessibleTree.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/library/view/LibraryViews.hpp"
#include "platform/paths/Paths.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/app/Meetings/Session/NullRecordingSession.hpp"
#include "tests/app/library/LibraryFixture.hpp"
#include "tests/support/Contrast.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/ReaddirFault.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::library {
namespace {

using namespace vd::test::library;
using State = StoredMeeting::State;
namespace fs = std::filesystem;

QString a11yName(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); }

// Presses the list card's button named NAME; fails the test without one.
void press(const MeetingsLibraryView& view, const QString& name) {
    QAbstractButton* button = view.listButton(name);
    ASSERT_TRUE(button) << name.toStdString();
    button->click();
}

// The list card's label reading TEXT; null without one.
QLabel* listLabel(const MeetingsLibraryView& view, const QString& text) {
    for (auto* label : view.findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisible()) return label;
    }
    return nullptr;
}

// A wrapped message of a list state laid out as its lines need: as tall as
// its text at the width it is given, with only the column's spacing above
// the button under it, and as wide as WIDTH when the card allows.
void expectMessageLaidOutWhole(const MeetingsLibraryView& view, const QString& text, const QString& button,
                               int width) {
    QLabel* message = listLabel(view, text);
    ASSERT_TRUE(message) << text.toStdString();
    QAbstractButton* below = view.listButton(button);
    ASSERT_TRUE(below) << button.toStdString();
    EXPECT_EQ(message->width(), width);
    EXPECT_EQ(message->height(), message->heightForWidth(message->width()));
    const int bottom = message->mapTo(&view, QPoint(0, message->height())).y();
    EXPECT_EQ(below->mapTo(&view, QPoint(0, 0)).y() - bottom, 14) << "room under the message";
}

// The pointer over ROW, which shows its check box and actions as it does
// for a user about to press one.
void hover(QWidget* row) {
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), row->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(row, &enter);
}

// A session whose state the test sets; it records the calls the library makes.
class ScriptedSession : public vd::test::NullRecordingSession {
public:
    RecordingState state() const override { return current; }
    Subscription observeState(std::function<void(const RecordingState&)> handler) override {
        handler_ = std::move(handler);
        return {};
    }
    void requestSetup(const RecordingDestination&) override { calls.push_back("requestSetup"); }
    void dismissReview() override { calls.push_back("dismissReview"); }
    vd::app::RecordingSnapshot snapshot() const override {
        vd::app::RecordingSnapshot s = NullRecordingSession::snapshot();
        if (filingFailure) {
            s.filed = false;
            s.filingFailure = filingFailure;
        }
        return s;
    }
    void set(RecordingState::Kind kind) {
        current.kind = kind;
        if (handler_) handler_(current);
    }
    RecordingState current;
    // Set: the stopped meeting's record could not be written, for this reason.
    std::optional<std::string> filingFailure;
    std::vector<std::string> calls;

private:
    std::function<void(const RecordingState&)> handler_;
};

class LibraryViewTest : public ::testing::Test {
protected:
    void seed(int local, int filed) {
        for (int i = 0; i < local + filed; ++i) {
            auto m = meeting("m" + std::to_string(i), "Meeting " + std::to_string(i), now - std::chrono::hours(1 + i),
                             i < local ? State::localOnly : State::inVellumox);
            MeetingStore::save(dir.path(), m, {segment(0, 0, 1000, "hello there")});
        }
    }
    MeetingsLibraryModel& make(workspace::PlaybackController* playback = nullptr) {
        MeetingsLibraryModel::Services s;
        s.playback = playback;
        s.store = store;
        s.transcripts = std::make_shared<TranscriptShelf>(dir.path());
        s.notifier = notifier;
        s.webBaseURL = [] { return std::string("https://app.example"); };
        s.open = [this](const StoredMeeting& m) { opened.push_back(m.id); };
        s.setPendingSeek = [this](std::int64_t ms) { seek = ms; };
        s.clearDetection = [this] { ++cleared; };
        s.reveal = [this](const fs::path& file, RevealFailed failed) {
            revealed.push_back(file);
            if (revealRefusal && failed) failed(*revealRefusal);
        };
        s.now = [this] { return now; };
        s.zone = {"en_US", "UTC"};
        s.session = &session;
        model = std::make_unique<MeetingsLibraryModel>(std::move(s));
        return *model;
    }
    void settle() {
        QTest::qWait(50);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    vd::test::TempDir dir;
    Clock::time_point now = at("2026-03-10T12:00:00Z");
    std::shared_ptr<FolderStore> store = std::make_shared<FolderStore>(dir.path());
    std::shared_ptr<vd::test::RecordingNotifier> notifier = std::make_shared<vd::test::RecordingNotifier>();
    std::unique_ptr<MeetingsLibraryModel> model;
    std::vector<std::string> opened;
    std::optional<std::int64_t> seek;
    int cleared = 0;
    std::vector<fs::path> revealed;
    // Why the desktop's file manager refuses, when it does.
    std::optional<std::string> revealRefusal;
    ScriptedSession session;
};

// The model holds the library's own list of meetings, never a copy made on
// the UI thread, also after a change.
TEST(LibraryModelList, TheModelHoldsTheLibrarysOwnList) {
    vd::test::TempDir folder;
    for (int i = 0; i < 3; ++i)
        MeetingStore::save(folder.path(),
                             meeting("m" + std::to_string(i), "Sync", at("2026-03-0" + std::to_string(i + 1) + "T10:00:00Z")),
                             {});
    MeetingLibraryActor::Services libraryServices;
    libraryServices.directory = [f = folder.path()] { return f; };
    auto library = std::make_shared<MeetingLibraryActor>(libraryServices);
    MeetingList listed;
    const auto watch = library->observeMeetingList([&](const MeetingList& list) { listed = list; });
    MeetingsLibraryModel::Services services;
    services.store = library;
    MeetingsLibraryModel model(services);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.meetings().size() == 3u; }, 5000));
    EXPECT_EQ(&model.meetings(), listed.get());

    MeetingStore::save(folder.path(), meeting("m9", "Later", at("2026-03-09T10:00:00Z")), {});
    model.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.meetings().size() == 4u; }, 5000));
    EXPECT_EQ(&model.meetings(), listed.get());
    EXPECT_EQ(model.meetings().front().id, "m9");

    // Unfiltered, the meetings shown are that list itself; filtered, they
    // follow each new list and each filter.
    EXPECT_EQ(&model.visible(), listed.get());
    model.setFilter(Filter::inVellumox);
    EXPECT_TRUE(model.visible().empty());
    MeetingStore::save(folder.path(), meeting("m10", "Filed", at("2026-03-10T10:00:00Z"), State::inVellumox), {});
    model.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.meetings().size() == 5u; }, 5000));
    ASSERT_EQ(model.visible().size(), 1u);
    EXPECT_EQ(model.visible().front().id, "m10");
    EXPECT_EQ(model.currentPage().label, "1–1 of 1");
    model.showAll();
    EXPECT_EQ(&model.visible(), listed.get());
    EXPECT_EQ(model.currentPage().label, "1–5 of 5");
}

TEST_F(LibraryViewTest, ElevenMeetingsPageByTenAndTurningClearsTheSelection) {
    seed(11, 0);
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    EXPECT_EQ(m.currentPage().label, "1–10 of 11");
    EXPECT_EQ(view.rows().size(), 10u);
    EXPECT_TRUE(view.listTexts().contains("1–10 of 11"));
    m.toggleSelection("m0");
    press(view, "Next page");
    settle();
    EXPECT_TRUE(m.selection().empty());
    EXPECT_TRUE(view.listTexts().contains("11–11 of 11"));
    EXPECT_EQ(view.rows().size(), 1u);
    EXPECT_FALSE(view.listButton("Next page")->isEnabled());
    // A filter goes back to the first page.
    m.setFilter(Filter::localOnly);
    EXPECT_EQ(m.page(), 0);
    EXPECT_EQ(view.filterPills().at(Filter::localOnly)->text(), "Local only · 11");
    EXPECT_TRUE(view.filterPills().at(Filter::localOnly)->isChecked());
    EXPECT_EQ(view.filterPills().at(Filter::all)->text(), "All");
}

TEST_F(LibraryViewTest, DeletingSeveralAsksFirstEscapeKeepsReturnRemoves) {
    seed(3, 2);
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    view.show();
    for (const auto& meeting : m.meetings()) m.toggleSelection(meeting.id);
    EXPECT_TRUE(view.selectionBar()->isVisibleTo(&view));
    EXPECT_EQ(view.selectionLabel()->text(), "5 selected");
    EXPECT_EQ(view.deleteSelectionButton()->text(), "Delete 5");
    view.deleteSelectionButton()->click();
    ASSERT_TRUE(view.deleteCard());
    EXPECT_EQ(view.deleteCard()->titleLabel()->text(), "Delete 5 meetings?");
    EXPECT_EQ(view.deleteCard()->messageLabel()->text(),
              "3 are local-only — those are the only copies and can't be recovered. The rest stay in Vellumox.");
    EXPECT_FALSE(view.deleteCard()->subjectLabel());
    EXPECT_EQ(view.deleteCard()->actionButton()->text(), "Delete 5");

    QTest::keyClick(view.deleteCard(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(m.pendingDelete());
    EXPECT_TRUE(store->removed.empty());
    EXPECT_EQ(MeetingStore::list(dir.path()).meetings.size(), 5u);

    view.deleteSelectionButton()->click();
    ASSERT_TRUE(view.deleteCard());
    QTest::keyClick(view.deleteCard(), Qt::Key_Return);
    settle();
    EXPECT_EQ(store->removed.size(), 5u);
    EXPECT_TRUE(MeetingStore::list(dir.path()).meetings.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "m0.segments.json"));
    EXPECT_TRUE(m.selection().empty());
    EXPECT_FALSE(view.selectionBar()->isVisibleTo(&view));
    EXPECT_TRUE(view.listTexts().contains(QString::fromUtf8(kEmptyLibraryTitle)));
}

// A deletion whose files stay says so: the meetings that went are gone
// from the folder and the list, the one whose track could not be removed
// (a non-empty directory in its place) stays on disk, listed and selected,
// and the notice names it with why, and counts only those removed. Through
// the real library, which answers off the UI thread.
TEST(LibraryDeleteFailure, MeetingsThatStayAreNamedListedAndStillSelected) {
    vd::test::TempDir folder;
    const fs::path dir = folder.path();
    for (int i = 0; i < 3; ++i) {
        const std::string id = "m" + std::to_string(i);
        MeetingStore::save(dir, meeting(id, "Meeting " + std::to_string(i), at("2026-03-0" + std::to_string(i + 1) + "T10:00:00Z")),
                           {segment(0, 0, 1000, "hello")});
        std::ofstream(dir / ("mic_" + id + ".wav")) << "RIFF";
    }
    fs::remove(dir / "mic_m1.wav");
    fs::create_directories(dir / "mic_m1.wav" / "inside");
    MeetingLibraryActor::Services libraryServices;
    libraryServices.directory = [dir] { return dir; };
    auto library = std::make_shared<MeetingLibraryActor>(libraryServices);
    MeetingsLibraryModel::Services services;
    services.store = library;
    services.transcripts = std::make_shared<TranscriptShelf>(dir);
    MeetingsLibraryModel model(services);
    MeetingsLibraryView view(model);
    view.resize(1200, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.meetings().size() == 3u; }, 5000));
    EXPECT_FALSE(view.deleteFailedCard()->isVisibleTo(&view));

    for (const auto& m : model.meetings()) model.toggleSelection(m.id);
    view.deleteSelectionButton()->click();
    ASSERT_TRUE(view.deleteCard());
    QTest::keyClick(view.deleteCard(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.deleteFailure().has_value(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.meetings().size() == 1u; }, 5000));

    for (const char* gone : {"m0.meeting.json", "mic_m0.wav", "m0.segments.json", "m2.meeting.json", "mic_m2.wav"})
        EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    EXPECT_TRUE(fs::exists(dir / "m1.meeting.json"));
    EXPECT_TRUE(fs::exists(dir / "mic_m1.wav" / "inside"));
    EXPECT_EQ(model.meetings()[0].id, "m1");
    EXPECT_EQ(model.selection(), std::set<std::string>{"m1"});
    EXPECT_TRUE(view.selectionBar()->isVisibleTo(&view));
    EXPECT_EQ(view.selectionLabel()->text(), "1 selected");

    ASSERT_TRUE(view.deleteFailedCard()->isVisibleTo(&view));
    const std::string told = view.deleteFailedNotice()->text().toStdString();
    EXPECT_TRUE(told.starts_with("Deleted 2 of 3 meetings.\nCouldn't delete the meeting \u201CMeeting 1\u201D: "))
        << told;
    EXPECT_NE(told.find("mic_m1.wav"), std::string::npos) << told;
    EXPECT_EQ(told.find("Meeting 0"), std::string::npos) << told;

    // The one that stayed, again from its menu: still refused, and said so
    // without counting anything as deleted; Dismiss hides it.
    model.requestDelete(model.meetings()[0]);
    model.confirmDelete();
    EXPECT_FALSE(model.deleteFailure()) << "the last deletion's notice stays up while the next runs";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.deleteFailure().has_value(); }, 5000));
    EXPECT_TRUE(model.deleteFailure()->starts_with("Couldn't delete the meeting \u201CMeeting 1\u201D: "))
        << *model.deleteFailure();
    EXPECT_TRUE(fs::exists(dir / "m1.meeting.json"));
    ASSERT_EQ(model.meetings().size(), 1u);
    QAbstractButton* dismiss = nullptr;
    for (auto* button : view.deleteFailedCard()->findChildren<QAbstractButton*>())
        if (button->accessibleName() == "Dismiss") dismiss = button;
    ASSERT_TRUE(dismiss);
    dismiss->click();
    EXPECT_FALSE(model.deleteFailure());
    EXPECT_FALSE(view.deleteFailedCard()->isVisibleTo(&view));

    // Once the track can go, the meeting goes, and nothing is told.
    fs::remove_all(dir / "mic_m1.wav");
    model.requestDelete(model.meetings()[0]);
    model.confirmDelete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.meetings().empty(); }, 5000));
    EXPECT_FALSE(fs::exists(dir / "m1.meeting.json"));
    EXPECT_FALSE(model.deleteFailure());
}

// A delete that took some of a meeting's files: the library's size is of
// what is left on the disk, not of what went.
TEST(LibraryDeleteFailure, TheSizeAfterADeleteThatFailedPartWayIsWhatIsOnDisk) {
    vd::test::TempDir folder;
    const fs::path dir = folder.path();
    const auto writeBytes = [&](const std::string& name, std::size_t size) {
        std::ofstream(dir / name, std::ios::binary) << std::string(size, 'a');
    };
    auto kept = meeting("m0", "Kept", at("2026-03-01T10:00:00Z"));
    writeBytes(kept.micFile, 2000);
    auto failing = meeting("m1", "Failing", at("2026-03-02T10:00:00Z"));
    failing.screenClips = std::vector<ScreenCaptureClip>{{"c1", "clip1_m1.mov", "Desk", 0, 5, std::nullopt},
                                                         {"c2", "clip2_m1.mov", "Desk", 5, 9, std::nullopt}};
    writeBytes(failing.micFile, 600'000);
    writeBytes("clip1_m1.mov", 300'000);
    fs::create_directories(dir / "clip2_m1.mov" / "inside");
    for (auto* m : {&kept, &failing}) {
        m->sizeBytes = MeetingStore::recordedBytes(dir, *m);
        MeetingStore::save(dir, *m, {segment(0, 0, 1000, "hello")});
    }
    // Read back from the disk: the bytes of the meetings' files as they are.
    const auto onDisk = [&] {
        std::int64_t bytes = 0;
        for (const auto& name : {"mic_m0.wav", "mic_m1.wav", "clip1_m1.mov", "clip2_m1.mov"})
            if (fs::is_regular_file(dir / name)) bytes += static_cast<std::int64_t>(fs::file_size(dir / name));
        return bytes;
    };
    const auto shown = [&](std::int64_t bytes) {
        return "2 recordings \u00B7 " + formattedByteCount(bytes) + " on this computer \u00B7 2 not in Vellumox yet";
    };
    MeetingLibraryActor::Services libraryServices;
    libraryServices.directory = [dir] { return dir; };
    MeetingsLibraryModel::Services services;
    services.store = std::make_shared<MeetingLibraryActor>(libraryServices);
    services.transcripts = std::make_shared<TranscriptShelf>(dir);
    MeetingsLibraryModel model(services);
    MeetingsLibraryView view(model);
    view.resize(1400, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.meetings().size() == 2u; }, 5000));
    ASSERT_EQ(view.statsLabel()->text().toStdString(), shown(902'000));

    const auto it = std::find_if(model.meetings().begin(), model.meetings().end(),
                                 [](const StoredMeeting& m) { return m.id == "m1"; });
    ASSERT_NE(it, model.meetings().end());
    model.requestDelete(*it);
    model.confirmDelete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.deleteFailure().has_value(); }, 5000));
    EXPECT_FALSE(fs::exists(dir / "mic_m1.wav"));
    // The list the library publishes after the removal lands after its answer.
    (void)QTest::qWaitFor([&] { return MeetingStore::stats(model.meetings()).totalBytes == onDisk(); }, 5000);
    ASSERT_EQ(model.meetings().size(), 2u);
    EXPECT_EQ(MeetingStore::stats(model.meetings()).totalBytes, onDisk());
    EXPECT_EQ(view.statsLabel()->text().toStdString(), shown(onDisk()));
}

TEST(LibraryDeleteFailure, TheNoticeCountsWhatWentAndNamesAFewThatStayed) {
    struct Case {
        std::size_t asked;
        std::vector<DeleteFailure> failed;
        const char* text;
    };
    const DeleteFailure a{"Sync", "mic_a.wav (Directory not empty) is still there"};
    const DeleteFailure b{"", "not a meeting id: x."};
    std::vector<DeleteFailure> eight(8, a);
    const std::string named = "Couldn't delete the meeting \u201CSync\u201D: mic_a.wav (Directory not empty) is still there.";
    for (const Case& c : {
             Case{1, {a}, "Couldn't delete the meeting \u201CSync\u201D: mic_a.wav (Directory not empty) is still there."},
             Case{3, {a, b}, "Deleted 1 of 3 meetings.\nCouldn't delete the meeting \u201CSync\u201D: mic_a.wav "
                             "(Directory not empty) is still there.\nCouldn't delete a meeting: not a meeting id: x."},
             Case{8, eight, ""},
         }) {
        const std::string text = deleteFailedMessage(c.asked, c.failed);
        if (*c.text) {
            EXPECT_EQ(text, c.text);
            continue;
        }
        // Eight that stayed: five named, three counted, none called deleted.
        std::string expected;
        for (int i = 0; i < 5; ++i) expected += (i ? "\n" : "") + named;
        EXPECT_EQ(text, expected + "\n3 more meetings couldn't be deleted either.");
    }
}

TEST_F(LibraryViewTest, OneMeetingFromItsMenuShowsItsTitleUnderTheQuestion) {
    seed(0, 1);
    auto& m = make();
    MeetingsLibraryView view(m);
    auto rows = view.rows();
    ASSERT_EQ(rows.size(), 1u);
    QStringList items;
    for (auto* action : rows[0]->menu()->actions()) items << action->text();
    EXPECT_EQ(items, (QStringList{"Open", "Show in File Manager", "", "Delete…"}));  // filed without a note
    rows[0]->menu()->actions().last()->trigger();
    ASSERT_TRUE(view.deleteCard());
    EXPECT_EQ(view.deleteCard()->titleLabel()->text(), "Delete meeting?");
    EXPECT_EQ(view.deleteCard()->subjectLabel()->text(), "Meeting 0");
    EXPECT_EQ(view.deleteCard()->messageLabel()->text(),
              "Removes it from this computer only. The Vellumox copy stays.");
    EXPECT_EQ(view.deleteCard()->actionButton()->text(), "Delete");
    const auto first = m.pendingDelete()->id;
    view.deleteCard()->cancelButton()->click();
    rows = view.rows();
    rows[0]->menu()->actions().last()->trigger();
    EXPECT_NE(m.pendingDelete()->id, first);
}

TEST_F(LibraryViewTest, SearchShowsGroupsHitsAndTheEmptyState) {
    std::vector<LiveSegment> talk;
    for (int i = 0; i < 12; ++i)
        talk.push_back(segment(i, i * 60000, i * 60000 + 500, "budget line " + std::to_string(i)));
    MeetingStore::save(dir.path(), meeting("a", "Weekly sync", now - std::chrono::hours(1)), talk);
    MeetingStore::save(dir.path(), meeting("b", "Budget review", now - std::chrono::hours(2)), {});
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    QTest::keyClicks(view.searchField(), "  budget  ");
    settle();
    const auto texts = view.listTexts();
    EXPECT_TRUE(texts.contains("12 transcript matches in 2 meetings")) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains("+4 more in this meeting"));
    EXPECT_TRUE(texts.contains("Title matches"));
    int hits = 0;
    for (auto* b : view.listContent()->findChildren<QAbstractButton*>())
        hits += a11yName(b).startsWith("Play Weekly sync from ");
    EXPECT_EQ(hits, 8);
    ASSERT_TRUE(view.listButton("Open Budget review"));

    // A hit opens the meeting at that moment.
    press(view, "Play Weekly sync from 3:00");
    EXPECT_EQ(seek, 180000);
    EXPECT_EQ(opened, (std::vector<std::string>{"a"}));

    view.searchField()->clear();
    QTest::keyClicks(view.searchField(), "zzz");
    settle();
    EXPECT_TRUE(view.listTexts().contains("No matches for “zzz”"));
    press(view, "Show all");
    settle();
    EXPECT_EQ(m.query(), "");
    EXPECT_EQ(view.searchField()->text(), "");
    EXPECT_EQ(view.rows().size(), 2u);

    // Spaces alone are no search: the list stays.
    QTest::keyClicks(view.searchField(), "   ");
    settle();
    EXPECT_EQ(view.rows().size(), 2u);
}

// Escape in the search field leaves the search (spaces too) and keeps the
// field focused; with the field empty the key is the window's.
TEST_F(LibraryViewTest, EscapeLeavesTheSearchThenGoesToTheWindow) {
    seed(2, 0);
    auto& m = make();
    struct Window : QWidget {
        int escapes = 0;
        void keyPressEvent(QKeyEvent* e) override {
            if (e->key() == Qt::Key_Escape) ++escapes;
        }
    } window;
    auto* view = new MeetingsLibraryView(m, &window);
    window.resize(1200, 900);
    view->resize(1200, 900);
    window.show();
    QLineEdit* search = view->searchField();
    search->setFocus();
    for (const char* typed : {"hello", "   "}) {
        SCOPED_TRACE(typed);
        QTest::keyClicks(search, typed);
        settle();
        QTest::keyClick(search, Qt::Key_Escape);
        settle();
        EXPECT_EQ(search->text(), "");
        EXPECT_EQ(m.query(), "");
        EXPECT_EQ(view->rows().size(), 2u);
        EXPECT_EQ(window.escapes, 0) << "the window had the key while the field held a search";
    }
    EXPECT_TRUE(search->hasFocus());
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(window.escapes, 1);
}

TEST_F(LibraryViewTest, SearchCardsArriveAsTheListScrolls) {
    seed(25, 0);
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 700);
    view.show();
    m.setQuery("hello");
    QApplication::processEvents();
    EXPECT_LT(view.searchCardCount(), 25u);
    EXPECT_TRUE(view.listTexts().contains("25 transcript matches in 25 meetings"));
    QScrollBar* bar = view.listScroll()->verticalScrollBar();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            bar->setValue(bar->maximum());
            return view.searchCardCount() == 25u;
        },
        5000));
    ASSERT_TRUE(view.listButton("Open Meeting 24"));
}

TEST_F(LibraryViewTest, HeroCountsRecordButtonAndNotices) {
    seed(2, 1);
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1400, 900);
    view.show();
    QApplication::processEvents();
    EXPECT_TRUE(view.statsLabel()->text().endsWith(" on this computer · 2 not in Vellumox yet"))
        << view.statsLabel()->text().toStdString();
    view.resize(760, 900);
    QApplication::processEvents();
    EXPECT_EQ(view.statsLabel()->text(), "3 recordings · 2 not in Vellumox");
    EXPECT_TRUE(view.recordButton()->isEnabled());
    EXPECT_EQ(view.recordButton()->toolTip(), "Set up and start a new recording");
    EXPECT_EQ(a11yName(view.recordButton()), "Record a meeting");

    EXPECT_FALSE(view.detectionBanner()->isVisibleTo(&view));
    m.setDetectedMeeting("Zoom");
    EXPECT_TRUE(view.detectionBanner()->isVisibleTo(&view));
    view.recordButton()->click();
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(view.detectionBanner()->isVisibleTo(&view));

    EXPECT_FALSE(view.meetingAudioCard()->isVisibleTo(&view));
    m.setConnected(true);
    m.setScreenRecording(false);
    EXPECT_TRUE(view.meetingAudioCard()->isVisibleTo(&view));
    m.setConnected(false);
    EXPECT_FALSE(view.meetingAudioCard()->isVisibleTo(&view));
}

TEST_F(LibraryViewTest, ARecordingDisablesRecordingAndARecordingThatEndsIsListed) {
    seed(1, 0);
    auto& m = make();
    MeetingsLibraryView view(m);
    m.setDetectedMeeting("Zoom");
    session.set(RecordingState::Kind::recording);
    EXPECT_FALSE(view.recordButton()->isEnabled());
    EXPECT_EQ(view.recordButton()->toolTip(), "A recording is already running");
    EXPECT_FALSE(view.detectionBanner()->isVisibleTo(&view));  // hidden while recording

    // The recording is filed; the session reaches review and the list shows it.
    MeetingStore::save(dir.path(), meeting("new", "Just recorded", now), {});
    session.set(RecordingState::Kind::reviewing);
    EXPECT_EQ(m.meetings().size(), 2u);
    EXPECT_TRUE(view.savedNotice()->isVisibleTo(&view));
    EXPECT_TRUE(view.recordButton()->isEnabled());  // a review holds no recording
    m.startRecording();  // ends the review first
    EXPECT_EQ(session.calls, (std::vector<std::string>{"dismissReview", "requestSetup"}));
    session.set(RecordingState::Kind::error);
    EXPECT_FALSE(view.savedNotice()->isVisibleTo(&view));
    EXPECT_TRUE(view.recordButton()->isEnabled());
}

// A stopped meeting the library could not file is not called saved: the
// reason shows in the saved line's place, and goes with the review.
TEST_F(LibraryViewTest, AStoppedMeetingThatCouldNotBeFiledSaysWhyInsteadOfSaved) {
    auto& m = make();
    MeetingsLibraryView view(m);
    session.set(RecordingState::Kind::recording);
    session.filingFailure = "Couldn't index this recording locally: the disk is full.";
    session.set(RecordingState::Kind::reviewing);
    EXPECT_FALSE(view.savedNotice()->isVisibleTo(&view));
    ASSERT_TRUE(view.saveFailedNotice()->isVisibleTo(&view));
    EXPECT_EQ(view.saveFailedNotice()->text(), "Couldn't index this recording locally: the disk is full.");
    session.set(RecordingState::Kind::idle);
    EXPECT_FALSE(view.saveFailedNotice()->isVisibleTo(&view));

    session.filingFailure.reset();
    session.set(RecordingState::Kind::reviewing);
    EXPECT_TRUE(view.savedNotice()->isVisibleTo(&view));
    EXPECT_FALSE(view.saveFailedNotice()->isVisibleTo(&view));
}

// A meeting stopped while the library shows, over a real recordings folder
// and the program's library: while the recording is finished the empty
// library says that a meeting is being saved, and once the recording is
// filed (its record written, then the review) its row is listed. At no
// point does it say that there are no meetings.
TEST_F(LibraryViewTest, AMeetingStoppedWhileTheLibraryShowsIsSavingThenListed) {
    MeetingLibraryActor::Services libraryServices;
    libraryServices.directory = [f = dir.path()] { return f; };
    auto library = std::make_shared<MeetingLibraryActor>(libraryServices);
    MeetingsLibraryModel::Services s;
    s.store = library;
    s.transcripts = std::make_shared<TranscriptShelf>(dir.path());
    s.now = [this] { return now; };
    s.zone = {"en_US", "UTC"};
    s.session = &session;
    MeetingsLibraryModel m(std::move(s));
    MeetingsLibraryView view(m);
    view.resize(1000, 800);
    view.show();
    session.set(RecordingState::Kind::recording);
    VD_WAIT_TRUE(view.listTexts().contains(QString::fromUtf8(kEmptyLibraryTitle)), 5000);

    session.set(RecordingState::Kind::finalizing);
    QApplication::processEvents();
    EXPECT_FALSE(view.listTexts().contains(QString::fromUtf8(kEmptyLibraryTitle)));
    EXPECT_TRUE(view.listTexts().contains(QString::fromUtf8(kSavingMeetingTitle)));
    EXPECT_TRUE(view.listTexts().contains(QString::fromUtf8(kSavingMeetingMessage)));
    EXPECT_FALSE(view.emptyLibraryRecordButton());

    // Filed as the session files it: the review starts once the record is
    // written.
    bool filed = false;
    library->add(meeting("CBA2E811", "Pilot planning", now), {segment(0, 0, 1000, "Good morning everyone")},
                 [&](Outcome<void> outcome) {
                     EXPECT_TRUE(outcome.ok()) << outcome.message();
                     session.set(RecordingState::Kind::reviewing);
                     filed = true;
                 });
    VD_WAIT_TRUE(filed, 5000);
    VD_WAIT_TRUE(view.rows().size() == 1u, 5000);
    EXPECT_EQ(view.rows().front()->meeting().id, "CBA2E811");
    EXPECT_TRUE(view.listTexts().contains(QStringLiteral("Pilot planning")));
    EXPECT_FALSE(view.listTexts().contains(QString::fromUtf8(kEmptyLibraryTitle)));
    EXPECT_TRUE(view.savedNotice()->isVisibleTo(&view));

    // Deleted, and a next recording whose finish files nothing (it ends in
    // idle): the library is empty again and offers to record.
    library->remove("CBA2E811", [] {});
    VD_WAIT_TRUE(view.rows().empty(), 5000);
    session.set(RecordingState::Kind::finalizing);
    QApplication::processEvents();
    EXPECT_TRUE(view.listTexts().contains(QString::fromUtf8(kSavingMeetingTitle)));
    session.set(RecordingState::Kind::idle);
    VD_WAIT_TRUE(view.listTexts().contains(QString::fromUtf8(kEmptyLibraryTitle)), 5000);
    ASSERT_TRUE(view.emptyLibraryRecordButton());
    EXPECT_TRUE(view.emptyLibraryRecordButton()->isEnabled());
}

// A player that moves only when told.
struct StillPlayer : workspace::CompositionPlayer {
    double position = 0;
    bool running = false;
    double currentSeconds() const override { return position; }
    void seek(double seconds) override { position = seconds; }
    void play() override { running = true; }
    void pause() override { running = false; }
    void setDefaultRate(float) override {}
    void setRate(float) override {}
    std::optional<std::string> failure() const override { return std::nullopt; }
    void setTickHandler(std::function<void()>) override {}
};

// A player over FOLDER whose meetings last ten minutes; PLAYER is the one
// it made last.
workspace::PlaybackController::Services stillPlayback(const fs::path& folder, StillPlayer*& player) {
    workspace::PlaybackController::Services services;
    services.directory = folder;
    services.buildAsset = [](const StoredMeeting&, const fs::path&, const fs::path&) {
        MeetingPlaybackAsset::Result result;
        result.duration = 600;
        return result;
    };
    services.makePlayer = [&player](const PlaybackComposition&) {
        auto made = std::make_unique<StillPlayer>();
        player = made.get();
        return made;
    };
    services.loadEnvelope = [](const fs::path&) { return std::optional<SpeechEnvelope>(); };
    return services;
}

TEST_F(LibraryViewTest, PlayingFromARowStartsAtTheTrimAndTogglesOnceLoaded) {
    auto trimmed = meeting("t", "Trimmed", now - std::chrono::hours(1));
    trimmed.trim = RecordingTrim{30, 90};
    MeetingStore::save(dir.path(), trimmed, {});
    StillPlayer* player = nullptr;
    workspace::PlaybackController playback(stillPlayback(dir.path(), player));
    auto& m = make(&playback);
    MeetingsLibraryView view(m);

    QTest::mouseClick(view.rows()[0]->thumbnail(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.available() && player && player->running; }, 5000));
    EXPECT_DOUBLE_EQ(player->position, 30);
    EXPECT_TRUE(m.playing(m.meetings()[0]));
    EXPECT_EQ(a11yName(view.rows()[0]->thumbnail()), "Pause");
    QTest::mouseClick(view.rows()[0]->thumbnail(), Qt::LeftButton);
    EXPECT_FALSE(player->running);
    EXPECT_EQ(a11yName(view.rows()[0]->thumbnail()), "Play");
}

// Deleting the meeting in the player takes it out of the player, which lets
// go of its tracks: the WAV that compression replaced while it played goes
// with the meeting instead of staying on disk, named by no record. Deleting
// another meeting leaves the player as it was.
TEST_F(LibraryViewTest, DeletingTheMeetingInThePlayerTakesItOutAndLeavesNoTrackBehind) {
    MeetingStore::save(dir.path(), meeting("p", "Playing", now - std::chrono::hours(1)), {});
    MeetingStore::save(dir.path(), meeting("o", "Other", now - std::chrono::hours(2)), {});
    const fs::path wav = dir.path() / "mic_p.wav";
    std::ofstream(wav) << "RIFF";
    std::ofstream(dir.path() / "mic_o.wav") << "RIFF";
    StillPlayer* player = nullptr;
    workspace::PlaybackController playback(stillPlayback(dir.path(), player));
    auto& m = make(&playback);
    MeetingsLibraryView view(m);
    ASSERT_EQ(m.meetings().size(), 2u);
    QTest::mouseClick(view.rows()[0]->thumbnail(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.available() && player && player->running; }, 5000));

    // Compression while it plays: the record names the compressed twin, and
    // the WAV waits for the player to let it go.
    std::ofstream(dir.path() / "mic_p.m4a") << "ftyp";
    auto compressed = *MeetingStore::tryLoad(dir.path(), "p");
    compressed.micFile = "mic_p.m4a";
    MeetingStore::writeWholeRecord(dir.path(), compressed);
    MeetingStore::removeWhenUnheld(wav);
    ASSERT_TRUE(fs::exists(wav));

    m.requestDelete(m.meetings()[1]);  // Other
    m.confirmDelete();
    EXPECT_EQ(playback.meeting()->id, "p");
    EXPECT_TRUE(playback.playing());

    m.requestDelete(m.meetings()[0]);  // Playing
    m.confirmDelete();
    EXPECT_FALSE(playback.meeting());
    EXPECT_FALSE(playback.playing());
    EXPECT_TRUE(vd::test::processEventsUntil([&] { return !fs::exists(wav); }, 5000)) << "the replaced track stayed";
    EXPECT_TRUE(vd::test::processEventsUntil([&] { return !fs::exists(dir.path() / "mic_p.m4a"); }, 5000));
}

// A press on one of the list's buttons or rows, then a change that leaves
// the list as it is (the same listing again, the player moving, a
// recording's state), then the release: the click lands on the button
// pressed, and the list is the one it was.
TEST_F(LibraryViewTest, AClickLandsThroughChangesThatLeaveTheListAsItIs) {
    struct Case {
        const char* name;
        bool search;
        // The widget pressed, in the view shown.
        std::function<QWidget*(MeetingsLibraryView&)> target;
        std::function<void(workspace::PlaybackController&)> change;
        // Whether the click landed.
        std::function<bool(MeetingsLibraryModel&, workspace::PlaybackController&)> landed;
        // The click itself changes what the list shows (a row selected).
        bool clickChangesList = false;
    };
    const auto listButton = [](const char* name) {
        return [name](MeetingsLibraryView& v) -> QWidget* { return v.listButton(QString::fromUtf8(name)); };
    };
    const auto sameListing = [this](workspace::PlaybackController&) {
        model->refresh();
        settle();  // and the talk-prints read again
    };
    const auto playerMoves = [this](workspace::PlaybackController& playback) {
        playback.load(model->meetings()[1]);
        ASSERT_TRUE(QTest::qWaitFor([&] { return playback.available(); }, 5000));
        playback.toggle();
        settle();
    };
    const auto recording = [this](workspace::PlaybackController&) {
        session.set(RecordingState::Kind::recording);
        settle();
    };
    const auto openedFirst = [this](MeetingsLibraryModel&, workspace::PlaybackController&) {
        return opened == std::vector<std::string>{"m0"};
    };
    const Case cases[] = {
        {"a row's check box, the same listing again", false, listButton("Select Meeting 0"), sameListing,
         [](MeetingsLibraryModel& m, workspace::PlaybackController&) { return m.selection().contains("m0"); }, true},
        {"a row's play button, the player moving", false,
         [](MeetingsLibraryView& v) -> QWidget* { return v.rows()[0]->thumbnail(); }, playerMoves,
         [](MeetingsLibraryModel&, workspace::PlaybackController& p) {
             return QTest::qWaitFor([&] { return p.meeting() && p.meeting()->id == "m0"; }, 5000);
         }},
        {"a row, a recording starting", false, [](MeetingsLibraryView& v) -> QWidget* { return v.rows()[0]; },
         recording, openedFirst},
        {"a hit's play button, the player moving", true, listButton("Play Meeting 0 from 0:00"), playerMoves,
         openedFirst},
        {"a hit's play button, the same listing again", true, listButton("Play Meeting 0 from 0:00"), sameListing,
         openedFirst},
        {"a hit card, a recording starting", true, listButton("Open Meeting 0"), recording, openedFirst},
    };
    seed(2, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        session.current = {};
        // The store keeps the handlers of the model it served: one each.
        store = std::make_shared<FolderStore>(dir.path());
        StillPlayer* player = nullptr;
        workspace::PlaybackController playback(stillPlayback(dir.path(), player));
        {
            MeetingsLibraryView view(make(&playback));
            view.resize(1200, 900);
            view.show();
            settle();
            if (c.search) {
                model->setQuery("hello");
                settle();
            }
            QWidget* const list = view.listContent();
            if (!c.search) hover(view.rows()[0]);
            QPointer<QWidget> pressed = c.target(view);
            ASSERT_TRUE(pressed);
            const QPoint at = qobject_cast<LibraryMeetingRow*>(pressed.data()) ? QPoint(400, 20) : QPoint();
            QTest::mousePress(pressed, Qt::LeftButton, {}, at);
            c.change(playback);
            if (!pressed) {
                ADD_FAILURE() << "the button pressed was taken away under the press";
            } else {
                QTest::mouseRelease(pressed, Qt::LeftButton, {}, at);
                EXPECT_TRUE(c.landed(*model, playback));
                settle();
                if (!c.clickChangesList) {
                    EXPECT_EQ(view.listContent(), list);
                }
            }
        }
        model.reset();
    }
}

// A change that alters the list shows the new rows and hits, also when it
// came under a held press: the click lands, then the list is made again.
TEST_F(LibraryViewTest, AChangeToTheListShowsAfterAHeldPress) {
    seed(2, 0);
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    view.show();
    settle();
    ASSERT_EQ(view.rows().size(), 2u);

    hover(view.rows()[0]);
    QPointer<QWidget> check = view.listButton("Select Meeting 0");
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->isVisible());
    QTest::mousePress(check, Qt::LeftButton);
    MeetingStore::save(dir.path(), meeting("n", "Newly listed", now), {segment(0, 0, 1000, "hello again")});
    m.refresh();
    settle();
    ASSERT_TRUE(check);
    QTest::mouseRelease(check, Qt::LeftButton);
    EXPECT_TRUE(m.selection().contains("m0"));
    settle();
    ASSERT_EQ(view.rows().size(), 3u);
    EXPECT_TRUE(view.listButton("Deselect Meeting 0"));
    EXPECT_TRUE(view.listButton("Select Newly listed"));

    // The hits follow a new listing too: one that came under a press on a
    // card that changes nothing when clicked shows once it is let go.
    m.clearSelection();
    m.setQuery("hello");
    settle();
    QPointer<QWidget> card = view.listButton("Open Newly listed");
    ASSERT_TRUE(card);
    EXPECT_FALSE(view.listButton("Open Later still"));
    QTest::mousePress(card, Qt::LeftButton);
    MeetingStore::save(dir.path(), meeting("l", "Later still", now - std::chrono::minutes(5)),
                         {segment(0, 0, 1000, "hello once more")});
    m.refresh();
    settle();
    ASSERT_TRUE(card);
    QTest::mouseRelease(card, Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::string>{"n"}));
    settle();
    EXPECT_TRUE(view.listButton("Open Later still"));
    EXPECT_TRUE(view.listTexts().contains("4 transcript matches in 4 meetings"))
        << view.listTexts().join("|").toStdString();

    // Without a press, at once.
    MeetingStore::remove(dir.path(), "l");
    m.refresh();
    settle();
    EXPECT_FALSE(view.listButton("Open Later still"));
    EXPECT_TRUE(view.listTexts().contains("3 transcript matches in 3 meetings"));
    // A line said otherwise, the cards' counts and times all as they were.
    MeetingStore::save(dir.path(), MeetingStore::load(dir.path(), "m0"),
                         {segment(0, 0, 1000, "hello from the corrected line")});
    m.refresh();
    settle();
    EXPECT_TRUE(view.listTexts().contains("hello from the corrected line")) << view.listTexts().join("|").toStdString();
    // A day later the cards say when in other words.
    const auto saidYesterday = [&] {
        return std::ranges::any_of(view.listTexts(), [](const QString& t) { return t.startsWith("Yesterday"); });
    };
    EXPECT_FALSE(saidYesterday());
    now += std::chrono::hours(24);
    m.refresh();
    settle();
    EXPECT_TRUE(saidYesterday()) << view.listTexts().join("|").toStdString();
}

// The rows kept through a playback change still say which one plays, and
// the one loaded after they were made follows the player's clock.
TEST_F(LibraryViewTest, TheRowsKeptFollowThePlayer) {
    seed(2, 0);
    StillPlayer* player = nullptr;
    workspace::PlaybackController playback(stillPlayback(dir.path(), player));
    auto& m = make(&playback);
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    view.show();
    settle();
    QWidget* const list = view.listContent();
    QPointer<QWidget> second = view.rows()[1]->thumbnail();
    EXPECT_EQ(a11yName(second), "Play");
    m.play(m.meetings()[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.available() && m.playing(m.meetings()[1]); }, 5000));
    settle();
    EXPECT_EQ(view.listContent(), list);
    ASSERT_TRUE(second);
    EXPECT_EQ(a11yName(second), "Pause");
    EXPECT_EQ(second->toolTip(), "Pause");
    EXPECT_EQ(a11yName(view.rows()[0]->thumbnail()), "Play");
    // The playhead is drawn again as the clock moves.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            count += e->type() == QEvent::Paint;
            return false;
        }
    } paints;
    second->installEventFilter(&paints);
    settle();
    paints.count = 0;
    emit playback.clock().progressChanged();
    settle();
    EXPECT_GT(paints.count, 0);
    m.play(m.meetings()[1]);
    settle();
    EXPECT_EQ(a11yName(second), "Play");
    EXPECT_EQ(second->toolTip(), "Play it here");
}

// The play button over a row's talk-print is whole: the speaker's bar
// across the middle of the picture runs under the button's white disc, not
// over it, both when the pointer is over the picture and while the meeting
// is the one in the player.
TEST_F(LibraryViewTest, ThePlayButtonLiesOverTheTalkPrint) {
    seed(1, 0);
    StillPlayer* player = nullptr;
    workspace::PlaybackController playback(stillPlayback(dir.path(), player));
    auto& m = make(&playback);
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.talkPrint("m0").lanes.empty(); }, 5000));
    settle();
    // On the disc, left of the glyph, at the height of the one lane's bar.
    const auto discAt = [](QWidget* thumb) {
        return thumb->grab().toImage().pixelColor(thumb->width() / 2 - 12, thumb->height() / 2);
    };
    QWidget* thumb = view.rows()[0]->thumbnail();
    hover(thumb);
    EXPECT_EQ(discAt(thumb), QColor(Qt::white));

    m.play(m.meetings()[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.available() && m.playing(m.meetings()[0]); }, 5000));
    settle();
    thumb = view.rows()[0]->thumbnail();
    EXPECT_EQ(discAt(thumb), QColor(Qt::white));
}

// In a narrow window (a tiling desktop's tile) the hero's lines fit
// their room: the counts are cut short with an ellipsis, whole in their
// tooltip, and the search field holds its own placeholder; given the room
// again, the counts are whole.
TEST_F(LibraryViewTest, TheHeroFitsANarrowWindow) {
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(560, 700);
    view.show();
    settle();
    const QString full = QStringLiteral("Recordings stay on this computer until you save them to Vellumox");
    QLabel* stats = view.statsLabel();
    EXPECT_TRUE(stats->text().endsWith(QChar(0x2026))) << stats->text().toStdString();
    EXPECT_LE(stats->fontMetrics().horizontalAdvance(stats->text()), stats->width());
    EXPECT_EQ(stats->toolTip(), full);
    QLineEdit* search = view.searchField();
    EXPECT_LE(search->mapTo(&view, QPoint(search->width(), 0)).x(),
              search->parentWidget()->mapTo(&view, QPoint(search->parentWidget()->width(), 0)).x())
        << "the search field runs past its frame";

    view.resize(1200, 700);
    settle();
    EXPECT_EQ(stats->text(), full);
    EXPECT_EQ(stats->toolTip(), QString());
}

// The page sits flush in the room the window gives its surfaces, as the
// control panel does: the hero's top left is the page's, so going from
// Meetings to Dictation and back does not shift the header.
TEST_F(LibraryViewTest, TheHeroSitsFlushInThePageAtAnyWidth) {
    auto& m = make();
    MeetingsLibraryView view(m);
    for (const int width : {1200, 560}) {
        view.resize(width, 700);
        view.show();
        settle();
        const QWidget* hero = view.statsLabel()->parentWidget();
        while (hero->parentWidget() != &view) hero = hero->parentWidget();
        EXPECT_EQ(hero->geometry().topLeft(), QPoint(0, 0)) << width;
        EXPECT_EQ(hero->width(), view.width()) << width;
    }
}

// A half-width tile of a 1280-wide sway output leaves the library's surface
// about 550 pixels once sway's borders, the window's margins and the
// navigation rail have theirs. Nothing of the page may need more: the
// surface would scroll sideways and cut the record button off. The button
// is whole, inside the hero, at that width, with notices showing too.
TEST_F(LibraryViewTest, AtAHalfWidthTileTheRecordButtonIsWholeAndNothingScrollsSideways) {
    seed(3, 2);
    auto& m = make();
    MeetingsLibraryView view(m);
    m.setDetectedMeeting("Zoom");
    m.setConnected(true);
    m.setScreenRecording(false);
    constexpr int room = 640 - 2 * 2 - 12 - 64 - 12;
    for (const bool withNotices : {true, false}) {
        SCOPED_TRACE(withNotices ? "with the notices" : "without");
        if (!withNotices) {
            m.setConnected(false);
            view.recordButton()->click();  // the detection notice goes
        }
        view.resize(room, 700);
        view.show();
        settle();
        EXPECT_LE(view.minimumSizeHint().width(), room) << "the surface would scroll sideways";
        QWidget* record = view.recordButton();
        const QWidget* hero = record->parentWidget();
        const QPoint right = record->mapTo(hero, QPoint(record->width(), record->height()));
        EXPECT_GE(record->width(), record->sizeHint().width()) << "the button is squeezed";
        EXPECT_LE(right.x(), hero->width()) << "the button runs past the hero";
        EXPECT_LE(hero->mapTo(&view, QPoint(hero->width(), 0)).x(), view.width()) << "the hero runs past the page";
    }
}

// A meeting's quote is its longest line, often a whole minute of speech:
// the row cuts it with an ellipsis rather than widen the list sideways.
TEST_F(LibraryViewTest, ALongQuoteOrTitleIsCutNotScrolledSideways) {
    auto long_ = meeting("m0", std::string(199, 'T'), now - std::chrono::hours(1), State::localOnly);
    std::string said;
    while (said.size() < 280) said += "we drove north then stopped for coffee ";
    long_.quote = said;
    MeetingStore::save(dir.path(), long_, {segment(0, 0, 1000, said)});
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(900, 700);
    view.show();
    settle();
    ASSERT_EQ(view.findChildren<LibraryMeetingRow*>().size(), 1);
    EXPECT_LE(view.minimumSizeHint().width(), 900) << "the list would scroll sideways";
    auto* row = view.findChildren<LibraryMeetingRow*>().front();
    EXPECT_LE(row->mapTo(&view, QPoint(row->width(), 0)).x(), view.width());
}

// A screen reader names every control of the library and can act on it:
// the list with a selection (its bar, each row's box, play, menu and
// page buttons) and the search results.
TEST_F(LibraryViewTest, AScreenReaderNamesAndActsOnEveryControl) {
    seed(11, 1);
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    view.show();
    settle();
    m.toggleSelection("m0");
    settle();
    auto faults = vd::test::unreachableControls(&view);
    EXPECT_TRUE(faults.empty()) << vd::test::describeControls(faults).toStdString();
    // A row's press does what its click does: selects it while some are
    // selected, else opens it.
    ASSERT_TRUE(vd::test::pressControl(vd::test::findControl(&view, "Meeting 1, 10:00", QAccessible::Button)));
    settle();
    EXPECT_TRUE(m.selection().contains("m1"));
    m.toggleSelection("m0");
    m.toggleSelection("m1");
    settle();
    ASSERT_TRUE(vd::test::pressControl(vd::test::findControl(&view, "Meeting 1, 10:00", QAccessible::Button)));
    EXPECT_EQ(opened, std::vector<std::string>{"m1"});
    m.setQuery("hello");
    settle();
    faults = vd::test::unreachableControls(&view);
    EXPECT_TRUE(faults.empty()) << vd::test::describeControls(faults).toStdString();
}

TEST_F(LibraryViewTest, EmptyLibrary) {
    auto& m = make();
    MeetingsLibraryView view(m);
    EXPECT_EQ(view.statsLabel()->text(), "Recordings stay on this computer until you save them to Vellumox");
    EXPECT_TRUE(view.listTexts().contains(QString::fromUtf8(kEmptyLibraryMessage)));
    m.setQuery("budget");  // still the empty library
    EXPECT_TRUE(view.listTexts().contains(QString::fromUtf8(kEmptyLibraryTitle)));
    m.setQuery({});

    view.resize(1000, 800);
    view.show();
    VD_WAIT_TRUE(listLabel(view, QString::fromUtf8(kEmptyLibraryMessage)), 5000);
    QApplication::processEvents();
    expectMessageLaidOutWhole(view, QString::fromUtf8(kEmptyLibraryMessage), QStringLiteral("Record a meeting"), 380);
}

// Every state of the recording session, and whether a "Record a meeting"
// button is on in it: off from warming to finalizing, while a recording
// runs; on in a review (starting one ends it first), after an error and
// when idle.
struct RecordCase {
    RecordingState::Kind state;
    bool enabled;
};
constexpr RecordCase kRecordCases[] = {
    {RecordingState::Kind::warming, false},   {RecordingState::Kind::recording, false},
    {RecordingState::Kind::paused, false},    {RecordingState::Kind::finalizing, false},
    {RecordingState::Kind::reviewing, true},  {RecordingState::Kind::error, true},
    {RecordingState::Kind::idle, true},
};

// The hero's "Record a meeting" is off only while a recording runs. In a
// review (the page of the meeting just recorded was left by the rail, which
// ends no review) it is on, says so, and ends the review as it sets up the
// next recording.
TEST_F(LibraryViewTest, TheRecordButtonIsOnInAReviewAndEndsIt) {
    seed(1, 0);
    auto& m = make();
    MeetingsLibraryView view(m);
    for (const RecordCase& c : kRecordCases) {
        session.set(c.state);
        EXPECT_EQ(view.recordButton()->isEnabled(), c.enabled) << static_cast<int>(c.state);
        EXPECT_EQ(view.recordButton()->toolTip(), c.enabled ? QStringLiteral("Set up and start a new recording")
                                                            : QStringLiteral("A recording is already running"))
            << static_cast<int>(c.state);
    }
    session.set(RecordingState::Kind::reviewing);
    session.calls.clear();
    view.recordButton()->click();
    EXPECT_EQ(session.calls, (std::vector<std::string>{"dismissReview", "requestSetup"}));
}

// The empty library's own "Record a meeting" starts a recording like the
// hero's: while one runs it can do nothing, so it is disabled and says why;
// once the recording is over (or in review, which it ends) it sets one up.
TEST_F(LibraryViewTest, TheEmptyLibrarysRecordButtonIsOffWhileARecordingRuns) {
    auto& m = make();
    MeetingsLibraryView view(m);
    view.show();
    QApplication::processEvents();
    ASSERT_TRUE(view.emptyLibraryRecordButton());
    EXPECT_TRUE(view.emptyLibraryRecordButton()->isEnabled());
    for (const RecordCase& c : kRecordCases) {
        // While a stopped recording is finished the list says it is being
        // saved, with no button (below).
        if (c.state == RecordingState::Kind::finalizing) continue;
        session.set(c.state);
        QApplication::processEvents();
        auto* button = view.emptyLibraryRecordButton();
        ASSERT_TRUE(button) << static_cast<int>(c.state);
        EXPECT_TRUE(view.listTexts().contains(QString::fromUtf8(kEmptyLibraryTitle)));
        EXPECT_EQ(button->isEnabled(), c.enabled) << static_cast<int>(c.state);
        EXPECT_EQ(button->toolTip(), c.enabled ? QString() : QStringLiteral("A recording is already running"))
            << static_cast<int>(c.state);
    }
    session.calls.clear();
    view.emptyLibraryRecordButton()->click();
    EXPECT_EQ(session.calls, std::vector<std::string>{"requestSetup"});
}

// "Show in File Manager" on a row that no file manager can answer says so
// above the list, with the desktop's reason, until dismissed or tried again.
TEST_F(LibraryViewTest, AFileManagerThatCannotShowTheRecordingIsSaidWithTheReason) {
    seed(1, 0);
    auto& m = make();
    MeetingsLibraryView view(m);
    view.show();
    QApplication::processEvents();
    EXPECT_FALSE(view.revealNotice()->isVisibleTo(&view));

    revealRefusal = "the desktop has no program that opens folders";
    m.reveal(m.meetings().front());
    QApplication::processEvents();
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_TRUE(view.revealNotice()->isVisibleTo(&view));
    EXPECT_EQ(view.revealNotice()->text(),
              "No file manager could show the recording: the desktop has no program that opens folders.");

    // Shown once it works: the notice goes.
    revealRefusal.reset();
    m.reveal(m.meetings().front());
    QApplication::processEvents();
    EXPECT_FALSE(view.revealNotice()->isVisibleTo(&view));

    revealRefusal = "xdg-open is not installed";
    m.reveal(m.meetings().front());
    QApplication::processEvents();
    EXPECT_TRUE(view.revealNotice()->text().endsWith("xdg-open is not installed."));
    m.dismissRevealFailure();
    QApplication::processEvents();
    EXPECT_FALSE(view.revealNotice()->isVisibleTo(&view));
}

// A recordings folder that cannot be made (a file where its parent should
// be) is said in place of the empty library, with the folder and why,
// also while a query is typed; once it can be made, "Try again" lists it.
TEST(LibraryListingFailed, TheFolderThatCannotBeListedIsSaidNotAnEmptyLibrary) {
    vd::test::TempHome home;
    const fs::path parent = vd::paths::applicationSupportDirectory() / "VellumoxDadez";
    fs::create_directories(parent.parent_path());
    std::ofstream(parent) << "not a folder";
    auto library = std::make_shared<MeetingLibraryActor>();
    MeetingsLibraryModel::Services services;
    services.store = library;
    services.now = [] { return at("2026-03-10T12:00:00Z"); };
    services.zone = {"en_US", "UTC"};
    MeetingsLibraryModel model(services);
    MeetingsLibraryView view(model);
    view.resize(1000, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.listingFailure().has_value(); }, 5000));
    const QString reason = QString::fromStdString(std::make_error_code(std::errc::not_a_directory).message());
    const QString said = QString::fromStdString((parent / "recordings").string()) + ": " + reason +
                         ". Any meetings kept there are left as they are and show here once it can be read.";
    for (const char* query : {"", "budget"}) {
        model.setQuery(query);
        const auto texts = view.listTexts();
        EXPECT_TRUE(texts.contains(QString::fromUtf8(kListingFailedTitle))) << query;
        EXPECT_TRUE(texts.contains(said)) << texts.join(" | ").toStdString();
        EXPECT_FALSE(texts.contains(QString::fromUtf8(kEmptyLibraryTitle))) << query;
        EXPECT_FALSE(view.listButton(QStringLiteral("Show all"))) << query;
    }
    model.setQuery({});
    view.show();
    VD_WAIT_TRUE(listLabel(view, said), 5000);
    QApplication::processEvents();
    expectMessageLaidOutWhole(view, said, QStringLiteral("Try again"), 480);

    fs::remove(parent);
    fs::create_directories(parent / "recordings");
    MeetingStore::save(parent / "recordings", meeting("m1", "Standup", at("2026-03-10T09:00:00Z")), {});
    press(view, QStringLiteral("Try again"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.rows().size() == 1u; }, 5000));
    EXPECT_FALSE(model.listingFailure());
    EXPECT_FALSE(view.listTexts().contains(QString::fromUtf8(kListingFailedTitle)));
}

// The reason of a folder that cannot be read, in a few lines, takes only
// the room of those lines: the "Try again" under it follows at the
// column's spacing. (With a short folder path the message wraps into fewer
// lines at its full width than at the narrow width of its size hint; laid
// out by that hint it stood two lines taller than its text.)
TEST(LibraryListingFailed, AShortReasonTakesOnlyTheRoomOfItsLines) {
    vd::test::TempHome home;
    // A data folder of a short path, as a user's own home gives.
    std::string shortRoot = "/tmp/vd-XXXXXX";
    ASSERT_TRUE(mkdtemp(shortRoot.data()));
    struct Remove {
        fs::path folder;
        ~Remove() { fs::remove_all(folder); }
    } remove{shortRoot};
    vd::test::ScopedEnv data("XDG_DATA_HOME", shortRoot.c_str());
    fs::create_directories(fs::path(shortRoot) / "VellumoxDadez");
    std::ofstream(fs::path(shortRoot) / "VellumoxDadez" / "recordings") << "not a folder";
    auto library = std::make_shared<MeetingLibraryActor>();
    MeetingsLibraryModel::Services services;
    services.store = library;
    services.now = [] { return at("2026-03-10T12:00:00Z"); };
    services.zone = {"en_US", "UTC"};
    MeetingsLibraryModel model(services);
    MeetingsLibraryView view(model);
    view.resize(1300, 700);
    view.show();
    VD_WAIT_TRUE(model.listingFailure().has_value(), 5000);
    const QString said = QString::fromStdString((fs::path(shortRoot) / "VellumoxDadez" / "recordings").string()) +
                         ": " + QString::fromStdString(std::make_error_code(std::errc::not_a_directory).message()) +
                         ". Any meetings kept there are left as they are and show here once it can be read.";
    VD_WAIT_TRUE(listLabel(view, said), 5000);
    QApplication::processEvents();
    expectMessageLaidOutWhole(view, said, QStringLiteral("Try again"), 480);
}

// A recordings folder whose reading fails partway (a failing disk) is said
// as a folder that could not be read, with why, not as a library holding
// the meetings read before the failure; once it reads, "Try again" lists
// every meeting.
TEST(LibraryListingFailed, AListingCutShortIsSaidNotShownAsTheMeetingsItRead) {
    vd::test::TempHome home;
    const fs::path folder = MeetingStore::directory();
    for (int i = 0; i < 3; ++i) {
        MeetingStore::save(folder,
                             meeting("m" + std::to_string(i), "Meeting " + std::to_string(i),
                                     at("2026-03-10T09:00:00Z") + std::chrono::minutes(i)),
                             {});
    }
    auto library = std::make_shared<MeetingLibraryActor>();
    MeetingsLibraryModel::Services services;
    services.store = library;
    services.now = [] { return at("2026-03-10T12:00:00Z"); };
    services.zone = {"en_US", "UTC"};
    MeetingsLibraryModel model(services);
    MeetingsLibraryView view(model);
    view.resize(1000, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.rows().size() == 3u; }, 5000));

    // Two of the meetings' six files read, then the disk fails.
    std::optional<vd::test::ReaddirFault> disk;
    disk.emplace(folder, 2);
    model.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.listingFailure().has_value(); }, 5000));
    EXPECT_GE(disk->failures(), 1);
    const QString reason = QString::fromStdString(std::make_error_code(std::errc::io_error).message());
    const QString said = QString::fromStdString(folder.string()) + ": " + reason +
                         ". Any meetings kept there are left as they are and show here once it can be read.";
    QTest::qWait(50);
    const auto texts = view.listTexts();
    EXPECT_TRUE(texts.contains(QString::fromUtf8(kListingFailedTitle))) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(said)) << texts.join(" | ").toStdString();
    EXPECT_TRUE(view.rows().empty());
    EXPECT_TRUE(model.meetings().empty());
    EXPECT_TRUE(model.unreadable().empty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(fs::exists(folder / ("m" + std::to_string(i) + ".meeting.json"))) << i;
    }

    disk.reset();
    press(view, QStringLiteral("Try again"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.rows().size() == 3u; }, 5000));
    EXPECT_FALSE(model.listingFailure());
    EXPECT_FALSE(view.listTexts().contains(QString::fromUtf8(kListingFailedTitle)));
}

TEST_F(LibraryViewTest, RowsNameThemselvesAndSelectOnClickWhileSelecting) {
    auto filed = meeting("f", "Filed", now - std::chrono::hours(1), State::inVellumox, {"mic", "s1"});
    filed.noteId = "n1";
    filed.trim = RecordingTrim{0, 3725};
    MeetingStore::save(dir.path(), filed, {segment(0, 0, 1000, "hi"), segment(1, 1000, 2000, "yo", "s1")});
    MeetingStore::save(dir.path(), meeting("l", "Local", now - std::chrono::hours(2)), {});
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.talkPrints().empty(); }, 3000));
    const auto rows = view.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(a11yName(rows[0]), "Filed, 1:02:05");
    EXPECT_EQ(a11yName(rows[0]->checkBox()), "Select Filed");
    EXPECT_EQ(a11yName(rows[0]->thumbnail()), "Play");
    EXPECT_EQ(rows[0]->quoteText(), "Meeting audio");
    EXPECT_EQ(rows[0]->metaNames(), "You, Speaker 1");
    ASSERT_TRUE(rows[0]->openInVellumoxButton());
    EXPECT_FALSE(rows[1]->openInVellumoxButton());
    EXPECT_EQ(rows[1]->quoteText(), "Microphone only");
    EXPECT_EQ(m.talkPrint("f").lanes.size(), 2u);

    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(400, 20));
    EXPECT_EQ(opened, (std::vector<std::string>{"l"}));
    m.toggleSelection("f");
    settle();
    const auto again = view.rows();
    QTest::mouseClick(again[1], Qt::LeftButton, {}, QPoint(400, 20));
    EXPECT_EQ(m.selection(), (std::set<std::string>{"f", "l"}));
    EXPECT_EQ(opened.size(), 1u);
}

// A record larger than the library reads (a title of 20 MB) is no reason
// to hide its meeting: it is listed, dated by its file, and shown in the
// file manager beside its audio.
TEST_F(LibraryViewTest, ARecordTooLargeToReadIsListedAsAMeetingThatCouldNotBeRead) {
    const fs::path giant = dir / "g.meeting.json";
    {
        auto m = meeting("g", std::string(20u << 20, 'x'), now);
        std::ofstream(giant) << nlohmann::json(m).dump();
    }
    ASSERT_GT(fs::file_size(giant), MeetingStore::kMaxRecordBytes);
    const auto yesterday = now - std::chrono::hours(20);
    fs::last_write_time(giant, fs::file_time_type::clock::from_sys(yesterday));

    auto& m = make();
    {
        MeetingsLibraryView view(m);
        ASSERT_TRUE(view.rows().empty());
        const auto unreadable = view.unreadableRows();
        ASSERT_EQ(unreadable.size(), 1u) << "an empty library shown instead";
        EXPECT_EQ(a11yName(unreadable[0]).toStdString(),
                  "A meeting that could not be read, Saved Yesterday, 4:00\u202FPM");
        EXPECT_TRUE(view.listTexts().contains("A meeting that could not be read"));
        unreadable[0]->revealButton()->click();
        ASSERT_EQ(revealed.size(), 1u);
        EXPECT_EQ(revealed[0], giant);
    }
    // Beside readable meetings it comes after them; a filter or a search,
    // which cannot tell whether it would match, leaves it out.
    seed(1, 0);
    m.refresh();
    MeetingsLibraryView view(m);
    EXPECT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.unreadableRows().size(), 1u);
    m.setFilter(Filter::localOnly);
    EXPECT_TRUE(view.unreadableRows().empty());
    m.setFilter(Filter::all);
    m.setQuery("hello");
    EXPECT_TRUE(view.unreadableRows().empty());
    EXPECT_EQ(MeetingStore::list(dir.path()).unreadable, 1);
}

// A damaged record's row says which of its recording and notes are still
// in the folder, and no more than that: a transcript, empty notes, a folder
// with a track's name or another meeting's track are not them.
TEST_F(LibraryViewTest, AMeetingThatCouldNotBeReadSaysOnlyWhatIsLeftOfIt) {
    const std::string damaged = "Its record is damaged or too large to open.";
    struct Case {
        std::string id;
        std::vector<std::string> files;  // written with a few bytes
        std::string detail;
    } cases[] = {
        {"bare", {"mic_bareish.wav", "bareish.notes.html"}, damaged},
        {"rec", {"mic_rec.wav", "system_rec.WAV"}, damaged + " The recording is still on this computer."},
        {"mixed", {"mix_mixed.m4a"}, damaged + " The recording is still on this computer."},
        {"noted", {"noted.notes.html"}, damaged + " The notes are still on this computer."},
        {"both", {"mic_both.wav", "both.notes.md"}, damaged + " The recording and notes are still on this computer."},
        {"decoy", {"decoy.segments.json", "decoy.markers.json", "mic_decoy.txt"}, damaged},
    };
    for (const auto& c : cases) {
        std::ofstream(dir / MeetingStore::recordFileName(c.id)) << "{\"id\": ";
        for (const auto& name : c.files) std::ofstream(dir / name) << "data";
    }
    std::ofstream(dir / "decoy.notes.html");  // empty notes say nothing
    fs::create_directory(dir / "system_decoy.wav");
    fs::create_symlink(dir / "gone.wav", dir / "mix_decoy.wav");

    auto& m = make();
    MeetingsLibraryView view(m);
    const auto detailOf = [&](const std::string& id) -> std::string {
        for (auto* row : view.unreadableRows()) {
            if (row->record().id != id) continue;
            for (auto* label : row->findChildren<QLabel*>()) {
                if (label->text().startsWith(QString::fromStdString(damaged))) return label->text().toStdString();
            }
            return "(no detail)";
        }
        return "(no row)";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        VD_WAIT_EQ(detailOf(c.id), c.detail, 5000);
    }

    // What goes after the row was made is not said at the next listing.
    fs::remove(dir / "mic_both.wav");
    m.refresh();
    VD_WAIT_EQ(detailOf("both"), damaged + " The notes are still on this computer.", 5000);
}

TEST_F(LibraryViewTest, OnlyWebAddressesOpenAndOnlyLibraryFilesAreShown) {
    auto filed = meeting("f", "Filed", now, State::inVellumox);
    filed.noteId = "n1";
    auto& m = make();
    m.openInVellumox(filed);
    filed.webOrigin = "file:///etc";
    m.openInVellumox(filed);
    filed.webOrigin = "javascript:alert(1)//";
    m.openInVellumox(filed);
    // An origin the record got from elsewhere is never followed: the
    // configured service's page opens each time.
    EXPECT_EQ(notifier->pages(), std::vector<std::string>(3, "https://app.example/note/agenda/n1"));

    m.reveal(filed);
    auto outside = filed;
    outside.micFile = "../../etc/passwd";
    outside.mixFile = "/tmp/x.wav";
    m.reveal(outside);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], dir.path() / "mic_f.wav");

    // A screen file outside the folder is never read for a poster.
    auto video = filed;
    video.screenFile = "../movie.mov";
    m.loadPoster(video);
    ASSERT_TRUE(m.posterFrames().contains("f"));
    EXPECT_FALSE(m.posterFrames().at("f"));
}

// A pill the user clicks is drawn as the filter shown, and stays so when
// clicked again; the one it replaces is drawn plain again.
TEST_F(LibraryViewTest, AClickedFilterPillIsDrawnAsTheOneShown) {
    seed(1, 1);
    auto& m = make();
    DadezAppearance::store(QStringLiteral("light"));
    DadezAppearance::apply();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    view.show();
    settle();
    // In the light look only the shown pill has a dark (ink) ground.
    const auto inked = [](QAbstractButton* pill) {
        return pill->grab().toImage().pixelColor(pill->width() / 2, 3).lightness() < 128;
    };
    const auto pills = view.filterPills();
    for (const Filter clicked : {Filter::hasActions, Filter::localOnly, Filter::localOnly, Filter::inVellumox,
                                 Filter::hasActions, Filter::all}) {
        QTest::mouseClick(pills.at(clicked), Qt::LeftButton);
        settle();
        ASSERT_EQ(m.filter(), clicked);
        for (const auto& [filter, pill] : pills) {
            SCOPED_TRACE(pill->text().toStdString() + " after clicking " + pills.at(clicked)->text().toStdString());
            EXPECT_EQ(inked(pill), filter == clicked);
            EXPECT_EQ(pill->isChecked(), filter == clicked) << "a screen reader hears it selected";
        }
    }
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

// A row's More actions button is drawn as the row's own controls are, in
// either look: the surface colour inside a hairline square, not the
// toolkit's raised grey button.
TEST_F(LibraryViewTest, TheMoreActionsButtonFollowsTheLook) {
    seed(1, 0);
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    view.show();
    settle();
    hover(view.rows()[0]);
    QAbstractButton* more = nullptr;
    for (auto* b : view.rows()[0]->findChildren<QAbstractButton*>())
        if (b->accessibleName() == QStringLiteral("More actions")) more = b;
    ASSERT_NE(more, nullptr);
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        DadezAppearance::store(look == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        DadezAppearance::apply();
        settle();
        const QImage face = more->grab().toImage();
        EXPECT_EQ(face.pixelColor(5, face.height() / 2), Studio::surface.resolve(more));
        EXPECT_EQ(face.pixelColor(face.width() / 2, 5), Studio::surface.resolve(more));
    }
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

}  // namespace
}  // namespace vd::app::library

namespace vd::app::library {
namespace {

// Meeting rows are reached with the keyboard: arrows move between rows
// (across day sections), Return opens the focused one.
TEST_F(LibraryViewTest, RowsAreReachedWithArrowsAndOpenedWithReturn) {
    seed(3, 0);
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    view.show();
    QApplication::setActiveWindow(&view);
    settle();
    auto rows = view.findChildren<LibraryMeetingRow*>();
    ASSERT_GE(rows.size(), 3);
    std::sort(rows.begin(), rows.end(),
              [&](QWidget* a, QWidget* b) { return a->mapTo(&view, QPoint()).y() < b->mapTo(&view, QPoint()).y(); });
    EXPECT_EQ(rows[0]->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    rows[0]->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(rows[0]->hasFocus());
    QTest::keyClick(rows[0], Qt::Key_Down);
    EXPECT_TRUE(rows[1]->hasFocus());
    QTest::keyClick(rows[1], Qt::Key_Down);
    QTest::keyClick(rows[2], Qt::Key_Up);
    ASSERT_TRUE(rows[1]->hasFocus());
    QTest::keyClick(rows[1], Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<std::string>{rows[1]->meeting().id});
}

// The search field's placeholder reads on the dark bar and fits its field.
TEST_F(LibraryViewTest, TheSearchPlaceholderReadsAndFits) {
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    view.show();
    settle();
    QLineEdit* search = view.searchField();
    const QColor placeholder = search->palette().color(QPalette::PlaceholderText);
    const QColor field = Studio::barField.resolve(search);
    EXPECT_GE(vd::test::contrastRatio(placeholder.rgb() & 0xFFFFFF, field.rgb() & 0xFFFFFF), 4.5);
    EXPECT_GE(search->width(), QFontMetrics(search->font()).horizontalAdvance(search->placeholderText()));
}

// The filter pills are filled for the look the program has now, the shown
// one and the others, also after the look is switched with the library open.
TEST_F(LibraryViewTest, TheFilterPillsFollowTheLook) {
    seed(1, 1);
    auto& m = make();
    MeetingsLibraryView view(m);
    view.resize(1200, 900);
    view.show();
    settle();
    const auto groundOf = [](QWidget* pill) { return pill->grab().toImage().pixelColor(pill->width() / 2, 3); };
    for (const Appearance look : {Appearance::light, Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        DadezAppearance::store(look == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        DadezAppearance::apply();
        settle();
        for (const auto& [filter, pill] : view.filterPills()) {
            const bool shown = filter == m.filter();
            // The shown filter is filled in ink, the others in the card's ground.
            const bool darkGround = shown ? look == Appearance::light : look == Appearance::dark;
            EXPECT_EQ(groundOf(pill).lightness() < 128, darkGround)
                << pill->text().toStdString() << " on " << groundOf(pill).name().toStdString();
        }
    }
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

}  // namespace
}  // namespace vd::app::library

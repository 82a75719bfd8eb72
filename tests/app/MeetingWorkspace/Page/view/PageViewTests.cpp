#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingPageParts.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingWorkspaceView.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingTimelineCard.hpp"
#include "app/MeetingWorkspace/Playback/view/TimelineLanes.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewInterfaces.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFakes.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"

namespace vd::app::workspace {
namespace {

using namespace Qt::StringLiterals;
using Kind = RecordingState::Kind;
using RailTab = MeetingWorkspaceModel::RailTab;

TEST(MeetingWorkspaceViewTest, LiveLanesThenTheSavedMeeting) {
    testing::FakePlayback playback;
    playback.buildError = "The meeting audio couldn't be read.";
    testing::PageSession session;
    MeetingWorkspaceModel::Services services;
    services.session = &session;
    services.playback = playback.controller.get();
    MeetingWorkspaceModel model(std::move(services));
    MeetingWorkspaceView view(model);
    view.resize(900, 700);
    view.show();
    // The live page's head (setup card or live header) shows on the live page only.
    auto* top = new QWidget;
    view.setLiveTop(top);
    EXPECT_TRUE(view.emptyNote()->isVisible());
    EXPECT_FALSE(top->isVisible());

    model.showLive();
    EXPECT_TRUE(top->isVisible());
    // The live head carries the title and the way back: the page's own row
    // does not stand alone above it.
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_FALSE(view.titleField()->isVisible());
    EXPECT_FALSE(view.liveLanes()->isVisible());  // no one has spoken yet
    session.segmentsHandler({{1, 0, 1500, "hello", "s1", true}});
    EXPECT_TRUE(view.liveLanes()->isVisible());
    EXPECT_FALSE(view.timelineCard()->isVisible());

    StoredMeeting meeting;
    meeting.id = "m";
    meeting.title = "Standup";
    meeting.micFile = "mic.wav";
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"c", "gone.mov", "", 0, 10, {}}};
    model.showStored(meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !playback.controller->loading(); }, 5000));
    EXPECT_FALSE(view.liveLanes()->isVisible());
    EXPECT_FALSE(top->isVisible());
    EXPECT_TRUE(view.timelineCard()->isVisible());
    EXPECT_FALSE(view.timelineCard()->isEnabled());
    ASSERT_NE(view.videoView(), nullptr);
    EXPECT_TRUE(view.message()->isVisible());
    EXPECT_EQ(view.message()->text(), u"Couldn't open this recording: The meeting audio couldn't be read."_s);
    EXPECT_FALSE(view.screenRecordingButton()->isVisible());  // the meeting has no whole recording
    EXPECT_EQ(view.titleField()->text(), u"Standup"_s);
    EXPECT_TRUE(view.titleField()->isVisible());

    // Once the after-meeting header is placed, it is the one header: one
    // title, one way back.
    auto* afterHeader = new QWidget;
    view.setAfterHeader(afterHeader);
    EXPECT_TRUE(afterHeader->isVisible());
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_FALSE(view.titleField()->isVisible());
    model.showLive();
    EXPECT_FALSE(view.backButton()->isVisible());
}

// A meeting with a whole screen recording offers the sheet that plays it.
TEST(MeetingWorkspaceViewTest, OpensTheScreenRecordingSheet) {
    testing::FakePlayback playback;
    std::vector<std::filesystem::path> opened;
    MeetingWorkspaceModel::Services services;
    services.playback = playback.controller.get();
    services.directory = "/rec";
    services.openRecording = [&](const std::filesystem::path& file) {
        opened.push_back(file);
        return std::optional<ScreenRecordingPlayback::Opened>({std::make_unique<testing::FakePlayer>(), 30});
    };
    MeetingWorkspaceModel model(std::move(services));
    MeetingWorkspaceView view(model);
    view.show();
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    meeting.screenFile = "m.screen.mov";
    model.showStored(meeting);
    ASSERT_TRUE(view.screenRecordingButton()->isVisible());
    QTest::mouseClick(view.screenRecordingButton(), Qt::LeftButton);
    ASSERT_NE(view.sheet(), nullptr);
    EXPECT_TRUE(view.sheet()->isVisible());
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{"/rec/m.screen.mov"});
    view.sheet()->close();
}

// A stored meeting offers trimming when the page can trim; live or empty it does not.
TEST(MeetingWorkspaceViewTest, OffersTrimmingForAStoredMeeting) {
    testing::FakePlayback playback;
    std::vector<std::string> trimmed;
    MeetingWorkspaceModel::Services services;
    services.playback = playback.controller.get();
    services.trimRecording = [&](const StoredMeeting& meeting) { trimmed.push_back(meeting.id); };
    MeetingWorkspaceModel model(std::move(services));
    MeetingWorkspaceView view(model);
    view.show();
    EXPECT_FALSE(view.trimButton()->isVisible());
    model.showLive();
    EXPECT_FALSE(view.trimButton()->isVisible());
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    model.showStored(meeting);
    ASSERT_TRUE(view.trimButton()->isVisible());
    QTest::mouseClick(view.trimButton(), Qt::LeftButton);
    EXPECT_EQ(trimmed, std::vector<std::string>{"m"});

    MeetingWorkspaceModel bare(MeetingWorkspaceModel::Services{});
    MeetingWorkspaceView without(bare);
    without.show();
    bare.showStored(meeting);
    EXPECT_FALSE(without.trimButton()->isVisible());
}

// The transcript's rail item counts the lines its tab lists: of a trimmed
// meeting only those wholly inside the kept range, not the clipped lines
// the lanes and faces show.
TEST(MeetingWorkspaceViewTest, TheTranscriptsItemCountsTheLinesItsTabLists) {
    testing::FakePlayback playback;
    playback.duration = 30;
    MeetingWorkspaceModel::Services services;
    services.playback = playback.controller.get();
    services.transcript = [](const std::string&) {
        return std::vector<LiveSegment>{{1, 0, 18000, "opening", "s1", true},
                                        {2, 1000, 4000, "before", "s3", true},
                                        {3, 8000, 12000, "reply", "s2", true},
                                        {4, 21000, 24000, "closing", "s1", true}};
    };
    MeetingWorkspaceModel model(std::move(services));
    MeetingWorkspaceView view(model);
    view.resize(1300, 800);
    view.show();
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    meeting.trim = RecordingTrim{5, 22.1};
    model.showStored(meeting);
    model.selectRailTab(RailTab::agenda);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.blocks().size() == 3 && model.listedBlocks()->size() == 1; }, 5000))
        << model.blocks().size() << " blocks, " << model.listedBlocks()->size() << " listed";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view.railButton(RailTab::transcript)->text() == u"Transcript · 1"_s; }, 10000))
        << view.railButton(RailTab::transcript)->text().toStdString();

    model.showNothing();
    meeting.trim.reset();
    model.showStored(meeting);
    model.selectRailTab(RailTab::agenda);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return view.railButton(RailTab::transcript)->text() == u"Transcript · 4"_s; }, 5000))
        << view.railButton(RailTab::transcript)->text().toStdString();
}

// A local summary of a trimmed meeting reads its kept segments as the
// page's file work, off the UI thread; a meeting shown whole hands over
// the page's blocks at once and queues nothing.
TEST(MeetingWorkspaceViewTest, TheSummarysTranscriptFileIsReadAsThePagesFileWork) {
    std::vector<std::pair<std::function<void()>, std::function<void()>>> queued;
    const PageFileQueue queue = [&](std::function<void()> work, std::function<void()> done) {
        queued.emplace_back(std::move(work), std::move(done));
    };
    page::ReviewTranscriptSource whole;
    whole.blockLines = {{"s1", "hello"}};
    whole.keys = {"s1"};
    std::optional<std::string> text;
    page::readReviewTranscript(whole, queue, [&](std::string t) { text = std::move(t); });
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("hello"), std::string::npos);
    EXPECT_TRUE(queued.empty());

    page::ReviewTranscriptSource trimmed;
    trimmed.folder = std::filesystem::temp_directory_path() / "no-such-recordings";
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.trim = RecordingTrim{5, 22.1};
    trimmed.stored = meeting;
    text.reset();
    page::readReviewTranscript(trimmed, queue, [&](std::string t) { text = std::move(t); });
    EXPECT_FALSE(text);
    ASSERT_EQ(queued.size(), 1u);
    std::thread(queued[0].first).join();
    EXPECT_FALSE(text);
    queued[0].second();
    EXPECT_TRUE(text);
}

// The destination chosen on the page goes onto the record as it is on
// disk, keeping what the pusher wrote since; a deleted meeting's record
// is not written again. Read back from the disk.
TEST(MeetingWorkspaceViewTest, TheDestinationChoiceIsWrittenOntoTheRecordOnDisk) {
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    StoredMeeting pushed;
    pushed.id = "M";
    pushed.title = "Pushed";
    pushed.micFile = "M.mic.wav";
    pushed.state = StoredMeeting::State::inVellumox;
    pushed.agendaId = "A5";
    MeetingStore::writeWholeRecord(folder, pushed);
    StoredMeeting chosen = pushed;
    chosen.title = "Older copy";
    chosen.agendaId.reset();
    chosen.targetProjectId = "p2";
    chosen.targetFolderId = "f3";
    const auto files = diskMeetingPageFiles(folder);
    page::writeDestinationChoice(*files, chosen);
    auto onDisk = MeetingStore::load(folder, "M");
    EXPECT_EQ(onDisk.title, "Pushed");
    EXPECT_EQ(onDisk.agendaId, "A5");
    EXPECT_EQ(onDisk.targetProjectId, "p2");
    EXPECT_EQ(onDisk.targetFolderId, "f3");

    // The info room's record calls go through the same files.
    auto services = page::infoServices({}, {}, files, nullptr);
    ASSERT_TRUE(services.loadRecord("M"));
    EXPECT_EQ(services.loadRecord("M")->targetFolderId, "f3");
    onDisk.targetFolderId = "f4";
    services.saveRecord(onDisk);
    EXPECT_EQ(MeetingStore::load(folder, "M").targetFolderId, "f4");

    files->forget("M");
    chosen.targetProjectId = "p9";
    page::writeDestinationChoice(*files, chosen);
    services.saveRecord(chosen);
    EXPECT_EQ(MeetingStore::load(folder, "M").targetProjectId, "p2");

    auto without = page::infoServices({}, {}, nullptr, nullptr);
    EXPECT_FALSE(without.loadRecord("M"));
    EXPECT_THROW(without.saveRecord(chosen), std::runtime_error);
}

// Empty slots show nothing; a filled rail tab gets its button, and the
// after stage shows that tab's after-stage content when it has one.
TEST(MeetingWorkspaceViewTest, SlotsShowOnlyOnceFilled) {
    MeetingWorkspaceModel model(MeetingWorkspaceModel::Services{});
    MeetingWorkspaceView view(model);
    view.resize(1300, 800);
    view.show();
    model.showLive();
    EXPECT_FALSE(view.sidePanel()->isVisible());
    EXPECT_FALSE(view.railButton(RailTab::assistant)->isVisible());

    auto* transcript = new QWidget;
    auto* chat = new QWidget;
    view.setRailTab(RailTab::transcript, transcript);
    view.setAfterRailTab(RailTab::transcript, chat);
    EXPECT_TRUE(view.railButton(RailTab::transcript)->isVisible());
    EXPECT_FALSE(view.railButton(RailTab::agenda)->isVisible());
    // The page opens on the assistant tab, which has no content yet.
    EXPECT_FALSE(view.sidePanel()->isVisible());
    QTest::mouseClick(view.railButton(RailTab::transcript), Qt::LeftButton);
    EXPECT_TRUE(view.sidePanel()->isVisible());
    EXPECT_TRUE(transcript->isVisible());
    EXPECT_EQ(view.sidePanelTitle()->text(), u"Transcript"_s);
    QTest::mouseClick(view.railButton(RailTab::transcript), Qt::LeftButton);  // the open tab closes
    EXPECT_FALSE(view.sidePanel()->isVisible());

    auto* dock = new QWidget;
    view.setChatDock(dock);
    EXPECT_FALSE(dock->isVisible());
    StoredMeeting meeting;
    meeting.id = "m";
    model.showStored(meeting);
    model.selectRailTab(RailTab::transcript);
    EXPECT_TRUE(chat->isVisible());
    EXPECT_FALSE(transcript->isVisible());
    EXPECT_TRUE(dock->isVisible());
}

TEST(MeetingWorkspaceViewTest, TheBannerOffersMicSettingsOnlyForMicProblemsAndCutsLongMessages) {
    testing::PageSession session;
    MeetingWorkspaceModel::Services services;
    services.session = &session;
    std::vector<Permissions::Kind> opened;
    services.openPrivacySettings = [&](Permissions::Kind kind) { opened.push_back(kind); };
    MeetingWorkspaceModel model(std::move(services));
    MeetingWorkspaceView view(model);
    view.resize(900, 700);
    view.show();
    model.showLive();
    EXPECT_FALSE(view.errorBanner()->isVisible());
    session.set(Kind::error, "The screen could not be captured.");
    EXPECT_TRUE(view.errorBanner()->isVisible());
    EXPECT_FALSE(view.micSettingsButton()->isVisible());
    EXPECT_TRUE(view.tryAgainButton()->isVisible());
    EXPECT_TRUE(view.bannerBackButton()->isVisible());

    QString longMessage = u"Microphone access failed"_s;
    for (int i = 0; i < 60; ++i) longMessage += u" and again"_s;
    session.set(Kind::error, longMessage.toStdString());
    EXPECT_TRUE(view.micSettingsButton()->isVisible());
    const QStringList lines = view.bannerMessage()->text().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(u'…'));
    EXPECT_LT(view.bannerMessage()->text().size(), longMessage.size());
    // Three lines of notice keep two.
    model.setPushError(u"one\ntwo\nthree"_s);
    EXPECT_EQ(view.pageNotice()->text(), u"one\ntwo…"_s);
    QTest::mouseClick(view.micSettingsButton(), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<Permissions::Kind>{Permissions::Kind::microphone});
}

// The page's notice line (a save that failed) takes the look the page is
// in, also when the look changes while it is shown: its ground and its text
// are the warning colours of that look, not of the look it was built in.
TEST(MeetingWorkspaceViewTest, TheNoticeLineFollowsALookSwitch) {
    testing::PageSession session;
    MeetingWorkspaceModel::Services services;
    services.session = &session;
    MeetingWorkspaceModel model(std::move(services));
    DadezAppearance::store(u"light"_s);
    DadezAppearance::apply();
    MeetingWorkspaceView view(model);
    view.resize(900, 700);
    view.show();
    model.showLive();
    model.setPushError(u"Disk full"_s);
    ASSERT_TRUE(view.pageNotice()->isVisible());
    for (const auto& [name, look] : {std::pair{"dark", Appearance::dark}, std::pair{"light", Appearance::light},
                                     std::pair{"dark", Appearance::dark}}) {
        SCOPED_TRACE(name);
        DadezAppearance::store(QString::fromLatin1(name));
        DadezAppearance::apply();
        QCoreApplication::processEvents();
        const QImage shot = view.pageNotice()->grab().toImage();
        const QColor ground = shot.pixelColor(8, shot.height() / 2);
        const QColor expected = Studio::warnSoft.resolve(look);
        EXPECT_LE(std::abs(ground.red() - expected.red()) + std::abs(ground.green() - expected.green()) +
                      std::abs(ground.blue() - expected.blue()),
                  6)
            << ground.name().toStdString() << " against " << expected.name().toStdString();
    }
    DadezAppearance::store(u"system"_s);
    DadezAppearance::apply();
}

// Escape on the card keeps the page and the recording; Return leaves.
// So does the line of a page with no meeting open.
TEST(MeetingWorkspaceViewTest, TheEmptyPagesLineFollowsALookSwitch) {
    testing::PageSession session;
    MeetingWorkspaceModel::Services services;
    services.session = &session;
    MeetingWorkspaceModel model(std::move(services));
    DadezAppearance::store(u"light"_s);
    DadezAppearance::apply();
    MeetingWorkspaceView view(model);
    view.resize(900, 700);
    view.show();
    QCoreApplication::processEvents();
    QLabel* line = nullptr;
    for (auto* label : view.findChildren<QLabel*>())
        if (label->text() == u"Open a meeting to play it here."_s) line = label;
    ASSERT_NE(line, nullptr);
    for (const auto& [name, look] : {std::pair{"dark", Appearance::dark}, std::pair{"light", Appearance::light}}) {
        SCOPED_TRACE(name);
        DadezAppearance::store(QString::fromLatin1(name));
        DadezAppearance::apply();
        QCoreApplication::processEvents();
        EXPECT_TRUE(line->styleSheet().contains(Studio::muted.resolve(look).name())) << line->styleSheet().toStdString();
    }
    DadezAppearance::store(u"system"_s);
    DadezAppearance::apply();
}

TEST(MeetingWorkspaceViewTest, TheLeaveCardStaysOnEscapeAndLeavesOnReturn) {
    testing::PageSession session;
    int leaves = 0;
    MeetingWorkspaceModel::Services services;
    services.session = &session;
    services.leave = [&] { ++leaves; };
    MeetingWorkspaceModel model(std::move(services));
    MeetingWorkspaceView view(model);
    view.show();
    model.showLive();
    session.startRecording("L1", std::chrono::system_clock::now());
    QTest::mouseClick(view.backButton(), Qt::LeftButton);
    ASSERT_NE(view.leaveConfirm(), nullptr);
    EXPECT_TRUE(view.leaveConfirm()->isVisible());
    QTest::keyClick(view.leaveConfirm(), Qt::Key_Escape);
    EXPECT_FALSE(view.leaveConfirm()->isVisible());
    EXPECT_FALSE(model.showLeaveConfirm());
    EXPECT_EQ(leaves, 0);

    QTest::mouseClick(view.backButton(), Qt::LeftButton);
    EXPECT_TRUE(view.leaveConfirm()->isVisible());
    QTest::keyClick(view.leaveConfirm(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return leaves == 1; }, 10000));
    EXPECT_FALSE(view.leaveConfirm()->isVisible());
    EXPECT_TRUE(session.calls.empty());  // the recording runs on
}

// The main window takes the page away when it is left: the card's button
// that led there is done with its click first.
TEST(MeetingWorkspaceViewTest, LeavingFromTheCardMayTakeThePageAway) {
    testing::PageSession session;
    auto* view = static_cast<MeetingWorkspaceView*>(nullptr);
    bool left = false;
    MeetingWorkspaceModel::Services services;
    services.session = &session;
    services.leave = [&] {
        delete view;
        view = nullptr;
        left = true;
    };
    MeetingWorkspaceModel model(std::move(services));
    view = new MeetingWorkspaceView(model);
    view->show();
    model.showLive();
    session.startRecording("L1", std::chrono::system_clock::now());
    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    ASSERT_NE(view->leaveConfirm(), nullptr);
    QAbstractButton* leave = view->leaveConfirm()->findChild<QAbstractButton*>(QStringLiteral("leaveButton"));
    ASSERT_NE(leave, nullptr);
    QTest::mouseClick(leave, Qt::LeftButton);
    // Nothing was taken away while the click was being delivered.
    EXPECT_FALSE(left);
    EXPECT_TRUE(QTest::qWaitFor([&] { return left; }, 10000));
    EXPECT_EQ(view, nullptr);
}

// Typing commits each change; Return commits and ends editing.
TEST(MeetingWorkspaceViewTest, TheTitleFieldCommitsWhatIsTyped) {
    testing::PageSession session;
    MeetingWorkspaceModel::Services services;
    services.session = &session;
    MeetingWorkspaceModel model(std::move(services));
    MeetingWorkspaceView view(model);
    view.show();
    model.showLive();
    session.startRecording("L1", std::chrono::system_clock::now());
    ASSERT_TRUE(view.titleField()->isVisible());  // no live head was placed
    view.titleField()->clear();
    QTest::keyClicks(view.titleField(), "Q3");
    QTest::keyClick(view.titleField(), Qt::Key_Return);
    EXPECT_EQ(session.titles, (std::vector<std::string>{"Q", "Q3", "Q3"}));
    EXPECT_EQ(view.titleField()->placeholderText(), u"Untitled meeting"_s);
    EXPECT_EQ(view.titleField()->accessibleName(), u"Meeting title"_s);
    EXPECT_EQ(view.backButton()->accessibleName(), u"Back to all meetings"_s);
}

// Escape and a click on the page end title editing and keep the text,
// which is already committed.
TEST(MeetingWorkspaceViewTest, EscapeAndAClickElsewhereEndTitleEditing) {
    testing::PageSession session;
    MeetingWorkspaceModel::Services services;
    services.session = &session;
    MeetingWorkspaceModel model(std::move(services));
    MeetingWorkspaceView view(model);
    view.resize(900, 600);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    model.showLive();
    session.startRecording("L1", std::chrono::system_clock::now());
    view.titleField()->setFocus();
    ASSERT_TRUE(view.titleField()->hasFocus());
    QTest::keyClick(view.titleField(), Qt::Key_End);
    QTest::keyClicks(view.titleField(), "!");
    QTest::keyClick(view.titleField(), Qt::Key_Escape);
    EXPECT_FALSE(view.titleField()->hasFocus());
    EXPECT_TRUE(view.titleField()->text().endsWith(u'!'));
    ASSERT_EQ(session.titles.size(), 1u);  // Escape commits nothing more
    view.titleField()->setFocus();
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(5, view.height() - 5));
    EXPECT_FALSE(view.titleField()->hasFocus());
}

// The timeline card keeps its lanes between the page's changes (a meeting
// may have hundreds of thousands of voices), and takes the page's new ones:
// its voices once their lengths are known, a speaker's new name as soon as
// the lanes are named again.
TEST(MeetingWorkspaceViewTest, TheTimelinesLanesFollowThePagesVoices) {
    testing::FakePlayback playback;
    playback.duration = 200;
    MeetingWorkspaceModel::Services services;
    services.playback = playback.controller.get();
    services.transcript = [](const std::string&) {
        return std::vector<LiveSegment>{{1, 50000, 100000, "hello", "s1", true}, {2, 100000, 150000, "hi", "s2", true}};
    };
    MeetingWorkspaceModel model(std::move(services));
    MeetingWorkspaceView view(model);
    view.resize(900, 700);
    view.show();
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    model.showStored(meeting);
    const auto laneNames = [&view] {
        std::vector<std::string> names;
        for (const auto& lane : view.timelineCard()->lanes()->content().lanes) names.push_back(lane.name);
        return names;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return laneNames().size() == 2; }, 5000));
    EXPECT_EQ(laneNames(), (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
    model.setLeftPane(MeetingWorkspaceModel::LeftPane::notes);
    EXPECT_EQ(laneNames(), (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
    meeting.speakerNames = StoredMeeting::Names{{"s2", "Bruno Costa"}};
    model.meetingUpdated(meeting);
    // Named again off the UI thread, then shown.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return laneNames() == std::vector<std::string>{"Speaker 1", "Bruno Costa"}; }, 5000));
}

}  // namespace
}  // namespace vd::app::workspace

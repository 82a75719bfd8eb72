#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <fstream>

#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Pusher/PusherInterfaces.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/core/SettingsStore.hpp"
#include "tests/app/MeetingWorkspace/Page/view/PageOnFiles.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::workspace {
namespace {

// A service that answers every filing with an error.
struct RefusingFiling : MeetingFiling {
    StoredMeeting push(const StoredMeeting&, const std::optional<RecordingDestination>&) override {
        ++pushes;
        // Answers once the test has seen the save under way.
        (void)answer.wait_for(std::chrono::seconds(10));
        throw std::runtime_error("Vellumox returned HTTP 500.");
    }
    StoredMeeting pushNotes(const StoredMeeting& meeting) override { return meeting; }
    void sendApprovedTasks(const StoredMeeting&) override {}
    StoredMeeting pushSpeakerNames(const StoredMeeting& meeting) override { return meeting; }
    void pushInBackground(QObject*, StoredMeeting, std::optional<RecordingDestination>,
                          std::function<void(Outcome<StoredMeeting>)> done) override {
        done({std::nullopt, std::make_exception_ptr(std::runtime_error("Vellumox returned HTTP 500."))});
    }
    std::atomic<int> pushes{0};
    std::promise<void> release;
    std::shared_future<void> answer = release.get_future().share();
};

// The page signed in against a loopback service, which lists one project
// and answers nothing else; the filing itself goes to RefusingFiling.
class StoredMeetingFailureTest : public vd::test::MeetingsTest, protected testing::PageOnFiles {
protected:
    void SetUp() override {
        // The user's one project, where the meeting is to go.
        answer("GET", "/api/v1/projects", 200, R"({"projects":[{"id":"p1","name":"Pilot"}]})");
        settingsStore = std::make_unique<SettingsStore>(keychain.file);
    }
    void TearDown() override { closePage(); }

    void open(const StoredMeeting& meeting) {
        MeetingPageServices services;
        services.navigation = &navigation;
        services.navigationModel = &navigation;
        services.session = &session;
        services.files = files;
        services.filesQueue = queue.queue();
        services.jots = relay;
        services.settings = settingsStore.get();
        services.filing = [filing = filing] { return std::static_pointer_cast<MeetingFiling>(filing); };
        services.client = [this] {
            return std::shared_ptr<meetings::MeetingsAPI>(&api(), [](meetings::MeetingsAPI*) {});
        };
        services.notifier = notifier;
        page.reset(makeMeetingPage(std::move(services)));
        page->resize(1400, 900);
        page->show();
        files->records[meeting.id] = meeting;
        navigation.setWorkspaceRoute(
            WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<StoredMeeting>(meeting)});
    }
    static StoredMeeting standup(const std::string& id) {
        StoredMeeting meeting;
        meeting.id = id;
        meeting.title = "Standup";
        meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
        meeting.targetProjectId = "p1";
        return meeting;
    }
    // Whether a label of the page (on any of its tabs) reads TEXT, in part.
    bool saying(const QString& text) {
        queue.run();
        for (auto* label : page->findChildren<QLabel*>())
            if (label->text().contains(text)) return true;
        return false;
    }
    QAbstractButton* saveButton() const {
        for (auto* button : page->findChildren<QAbstractButton*>(QStringLiteral("service")))
            if (button->isVisible()) return button;
        return nullptr;
    }

    std::unique_ptr<SettingsStore> settingsStore;
    std::shared_ptr<vd::test::RecordingNotifier> notifier = std::make_shared<vd::test::RecordingNotifier>();
    std::shared_ptr<RefusingFiling> filing = std::make_shared<RefusingFiling>();
};

// A save the service refused ends: no button of the page (the header's,
// the review's project step) says it is still saving, the header's can be
// pressed again, and the page's notice line says what went wrong.
TEST_F(StoredMeetingFailureTest, ARefusedSaveNoLongerReadsSaving) {
    const StoredMeeting meeting = standup("A");
    // The credentials are read off the UI thread.
    VD_WAIT_TRUE(settingsStore->current().signedIn(), 10000);
    open(meeting);
    const auto ready = [&] {
        queue.run();
        QAbstractButton* button = saveButton();
        return button && button->isEnabled();
    };
    VD_WAIT_TRUE(ready(), 10000);
    EXPECT_NE(saveButton()->text(), QStringLiteral("Saving\u2026"));

    QTest::mouseClick(saveButton(), Qt::LeftButton);
    const auto savingButtons = [&] {
        queue.run();
        // Buttons drawn over are deleted later: gone before they are read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<std::string> saying;
        for (auto* button : page->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("Saving\u2026")) saying.push_back(button->objectName().toStdString());
        return saying;
    };
    // Under way, the header's button and the review's project step say so.
    VD_WAIT_TRUE(savingButtons().size() == 2 && filing->pushes == 1, 10000);
    filing->release.set_value();
    const auto settled = [&] {
        queue.run();
        return filing->pushes > 0 && saveButton() && saveButton()->isEnabled();
    };
    VD_WAIT_TRUE(settled(), 10000);
    EXPECT_EQ(filing->pushes, 1);
    EXPECT_EQ(savingButtons(), std::vector<std::string>{});
    // Said on the page's notice line, which shows whichever tab is open.
    auto* notice = page->findChild<QLabel*>(QStringLiteral("pageNotice"));
    ASSERT_NE(notice, nullptr);
    VD_WAIT_TRUE(notice->isVisibleTo(page.get()) && notice->text().startsWith(QStringLiteral("Couldn't finish saving")),
                 5000);
}

// A transcript file that does not read is said to be unreadable, by name,
// never shown as a meeting without a transcript; the file stays as it was.
TEST_F(StoredMeetingFailureTest, ATranscriptThatDoesNotReadIsSaidSoAndLeftAsItIs) {
    const auto file = MeetingLibrary::directory() / MeetingLibrary::segmentsFileName("T");
    const std::string cut = R"([{"seq":0,"startMs":0,"endMs":900,"text":"Budget fi)";
    std::ofstream(file, std::ios::binary) << cut;
    open(standup("T"));
    VD_WAIT_TRUE(saying(QStringLiteral("The transcript couldn\u2019t be read: T.segments.json")), 10000);
    EXPECT_FALSE(saying(QStringLiteral("No transcript for this meeting.")));
    closePage();
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cut);
}

}  // namespace
}  // namespace vd::app::workspace
